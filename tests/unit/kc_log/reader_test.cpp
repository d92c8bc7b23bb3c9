// The reader of a day's files: lines into entries, seeking through the
// index, and what it does with damaged files.
#include <gtest/gtest.h>

#include <algorithm>

#include "day_files.h"
#include "kc_log/day_reader.h"
#include "kc_log/day_sources.h"
#include "kc_log/entry_text.h"

namespace kc::kclog {
namespace {

using test::DayFiles;
using test::line;

// The number in each message is the entry's place in a fresh file, so a test can tell from the
// text alone whether the right line was read.
std::vector<std::string> numbered(int count, int firstSecond = 36000) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
        lines.push_back(line(firstSecond + i, 2, "entry " + std::to_string(i)));
    }
    return lines;
}

LogFiles filesOf(const DayFiles& d) { return {d.log(), d.index(), Source::Protocol}; }

// Looks for a part of a note, so that the tests do not depend on its full wording.
bool anyNote(const Notes& notes, const std::string& part) {
    for (const std::string& n : notes.all()) {
        if (n.find(part) != std::string::npos) return true;
    }
    return false;
}

// A garbled entry shows its raw bytes behind a mark, so it cannot pass for a good one in a
// comparison.
std::vector<std::string> messages(const std::vector<Entry>& entries) {
    std::vector<std::string> m;
    for (const Entry& e : entries) m.push_back(e.garbled ? "garbled: " + e.raw : e.message);
    return m;
}

// Six columns are the least a line needs; the detail is optional. A TAB after the message with
// nothing behind it gives an empty detail that is present, which is not the same as no detail. A
// date in another form, a time without seconds or the level 7 makes the whole line garbled.
TEST(ParseLine, ColumnsOfTheLog) {
    struct Case {
        std::string line;
        bool garbled;
        std::string message, detail;
        bool hasDetail;
    };
    const Case cases[] = {
        {"Vidi\t1.2.3.4:5\t23.12.2026\t14:02:11\t2\tHello\tthere", false, "Hello", "there", true},
        {"Vidi\t\t23.12.2026\t14:02:11\t1\tHello", false, "Hello", "", false},
        {"Vidi\t:\t23.12.2026\t14:02:11\t0\tHello\t", false, "Hello", "", true},
        // A TAB inside a detail of an older log stays in the detail.
        {"Vidi\t:\t23.12.2026\t14:02:11\t2\tHello\ta\tb", false, "Hello", "a\tb", true},
        {"Vidi\t:\t23.12.2026\t14:02:11\t2", true, "", "", false},
        {"Vidi\t:\t2026-12-23\t14:02:11\t2\tHello", true, "", "", false},
        {"Vidi\t:\t23.12.2026\t14:02\t2\tHello", true, "", "", false},
        {"Vidi\t:\t23.12.2026\t14:02:11\t7\tHello", true, "", "", false},
        {"", true, "", "", false},
        {"random bytes \x01\x02", true, "", "", false},
    };
    for (const Case& c : cases) {
        Entry e = parseLine(c.line);
        EXPECT_EQ(e.garbled, c.garbled) << c.line;
        if (c.garbled) {
            // Nothing is lost from a garbled line: all its bytes stay in raw, and the columns are
            // not looked at.
            EXPECT_EQ(e.raw, c.line);
            continue;
        }
        EXPECT_EQ(e.message, c.message) << c.line;
        EXPECT_EQ(e.detail, c.detail) << c.line;
        EXPECT_EQ(e.hasDetail, c.hasDetail) << c.line;
        EXPECT_EQ(e.secondsOfDay(), 14 * 3600 + 2 * 60 + 11);
    }
}

// Only a ".log." in the file's own name is turned into ".ndx.". In the last case it belongs to a
// folder, so there is no index name and the result is empty.
TEST(IndexPath, FollowsTheModulesNaming) {
    EXPECT_EQ(indexPathFor("/x/Host.log.20240131"), "/x/Host.ndx.20240131");
    EXPECT_EQ(indexPathFor("C:\\pms\\trace.txt.log.20240131"), "C:\\pms\\trace.txt.ndx.20240131");
    EXPECT_EQ(indexPathFor("/x.log.d/plain"), "");
}

