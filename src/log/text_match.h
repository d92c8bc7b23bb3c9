// Finds the row of a message table that a logged text was written from. A
// text with a printf conversion matches by its part before the '%' (the
// tables give each such text exactly one conversion); of several that match,
// the one whose text after the conversion also ends the logged text wins,
// then the longest part before the '%'. A text without a conversion matches
// only itself.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace kc::text {

// How a logged text holds one table text: not at all, as itself, or with a
// value in place of the conversion.
struct TextFit {
    bool fits = false;
    bool exact = false;      // the text has no conversion and is the logged text
    bool tailFits = false;   // what follows the conversion ends the logged text too
    std::size_t prefix = 0;  // bytes before the conversion
    std::string value;       // what stands in the conversion's place
};

inline TextFit fitText(const std::string& logged, const char* text) {
    TextFit fit;
    const char* percent = std::strchr(text, '%');
    if (percent == nullptr) {
        fit.fits = fit.exact = logged == text;
        return fit;
    }
    fit.prefix = static_cast<std::size_t>(percent - text);
    if (logged.compare(0, fit.prefix, text, fit.prefix) != 0) return fit;
    fit.fits = true;
    const char* conversion = percent + 1;
    while (*conversion == 'l' || *conversion == 'h') ++conversion;
    const char* tail = *conversion != '\0' ? conversion + 1 : conversion;
    std::size_t tailLength = std::strlen(tail);
    fit.tailFits = logged.size() >= fit.prefix + tailLength &&
                   logged.compare(logged.size() - tailLength, tailLength, tail) == 0;
    fit.value = fit.tailFits ? logged.substr(fit.prefix, logged.size() - fit.prefix - tailLength)
                             : logged.substr(fit.prefix);
    return fit;
}

// The row of rows (an array of a table's rows) whose text (the member text)
// the logged text was written from, or null; *value gets the conversion's value.
template <class Row, std::size_t N>
const Row* findRow(const Row (&rows)[N], const char* const Row::*text, const std::string& logged,
                   std::string* value = nullptr) {
    const Row* best = nullptr;
    TextFit bestFit;
    for (const Row& row : rows) {
        TextFit fit = fitText(logged, row.*text);
        if (!fit.fits) continue;
        if (fit.exact) {
            best = &row;
            bestFit = fit;
            break;
        }
        bool better = best == nullptr || (fit.tailFits && !bestFit.tailFits) ||
                      (fit.tailFits == bestFit.tailFits && fit.prefix > bestFit.prefix);
        if (better) {
            best = &row;
            bestFit = std::move(fit);
        }
    }
    if (value != nullptr) *value = best != nullptr ? bestFit.value : std::string();
    return best;
}

}  // namespace kc::text
