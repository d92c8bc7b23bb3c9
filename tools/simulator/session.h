// One connection of the simulator, run on a thread of its own: it opens the
// link with LS, answers the module's records and applies the faults.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "sim_state.h"
#include "net/socket.h"
#include "stream_splitter.h"

namespace kc::sim {

class Session {
public:
    Session(Simulator::State& state, net::Socket socket, int number, std::string peer);
    ~Session();  // joins the thread
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start();
    bool finished() const { return finished_; }

private:
    void run();
    void drainAtStop();
    void handleBytes(const char* bytes, int count);
    void handleRecord(const std::string& record);
    void handleRequest(const std::string& type, const std::string& body);
    // Sends the answer; returns what was done and the $2 value of an OK.
    RequestAction answer(std::int64_t requestNumber, const Options& options, RequestSeen* seen);

    // The answer an answers-file line asks for (its delay, then OK, error or
    // nothing; for a resend the line's resend answer, when it has one).
    RequestAction answerAsScripted(const RoomAnswer& scripted, const Options& options,
                                   RequestSeen* seen);
    // Send a KA and note it in seen.
    RequestAction sendError(const std::string& ct, RequestSeen* seen);
    RequestAction sendOk(const std::string& value, const Options& options, RequestSeen* seen);

    // Sends one record framed (in pieces when the options say so).
    void sendRecord(const std::string& body);
    void sendLinkRecord(const char* type);
    void sendLinkStartAnswer();
    void sendBytes(const std::string& bytes, bool wholeRecord);
    void end(net::CloseMode mode);

    Simulator::State& state_;
    net::Socket socket_;
    const int number_;
    const std::string peer_;
    StreamSplitter splitter_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    bool ended_ = false;      // the socket is closed; ignore the rest
    bool replying_ = true;    // false while draining at stop
    bool awaitingLeEcho_ = false;  // our LE is out; the module's LE answers it
    int requestsHere_ = 0;
    bool sendNextRecordTwice_ = false;  // doubleAnswerEvery: the next record goes out twice
    bool tearNextRecord_ = false;       // tornAnswerEvery: the next record goes out torn
};

}  // namespace kc::sim
