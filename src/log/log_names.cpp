#include "log/log_names.h"

#include <cstdio>

namespace kc::log::names {

namespace {
bool endsFileName(char c) {
#if defined(_WIN32)
    return c == platform::pathSeparator || c == ':';
#else
    return c == platform::pathSeparator;
#endif
}
}  // namespace

std::string directoryOf(const std::string& executablePath) {
    for (std::size_t i = executablePath.size(); i-- > 1;) {
        if (executablePath[i] == platform::pathSeparator) return executablePath.substr(0, i);
    }
    return std::string();
}

std::string executableStem(const std::string& executablePath) {
    std::size_t start = 0;
    for (std::size_t i = executablePath.size(); i-- > 0;) {
        if (endsFileName(executablePath[i])) {
            start = i + 1;
            break;
        }
    }
    std::string fileName = executablePath.substr(start);
    std::size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string indexBaseNameOf(const std::string& logBaseName) {
    std::size_t dot = logBaseName.rfind('.');
    if (dot == std::string::npos || dot == 0) return logBaseName + ".ndx";
    return logBaseName.substr(0, dot) + ".ndx";
}

bool composeDayPath(char* buffer, std::size_t size, const std::string& directory,
                    const std::string& base, const platform::LocalTime& day) {
    int n = std::snprintf(buffer, size, "%s%c%s.%04d%02d%02d", directory.c_str(),
                          platform::pathSeparator, base.c_str(), day.year, day.month, day.day);
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

}  // namespace kc::log::names