TEST(Reader, ReadsEveryEntryWithItsNumber) {
    DayFiles d("all");
    d.append(numbered(5));
    Notes notes;
    std::vector<Entry> all;
    readAll(filesOf(d), notes, [&](Entry& e) { all.push_back(e); });
    ASSERT_EQ(all.size(), 5u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].number, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(all[i].message, "entry " + std::to_string(i + 1));
        EXPECT_FALSE(all[i].torn);
    }
    // A day without damage leaves no note; the damage tests below rely on a note meaning
    // something.
    EXPECT_TRUE(notes.all().empty());
}

TEST(Reader, TailAndEntrySeekThroughTheIndex) {
    DayFiles d("seek");
    d.append(numbered(1000));
    Notes notes;
    // readTail() also hands back where the log ended and the number the next entry will get, which
    // is what a Follower needs to go on from there.
    std::int64_t end = 0, next = 0;
    std::vector<Entry> tail = readTail(filesOf(d), 3, notes, &end, &next);
    EXPECT_EQ(messages(tail), (std::vector<std::string>{"entry 998", "entry 999", "entry 1000"}));
    EXPECT_EQ(tail.front().number, 998);
    EXPECT_EQ(end, d.logSize());
    EXPECT_EQ(next, 1001);

    std::vector<Entry> range = readRange(filesOf(d), 500, 2, notes);
    EXPECT_EQ(messages(range), (std::vector<std::string>{"entry 500", "entry 501"}));
    EXPECT_EQ(range.front().number, 500);
    // A range that runs past the end gives what there is; so does a tail longer than the log.
    EXPECT_EQ(messages(readRange(filesOf(d), 1000, 5, notes)), (std::vector<std::string>{"entry 1000"}));
    EXPECT_EQ(messages(readTail(filesOf(d), 5000, notes)).size(), 1000u);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(notes.all().empty()) << notes.all().front();
    // Notes of its own, since asking for an entry past the last one does leave a note.
    Notes beyond;
    EXPECT_TRUE(readRange(filesOf(d), 1001, 1, beyond).empty());
    EXPECT_FALSE(beyond.all().empty());
}

TEST(Reader, WithoutAnIndexTheLogAloneAnswersAndSaysSo) {
    DayFiles d("noindex");
    d.append(numbered(300));
    // The log itself is whole; only the means of finding an entry by its number is gone.
    d.removeIndex();
    Notes notes;
    std::vector<Entry> tail = readTail(filesOf(d), 2, notes);
    EXPECT_EQ(messages(tail), (std::vector<std::string>{"entry 299", "entry 300"}));
    EXPECT_EQ(tail.front().number, 0);  // cannot be told without the index
    EXPECT_TRUE(anyNote(notes, "no index"));

    Notes rangeNotes;
    // A range can still be numbered, because lines can be counted from the start of the log; a
    // tail read from the end cannot.
    EXPECT_EQ(messages(readRange(filesOf(d), 150, 1, rangeNotes)), (std::vector<std::string>{"entry 150"}));
    EXPECT_TRUE(anyNote(rangeNotes, "no index"));

    Notes allNotes;
    std::int64_t count = 0;
    readAll(filesOf(d), allNotes, [&](Entry&) { ++count; });
    EXPECT_EQ(count, 300);
    EXPECT_TRUE(anyNote(allNotes, "no index"));
}

