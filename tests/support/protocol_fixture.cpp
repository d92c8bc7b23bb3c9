#include "protocol_fixture.h"

#include <cstdio>

#include "log/messages.h"
#include "platform/platform.h"
#include "protocol/protocol_instance.h"
#include "wait.h"

namespace kc::test {

std::string framed(const std::string& body) { return "\x02" + body + "\x03"; }
std::string lsRecord() { return framed("LS|DA241219|TI101500|"); }
std::string laRecord() { return framed("LA|DA241219|TI101501|"); }

ServedProtocol::ServedProtocol(const std::vector<std::string>& afterLink,
                               const std::vector<std::pair<std::string, std::string>>& parameters) {
    f.parameter("FREQ", "0");
    for (const auto& p : parameters) f.parameter(p.first, p.second);
    f.comm().deliver(lsRecord());
    f.comm().deliver(laRecord());
    for (const auto& r : afterLink) f.comm().deliver(r);
}

::testing::AssertionResult ServedProtocol::runUntilReleased(KeyRequest* request) {
    int started = f.start();
    if (started != 0) return ::testing::AssertionFailure() << "protoStart returned " << started;
    if (!released(f.db(), request)) {
        return ::testing::AssertionFailure() << "the request was not released";
    }
    f.stop();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ServedProtocol::serve(KeyRequest* request) {
    f.db().queueRequest(request);
    return runUntilReleased(request);
}

void ServedProtocol::stopWhenDescribed() {
    StateFlag& stop = f.instance()->stopRequested;
    f.db().onCall([&stop](const HostCall& call) {
        if (call.operation == "describeRequest") stop.set(1);
    });
}

bool released(const FakeDatabase& db, KeyRequest* request, std::size_t times) {
    return waitUntil([&] {
        std::size_t n = 0;
        for (const auto& c : db.calls()) n += c.operation == "releaseRequest" && c.request == request;
        return n >= times;
    });
}

ProtocolFixture::ProtocolFixture() {
    databases_.push_back(std::make_unique<FakeDatabase>());
    instance_ = protoCreate();
    protoAddDatabase(instance_, databases_[0]->record(), 100, 0);
    databases_[0]->addParameter("COMM DLL", comm_.path());
}

ProtocolFixture::~ProtocolFixture() { protoDelete(instance_); }

FakeDatabase& ProtocolFixture::addDatabase() {
    databases_.push_back(std::make_unique<FakeDatabase>());
    protoAddDatabase(instance_, databases_.back()->record(),
                     static_cast<std::uint32_t>(100 + databases_.size() - 1), 0);
    return *databases_.back();
}

void ProtocolFixture::parameter(const std::string& name, const std::string& value) {
    databases_[0]->addParameter(name, value);
}

int ProtocolFixture::start(std::uintptr_t openArgument) {
    return protoStart(instance_, 7, 0, openArgument);
}

void ProtocolFixture::stop() { protoStop(instance_); }

bool ProtocolFixture::startLinked() {
    comm_.deliver(lsRecord());
    comm_.deliver(laRecord());
    if (start() != 0) return false;
    return waitForLog(text::kLinkInitDone.c_str());
}

std::size_t ProtocolFixture::logCount(const std::string& message) const {
    std::size_t n = 0;
    for (const auto& m : log_.messages()) n += m == message ? 1 : 0;
    return n;
}

bool ProtocolFixture::waitForLog(const std::string& message, std::size_t count, int timeoutMs) {
    return waitUntil([&] { return logCount(message) >= count; }, timeoutMs);
}

std::vector<std::string> ProtocolFixture::sentTypes() const {
    std::vector<std::string> types;
    for (const auto& s : comm_.sends()) {
        std::size_t bar = s.find('|');
        types.push_back(s.size() > 1 && bar != std::string::npos ? s.substr(1, bar - 1) : s);
    }
    return types;
}

}  // namespace kc::test
