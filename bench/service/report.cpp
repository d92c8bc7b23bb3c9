/*
 * Writes finished figures to standard output and remarks to standard error, flushing after each
 * line so that output shows at once even through a pipe. Texts must contain no bar or line break,
 * because nothing escapes them.
 */
#include "report.h"

#include <cstdarg>
#include <cstdio>

namespace kc::bench {

namespace {
std::string buildLabel = "native";
}

void setBuildLabel(const std::string& label) { buildLabel = label; }

// The format must consume exactly one double: 1.5 with "%.2f" becomes "1.50". Results beyond 63
// characters are cut.
void row(const std::string& figure, double value, const char* format, const std::string& unit) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    rowText(figure, text, unit);
}

void rowText(const std::string& figure, const std::string& value, const std::string& unit) {
    std::printf("row|%s|%s|%s|%s\n", buildLabel.c_str(), figure.c_str(), value.c_str(),
                unit.c_str());
    std::fflush(stdout);
}

void scaleRowText(const std::string& figure, int n, const std::string& value, const std::string& unit) {
    std::printf("scale|%s|%s|%d|%s|%s\n", buildLabel.c_str(), figure.c_str(), n, value.c_str(),
                unit.c_str());
    std::fflush(stdout);
}

void note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace kc::bench
