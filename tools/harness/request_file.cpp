#include "harness/request_file.h"

#include <cstdio>
#include <cstring>
#include <streambuf>

#include "common/text.h"
#include "host/request_types.h"

namespace kc::harness {
namespace {

// The type the whole word names, so a word with a zero byte inside names none.
host::RequestType requestTypeOf(const std::string& word) {
    if (word.find('\0') != std::string::npos) return host::RequestType();
    return host::RequestType::of(word.c_str());
}

// The types a line may begin with: "KRN, KRD, KRO or KD".
std::string requestTypeList() {
    std::string list;
    const std::size_t count = sizeof host::kRequestTypes / sizeof host::kRequestTypes[0];
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) list += i + 1 < count ? ", " : " or ";
        list += host::kRequestTypes[i].text;
    }
    return list;
}

// A word of the file as it may appear in a message: printable ASCII kept,
// other bytes as \xNN, cut after 40 characters.
std::string quoted(const std::string& word) {
    std::string out = "\"";
    std::size_t shown = 0;
    for (char c : word) {
        // The limit counts bytes of the word, not of the output: 40 unprintable bytes give 160
        // characters. It is tested before a further byte is added, so a word of exactly 40 gets no
        // dots.
        if (shown == 40) {
            out += "...";
            break;
        }
        // char may be signed; without the cast a byte such as 0xE9 would be negative and would
        // print as more than two hex digits.
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
        ++shown;
    }
    return out + "\"";
}

bool allDigits(const std::string& s, std::size_t from, std::size_t count) {
    // Checked before any access, so callers may ask about positions that a short text does not
    // have and simply get false.
    if (from + count > s.size()) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// Needs allDigits to have passed for the same range. From 2024-12-21, position 5 and count 2 give
// 1 * 10 + 2 = 12. Callers ask for four digits at most, so the value cannot overflow.
int number(const std::string& s, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (s[i] - '0');
    return value;
}

// Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must already be known to lie in 1..12, since it indexes the table.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// YYYY-MM-DD at the start of text (exactly 10 characters used).
std::optional<CalendarDate> parseDate(const std::string& text) {
    // The length test comes first because the separators are then read by fixed position. Text
    // after the tenth character is ignored here; callers check the length themselves.
    if (text.size() < 10 || !allDigits(text, 0, 4) || text[4] != '-' || !allDigits(text, 5, 2) ||
        text[7] != '-' || !allDigits(text, 8, 2)) {
        return std::nullopt;
    }
    CalendarDate date{number(text, 0, 4), number(text, 5, 2), number(text, 8, 2)};
    // The month range is tested before daysInMonth is called, and || stops at the first failure,
    // so the table is never indexed with a bad month. 2023-02-29 fails on the last test,
    // 2024-02-29 passes.
    if (date.year < 1900 || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > daysInMonth(date.year, date.month)) {
        return std::nullopt;
    }
    return date;
}

// Strictly earlier: equal dates give false, so leaving on the day of arrival is accepted.
bool before(const CalendarDate& a, const CalendarDate& b) {
    if (a.year != b.year) return a.year < b.year;
    if (a.month != b.month) return a.month < b.month;
    return a.day < b.day;
}

std::string dateText(const CalendarDate& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

// Runs of blanks and tabs count as one separator, and no empty word is ever produced.
// parseRequestLine relies on that when it looks at the first character of each word.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        // Trailing blanks end here; without this test they would add an empty word.
        if (i == text.size()) break;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Has to agree with the branches of applyField. A name listed here without a branch there would be
// accepted and silently ignored; a branch whose name is not listed is never reached.
const char* const kFields[] = {"room", "keys", "arrival", "departure", "options", "expect"};

// Applies one field to the request; an error message, or empty on success.
std::string applyField(RequestSpec& request, const std::string& name, const std::string& value) {
    if (name == "room") {
        if (value.size() > kMaxRoomLength) return "room is longer than 128 characters";
        for (char c : value) {
            auto byte = static_cast<unsigned char>(c);
            // A space could not get this far, since it ends the word. The range test also turns
            // away every byte of a non-ASCII UTF-8 character.
            if (byte < 0x21 || byte > 0x7E || c == '|') {
                return "room " + quoted(value) +
                       " may hold only printable ASCII characters other than \"|\"";
            }
        }
        request.room = value;
    } else if (name == "keys") {
        // Two digits at most bound the value at 99, and the last test refuses 0 and 00. The text
        // is stored as written, so 07 stays 07.
        bool ok = (value.size() == 1 || value.size() == 2) && allDigits(value, 0, value.size()) &&
                  number(value, 0, value.size()) >= 1;
        if (!ok) return "keys " + quoted(value) + " is not a number from 1 to 99";
        request.keys = value;
    } else if (name == "arrival") {
        // The length is tested because parseDate looks at ten characters only; otherwise an
        // arrival with a time behind it would pass and the time would be dropped unnoticed.
        auto date = value.size() == 10 ? parseDate(value) : std::nullopt;
        if (!date) return "arrival " + quoted(value) + " is not a valid date YYYY-MM-DD";
        request.arrival = date;
    } else if (name == "departure") {
        auto date = parseDate(value);
        // A valid date must be the whole value or be followed by exactly THH:MM. In
        // 2024-12-21T11:00 the T is at 10, the hour at 11, the colon at 13 and the minute at 14.
        // The digits are checked before number reads them.
        bool ok = date && (value.size() == 10 ||
                           (value.size() == 16 && value[10] == 'T' && allDigits(value, 11, 2) &&
                            value[13] == ':' && allDigits(value, 14, 2) &&
                            number(value, 11, 2) < 24 && number(value, 14, 2) < 60));
        if (!ok) {
            return "departure " + quoted(value) +
                   " is not a valid date YYYY-MM-DD or date and time YYYY-MM-DDTHH:MM";
        }
        request.departure = date;
        if (value.size() == 16) {
            request.departureHour = number(value, 11, 2);
            request.departureMinute = number(value, 14, 2);
        }
    } else if (name == "options") {
        std::size_t start = 0;
        // Takes one item per pass. For 1,3 the first item ends at the comma at position 1 and the
        // next starts at 2, where no comma is found and the loop ends. A doubled or trailing comma
        // gives an empty item, which fails the length test below.
        while (true) {
            std::size_t comma = value.find(',', start);
            std::string item = value.substr(start, comma == std::string::npos ? std::string::npos
                                                                              : comma - start);
            bool ok = (item.size() == 1 || item.size() == 2) && allDigits(item, 0, item.size()) &&
                      number(item, 0, item.size()) >= 1 && number(item, 0, item.size()) <= 20;
            if (!ok) return "option " + quoted(item) + " is not a number from 1 to 20";
            int option = number(item, 0, item.size());
            // Compared as numbers, not as text, so 1,01 counts as a repetition.
            for (int seen : request.options) {
                if (seen == option) return "option " + std::to_string(option) + " is given twice";
            }
            request.options.push_back(option);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else if (name == "expect") {
        if (value == "completed") {
            request.expected = Outcome::Completed;
        } else if (value == "failed") {
            request.expected = Outcome::Failed;
        } else {
            return "expect " + quoted(value) + " is neither completed nor failed";
        }
    }
    return std::string();
}

}  // namespace

bool RequestSpec::isKeyDeletion() const {
    return requestTypeOf(type).kind() == host::RecordKind::KeyDeletion;
}

ParsedLine parseRequestLine(const std::string& text, int lineNumber) {
    ParsedLine result;
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };
    if (text.size() > kMaxLineLength) return fail("line is longer than 1024 characters");

    std::vector<std::string> words = splitWords(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i][0] == '#') {
            words.resize(i);
            break;
        }
    }
    if (words.empty()) return result;

    RequestSpec request;
    request.line = lineNumber;
    const std::string& type = words[0];
    if (type.find('=') != std::string::npos) {
        return fail("the line must begin with the request type (" + requestTypeList() + ")");
    }
    if (!requestTypeOf(type).known()) {
        return fail("unknown request type " + quoted(type) + " (expected " + requestTypeList() + ")");
    }
    request.type = type;

    std::vector<std::string> seen;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        std::size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0) {
            return fail(quoted(word) + " is not a field=value pair");
        }
        std::string name = word.substr(0, equals);
        std::string value = word.substr(equals + 1);
        bool known = false;
        for (const char* field : kFields) known = known || name == field;
        if (!known) {
            return fail("unknown field " + quoted(name) +
                        " (fields: room, keys, arrival, departure, options, expect)");
        }
        for (const std::string& earlier : seen) {
            if (earlier == name) return fail("field \"" + name + "\" is given twice");
        }
        seen.push_back(name);
        if (value.empty()) return fail("field \"" + name + "\" has no value");
        if (request.isKeyDeletion() &&
            (name == "arrival" || name == "departure" || name == "options")) {
            return fail("field \"" + name + "\" applies to KRN, KRD and KRO requests only");
        }
        std::string error = applyField(request, name, value);
        if (!error.empty()) return fail(error);
    }
    if (request.room.empty()) return fail("missing field \"room\"");
    if (request.arrival && request.departure && before(*request.departure, *request.arrival)) {
        return fail("departure " + dateText(*request.departure) + " is before arrival " +
                    dateText(*request.arrival));
    }
    result.request = std::move(request);
    return result;
}

