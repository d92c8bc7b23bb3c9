// Splits arbitrary bytes into fields and checks the list against a plain
// model of the field syntax: same fields in the same order, consistent
// links, bounded identifiers and values, and lookups that find the newest
// field of an identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "link/record_fields.h"
#include "common/text.h"

namespace {

using kc::link::FieldList;
using kc::link::RecordField;
using Fields = std::vector<std::pair<std::string, std::string>>;

void require(bool condition) {
    if (!condition) std::abort();
}

Fields model(const char* bytes, std::size_t size) {
    Fields fields;
    if (size == 0 || bytes[0] != '\x02') return fields;
    std::string identifier, value;
    for (std::size_t i = 1; i < size && bytes[i] != '\0' && bytes[i] != '\x03'; ++i) {
        if (bytes[i] == '|') {
            fields.emplace_back(identifier, value);
            identifier.clear();
            value.clear();
        } else if (identifier.size() < 2) {
            identifier += bytes[i];
        } else if (value.size() < 255) {
            value += bytes[i];
        }
    }
    return fields;
}

void check(const FieldList& list, std::int32_t made, const Fields& expected) {
    require(made == static_cast<std::int32_t>(expected.size()));
    std::vector<const RecordField*> newestFirst;
    for (const RecordField* f = list.newest(); f != nullptr; f = f->older) newestFirst.push_back(f);
    require(newestFirst.size() == expected.size());
    for (std::size_t i = 0; i < newestFirst.size(); ++i) {
        const RecordField* f = newestFirst[i];
        const auto& want = expected[expected.size() - 1 - i];
        require(std::memchr(f->identifier, '\0', sizeof f->identifier) != nullptr);
        require(std::memchr(f->value, '\0', sizeof f->value) != nullptr);
        require(want.first == f->identifier && want.second == f->value);
        require(f->newer == (i == 0 ? nullptr : newestFirst[i - 1]));
    }
    require(std::string(kc::link::recordType(list)) ==
            (expected.empty() ? std::string() : expected.front().first));
    require(kc::link::hasFieldsBesidesType(list) == (expected.size() > 1));

    // Identifiers, in another letter case too, find their newest field. A
    // bounded number of probes keeps long records from going quadratic.
    std::size_t probes = 0;
    for (auto field = expected.rbegin(); field != expected.rend() && probes < 32; ++field, ++probes) {
        std::string probe = field->first;
        for (char& c : probe) c = static_cast<char>(kc::text::foldAscii(static_cast<unsigned char>(c)));
        std::string want;
        for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
            if (kc::text::equalIgnoringCase(it->first.c_str(), probe.c_str())) {
                want = it->second;
                break;
            }
        }
        require(want == kc::link::fieldValue(list, probe.c_str()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    // One list for every input, as the protocol thread keeps one: each
    // parse must drop what the previous one left.
    static FieldList list;
    const char* bytes = reinterpret_cast<const char*>(data);
    auto count = static_cast<std::int32_t>(size);

    check(list, kc::link::parseRecord(list, bytes, count), model(bytes, size));
    // A shorter count must end the walk there.
    std::size_t half = size / 2;
    check(list, kc::link::parseRecord(list, bytes, static_cast<std::int32_t>(half)),
          model(bytes, half));
    return 0;
}