TEST(Reader, AnIndexThatDoesNotMatchIsSaidAndTheLogIsTrusted) {
    // Another day's index, shorter and with other offsets.
    DayFiles d("mismatch");
    d.append(numbered(50));
    std::string wrong;
    // The records are well formed, ten digits each, and run from 10 to 67 in steps of 3. The first
    // entry of a log starts at 0, so they cannot belong to this one.
    for (int i = 0; i < 20; ++i) wrong += "00000000" + std::to_string(10 + i * 3) + "\r\n";
    d.writeIndex(wrong);
    Notes notes;
    std::vector<Entry> tail = readTail(filesOf(d), 2, notes);
    EXPECT_EQ(messages(tail), (std::vector<std::string>{"entry 49", "entry 50"}));
    EXPECT_TRUE(anyNote(notes, "does not match"));

    Notes rangeNotes;
    EXPECT_EQ(messages(readRange(filesOf(d), 40, 1, rangeNotes)), (std::vector<std::string>{"entry 40"}));
    // Entry 40 lies beyond the 20 records, so the reader may object to the number of records or to
    // their offsets; either note will do.
    EXPECT_TRUE(anyNote(rangeNotes, "does not match") || anyNote(rangeNotes, "lists"));

    Notes allNotes;
    std::int64_t count = 0;
    readAll(filesOf(d), allNotes, [&](Entry&) { ++count; });
    // All 50 lines are given, not just as many as the index has records.
    EXPECT_EQ(count, 50);
    EXPECT_TRUE(anyNote(allNotes, "does not match"));
}

TEST(Reader, EntriesWrittenAfterTheLastIndexRecordStillEndTheTail) {
    // The index lost its last records (their writes failed): the log's own
    // last lines are the tail.
    DayFiles d("shortindex");
    d.append(numbered(10));
    // The log now has 12 lines and the index 10 records. A tail found by the last records alone
    // would give entries 9 and 10.
    d.appendRaw(line(40000, 2, "entry 11") + line(40001, 2, "entry 12"));
    Notes notes;
    std::vector<Entry> tail = readTail(filesOf(d), 2, notes);
    EXPECT_EQ(messages(tail), (std::vector<std::string>{"entry 11", "entry 12"}));
    EXPECT_TRUE(anyNote(notes, "does not match"));
}

TEST(Reader, ATornWriteIsSplitAtTheNextIndexRecord) {
    // A full disk cut the second entry's line short; the module still wrote
    // its index record, and the next entry starts right after the cut bytes.
    DayFiles d("torn");
    d.append({line(36001, 2, "first")});
    std::string second = line(36002, 2, "second entry", "its detail");
    // Taken before the cut line is written, as the record must hold the offset of its first byte.
    std::int64_t at = d.logSize();
    // The last 8 bytes are CR, LF and "detail", which leaves the message whole and "its " of the
    // detail. With no line end there, the third entry follows on the same line, and only its index
    // record tells where it starts.
    d.appendRaw(second.substr(0, second.size() - 8));
    d.appendRecord(at);
    d.append({line(36003, 2, "third")});
    Notes notes;
    std::vector<Entry> all;
    readAll(filesOf(d), notes, [&](Entry& e) { all.push_back(e); });
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].message, "second entry");
    EXPECT_TRUE(all[1].torn);
    EXPECT_EQ(all[2].message, "third");
    // The torn entry keeps its number 2, so the one after it is still number 3.
    EXPECT_EQ(all[2].number, 3);
    EXPECT_TRUE(anyNote(notes, "1 torn line"));
}

// The writer appends the entries waiting in one write, each with its
// record after the lines before it; when that write fails the records go in
// all the same, and the next write starts at the same end again. Those
// entries are lost as a run, and the lines after them read as they are.
TEST(Reader, AFailedWriteOfSeveralEntriesIsOneRunOfLostEntries) {
    DayFiles d("failedrun");
    d.append({line(36001, 2, "first")});
    const std::int64_t end = d.logSize();
    for (std::int64_t lineBefore : {0, 61, 61 + 58}) d.appendRecord(end + lineBefore);
    // Then a run of one that failed as well, and the lines that made it.
    d.appendRecord(end);
    d.append({line(36009, 2, "sixth"), line(36009, 2, "seventh, a line of another length")});
    for (bool fromTheEnd : {false, true}) {
        SCOPED_TRACE(fromTheEnd ? "the tail" : "the whole day");
        Notes notes;
        std::vector<Entry> all;
        if (fromTheEnd) {
            // The last six entries: the four lost and the two after them.
            all = readTail(filesOf(d), 6, notes);
        } else {
            readAll(filesOf(d), notes, [&](Entry& e) { all.push_back(e); });
            ASSERT_EQ(all.size(), 4u);
            EXPECT_EQ(all[0].message, "first");
            EXPECT_EQ(all[1].lost, 4);
            EXPECT_TRUE(anyNote(notes, "entries 2 to 5 (this file's own numbering) have no bytes in the log: lost between 10:00:01 and 10:00:09"));
            all.erase(all.begin());
        }
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0].lost, 4);
        EXPECT_EQ(all[1].message, "sixth");
        EXPECT_EQ(all[1].number, 6);
        EXPECT_EQ(all[2].message, "seventh, a line of another length");
        EXPECT_FALSE(all[1].torn);
        EXPECT_FALSE(all[2].torn);
        for (const std::string& n : notes.all()) EXPECT_EQ(n.find("does not match"), std::string::npos) << n;
    }
}

