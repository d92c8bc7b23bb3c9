// Any bytes as kc_service.ini: the reader must not crash, must keep every
// text within its field, keep its lists linked, answer its lookups
// consistently, and read the same content however the bytes are split into
// reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "log/settings_file.h"
#include "common/text.h"

namespace {

using kc::log::SettingsFile;
using kc::log::SettingsKey;
using kc::log::SettingsSection;

// Aborts rather than asserts, so the check also holds in builds with NDEBUG, and libFuzzer records
// the input as a crash.
void require(bool condition) {
    if (!condition) std::abort();
}

// Each node must point back to the one walked before it, and the walk must end at last; for an
// empty list both must be null.
template <typename Node>
void requireLinked(Node* first, Node* last) {
    Node* previous = nullptr;
    for (Node* n = first; n != nullptr; n = n->next) {
        require(n->previous == previous);
        previous = n;
    }
    require(previous == last);
}

// Names and values are compared byte for byte and in order, so a difference in letter case or a
// repeated key counts.
bool sameContent(const SettingsFile& x, const SettingsFile& y) {
    const SettingsSection* a = x.firstSection();
    const SettingsSection* b = y.firstSection();
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (std::strcmp(a->name, b->name) != 0) return false;
        const SettingsKey* k = a->firstKey;
        const SettingsKey* l = b->firstKey;
        for (; k != nullptr && l != nullptr; k = k->next, l = l->next) {
            if (std::strcmp(k->name, l->name) != 0 || std::strcmp(k->value, l->value) != 0) {
                return false;
            }
        }
        // At least one walk has ended here, so the two are equal only if both are null; an extra
        // key on either side fails.
        if (k != l) return false;
    }
    return a == b;
}

void requireConsistent(const SettingsFile& settings, std::uint8_t countSeed) {
    requireLinked(settings.firstSection(), settings.lastSection());
    for (const SettingsSection* s = settings.firstSection(); s != nullptr; s = s->next) {
        require(std::strlen(s->name) <= SettingsFile::kMaxNameBytes);
        const SettingsSection* found = settings.findSection(s->name);
        // Two sections may differ only in letter case, so the one found need not be s itself; only
        // the name is compared.
        require(found != nullptr && kc::text::equalIgnoringCase(found->name, s->name));
        requireLinked(s->firstKey, s->lastKey);
        for (const SettingsKey* k = s->firstKey; k != nullptr; k = k->next) {
            require(k->name[0] != '\0');
            require(std::strlen(k->name) <= SettingsFile::kMaxNameBytes);
            std::size_t length = std::strlen(k->value);
            require(length <= SettingsFile::kMaxValueBytes);

            int count = 0;
            // Without a buffer, count comes back as the value's length, not counting the
            // terminator.
            require(settings.getValue(s, k->name, nullptr, &count));
            // The first key of that name answers, which may be an earlier one.
            int firstLength = count;
            char buffer[SettingsFile::kMaxValueBytes + 2];
            // Keeps want between 0 and kMaxValueBytes, so the terminator still fits in the buffer.
            int want = countSeed % (SettingsFile::kMaxValueBytes + 1);
            count = want;
            require(settings.getValue(s, k->name, buffer, &count));
            int copied = want < firstLength ? want : firstLength;
            // With a 5-byte value, want 3 gives count 4 and a terminator at index 3; want 9 gives
            // count 6 and index 5.
            require(count == copied + 1 && buffer[copied] == '\0');
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);

    // As load reads a file: chunks of 8192 bytes.
    SettingsFile byChunks;
    {
        SettingsFile::Reader reader(byChunks);
        for (std::size_t at = 0; at < size; at += SettingsFile::kChunkBytes) {
            std::size_t n = size - at < SettingsFile::kChunkBytes ? size - at : SettingsFile::kChunkBytes;
            reader.feed(bytes + at, n);
        }
        reader.finish();
    }

    // Uneven pieces chosen by the input itself.
    SettingsFile byPieces;
    {
        SettingsFile::Reader reader(byPieces);
        std::size_t at = 0;
        while (at < size) {
            // Gives 1 to 31 bytes, so the loop always advances. The cast matters: 0xFF gives 8,
            // but as a signed char it would give 0 and never end.
            std::size_t n = 1 + static_cast<std::uint8_t>(bytes[at]) % 31;
            if (n > size - at) n = size - at;
            reader.feed(bytes + at, n);
            at += n;
        }
        reader.finish();
    }

    require(sameContent(byChunks, byPieces));
    // The last input byte also serves as the count seed; empty input has none, so 0 is used.
    requireConsistent(byChunks, size > 0 ? data[size - 1] : 0);
    return 0;
}
