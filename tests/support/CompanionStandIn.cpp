/*
 * A loopback HTTP server for the tests. The constructor opens a listener and starts an accept
 * thread, and each accepted connection gets a thread of its own. That thread reads one request,
 * records it and wakes waitForRequests, then answers as answer_ says. requests_, open_,
 * connections_ and stopping_ are shared between these threads under mutex_. The destructor sets
 * stopping_, shuts down open connections, wakes the acceptor with a connection of its own and
 * joins every thread.
 */
#include "CompanionStandIn.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace testsupport {

namespace {

// 100 MiB, 104857600 bytes, sent as 100 chunks of 1 MiB.
const std::size_t hugeBodySize = 100u * 1024u * 1024u;

// Each field in moreFields must end in CRLF. Connection: close tells the client that the answer
// ends when the socket closes.
std::string statusLine(int status, const char* reason, std::size_t contentLength,
                       const std::string& moreFields = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + moreFields +
           "Content-Length: " + std::to_string(contentLength) + "\r\nConnection: close\r\n\r\n";
}

// Reads one request head and its body; false when the peer leaves first.
bool readRequest(const Socket& connection, ReceivedRequest& request) {
    std::string received;
    char buffer[4096];
    std::size_t headEnd;
    // Bytes of the body that arrive in the same read as the head stay at the end of received.
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
        const std::size_t count = connection.receive(buffer, sizeof buffer);
        if (count == 0) {
            return false;
        }
        received.append(buffer, count);
    }
    const std::string head = received.substr(0, headEnd);
    // For "GET /achievement?x HTTP/1.1" the method is "GET" and the target is "/achievement?x".
    const std::size_t methodEnd = head.find(' ');
    const std::size_t targetEnd = head.find(' ', methodEnd + 1);
    request.method = head.substr(0, methodEnd);
    request.target = head.substr(methodEnd + 1, targetEnd - methodEnd - 1);

    std::size_t contentLength = 0;
    // A lowercased copy keeps every character at the same index, so a match found in it can be
    // read from head. The leading CRLF means only the start of a field line can match.
    std::string lowerHead = head;
    std::transform(lowerHead.begin(), lowerHead.end(), lowerHead.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t field = lowerHead.find("\r\ncontent-length:");
    if (field != std::string::npos) {
        // 17 is the length of "\r\ncontent-length:". strtoul skips the spaces after the colon.
        contentLength = std::strtoul(head.c_str() + field + 17, nullptr, 10);
    }
    // For example, with 100 bytes received and headEnd at 80, 100 - 80 - 4 = 16 body bytes are
    // already in hand.
    std::size_t bodyReceived = received.size() - headEnd - 4;
    while (bodyReceived < contentLength) {
        const std::size_t count = connection.receive(buffer, sizeof buffer);
        if (count == 0) {
            return false;
        }
        // The body is only counted, not kept.
        bodyReceived += count;
    }
    request.bodyLength = bodyReceived;
    return true;
}

}  // namespace

// Members are built in the order they are declared. That puts port_ after listener_, so localPort
// reads a socket that is already bound. The redirect target uses the default answer and family.
CompanionStandIn::CompanionStandIn(Answer answer, Family family)
    : answer_(answer),
      family_(family),
      redirectTarget_(answer == Answer::redirect ? std::make_unique<CompanionStandIn>() : nullptr),
      listener_(Socket::listenOnLoopback(family)),
      port_(listener_.localPort()) {
    // The thread starts last, once every member it reads is built.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

CompanionStandIn::~CompanionStandIn() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shutting down each open connection makes a serve thread blocked in receive return, as a
        // never answer does.
        stopping_ = true;
        for (const Socket* connection : open_) {
            connection->shutdown();
        }
    }
    // Wakes the acceptor, which then sees that it must stop.
    Socket::connectToLoopback(port_, family_);
    acceptor_.join();
    // The acceptor has been joined at this point, so no more threads are added to connections_.
    for (std::thread& connection : connections_) {
        connection.join();
    }
}

void CompanionStandIn::acceptLoop() {
    for (;;) {
        Socket connection = listener_.accept();
        // The lock keeps the stopping_ check and the addition to connections_ together, as the
        // destructor sees them.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        // A failed accept gives an invalid socket, which is dropped before the next accept.
        if (connection.valid()) {
            connections_.emplace_back(
                [this, c = std::move(connection)]() mutable { serve(std::move(c)); });
        }
    }
}

void CompanionStandIn::serve(Socket connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A connection accepted just before the stop is closed without being read.
        if (stopping_) {
            return;
        }
        // The address of this local object is removed before serve returns, so the destructor only
        // ever shuts down live sockets.
        open_.push_back(&connection);
    }
    ReceivedRequest request;
    if (readRequest(connection, request)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        // Waiters are woken after the lock is released.
        changed_.notify_all();

        switch (answer_) {
            case Answer::ok:
                connection.sendAll(statusLine(200, "OK", 0));
                break;
            case Answer::okWithBody:
                connection.sendAll(statusLine(200, "OK", 17) + "{\"unlocked\":true}");
                break;
            case Answer::notFound:
                connection.sendAll(statusLine(404, "Not Found", 9) + "not found");
                break;
            case Answer::serverError:
                connection.sendAll(statusLine(500, "Internal Server Error", 0));
                break;
            case Answer::hugeBody: {
                const std::string chunk(1024 * 1024, 'x');
                bool sending = connection.sendAll(statusLine(200, "OK", hugeBodySize));
                // Sending stops at the first failed send, for example once the client has closed.
                for (std::size_t sent = 0; sending && sent < hugeBodySize; sent += chunk.size()) {
                    sending = connection.sendAll(chunk);
                }
                break;
            }
            case Answer::never: {
                // Holds the connection until the client gives up or the stand-in stops.
                char byte;
                // receive returns 0 at the end of the stream, on an error, or after the
                // destructor's shutdown.
                while (connection.receive(&byte, 1) != 0) {
                }
                break;
            }
            case Answer::closeMidAnswer:
                // The headers promise 1000 bytes but only 15 are sent. The socket then closes when
                // serve returns.
                connection.sendAll(statusLine(200, "OK", 1000) + "only part of it");
                break;
            case Answer::redirect: {
                const std::string location =
                    "Location: http://127.0.0.1:" + std::to_string(redirectTarget_->port()) +
                    request.target + "\r\n";
                connection.sendAll(statusLine(302, "Found", 0, location));
                break;
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The entry is removed under the lock before connection goes out of scope.
    open_.erase(std::find(open_.begin(), open_.end(), &connection));
}

std::vector<ReceivedRequest> CompanionStandIn::waitForRequests(std::size_t count,
                                                               std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // On timeout this returns what has arrived, which may be fewer than count.
    changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    return requests_;
}

std::vector<ReceivedRequest> CompanionStandIn::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

}  // namespace testsupport