// A tail or a range that opens on a run of lost entries places it after
// the line before the window, as the whole day does; only a run at the
// day's real start is lost "between the day's start" and the entry after.
// A window that cuts into the run is widened to the run's start, so the run
// is counted whole and the index is not taken for one that does not match.
TEST(Reader, ALostRunThatOpensTheWindowIsPlacedAfterTheLineBeforeIt) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // the entries before the run
        std::size_t tail;                 // 0: a range from the run's first entry and into more
        const char* window;
        std::int64_t into = 0;     // a range's first entry: this many after the run's first
        std::size_t count = 5;     // a range's entries
        bool oneWriteEach = false;  // the run is of writes of one entry each, not one of three
    };
    const std::vector<std::string> twoEntries{line(36001, 2, "first"), line(36002, 2, "second")};
    const Case cases[] = {
        {"the window opens at the run", twoEntries, 5, "between 10:00:02 and 10:00:09"},
        {"the window opens inside the run", twoEntries, 4, "between 10:00:02 and 10:00:09"},
        {"the window opens at the run's last entry", twoEntries, 3, "between 10:00:02 and 10:00:09"},
        {"a range from the run's first entry", twoEntries, 0, "between 10:00:02 and 10:00:09"},
        {"a range from inside the run", twoEntries, 0, "between 10:00:02 and 10:00:09", 1},
        {"a range from the run's last entry", twoEntries, 0, "between 10:00:02 and 10:00:09", 2},
        {"a range that ends inside the run", twoEntries, 0, "between 10:00:02 and 10:00:09", 0, 1},
        {"a range inside a run of writes of one entry", twoEntries, 0, "between 10:00:02 and 10:00:09", 1, 1, true},
        {"a tail inside a run of writes of one entry", twoEntries, 3, "between 10:00:02 and 10:00:09", 0, 5, true},
        {"the line before has no time", {"not a line of the log\r\n"}, 4, "between the line before and 10:00:09"},
        {"the run opens the day", {}, 5, "between the day's start and 10:00:09"},
        {"the run opens the day, the window inside it", {}, 3, "between the day's start and 10:00:09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DayFiles d("lostwindow");
        d.append(c.before);
        const std::int64_t firstLost = static_cast<std::int64_t>(c.before.size()) + 1;
        // One write of three entries that failed: its records rise from the
        // log's end, and the next write starts at that end again.
        const std::int64_t end = d.logSize();
        // (Writes of one entry each leave their records all at that end.)
        for (std::int64_t lineBefore : {0, 61, 61 + 58}) d.appendRecord(end + (c.oneWriteEach ? 0 : lineBefore));
        d.append({line(36009, 2, "after 1"), line(36010, 2, "after 2")});
        Notes notes;
        std::vector<Entry> got = c.tail > 0 ? readTail(filesOf(d), c.tail, notes)
                                            : readRange(filesOf(d), firstLost + c.into, c.count, notes);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].lost, 3);
        EXPECT_NE(got[0].raw.find(std::string("3 entries lost ") + c.window), std::string::npos) << got[0].raw;
        const std::string numbers =
            "entries " + std::to_string(firstLost) + " to " + std::to_string(firstLost + 2) + " ";
        EXPECT_TRUE(anyNote(notes, numbers + "(this file's own numbering) have no bytes in the log: lost " + c.window));
        for (const std::string& n : notes.all()) EXPECT_EQ(n.find("does not match"), std::string::npos) << n;
        // A range that ends in the run holds the gap alone.
        if (c.tail == 0 && c.into + static_cast<std::int64_t>(c.count) <= 3) {
            EXPECT_EQ(got.size(), 1u);
            continue;
        }
        ASSERT_EQ(got.size(), 3u);
        got.erase(got.begin());
        EXPECT_EQ(got[0].message, "after 1");
        EXPECT_EQ(got[0].number, firstLost + 3);
        EXPECT_EQ(got[1].message, "after 2");
    }
}