// Reads one line, keeping at most limit + 1 characters of it (the rest is
// skipped), so an endless line cannot take the memory. False at the end.
bool readBoundedLine(std::istream& in, std::string& line, std::size_t limit) {
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    bool any = false;
    // sbumpc returns an int, so a 0xFF byte stays distinct from the end marker. Characters beyond
    // the limit are still consumed, which leaves the stream at the start of the next line.
    for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
        any = true;
        if (c == '\n') return true;
        if (line.size() <= limit) line += static_cast<char>(c);
    }
    in.setstate(std::ios::eofbit);
    // True for a last line without a newline; the next call then finds nothing and returns false.
    // A file that ends in a newline gives no extra empty line.
    return any;
}

RequestFile parseRequestText(std::istream& in) {
    RequestFile file;
    std::string line;
    int lineNumber = 0;
    // The extra character leaves room for a CR. A line of 1025 characters plus CR is kept whole,
    // still exceeds 1024 once the CR is gone, and is reported as too long instead of being
    // accepted cut short.
    while (readBoundedLine(in, line, kMaxLineLength + 1)) {
        // Counted for every line, blank ones and comments included, so messages agree with an
        // editor's numbering.
        ++lineNumber;
        if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ParsedLine parsed = parseRequestLine(line, lineNumber);
        if (parsed.error) {
            file.errors.push_back(LineError{lineNumber, *parsed.error});
        } else if (parsed.request) {
            file.requests.push_back(std::move(*parsed.request));
        }
    }
    return file;
}

}  // namespace kc::harness
