#include "settings_dump.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kc::logtest {

namespace {

template <typename Node>
void checkLinks(Node* first, Node* last, const char* what) {
    Node* previous = nullptr;
    for (Node* n = first; n != nullptr; n = n->next) {
        if (n->previous != previous) ADD_FAILURE() << what << ": previous link broken";
        previous = n;
    }
    if (previous != last) ADD_FAILURE() << what << ": last does not end the list";
}

}  // namespace

std::string escapeBytes(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string dumpSettings(const log::SettingsFile& settings) {
    std::string out;
    checkLinks(settings.firstSection(), settings.lastSection(), "sections");
    for (const log::SettingsSection* s = settings.firstSection(); s != nullptr; s = s->next) {
        out += "[" + escapeBytes(s->name) + "]\n";
        checkLinks(s->firstKey, s->lastKey, "keys");
        for (const log::SettingsKey* k = s->firstKey; k != nullptr; k = k->next) {
            out += "  " + escapeBytes(k->name) + "=" + escapeBytes(k->value) + "\n";
        }
    }
    return out;
}

}  // namespace kc::logtest