// The numbers --tail and --follow print are the whole day's: a gap of lost
// entries in the window takes its entries' numbers, as the day read from
// its start gives them.
TEST(Reader, TheTailIsNumberedAsTheWholeDay) {
    DayFiles d("tailnumbers");
    d.append({line(36001, 2, "first"), line(36002, 2, "second")});
    const std::int64_t end = d.logSize();
    for (std::int64_t lineBefore : {0, 61, 61 + 58}) d.appendRecord(end + lineBefore);
    d.append({line(36009, 2, "after 1"), line(36010, 2, "after 2")});
    std::vector<Entry> whole;
    Notes notes;
    readMerged({filesOf(d)}, notes, [&](Entry& e) { whole.push_back(e); });
    ASSERT_EQ(whole.size(), 5u);
    for (std::size_t n = 1; n <= 7; ++n) {
        SCOPED_TRACE("--tail " + std::to_string(n));
        std::int64_t next = 0;
        std::vector<Entry> tail = readTail(filesOf(d), n, notes, nullptr, &next);
        ASSERT_EQ(next, 8);
        numberFromTheEnd(tail, next - 1);
        ASSERT_LE(tail.size(), whole.size());
        for (std::size_t k = 0; k < tail.size(); ++k) {
            const Entry& w = whole[whole.size() - tail.size() + k];
            EXPECT_EQ(tail[k].number, w.number) << k;
            EXPECT_EQ(tail[k].lost, w.lost) << k;
            EXPECT_EQ(tail[k].message, w.message) << k;
        }
    }
}

TEST(Reader, AnEntryWhoseWriteFailedIsCountedButNotInvented) {
    DayFiles d("failedwrite");
    d.append({line(36001, 2, "first")});
    d.appendRecord(d.logSize());  // the line never reached the file
    d.append({line(36003, 2, "third")});
    // Three more that the folder could not take, each in a write of its own.
    for (int i = 0; i < 3; ++i) d.appendRecord(d.logSize());
    d.append({line(36100, 2, "seventh")});
    Notes notes;
    std::vector<Entry> all;
    readAll(filesOf(d), notes, [&](Entry& e) { all.push_back(e); });
    // Each run of lost entries stands as one marked place, no entry made up.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].message, "first");
    EXPECT_EQ(all[1].lost, 1);
    EXPECT_TRUE(all[1].garbled);
    EXPECT_EQ(all[2].message, "third");
    EXPECT_EQ(all[2].number, 3);
    EXPECT_EQ(all[3].lost, 3);
    EXPECT_EQ(all[4].message, "seventh");
    EXPECT_EQ(all[4].number, 7);
    EXPECT_TRUE(anyNote(notes, "entry 2 (this file's own numbering) has no bytes in the log: lost between 10:00:01 and 10:00:03"));
    EXPECT_TRUE(anyNote(notes, "entries 4 to 6 (this file's own numbering) have no bytes in the log: lost between 10:00:03 and 10:01:40"));
    // The plain view and the trouble view show the gap with its window.
    EXPECT_EQ(formatEntry(all[3], EntryFormat()).rfind("10:00:03 LOST   (3 entries lost between 10:00:03 and 10:01:40", 0), 0u)
        << formatEntry(all[3], EntryFormat());
    EXPECT_TRUE(isTrouble(all[3]));
}

