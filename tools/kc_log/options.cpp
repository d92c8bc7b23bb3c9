#include "kc_log/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <CLI/CLI.hpp>

namespace kc::kclog {
namespace {

bool number(const char* text, std::int64_t least, std::int64_t* value) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || v < least || errno == ERANGE) return false;
    *value = v;
    return true;
}

// The names as the output prints them (ERROR, WARN, info), in any case,
// and their long forms.
bool level(std::string text, int* value) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (text == "0" || text == "error" || text == "errors") *value = 0;
    else if (text == "1" || text == "warn" || text == "warning" || text == "warnings") *value = 1;
    else if (text == "2" || text == "info") *value = 2;
    else return false;
    return true;
}

}  // namespace

std::string usageText() {
    return "usage: kc_log [options] LOGFILE\n"
           "Reads a day's log of the keycard protocol module (e.g. Host.log.20240131) with\n"
           "its index (Host.ndx.20240131) and the TCP module's log of the same day\n"
           "(Host.kc_comm_tcp.log.20240131) beside it, as one day in the order things\n"
           "happened, numbered once, and prints the entries in UTF-8.\n"
           "\n"
           "  --level L         ERROR, WARN or INFO (or 0, 1, 2; any letter case): that\n"
           "                    level and worse\n"
           "  --trouble         every trouble whatever its level: error answers, failed\n"
           "                    link initialisations, refusals, give-ups, failed starts,\n"
           "                    connection failures and breaks, damaged lines\n"
           "  --channel TEXT    entries whose name or address holds TEXT\n"
           "  --from HH:MM[:SS] --to HH:MM[:SS]   a time range of the day\n"
           "  --grep TEXT       entries whose message, detail or gloss holds TEXT\n"
           "                    (letter case aside, the accented letters' too)\n"
           "  --plain-letters   --grep ignores accents too (BRISE finds BRIŠE)\n"
           "  --tail N          the last N entries (found through the index)\n"
           "  --entry N         entry N (1 is the day's first); --count K for K of them\n"
           "  --follow          the last 10 entries (or --tail N), then new ones as they\n"
           "                    are written, until Ctrl-C\n"
           "  --numbers         the entry's number before each line\n"
           "  --english         an English gloss after every message of the module\n"
           "  --summary         per channel (--channel picks them): requests sent, resent,\n"
           "                    answered OK, answered\n"
           "                    with an error, given up, refused; link starts and breaks;\n"
           "                    the longest time without a link\n"
           "  --report FILE     the day as one HTML page (a chart per hour, the link's\n"
           "                    up and down times, every failure)\n"
           "  --index FILE      the index, when it is not beside the log\n"
           "  --tcp-log FILE    the TCP module's log, when it is not beside the log\n"
           "  --no-tcp-log      the protocol's log alone: neither the TCP module's log\n"
           "                    nor its wire trace (kc_comm_tcp.trace.YYYYMMDD, read\n"
           "                    beside the log when it is there)\n"
           "  --version, --help\n"
           "Problems with the files (a missing or mismatched index, a missing TCP\n"
           "module log, garbled or torn lines) are said on standard error, and first\n"
           "on --summary and --report; the entries are printed all the same. A\n"
           "mistake on the command line is an error (exit status 2).\n";
}

std::vector<std::string> tcpLogsBeside(const std::string& logPath) {
    std::size_t slash = logPath.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? std::string() : logPath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? logPath : logPath.substr(slash + 1);
    if (name.size() < 9 || name[name.size() - 9] != '.') return {};
    std::string stamp = name.substr(name.size() - 8);
    for (char c : stamp) {
        if (c < '0' || c > '9') return {};
    }
    std::vector<std::string> found;
    std::string base = name.substr(0, name.size() - 9);  // "Host.log"
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".log") == 0) {
        found.push_back(dir + base.substr(0, base.size() - 4) + ".kc_comm_tcp.log." + stamp);
    }
    found.push_back(dir + "kc_comm_tcp.log." + stamp);
    return found;
}

ParsedOptions parseOptions(int argc, const char* const* argv) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    CLI::App app("kc_log");
    app.set_help_flag();  // kc_log's own text, below
    app.allow_windows_style_options(false);
    std::string levelText, fromText, toText, tailText, entryText, countText;
    app.add_flag("--help,-h", o.help);
    app.add_flag("--version", o.version);
    app.add_flag("--summary", o.summary);
    app.add_flag("--follow,-f", o.follow);
    app.add_flag("--numbers,-n", o.format.numbers);
    app.add_flag("--english", o.format.english);
    app.add_flag("--no-tcp-log", o.noTcpLog);
    app.add_flag("--trouble", o.filter.trouble);
    app.add_flag("--plain-letters", o.filter.plainLetters);
    app.add_option("--level", levelText);
    app.add_option("--channel", o.filter.channel);
    app.add_option("--from", fromText);
    app.add_option("--to", toText);
    app.add_option("--grep", o.filter.text);
    app.add_option("--tail", tailText);
    app.add_option("--entry", entryText);
    app.add_option("--count", countText);
    app.add_option("--report", o.report);
    app.add_option("--index", o.index);
    app.add_option("--tcp-log", o.tcpLog);
    app.add_option("LOGFILE", o.log);
    auto fail = [&](const std::string& text) {
        parsed.error = text;
        return parsed;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        std::size_t end = what.find('\n');
        return fail(end == std::string::npos ? what : what.substr(0, end));
    }
    if (o.help || o.version) return parsed;
    if (!levelText.empty() && !level(levelText, &o.filter.maxLevel)) return fail("--level: ERROR, WARN or INFO (or 0, 1, 2)");
    if (!fromText.empty() && (o.filter.from = parseClock(fromText)) < 0) return fail("--from: HH:MM or HH:MM:SS");
    if (!toText.empty() && (o.filter.to = parseClock(toText)) < 0) return fail("--to: HH:MM or HH:MM:SS");
    if (app.count("--tail") > 0 && !number(tailText.c_str(), 0, &o.tail)) return fail("--tail: a number");
    if (app.count("--entry") > 0 && !number(entryText.c_str(), 1, &o.entry)) return fail("--entry: a number from 1");
    if (app.count("--count") > 0 && !number(countText.c_str(), 1, &o.count)) return fail("--count: a number from 1");
    if (o.log.empty()) return fail("no log file given");
    if (o.filter.to >= 0 && o.filter.from > o.filter.to) return fail("--from is after --to");
    if (app.count("--count") > 0 && o.entry == 0) return fail("--count goes with --entry");
    int modes = (o.tail >= 0 && !o.follow) + (o.entry > 0) + o.follow + o.summary + !o.report.empty();
    if (o.summary && !o.report.empty()) modes -= 1;  // both from one reading
    if (modes > 1) return fail("--tail, --entry, --follow and --summary/--report go one at a time");
    return parsed;
}

}  // namespace kc::kclog
