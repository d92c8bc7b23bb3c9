// The module's own copy of the request in flight: a KeyRequest with an option
// list that the copy owns. It goes to the host's completeRequest only.
#pragma once

#include <cstddef>

#include "host/request_types.h"
#include "kc/host_database.h"

namespace kc::host {

class RequestCopy {
public:
    RequestCopy();   // every byte zero, no options
    ~RequestCopy();  // frees the option list
    RequestCopy(const RequestCopy&) = delete;
    RequestCopy& operator=(const RequestCopy&) = delete;

    KeyRequest* record() { return &record_; }
    const KeyRequest* record() const { return &record_; }
    // Frees each KeyOption, then its node; options becomes null.
    void freeOptions();

private:
    KeyRequest record_;
};

// Copies every field but the option list; rebuilds the list from the
// source's (in reverse order, without null options) after freeing the old
// one (walking at most kMostOptionNodes nodes); writes the type code of
// type, the source's type as the fetch parsed it (request_types.h).
// A type without a code keeps the typeCode copied from the source.
// When memory for an option runs out, copying of options stops there: the
// copy keeps the options made so far and the call still completes.
void copyRequest(const KeyRequest& source, RequestType type, RequestCopy& target);

// The most nodes of a host's option list that the module walks (the copy and
// the composition of the record alike). A real list has at most 20 options;
// the bound leaves room for lists with duplicates or empty nodes and keeps a
// faulty list whose next links run in a circle from holding the thread.
constexpr int kMostOptionNodes = 1000;

// True when the list from first goes on past kMostOptionNodes nodes.
bool optionListTooLong(const KeyOptionNode* first);

// Writes an answer's "$2" value into answerValue: at most 128 characters,
// always terminated. A longer value keeps its first 128 characters.
void setAnswerValue(KeyRequest& copy, const char* value);

}  // namespace kc::host
