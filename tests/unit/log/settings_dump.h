// A SettingsFile written out as text, so a test can state the whole expected
// content in one string:
//   #comment            the file's own comments
//   [name]              a section, in list order
//     #comment          the section's comments
//     name=value        its keys
//       #comment        the key's comments
// Bytes outside 0x20-0x7E appear as \xNN. Broken list links (first/last,
// next/previous) are reported as test failures.
#pragma once

#include <string>

#include "log/settings_file.h"

namespace kc::logtest {

std::string dumpSettings(const log::SettingsFile& settings);
std::string escapeBytes(const std::string& bytes);

}  // namespace kc::logtest
