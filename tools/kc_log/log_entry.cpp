#include "kc_log/log_entry.h"

#include <cstdio>
#include <vector>

namespace kc::kclog {
namespace {

bool digits(const std::string& s, std::size_t at, std::size_t count, int* value) {
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *value = v;
    return true;
}

// "DD.MM.YYYY"
bool parseDate(const std::string& s, Entry& e) {
    return s.size() == 10 && s[2] == '.' && s[5] == '.' && digits(s, 0, 2, &e.day) &&
           digits(s, 3, 2, &e.month) && digits(s, 6, 4, &e.year) && e.day >= 1 && e.day <= 31 &&
           e.month >= 1 && e.month <= 12;
}

// "HH:MM:SS"
bool parseTime(const std::string& s, Entry& e) {
    return s.size() == 8 && s[2] == ':' && s[5] == ':' && digits(s, 0, 2, &e.hour) &&
           digits(s, 3, 2, &e.minute) && digits(s, 6, 2, &e.second) && e.hour < 24 &&
           e.minute < 60 && e.second < 61;
}

}  // namespace

Entry parseLine(const std::string& line) {
    Entry e;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        if (tab == std::string::npos || fields.size() == 6) {
            fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    bool ok = fields.size() >= 6 && parseDate(fields[2], e) && parseTime(fields[3], e) &&
              fields[4].size() == 1 && fields[4][0] >= '0' && fields[4][0] <= '2';
    if (!ok) {
        e = Entry();
        e.garbled = true;
        e.raw = line;
        return e;
    }
    e.name = fields[0];
    e.address = fields[1];
    e.level = fields[4][0] - '0';
    e.message = fields[5];
    if (fields.size() == 7) {
        e.hasDetail = true;
        e.detail = fields[6];
    }
    return e;
}

std::string clockText(int secondsOfDay) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", secondsOfDay / 3600, secondsOfDay / 60 % 60,
                  secondsOfDay % 60);
    return text;
}

int parseClock(const std::string& text) {
    Entry e;
    std::string full = text.size() == 5 ? text + ":00" : text;
    if (!parseTime(full, e)) return -1;
    return e.secondsOfDay();
}

}  // namespace kc::kclog
