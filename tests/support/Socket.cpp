/*
 * A move-only owner of a native TCP socket handle, used for loopback listeners and connections. On
 * Windows, Winsock is started once, on the first listen or connect. listenOnLoopback and localPort
 * report failure by throwing. connectToLoopback and accept give an invalid socket, receive gives 0
 * and sendAll gives false.
 */
#include "Socket.h"

#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsupport {

namespace {

#ifdef _WIN32
// Windows raises no SIGPIPE, so no flag is needed.
const int sendFlags = 0;
#else
// A peer that has gone must not raise SIGPIPE in the test process.
const int sendFlags = MSG_NOSIGNAL;
#endif

#ifdef _WIN32
struct WinsockSession {
    WinsockSession() {
        WSADATA data;
        // The function-local static in ensureWinsock makes this run once, and WSACleanup runs at
        // process exit.
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() { WSACleanup(); }
};

void ensureWinsock() { static WinsockSession session; }
#else
void ensureWinsock() {}
#endif

// The loopback address of `family` with `port`, and its length.
struct LoopbackAddress {
    // Zeroed storage leaves the fields that are not set, such as sin6_flowinfo and sin6_scope_id,
    // at zero.
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

LoopbackAddress loopbackAddress(Family family, int port) {
    LoopbackAddress address;
    if (family == Family::ipv4) {
        auto* const v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        v4->sin_family = AF_INET;
        // Port 0, as passed by listenOnLoopback, lets the system choose the port.
        v4->sin_port = htons(static_cast<unsigned short>(port));
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.length = sizeof(sockaddr_in);
    } else {
        auto* const v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<unsigned short>(port));
        v6->sin6_addr = in6addr_loopback;
        address.length = sizeof(sockaddr_in6);
    }
    return address;
}

int addressFamily(Family family) { return family == Family::ipv4 ? AF_INET : AF_INET6; }

}  // namespace

NativeSocket Socket::invalidHandle() {
#ifdef _WIN32
    return INVALID_SOCKET;
#else
    return -1;
#endif
}

Socket::~Socket() { close(); }

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) {
    // The moved-from object gets the invalid handle, so its destructor does not close the handle
    // that now belongs to this object.
    other.handle_ = invalidHandle();
}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this check, a self-move would close the handle it keeps.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = invalidHandle();
    }
    return *this;
}

void Socket::close() {
    if (!valid()) {
        return;
    }
#ifdef _WIN32
    closesocket(handle_);
#else
    ::close(handle_);
#endif
    handle_ = invalidHandle();
}

bool Socket::valid() const { return handle_ != invalidHandle(); }

Socket Socket::listenOnLoopback(Family family) {
    ensureWinsock();
    Socket listener(::socket(addressFamily(family), SOCK_STREAM, IPPROTO_TCP));
    const LoopbackAddress address = loopbackAddress(family, 0);
    if (!listener.valid() || ::bind(listener.handle_, address.get(), address.length) != 0 ||
        ::listen(listener.handle_, SOMAXCONN) != 0) {
        // The throw destroys listener, which closes any handle that was created.
        throw std::runtime_error("cannot listen on the loopback interface");
    }
    return listener;
}

Socket Socket::connectToLoopback(int port, Family family) {
    ensureWinsock();
    Socket connection(::socket(addressFamily(family), SOCK_STREAM, IPPROTO_TCP));
    const LoopbackAddress address = loopbackAddress(family, port);
    // A failed connect returns an invalid socket instead of throwing; callers check valid().
    if (connection.valid() && ::connect(connection.handle_, address.get(), address.length) != 0) {
        connection.close();
    }
    return connection;
}

int Socket::localPort() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // After a bind to port 0, this is how the chosen port is learned.
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("getsockname failed");
    }
    // The port lies at the same place in both address forms.
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

Socket Socket::accept() const { return Socket(::accept(handle_, nullptr, nullptr)); }

std::size_t Socket::receive(char* buffer, std::size_t size) const {
    const auto received = ::recv(handle_, buffer, static_cast<int>(size), 0);
    // A failed recv (-1) also becomes 0, so callers cannot tell an error from the end of the
    // stream.
    return received > 0 ? static_cast<std::size_t>(received) : 0;
}

bool Socket::sendAll(const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may write fewer bytes than asked, so the loop goes on from where it stopped.
        const auto chunk =
            ::send(handle_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), sendFlags);
        if (chunk <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(chunk);
    }
    return true;
}

// The handle stays open; only close(), run by the destructor, releases it.
void Socket::shutdown() const {
#ifdef _WIN32
    ::shutdown(handle_, SD_BOTH);
#else
    ::shutdown(handle_, SHUT_RDWR);
#endif
}

}  // namespace testsupport
