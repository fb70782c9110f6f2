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
const int sendFlags = 0;
#else
// A peer that has gone must not raise SIGPIPE in the test process.
const int sendFlags = MSG_NOSIGNAL;
#endif

#ifdef _WIN32
struct WinsockSession {
    WinsockSession() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() { WSACleanup(); }
};

void ensureWinsock() { static WinsockSession session; }
#else
void ensureWinsock() {}
#endif

sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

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
    other.handle_ = invalidHandle();
}

Socket& Socket::operator=(Socket&& other) noexcept {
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

Socket Socket::listenOnLoopback() {
    ensureWinsock();
    Socket listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in address = loopbackAddress(0);
    if (!listener.valid() ||
        ::bind(listener.handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0 ||
        ::listen(listener.handle_, SOMAXCONN) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    return listener;
}

Socket Socket::connectToLoopback(int port) {
    ensureWinsock();
    Socket connection(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in address = loopbackAddress(port);
    if (connection.valid() &&
        ::connect(connection.handle_, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) != 0) {
        connection.close();
    }
    return connection;
}

int Socket::localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("getsockname failed");
    }
    return ntohs(address.sin_port);
}

Socket Socket::accept() const { return Socket(::accept(handle_, nullptr, nullptr)); }

std::size_t Socket::receive(char* buffer, std::size_t size) const {
    const auto received = ::recv(handle_, buffer, static_cast<int>(size), 0);
    return received > 0 ? static_cast<std::size_t>(received) : 0;
}

bool Socket::sendAll(const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto chunk =
            ::send(handle_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), sendFlags);
        if (chunk <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(chunk);
    }
    return true;
}

void Socket::shutdown() const {
#ifdef _WIN32
    ::shutdown(handle_, SD_BOTH);
#else
    ::shutdown(handle_, SHUT_RDWR);
#endif
}

}  // namespace testsupport
