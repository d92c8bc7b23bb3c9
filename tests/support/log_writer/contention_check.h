// What the day's files must hold after several writers are done: every
// writer's every entry as one line, and one index record per line, in line
// order, each the offset where its line starts.
#pragma once

#include <string>

namespace kc::logwriter {

// The fixed line text of one entry.
std::string entryLine(int writer, int entry);

// Empty when the files hold exactly writers x entries lines as described;
// otherwise what is wrong.
std::string checkFiles(const std::string& logPath, const std::string& indexPath, int writers,
                       int entries);

}  // namespace kc::logwriter
