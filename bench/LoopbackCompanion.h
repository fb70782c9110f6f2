#ifndef KORVALUNE_BENCH_LOOPBACK_COMPANION_H
#define KORVALUNE_BENCH_LOOPBACK_COMPANION_H

// A companion client for the benchmarks: one thread serving every connection
// through poll(), so that the stand-in adds no thread per request to the
// process and keeps nothing per request once answered.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class LoopbackCompanion {
public:
    // Serves until destroyed, or at most `lifetime`, whichever comes first.
    explicit LoopbackCompanion(std::chrono::seconds lifetime = std::chrono::seconds(600)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, SOMAXCONN) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        ::fcntl(listener_, F_SETFL, O_NONBLOCK);
        port_ = ntohs(address.sin_port);
        const auto deadline = std::chrono::steady_clock::now() + lifetime;
        server_ = std::thread([this, deadline] { serve(deadline); });
    }

    ~LoopbackCompanion() {
        stopping_ = true;
        server_.join();
        ::close(listener_);
    }

    LoopbackCompanion(const LoopbackCompanion&) = delete;
    LoopbackCompanion& operator=(const LoopbackCompanion&) = delete;

    int port() const { return port_; }
    // Requests read in full so far.
    std::size_t received() const { return received_.load(std::memory_order_acquire); }

private:
    void serve(std::chrono::steady_clock::time_point deadline) {
        static const char answer[] =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        std::map<int, std::string> heads;  // connection -> bytes read so far
        std::vector<pollfd> polled;
        char buffer[4096];
        while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
            polled.assign(1, pollfd{listener_, POLLIN, 0});
            for (const auto& entry : heads) {
                polled.push_back(pollfd{entry.first, POLLIN, 0});
            }
            // A short wait, so that a stop is seen soon.
            if (::poll(polled.data(), polled.size(), 20) <= 0) {
                continue;
            }
            for (std::size_t i = 1; i < polled.size(); ++i) {
                if (polled[i].revents == 0) {
                    continue;
                }
                const int fd = polled[i].fd;
                const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
                std::string& head = heads[fd];
                if (count > 0) {
                    head.append(buffer, static_cast<std::size_t>(count));
                }
                // The library's requests have an empty body: the head is all.
                const bool complete = head.find("\r\n\r\n") != std::string::npos;
                if (complete) {
                    received_.fetch_add(1, std::memory_order_acq_rel);
                    ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
                }
                if (complete || count <= 0) {
                    ::close(fd);
                    heads.erase(fd);
                }
            }
            if (polled[0].revents != 0) {
                for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0;) {
                    heads.emplace(fd, std::string());
                }
            }
        }
        for (const auto& entry : heads) {
            ::close(entry.first);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> received_{0};
    std::thread server_;
};

}  // namespace bench

#endif
