// The reader on files the field damages: a crash's zero-filled tail, a run
// without line ends, a folder where a file should be, numbers that do not
// fit. Each gets a clear note and an answer; none may hang, abort or take
// memory or time beyond the file's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "day_files.h"
#include "kc_log/day_reader.h"
#include "kc_log/day_sources.h"
#include "kc_log/held_file.h"
#include "kc_log/options.h"

namespace kc::kclog {
namespace {

using test::DayFiles;
using test::line;

LogFiles filesOf(const DayFiles& d) { return {d.log(), d.index(), Source::Protocol}; }

bool anyNote(const Notes& notes, const std::string& part) {
    for (const std::string& n : notes.all()) {
        if (n.find(part) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> entries(int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) lines.push_back(line(36000 + i, 2, "entry " + std::to_string(i)));
    return lines;
}

// A day's log whose end is a long run of zero bytes after a crash: the
// entries before it, then the run as one garbled entry with its first bytes
// only; through the index, by a scan without it, and read whole.
TEST(DamagedFiles, AZeroFilledTailIsOneGarbledEntryWhateverTheRead) {
    DayFiles d("zero_tail");
    d.append(entries(20));
    const std::int64_t runStart = d.logSize();
    d.appendRecord(runStart);  // the crashed entry's record made it
    d.appendRaw(std::string(3u << 20, '\0'));
    for (bool withIndex : {true, false}) {
        SCOPED_TRACE(withIndex ? "with the index" : "without it");
        LogFiles files = filesOf(d);
        if (!withIndex) files.index.clear();
        Notes notes;
        std::vector<Entry> tail = readTail(files, 3, notes);
        ASSERT_EQ(tail.size(), 3u);
        EXPECT_EQ(tail[0].message, "entry 19");
        EXPECT_EQ(tail[1].message, "entry 20");
        EXPECT_TRUE(tail[2].garbled);
        EXPECT_EQ(tail[2].offset, runStart);
        EXPECT_LE(tail[2].raw.size(), 210u);
        EXPECT_TRUE(anyNote(notes, "3145728 bytes without a line end from byte " + std::to_string(runStart)));
        EXPECT_TRUE(anyNote(notes, "zero bytes"));
    }
    Notes notes;
    std::int64_t count = 0, garbled = 0;
    readAll(filesOf(d), notes, [&](Entry& e) {
        ++count;
        garbled += e.garbled ? 1 : 0;
    });
    EXPECT_EQ(count, 21);
    EXPECT_EQ(garbled, 1);
}

// A run without line ends in the middle of the day hides nothing after it.
TEST(DamagedFiles, ALongRunInTheMiddleIsSkippedAndTheDayGoesOn) {
    DayFiles d("long_run");
    d.append(entries(2));
    d.appendRaw(std::string(200000, 'x') + "\r\n");
    d.append({line(40000, 2, "after the run")});
    Notes notes;
    std::vector<std::string> seen;
    LogFiles files = filesOf(d);
    files.index.clear();
    readAll(files, notes, [&](Entry& e) { seen.push_back(e.garbled ? "garbled" : e.message); });
    EXPECT_EQ(seen, (std::vector<std::string>{"entry 1", "entry 2", "garbled", "after the run"}));
    Notes tailNotes;
    EXPECT_EQ(readTail(files, 1, tailNotes).at(0).message, "after the run");
}

// A folder where the log or its index should be is said for what it is;
// the log is then not read, the index not used.
TEST(DamagedFiles, AFolderIsNeitherALogNorAnIndex) {
    DayFiles d("folders");
    d.append(entries(5));
    const std::string folderLog = d.folder() + "Other.log.20261223";
    std::filesystem::create_directories(folderLog);
    EXPECT_EQ(whatIsWrongWith(folderLog), "it is a folder, not a file");
    EXPECT_EQ(whatIsWrongWith(d.log()), "");
    Notes notes;
    EXPECT_TRUE(readTail({folderLog, std::string(), Source::Protocol}, 10, notes).empty());
    EXPECT_TRUE(anyNote(notes, "it is a folder"));

    d.removeIndex();
    std::filesystem::create_directories(d.index());
    Notes indexNotes;
    std::vector<Entry> tail = readTail(filesOf(d), 2, indexNotes);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[1].message, "entry 5");
    EXPECT_TRUE(anyNote(indexNotes, "(it is a folder, not a file)"));
    std::int64_t count = 0;
    readAll(filesOf(d), indexNotes, [&](Entry&) { ++count; });
    EXPECT_EQ(count, 5);
}

// The largest count a command line can give reads to the day's end.
TEST(DamagedFiles, AHugeCountReadsToTheEndWithoutOverflow) {
    DayFiles d("huge_count");
    d.append(entries(10));
    ParsedOptions parsed = parseOptions(6, std::vector<const char*>{"kc_log", "--entry", "8", "--count",
                                                                     "9223372036854775807", "x.log"}
                                               .data());
    ASSERT_EQ(parsed.error, "");
    Notes notes;
    std::vector<Entry> range =
        readRange(filesOf(d), parsed.options.entry, static_cast<std::size_t>(parsed.options.count), notes);
    ASSERT_EQ(range.size(), 3u);
    EXPECT_EQ(range[2].message, "entry 10");
    d.removeIndex();
    Notes scanNotes;
    EXPECT_EQ(readRange(filesOf(d), 8, static_cast<std::size_t>(parsed.options.count), scanNotes).size(), 3u);
    // One more than the largest is not a number.
    EXPECT_NE(parseOptions(6, std::vector<const char*>{"kc_log", "--entry", "1", "--count",
                                                       "9223372036854775808", "x.log"}
                                  .data())
                  .error,
              "");
}

#if !defined(_WIN32)
// A named pipe with a log's name (nothing writes to it) is refused at once
// rather than waited on.
TEST(DamagedFiles, ANamedPipeIsRefusedWithoutWaiting) {
    DayFiles d("pipe");
    const std::string pipe = d.folder() + "Pipe.log.20261223";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(whatIsWrongWith(pipe), "it is not a regular file");
    Notes notes;
    EXPECT_TRUE(readTail({pipe, std::string(), Source::Protocol}, 10, notes).empty());
    std::int64_t count = 0;
    readAll({pipe, std::string(), Source::Protocol}, notes, [&](Entry&) { ++count; });
    EXPECT_EQ(count, 0);
}
#endif

}  // namespace
}  // namespace kc::kclog
