#ifndef KORVALUNE_TESTS_COMPANION_STAND_IN_H
#define KORVALUNE_TESTS_COMPANION_STAND_IN_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Socket.h"

namespace testsupport {

struct ReceivedRequest {
    std::string method;
    std::string target;  // as it stood on the request line, still encoded
    std::size_t bodyLength = 0;
};

// How the stand-in answers each request.
enum class Answer {
    ok,              // 200, no body
    okWithBody,      // 200, a short body
    notFound,        // 404 with a body
    serverError,     // 500, no body
    hugeBody,        // 200 with a 100 MB body
    never,           // accept and read the request, then say nothing
    closeMidAnswer,  // promise a body, send part of it, close
    redirect,        // 302 to a second stand-in of its own (redirectTarget)
};

// A companion client on 127.0.0.1 (or ::1) and a port of its own that records every
// request it reads. It stops, dropping open connections, when destroyed.
class CompanionStandIn {
public:
    explicit CompanionStandIn(Answer answer = Answer::ok, Family family = Family::ipv4);
    ~CompanionStandIn();
    CompanionStandIn(const CompanionStandIn&) = delete;
    CompanionStandIn& operator=(const CompanionStandIn&) = delete;

    int port() const { return port_; }

    // The stand-in that a redirect names; null unless the answer is redirect.
    CompanionStandIn* redirectTarget() const { return redirectTarget_.get(); }
    // Threads that stay while no request is open: the listener's, the
    // redirect target's included.
    std::size_t idleThreads() const { return redirectTarget_ ? 2 : 1; }

    // Waits until at least `count` requests have been read; returns them all.
    std::vector<ReceivedRequest> waitForRequests(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<ReceivedRequest> requests();

private:
    void acceptLoop();
    void serve(Socket connection);

    const Answer answer_;
    const Family family_;
    const std::unique_ptr<CompanionStandIn> redirectTarget_;
    Socket listener_;
    int port_ = 0;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ReceivedRequest> requests_;
    std::vector<Socket*> open_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace testsupport

#endif
