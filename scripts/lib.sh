# Sourced by the scripts of scripts/ and scripts/test.d/ (never run): the
# one way they answer --help and the one way they configure and build.

# kc_usage SCRIPT [ARGS...]: when ARGS begin with -h or --help, prints the
# script's header (the comment lines after the first line, up to the first
# line that is not a comment, without their "# ") and exits 0.
kc_usage() {
  local script=$1
  shift
  case "${1:-}" in
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$script"; exit 0 ;;
  esac
}

# kc_build PRESET LOG [TARGET...]: configures and builds PRESET (only the
# targets given, or everything), its output into LOG; on failure prints the
# errors from LOG and returns 1. KC_WARNINGS_AS_ERRORS (ON in scripts/test)
# makes warnings errors; KC_BUILD_JOBS sets the parallelism (default: every
# core).
kc_build() {
  local preset=$1 log=$2
  shift 2
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  mkdir -p "$(dirname "$log")"
  # Unset, the build folder keeps the value it was configured with.
  if ! cmake --preset "$preset" ${KC_WARNINGS_AS_ERRORS:+-DKC_WARNINGS_AS_ERRORS="$KC_WARNINGS_AS_ERRORS"} \
       >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$preset: configure failed (log in $log)"
    return 1
  fi
  if ! cmake --build --preset "$preset" -j "${KC_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}" \
       "${targets[@]}" >>"$log" 2>&1; then
    grep -E -B2 -A12 'error|FAILED' "$log" | head -n 120
    echo "$preset: build failed (log in $log)"
    return 1
  fi
}