TEST(Reader, GarbledAndUnfinishedLinesAreKeptAndCounted) {
    DayFiles d("garbled");
    d.append({line(36001, 2, "first"), "\x01\x02 not a log line\r\n", line(36003, 2, "third")});
    // This line has neither a line end nor an index record, as when the writer is still busy with
    // it. It is given all the same, marked torn, with as much of the message as is there.
    d.appendRaw("Vidi\t:\t23.12.2026\t10:00:04\t2\tbeing writ");
    Notes notes;
    std::vector<Entry> all;
    readAll(filesOf(d), notes, [&](Entry& e) { all.push_back(e); });
    ASSERT_EQ(all.size(), 4u);
    EXPECT_TRUE(all[1].garbled);
    // The line end is not part of the raw bytes.
    EXPECT_EQ(all[1].raw, "\x01\x02 not a log line");
    EXPECT_EQ(all[2].message, "third");
    EXPECT_TRUE(all[3].torn);
    EXPECT_EQ(all[3].message, "being writ");
    EXPECT_TRUE(anyNote(notes, "1 garbled line"));
    EXPECT_TRUE(anyNote(notes, "1 torn line"));
}

TEST(Reader, AnIndexRecordThatIsNotAnOffsetEndsTheIndexsUse) {
    DayFiles d("badrecord");
    d.append(numbered(4));
    // The second record has the right length but no digits. The tail then has to come from the
    // log, whose last line is entry 4.
    d.writeIndex("0000000000\r\nxxxxxxxxxx\r\n");
    Notes notes;
    std::vector<Entry> tail = readTail(filesOf(d), 1, notes);
    EXPECT_EQ(messages(tail), (std::vector<std::string>{"entry 4"}));
    EXPECT_TRUE(anyNote(notes, "not an offset"));
}

TEST(Follower, GivesWholeNewEntriesOnly) {
    DayFiles d("follow");
    d.append(numbered(3));
    Notes notes;
    std::int64_t end = 0, next = 0;
    readTail(filesOf(d), 1, notes, &end, &next);
    // Starts where the tail ended, so the three entries already read are not given again.
    Follower f(filesOf(d), end, next);
    EXPECT_TRUE(f.poll(notes).empty());
    std::string fourth = line(40000, 2, "entry 4");
    d.appendRaw(fourth.substr(0, 10));  // a writer's line arriving in pieces
    // Ten bytes without a line end are held back. Given now they would be a garbled entry, and the
    // rest of the line another one.
    EXPECT_TRUE(f.poll(notes).empty());
    d.appendRaw(fourth.substr(10) + line(40001, 1, "entry 5"));
    std::vector<Entry> fresh = f.poll(notes);
    EXPECT_EQ(messages(fresh), (std::vector<std::string>{"entry 4", "entry 5"}));
    // No index record was written for the new lines; the number is counted on from next, which was
    // 4 after three entries.
    EXPECT_EQ(fresh[0].number, 4);
    EXPECT_FALSE(fresh[0].torn);
}

// A day whose log and index exist and are empty (the module opened them and
// wrote nothing yet): the tail is empty, and a follower gives every entry
// written afterwards, numbered from 1.
TEST(Follower, AnEmptyDayIsFollowedFromItsFirstEntry) {
    DayFiles d("follow_empty");
    d.appendRaw("");
    d.writeIndex("");
    Notes notes;
    std::int64_t end = -1, next = 0;
    EXPECT_TRUE(readTail(filesOf(d), 10, notes, &end, &next).empty());
    EXPECT_EQ(end, 0);
    EXPECT_EQ(next, 1);
    EXPECT_TRUE(notes.all().empty());
    Follower f(filesOf(d), end, next);
    d.append(numbered(600));
    std::vector<Entry> fresh = f.poll(notes);
    ASSERT_EQ(fresh.size(), 600u);
    EXPECT_EQ(fresh.front().number, 1);
    EXPECT_EQ(fresh.back().number, 600);
}

}  // namespace
}  // namespace kc::kclog
