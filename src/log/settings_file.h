// kc_service.ini in memory: sections with their keys and values (comment
// and blank lines are passed over: nothing reads them). Lines are
// read by fixed byte rules (see settings_file.cpp) and over-long texts are cut,
// never refused, so any file, whatever it holds, can be read.
#pragma once

#include <cstddef>

namespace kc::log {

struct SettingsKey {
    char name[256];
    char value[1024];
    SettingsKey* next;
    SettingsKey* previous;
};

struct SettingsSection {
    char name[256];
    SettingsSection* next;
    SettingsSection* previous;
    SettingsKey* firstKey;
    SettingsKey* lastKey;
};

class SettingsFile {
public:
    // The settings file's name; it lies beside the host executable.
    static constexpr char kFileName[] = "kc_service.ini";
    static constexpr std::size_t kChunkBytes = 8192;
    static constexpr std::size_t kMaxLineBytes = 8191;
    static constexpr std::size_t kMaxNameBytes = 255;
    static constexpr std::size_t kMaxValueBytes = 1023;
    // The whole file is always read, however long; what it may cost in
    // memory is bounded instead. Sections and keys together are kept up to
    // kMaxRecords (a settings file holds tens; the bound also keeps each
    // line's lookup among them short, so reading stays linear): past that,
    // a header of a new section makes no section current (its key lines are
    // passed over, as after a header without "]") and a key line that would
    // add a key is passed over. Headers of sections already held and key
    // lines that replace a value still apply.
    static constexpr std::size_t kMaxRecords = 1000;

    SettingsFile() = default;
    ~SettingsFile() { clear(); }
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // Replaces the content with the file's. False when the file cannot be
    // opened (the content is then empty); true otherwise, whatever it holds.
    bool load(const char* path);
    void clear();

    // The first section whose name equals name ignoring the case of A-Z.
    SettingsSection* findSection(const char* name) const;

    // count null: false. No such section or key: count = 0, false.
    // buffer null: count = the value's length; true.
    // buffer given: copies at most count bytes (buffer holds count + 1),
    // terminates, count = bytes stored including the terminator; true.
    bool getValue(const SettingsSection* section, const char* keyName, char* buffer,
                  int* count) const;

    // Applies one line (terminated text) to the content. May write
    // terminators into line; updates the current section and key of a load.
    void parseLine(char* line, SettingsSection*& section, SettingsKey*& key);

    // Cuts a byte stream into lines by the CR/LF rules and applies each one.
    // The stream may arrive in pieces of any size; load feeds it the file's
    // chunks, tests and the fuzzer feed it memory.
    class Reader {
    public:
        explicit Reader(SettingsFile& file);  // empties file
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        void feed(const char* bytes, std::size_t size);
        void finish();  // applies the last line, if it holds a byte

    private:
        void endLine();
        SettingsFile& file_;
        SettingsSection* section_ = nullptr;
        SettingsKey* key_ = nullptr;
        std::size_t length_ = 0;
        bool crPending_ = false;
        char line_[kMaxLineBytes + 1];
    };

    SettingsSection* firstSection() const { return firstSection_; }
    SettingsSection* lastSection() const { return lastSection_; }

private:
    SettingsKey* findKey(const SettingsSection* section, const char* name) const;
    void addSectionNamed(const char* name, SettingsSection*& section, SettingsKey*& key);
    void addKeyLine(char* name, SettingsSection* section, SettingsKey*& key);

    SettingsSection* firstSection_ = nullptr;
    SettingsSection* lastSection_ = nullptr;
    std::size_t records_ = 0;  // sections and keys held
};

}  // namespace kc::log
