// Key requests as a host hands them out: a KeyRequest with its option list
// in the host's own memory layout, built in a line or two (the tests, the
// harness and the bench build theirs here):
//
//   auto r = RequestBuilder("KRN").room("101").keys("2").arrival(2024, 12, 19)
//                .departure(2024, 12, 21, 11, 0)
//                .options({{1, true}, {2, false}, {3, true}}).build();
//   composeRequest(*r.request(), host::RequestType::of(r->requestType), text);
//
// The HostRequest owns the record, its nodes and its options; they keep their
// addresses for its whole life, also when it is moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kc/host_database.h"

namespace kc::hostkit {

// Writes text into a fixed text field of a record, cut to fit and
// terminated: setField(r->roomNumber, "202").
template <std::size_t N>
void setField(char (&field)[N], const std::string& text) {
    std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, n);
    field[n] = '\0';
}

// One key option: its number and whether it is chosen.
struct OptionChoice {
    int number;
    bool selected;
};

// A broken-down time from calendar values: month 1 to 12, the full year.
KeyTime calendarTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

class HostRequest {
public:
    HostRequest();  // every byte zero, no options
    HostRequest(HostRequest&&) noexcept;
    HostRequest& operator=(HostRequest&&) noexcept;
    HostRequest(const HostRequest&) = delete;
    HostRequest& operator=(const HostRequest&) = delete;
    ~HostRequest();

    KeyRequest* request() { return record_.get(); }
    const KeyRequest* request() const { return record_.get(); }
    KeyRequest* operator->() { return record_.get(); }
    const KeyRequest* operator->() const { return record_.get(); }

    // Each appends one node at the end of the list (previous and next linked
    // as a host would) and returns what it made.
    KeyOption* addOption(int number, bool selected);
    // Raw content: the number text as given (cut to fit, terminated) and any
    // selected byte.
    KeyOption* addRawOption(const std::string& numberText, unsigned char selected);
    // A node whose option pointer is null.
    KeyOptionNode* addNullNode();

    // The nodes in list order, and the option of the index-th node (null for
    // a null node).
    const std::vector<KeyOptionNode*>& nodes() const { return nodeOrder_; }
    KeyOption* optionAt(std::size_t index) const;

    // Every byte the host owns: the record, then each node and option in list
    // order. Two equal snapshots mean nothing of the request was written.
    std::vector<unsigned char> snapshot() const;

private:
    friend class RequestBuilder;
    KeyOptionNode* appendNode(std::unique_ptr<KeyOption> option);

    std::unique_ptr<KeyRequest> record_;
    std::vector<std::unique_ptr<KeyOptionNode>> ownedNodes_;
    std::vector<std::unique_ptr<KeyOption>> ownedOptions_;
    std::vector<KeyOptionNode*> nodeOrder_;
    // How options added later are filled (see RequestBuilder::reserved).
    bool hasReservedSeed_ = false;
    unsigned char reservedSeed_ = 0;
    bool hasPadding_ = false;
    unsigned char padByte_ = 0;
};

// Texts are cut to fit their fields (keyCount holds 2 characters) and
// terminated; dates and options not given stay zero and absent. build() may
// be called again for another, independent request.
class RequestBuilder {
public:
    explicit RequestBuilder(std::string requestType = "KRN");

    RequestBuilder& type(std::string requestType);
    RequestBuilder& room(std::string roomNumber);
    RequestBuilder& keys(std::string keyCount);
    RequestBuilder& answerValue(std::string value);
    RequestBuilder& typeCode(std::int64_t code);

    // Calendar dates (month 1 to 12, the full year).
    RequestBuilder& arrival(int year, int month, int day);
    RequestBuilder& departure(int year, int month, int day, int hour = 0, int minute = 0);
    // Broken-down times exactly as given.
    RequestBuilder& arrivalTime(const KeyTime& time);
    RequestBuilder& departureTime(const KeyTime& time);

    // Options appended in order after any already given.
    RequestBuilder& options(std::initializer_list<OptionChoice> list);
    RequestBuilder& option(int number, bool selected);
    RequestBuilder& rawOption(std::string numberText, unsigned char selected);
    RequestBuilder& nullOption();  // a node whose option pointer is null

    // Fills every reserved field of the record and its options with bytes
    // derived from seed (different in each field), and the padding with
    // padByte, so tests can tell copied bytes from untouched ones.
    RequestBuilder& reserved(unsigned char seed);
    RequestBuilder& padding(unsigned char padByte);

    HostRequest build() const;

private:
    struct PendingOption {
        bool isNull;
        std::string numberText;
        unsigned char selected;
    };

    std::string requestType_;
    std::string room_;
    std::string keys_;
    std::string answerValue_;
    std::int64_t typeCode_ = 0;
    KeyTime arrival_{};
    KeyTime departure_{};
    std::vector<PendingOption> options_;
    bool hasReservedSeed_ = false;
    unsigned char reservedSeed_ = 0;
    bool hasPadding_ = false;
    unsigned char padByte_ = 0;
};

// The option numbers of a list from its first node along next, as text; a
// node without an option gives "(null)". For checking lists the module made.
std::vector<std::string> optionNumbers(const KeyOptionNode* first);
// The selected bytes of the same walk (-1 for a node without an option).
std::vector<int> selectedBytes(const KeyOptionNode* first);

}  // namespace kc::hostkit
