// kc_log: reads a day's files of the keycard protocol module and answers
// from them: the entries (filtered, the last ones, one by number, or as they
// are written), a summary of the day, or the day as an HTML page.
#include <algorithm>
#include <cstdio>
#include <deque>

#include "console/os_console.h"
#include "kc_log/day_sources.h"
#include "kc_log/held_file.h"
#include "kc_log/html_report.h"
#include "kc_log/summary_text.h"
#include "kc_log/uncertain_cards.h"
#include "kc_log/wire_trace_reader.h"
#include "kc_version.h"
#include "platform/platform.h"

namespace {

using namespace kc::kclog;
using kc::console::StandardStream;
using kc::console::writeText;

void out(const std::string& text) { writeText(StandardStream::Output, text); }

void sayNotes(const Notes& notes, std::size_t* said = nullptr) {
    std::vector<std::string> all = notes.all();
    std::size_t from = said != nullptr ? *said : 0;
    for (std::size_t i = from; i < all.size(); ++i) {
        writeText(StandardStream::Error, "kc_log: " + readable(all[i]) + "\n");
    }
    if (said != nullptr) *said = all.size();
}

void printAll(const std::vector<Entry>& entries, const Options& o) {
    std::string text;
    for (const Entry& e : entries) {
        if (matches(o.filter, e)) text += formatEntry(e, o.format);
        if (text.size() > 65536) {
            out(text);
            text.clear();
        }
    }
    out(text);
}

// Every entry, the TCP module's among the protocol's as things happened.
void printDay(const std::vector<LogFiles>& files, const Options& o, Notes& notes) {
    std::string text;
    readMerged(files, notes, [&](Entry& e) {
        if (matches(o.filter, e)) text += formatEntry(e, o.format);
        if (text.size() > 65536) {
            out(text);
            text.clear();
        }
    });
    out(text);
}

// The last n entries of the merged day; with a filter, the last n that pass it.
// *total: the merged day's number of entries, 0 when not known.
std::vector<Entry> lastEntries(const std::vector<LogFiles>& files, std::size_t n, const Options& o,
                               Notes& notes, std::vector<std::pair<std::int64_t, std::int64_t>>* ends,
                               std::int64_t* total = nullptr) {
    std::vector<Entry> all;
    if (total != nullptr) *total = 0;
    if (o.filter.any()) {
        std::deque<Entry> kept;
        readMerged(files, notes, [&](Entry& e) {
            if (total != nullptr) *total = e.number;
            if (!matches(o.filter, e)) return;
            kept.push_back(e);
            if (kept.size() > n) kept.pop_front();
        });
        all.assign(kept.begin(), kept.end());
        // A follower goes on from the logs' ends; the numbers of what
        // follows are not kept on a filtered read.
        for (const LogFiles& f : files) {
            std::int64_t end = 0;
            Notes quiet;
            readTail(f, 0, quiet, &end, nullptr);
            if (ends != nullptr) ends->emplace_back(end, 0);
        }
        return all;
    }
    std::vector<std::vector<Entry>> tails;
    std::int64_t count = 0;
    bool numbered = true;
    for (const LogFiles& f : files) {
        std::int64_t end = 0, nextNumber = 0;
        tails.push_back(readTail(f, n, notes, &end, &nextNumber));
        if (nextNumber <= 0) numbered = false;
        count += nextNumber - 1;
        if (ends != nullptr) ends->emplace_back(end, nextNumber);
    }
    all = tails.size() > 1 ? mergeTails(tails[0], tails[1]) : tails[0];
    keepLast(all, n);
    numberFromTheEnd(all, numbered ? count : 0);
    if (total != nullptr) *total = numbered ? count : 0;
    return all;
}

// count entries of the merged day from number first.
std::vector<Entry> entryRange(const std::vector<LogFiles>& files, const Options& o, Notes& notes) {
    if (files.size() == 1) return readRange(files[0], o.entry, static_cast<std::size_t>(o.count), notes);
    std::vector<Entry> found;
    auto inRange = [&](std::int64_t number) {
        return number >= o.entry && static_cast<std::uint64_t>(number - o.entry) < static_cast<std::uint64_t>(o.count);
    };
    std::int64_t numbered = 0;  // the last number taken
    readMerged(files, notes, [&](Entry& e) {
        // A gap of lost entries takes the numbers after the last one: kept
        // when any of them is in the range.
        const std::int64_t from = numbered + 1;
        numbered = e.lost > 0 ? numbered + e.lost : e.number;
        if (e.lost > 0 ? numbered >= o.entry && (from <= o.entry || inRange(from)) : inRange(e.number)) {
            found.push_back(e);
        }
    });
    return found;
}

// The same file name for the current local day, when the name carries a date.
std::string todaysPath(const std::string& path) {
    std::size_t n = path.size();
    if (n < 9 || path[n - 9] != '.') return path;
    kc::platform::LocalTime t = kc::platform::localTime();
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", t.year, t.month, t.day);
    return path.substr(0, n - 8) + stamp;
}

int follow(std::vector<LogFiles> files, const Options& o, Notes& notes) {
    kc::console::installInterruptHandler();
    std::vector<std::pair<std::int64_t, std::int64_t>> ends;
    std::size_t n = o.tail >= 0 ? static_cast<std::size_t>(o.tail) : 10;
    std::int64_t total = 0;
    printAll(lastEntries(files, n, o, notes, &ends, &total), o);
    // What follows goes on with the merged day's numbers.
    std::int64_t next = total > 0 ? total + 1 : 0;
    std::size_t said = 0;
    sayNotes(notes, &said);
    std::vector<Follower> followers;
    for (std::size_t i = 0; i < files.size(); ++i) followers.emplace_back(files[i], ends[i].first, ends[i].second);
    while (!kc::console::interruptRequested()) {
        std::vector<Entry> protocol = followers[0].poll(notes);
        std::vector<Entry> tcp = followers.size() > 1 ? followers[1].poll(notes) : std::vector<Entry>();
        std::vector<Entry> fresh = mergeTails(protocol, tcp);
        for (Entry& e : fresh) e.number = next > 0 ? next++ : 0;
        printAll(fresh, o);
        // A new day: its files take over once they exist, numbered anew.
        bool nextDay = false;
        for (Follower& f : followers) {
            std::string today = todaysPath(f.files().log);
            if (today != f.files().log && kc::kclog::fileExists(today)) {
                LogFiles day{today, indexPathFor(today), f.files().source};
                notes.add("a new day: now following " + today);
                f = Follower(day, 0, 1);
                nextDay = true;
            }
        }
        if (nextDay) next = 1;
        sayNotes(notes, &said);
        kc::platform::sleepMs(250);
    }
    kc::console::cleanupFinished();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments in UTF-8, as every path inside is.
    const std::vector<std::string> arguments = kc::console::programArguments(argc, argv);
    std::vector<const char*> utf8Argv{argc > 0 ? argv[0] : "kc_log"};
    for (const std::string& argument : arguments) utf8Argv.push_back(argument.c_str());
    ParsedOptions parsed = parseOptions(static_cast<int>(utf8Argv.size()), utf8Argv.data());
    const Options& o = parsed.options;
    if (!parsed.error.empty()) {
        writeText(StandardStream::Error, "kc_log: " + parsed.error + " (kc_log --help lists the options)\n");
        return 2;
    }
    if (o.help) {
        out(usageText());
        return 0;
    }
    if (o.version) {
        out("kc_log " KC_VERSION_STRING "\n");
        return 0;
    }
    std::string wrong = whatIsWrongWith(o.log);
    if (!wrong.empty()) {
        writeText(StandardStream::Error, "kc_log: cannot read " + o.log + ": " + wrong + "\n");
        return 1;
    }
    Notes notes;
    std::vector<LogFiles> files = daySources(o, notes);
    int result = 0;
    if (o.follow) {
        result = follow(files, o, notes);
    } else if (o.summary || !o.report.empty()) {
        DaySummary day = summarise(files, notes);
        placeWireTrace(o, files, day, notes);
        if (!o.filter.channel.empty()) {
            // --channel picks the channels shown.
            std::vector<ChannelSummary> picked;
            for (const ChannelSummary& c : day.channels) {
                Entry probe;
                probe.name = c.name;
                probe.address = c.address;
                Filter only;
                only.channel = o.filter.channel;
                if (matches(only, probe)) picked.push_back(c);
            }
            day.channels = picked;
        }
        std::vector<std::string> readableNotes;
        for (const std::string& n : notes.all()) readableNotes.push_back(readable(n));
        if (o.summary) out(summaryText(day, readableNotes));
        if (!o.report.empty()) {
            ReportInput input;
            input.title = "Keycard protocol log, " + (day.date.empty() ? std::string("(empty)") : day.date);
            for (const LogFiles& f : files) input.sources.push_back(readable(f.log));
            input.notes = readableNotes;
            const std::string html = htmlReport(day, input);
            std::FILE* file = kc::platform::openFile(o.report.c_str(), "wb");
            bool written = file != nullptr && std::fwrite(html.data(), 1, html.size(), file) == html.size();
            if (file != nullptr) written = std::fclose(file) == 0 && written;
            if (!written) {
                writeText(StandardStream::Error, "kc_log: cannot write " + o.report + "\n");
                result = 1;
            } else if (!o.summary) {
                out("wrote " + o.report + "\n");
            }
        }
    } else if (o.entry > 0) {
        std::vector<Entry> found = entryRange(files, o, notes);
        if (found.empty()) {
            sayNotes(notes);
            writeText(StandardStream::Error,
                      "kc_log: no entry " + std::to_string(o.entry) + " in this day's files\n");
            return 1;
        }
        printAll(found, o);
    } else if (o.tail >= 0) {
        printAll(lastEntries(files, static_cast<std::size_t>(o.tail), o, notes, nullptr), o);
    } else {
        if (o.filter.trouble) {
            // The trouble view opens with the requests the front desk must check.
            Notes quiet;
            DaySummary day = summarise(files, quiet);
            placeWireTrace(o, files, day, notes);
            out(cardsToCheckText(day) + programsText(day) + wireTraceText(day) + "\n");
        }
        printDay(files, o, notes);
    }
    sayNotes(notes);
    return result;
}
