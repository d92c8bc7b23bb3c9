add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# scripts/test builds with warnings as errors, so that no warning lands;
# a developer's build may leave it off while a change is under way.
option(KC_WARNINGS_AS_ERRORS "treat compiler warnings as errors" OFF)
if(KC_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
