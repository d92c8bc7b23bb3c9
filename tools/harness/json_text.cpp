#include "harness/json_text.h"

#include <nlohmann/json.hpp>

namespace kc::harness {

// nlohmann/json escapes what JSON requires and replaces each invalid UTF-8
// sequence (its maximal part, as Unicode recommends) with U+FFFD; with
// ensure_ascii off, valid characters stay as they are.
std::string jsonString(const std::string& utf8) {
    return nlohmann::json(utf8).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string escapedText(const std::string& utf8) {
    std::string quoted = jsonString(utf8);
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace kc::harness
