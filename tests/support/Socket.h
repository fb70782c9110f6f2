#ifndef KORVALUNE_TESTS_SOCKET_H
#define KORVALUNE_TESTS_SOCKET_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

enum class Family { ipv4, ipv6 };

// A TCP socket on the loopback interface, closed when destroyed.
class Socket {
public:
    Socket() = default;
    explicit Socket(NativeSocket handle) : handle_(handle) {}
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A listener on 127.0.0.1 (or ::1) and a port that the system picks.
    static Socket listenOnLoopback(Family family = Family::ipv4);
    // A connection to 127.0.0.1:port (or [::1]:port).
    static Socket connectToLoopback(int port, Family family = Family::ipv4);

    bool valid() const;
    int localPort() const;
    Socket accept() const;
    // Bytes read, 0 at the end of the stream or on an error.
    std::size_t receive(char* buffer, std::size_t size) const;
    bool sendAll(const std::string& bytes) const;
    // Ends both directions, so that a thread blocked on this socket returns.
    void shutdown() const;

private:
    void close();
    NativeSocket handle_ = invalidHandle();
    static NativeSocket invalidHandle();
};

}  // namespace testsupport

#endif
