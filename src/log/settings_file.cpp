// Reading kc_service.ini. Byte rules:
// - a blank is any byte that is at most 32 read as a signed byte, so 0x80-0xFF
//   count as blanks too (the file's historical readers treat them so);
// - LF, CR LF and any run of CRs end one line; the CR state carries over from
//   one chunk of the file to the next;
// - a line keeps its first 8191 bytes, names 255, values 1023;
// - comment lines (";" first) and blank lines are passed over;
// - the whole file is read; the records kept are bounded (settings_file.h).
// Names start at the first non-blank byte of a key line and right after the
// "[" of a header; a key of a single byte is a key like any other.
#include "log/settings_file.h"

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "common/text.h"

namespace kc::log {

namespace {

bool isBlank(char c) { return static_cast<signed char>(c) <= 32; }

char* skipBlanks(char* p) {
    while (*p != '\0' && isBlank(*p)) ++p;
    return p;
}

// Terminates [begin, end) before its trailing blanks.
void cutTrailingBlanks(char* begin, char* end) {
    while (end > begin && isBlank(end[-1])) --end;
    *end = '\0';
}

void cutAt(char* text, std::size_t max) {
    if (std::strlen(text) > max) text[max] = '\0';
}

template <typename Node>
void append(Node*& first, Node*& last, Node* node) {
    node->next = nullptr;
    node->previous = last;
    if (last != nullptr) {
        last->next = node;
    } else {
        first = node;
    }
    last = node;
}

}  // namespace

void SettingsFile::clear() {
    for (SettingsSection* s = firstSection_; s != nullptr;) {
        for (SettingsKey* k = s->firstKey; k != nullptr;) {
            SettingsKey* nextKey = k->next;
            delete k;
            k = nextKey;
        }
        SettingsSection* next = s->next;
        delete s;
        s = next;
    }
    firstSection_ = lastSection_ = nullptr;
    records_ = 0;
}

bool SettingsFile::load(const char* path) {
    clear();
    if (path == nullptr) return false;
    const platform::FileOps& ops = platform::fileOps();
    int fd = ops.openRead(path);
    if (fd < 0) return false;
    Reader reader(*this);
    char chunk[kChunkBytes];
    for (;;) {
        int n = ops.read(fd, chunk, static_cast<unsigned>(kChunkBytes));
        if (n <= 0) break;  // a failed read ends the file like its end does
        reader.feed(chunk, static_cast<std::size_t>(n) < kChunkBytes
                               ? static_cast<std::size_t>(n)
                               : kChunkBytes);
    }
    reader.finish();
    ops.close(fd);
    return true;
}

SettingsSection* SettingsFile::findSection(const char* name) const {
    if (name == nullptr) return nullptr;
    for (SettingsSection* s = firstSection_; s != nullptr; s = s->next) {
        if (text::equalIgnoringCase(s->name, name)) return s;
    }
    return nullptr;
}

SettingsKey* SettingsFile::findKey(const SettingsSection* section, const char* name) const {
    if (section == nullptr || name == nullptr) return nullptr;
    for (SettingsKey* k = section->firstKey; k != nullptr; k = k->next) {
        if (text::equalIgnoringCase(k->name, name)) return k;
    }
    return nullptr;
}

bool SettingsFile::getValue(const SettingsSection* section, const char* keyName, char* buffer,
                            int* count) const {
    if (count == nullptr) return false;
    const SettingsKey* key = findKey(section, keyName);
    if (key == nullptr) {
        *count = 0;
        return false;
    }
    int length = static_cast<int>(std::strlen(key->value));
    if (buffer == nullptr) {
        *count = length;
        return true;
    }
    // A negative count leaves no room even for the terminator.
    if (*count < 0) {
        *count = 0;
        return false;
    }
    int n = *count < length ? *count : length;
    std::memcpy(buffer, key->value, static_cast<std::size_t>(n));
    buffer[n] = '\0';
    *count = n + 1;
    return true;
}

void SettingsFile::parseLine(char* line, SettingsSection*& section, SettingsKey*& key) {
    char* start = skipBlanks(line);
    if (*start == '[') {
        char* close = std::strchr(start + 1, ']');
        if (close == nullptr) {
            section = nullptr;  // the key stays, but counts for nothing without a section
            return;
        }
        *close = '\0';
        addSectionNamed(start + 1, section, key);
        return;
    }
    if (*start == ';' || *start == '\0') return;  // a comment or a blank line
    if (section == nullptr) return;
    addKeyLine(start, section, key);
}

void SettingsFile::addSectionNamed(const char* name, SettingsSection*& section,
                                   SettingsKey*& key) {
    key = nullptr;
    // Compared in full: a header longer than 255 bytes never finds the
    // section stored under its first 255 bytes.
    if (SettingsSection* found = findSection(name)) {
        section = found;
        return;
    }
    if (records_ >= kMaxRecords) {
        section = nullptr;
        return;
    }
    auto* added = new (std::nothrow) SettingsSection;
    if (added == nullptr) return;
    ++records_;
    text::copyCut(added->name, name, kMaxNameBytes);
    added->firstKey = added->lastKey = nullptr;
    append(firstSection_, lastSection_, added);
    section = added;
}

void SettingsFile::addKeyLine(char* name, SettingsSection* section, SettingsKey*& key) {
    char* equals = std::strchr(name, '=');
    char* value = nullptr;
    if (equals != nullptr) {
        *equals = '\0';
        value = equals + 1;
    }
    cutTrailingBlanks(name, name + std::strlen(name));
    cutAt(name, kMaxNameBytes);  // before the lookup: a repeated long key replaces
    if (name[0] == '\0') return;

    const char* valueText = "";
    if (value != nullptr) {
        value = skipBlanks(value);
        cutTrailingBlanks(value, value + std::strlen(value));
        valueText = value;
    }

    if (SettingsKey* existing = findKey(section, name)) {
        text::copyCut(existing->value, valueText, kMaxValueBytes);
        key = existing;
        return;
    }
    auto* added = records_ < kMaxRecords ? new (std::nothrow) SettingsKey : nullptr;
    if (added == nullptr) {
        key = nullptr;
        return;
    }
    ++records_;
    text::copyCut(added->name, name, kMaxNameBytes);
    text::copyCut(added->value, valueText, kMaxValueBytes);
    append(section->firstKey, section->lastKey, added);
    key = added;
}

SettingsFile::Reader::Reader(SettingsFile& file) : file_(file) { file_.clear(); }

void SettingsFile::Reader::feed(const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        char b = bytes[i];
        if (b == '\r') {
            crPending_ = true;
            continue;
        }
        if (b == '\n') {
            crPending_ = false;
            endLine();
            continue;
        }
        if (crPending_) {
            crPending_ = false;
            endLine();
        }
        if (length_ < kMaxLineBytes) line_[length_++] = b;
    }
}

void SettingsFile::Reader::finish() {
    if (length_ > 0) endLine();
    crPending_ = false;
}

void SettingsFile::Reader::endLine() {
    line_[length_] = '\0';
    length_ = 0;
    file_.parseLine(line_, section_, key_);
}

}  // namespace kc::log
