// The module's copy of the request in flight and the list it owns.
#include "host/request_copy.h"

#include <cstring>
#include <new>

#include "common/text.h"

namespace kc::host {
namespace {

// The copy's options and nodes come from the nothrow allocation function
// and go back through its matching release: running out of memory is a
// result here, never an exception.
void* allocate(std::size_t size) { return ::operator new(size, std::nothrow); }
void release(void* memory) { ::operator delete(memory, std::nothrow); }

// Copies one field over its full width, whatever its content.
template <typename Field>
void copyField(Field& target, const Field& source) {
    std::memcpy(&target, &source, sizeof(Field));
}

// A new option with the source's reserved bytes, number and selected byte;
// its padding stays zero. Null when memory runs out.
KeyOption* copyOption(const KeyOption& source) {
    auto* option = static_cast<KeyOption*>(allocate(sizeof(KeyOption)));
    if (option == nullptr) return nullptr;
    std::memset(option, 0, sizeof(KeyOption));
    copyField(option->reserved0, source.reserved0);
    copyField(option->number, source.number);
    option->selected = source.selected;
    return option;
}

// Puts a node holding option in front of the list; false (and nothing
// changed) when memory for the node runs out.
bool pushFront(KeyRequest& record, KeyOption* option) {
    auto* node = static_cast<KeyOptionNode*>(allocate(sizeof(KeyOptionNode)));
    if (node == nullptr) return false;
    node->option = option;
    node->previous = nullptr;
    node->next = record.options;
    if (record.options != nullptr) record.options->previous = node;
    record.options = node;
    return true;
}

}  // namespace

RequestCopy::RequestCopy() { std::memset(&record_, 0, sizeof(record_)); }

RequestCopy::~RequestCopy() { freeOptions(); }

void RequestCopy::freeOptions() {
    KeyOptionNode* node = record_.options;
    while (node != nullptr) {
        KeyOptionNode* next = node->next;
        if (node->option != nullptr) release(node->option);
        release(node);
        node = next;
    }
    record_.options = nullptr;
}

void copyRequest(const KeyRequest& source, RequestType type, RequestCopy& target) {
    KeyRequest& copy = *target.record();
    copyField(copy.reserved0, source.reserved0);
    copyField(copy.reserved1, source.reserved1);
    copyField(copy.requestType, source.requestType);
    copyField(copy.typeCode, source.typeCode);
    copyField(copy.reserved2, source.reserved2);
    copyField(copy.reserved3, source.reserved3);
    copyField(copy.arrival, source.arrival);
    copyField(copy.departure, source.departure);
    copyField(copy.keyCount, source.keyCount);
    copyField(copy.roomNumber, source.roomNumber);
    copyField(copy.reserved4, source.reserved4);
    copyField(copy.answerValue, source.answerValue);
    copyField(copy.reserved5, source.reserved5);
    copyField(copy.reserved6, source.reserved6);
    copyField(copy.reserved7, source.reserved7);

    target.freeOptions();
    // Front insertion: the copy holds the host's options in reverse order.
    // Out of memory, the copy keeps the options made so far and the request
    // still goes out: the record text is composed from the host's own list.
    int walked = 0;
    for (const KeyOptionNode* node = source.options; node != nullptr && walked < kMostOptionNodes;
         node = node->next, ++walked) {
        if (node->option == nullptr) continue;
        KeyOption* option = copyOption(*node->option);
        if (option == nullptr) break;
        if (!pushFront(copy, option)) {
            release(option);
            break;
        }
    }

    if (type.known()) copy.typeCode = type.code();
}

bool optionListTooLong(const KeyOptionNode* first) {
    const KeyOptionNode* node = first;
    for (int walked = 0; node != nullptr && walked < kMostOptionNodes; ++walked) node = node->next;
    return node != nullptr;
}

void setAnswerValue(KeyRequest& copy, const char* value) {
    text::copyCut(copy.answerValue, value, sizeof(copy.answerValue) - 1);
}

}  // namespace kc::host
