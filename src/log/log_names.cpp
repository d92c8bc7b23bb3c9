#include "log/log_names.h"

#include "common/text_buffer.h"

namespace kc::log::names {

std::string directoryOf(const std::string& executablePath) {
    for (std::size_t i = executablePath.size(); i-- > 1;) {
        if (executablePath[i] == platform::pathSeparator) return executablePath.substr(0, i);
    }
    return std::string();
}

std::string fileNameOf(const std::string& path) { return path.substr(fileNameStart(path)); }

std::string executableStem(const std::string& executablePath) {
    std::string fileName = fileNameOf(executablePath);
    std::size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::size_t fileNameStart(const std::string& path) {
    for (std::size_t i = path.size(); i-- > 0;) {
        if (platform::endsDirectoryPart(path[i])) return i + 1;
    }
    return 0;
}

std::string companionBaseName(const std::string& logBaseName, const std::string& tag,
                              bool* shortened) {
    const bool dotLog = logBaseName.size() > 4 &&
                        logBaseName.compare(logBaseName.size() - 4, 4, ".log") == 0;
    std::string base = dotLog ? logBaseName.substr(0, logBaseName.size() - 4) : logBaseName;
    // ".log.YYYYMMDD" (and ".ndx.YYYYMMDD", as long) after "<base>.<tag>".
    const std::size_t dayEnding = std::string(".log.YYYYMMDD").size();
    const std::size_t added = 1 + tag.size() + dayEnding;
    const std::size_t nameStart = fileNameStart(base);
    const std::size_t nameLength = base.size() - nameStart;
    const bool cut = nameLength + added > kMaxFileNameBytes && added < kMaxFileNameBytes;
    if (cut) base.resize(nameStart + (kMaxFileNameBytes - added));
    if (shortened != nullptr) *shortened = cut;
    return base + "." + tag;
}

std::string siblingPrefix(const std::string& prefix, const std::string& fileName) {
    return prefix.substr(0, fileNameStart(prefix)) + fileName;
}

std::string indexBaseNameOf(const std::string& logBaseName) {
    std::size_t dot = logBaseName.rfind('.');
    if (dot == std::string::npos || dot == 0) return logBaseName + ".ndx";
    return logBaseName.substr(0, dot) + ".ndx";
}

std::string dayPathPrefix(const std::string& directory, const std::string& base) {
    // An absolute LOG FILE NAME (C:\ProgramData\..., a UNC path) is where
    // the files go: a program under Program Files may not write beside
    // itself. A relative one is taken from the executable's folder.
    if (platform::isAbsolutePath(base)) return base;
    return directory + platform::pathSeparator + base;
}

bool composeDayPath(char* buffer, std::size_t size, const std::string& prefix,
                    const platform::LocalTime& day) {
    // As "%s.%04d%02d%02d" prints it.
    text::TextBuffer path(buffer, size);
    path.append(prefix.c_str());
    path.append('.');
    path.appendDecimal(day.year, 4);
    path.appendDecimal(day.month, 2);
    path.appendDecimal(day.day, 2);
    return path.fits();
}

bool composeDayPath(char* buffer, std::size_t size, const std::string& directory,
                    const std::string& base, const platform::LocalTime& day) {
    return composeDayPath(buffer, size, dayPathPrefix(directory, base), day);
}

}  // namespace kc::log::names
