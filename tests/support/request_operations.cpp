/*
 * Filters the fake database's call record into lists of operation names, keeping the recorded
 * order, so that a test can compare a whole sequence at once.
 */
#include "request_operations.h"

#include <gtest/gtest.h>

namespace kc::test {

std::vector<std::string> requestOps(const FakeDatabase& db, KeyRequest* request) {
    std::vector<std::string> ops;
    for (const HostCall& call : db.calls()) {
        // Completions are taken without looking at their record, so with several requests served,
        // those of the others appear here too.
        if (call.request == request || call.operation == "completeRequest") {
            ops.push_back(call.operation);
        }
    }
    return ops;
}

std::vector<std::string> requestOpsCompletingACopy(const FakeDatabase& db, KeyRequest* request) {
    std::vector<std::string> ops;
    for (const HostCall& call : db.calls()) {
        bool completion = call.operation == "completeRequest";
        if (completion ? call.request != request : call.request == request) {
            ops.push_back(call.operation);
        }
        if (completion) {
            // EXPECT_NE marks the test as failed but lets it run on, so the caller still gets the
            // list, without that completion.
            EXPECT_NE(call.request, request) << "completeRequest got the host's own record";
        }
    }
    return ops;
}

std::vector<std::string> requestOperations(const FakeDatabase& db) {
    std::vector<std::string> ops;
    for (const HostCall& call : db.calls()) {
        const std::string& op = call.operation;
        // A fetch that found nothing carries a null request and would otherwise add an entry per
        // empty poll.
        if (op == "fetchRequest" && call.request != nullptr) ops.push_back("fetch");
        if (op == "describeRequest") ops.push_back("describe");
        if (op == "completeRequest") ops.push_back("complete");
        if (op == "failRequest") ops.push_back("fail");
        if (op == "releaseRequest") ops.push_back("release");
    }
    return ops;
}

}  // namespace kc::test
