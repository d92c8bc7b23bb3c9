// The bench's figures as rows that scripts/bench gathers into one table:
//   row|<build>|<figure>|<value>|<unit>
// (and the scale table's rows, below).
// Everything else the driver prints goes to standard error.
#pragma once

#include <string>

namespace kc::bench {

void setBuildLabel(const std::string& label);
void row(const std::string& figure, double value, const char* format, const std::string& unit);
void rowText(const std::string& figure, const std::string& value, const std::string& unit);
// A row of the scale table: one figure for n instances.
//   scale|<build>|<figure>|<n>|<value>|<unit>
void scaleRowText(const std::string& figure, int n, const std::string& value, const std::string& unit);
void note(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace kc::bench
