// Where a log channel's files go: the directory and base names derived from
// the executable's path, and the day's file paths.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace kc::log::names {

// The path up to its last separator, searched from the end down to the
// second character; empty when there is none.
std::string directoryOf(const std::string& executablePath);

// The file name after the last separator (and, on Windows, drive colon).
std::string fileNameOf(const std::string& path);

// That file name without its last extension; a name without "." whole.
std::string executableStem(const std::string& executablePath);

// The longest file name, the part of a path after its folders, that the
// file systems the logs go to take: 255 (NTFS and FAT count characters,
// Linux file systems bytes; a name in a one-byte code page is both).
constexpr std::size_t kMaxFileNameBytes = 255;

// Where a file name starts in path: after its last folder separator (on
// Windows also "/" and a drive's colon); 0 when path names no folder.
std::size_t fileNameStart(const std::string& path);

// The base name of another module's files beside a channel's (see
// EventLog::companion): logBaseName without its ".log", then "." and tag.
// When the day files' names ("<that>.log.YYYYMMDD") would be longer than
// kMaxFileNameBytes, the file-name part of logBaseName is cut from its end
// so that they fit, and *shortened (when given) is set.
std::string companionBaseName(const std::string& logBaseName, const std::string& tag,
                              bool* shortened = nullptr);

// prefix (a day-path prefix, see dayPathPrefix) with its file-name part
// replaced by fileName: a file of another name in the same folder.
std::string siblingPrefix(const std::string& prefix, const std::string& fileName);

// The log base name up to its last "." that is not its first character,
// followed by ".ndx": "Host.log" gives "Host.ndx".
std::string indexBaseNameOf(const std::string& logBaseName);

// "<directory><separator><base>", or base alone when it is an absolute path:
// the part of a day's path that stays the same for a channel's whole life.
std::string dayPathPrefix(const std::string& directory, const std::string& base);

// "<prefix>.YYYYMMDD" into buffer (size bytes). False, with the buffer
// holding the cut path, when the path does not fit: a cut path could name
// another day's or the other kind's file.
bool composeDayPath(char* buffer, std::size_t size, const std::string& prefix,
                    const platform::LocalTime& day);

// The same with the prefix of directory and base.
bool composeDayPath(char* buffer, std::size_t size, const std::string& directory,
                    const std::string& base, const platform::LocalTime& day);

}  // namespace kc::log::names
