#include "intercom_host_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexa_host {

namespace {

std::unique_ptr<SocketTransport> fail(int fd, std::string& error, const std::string& what) {
    error = what + ": " + std::strerror(errno);
    if (fd >= 0) {
        ::close(fd);
    }
    return nullptr;
}

bool make_non_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

std::unique_ptr<SocketTransport> SocketTransport::connect_unix(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        error = "socket path too long: " + path;
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(fd, error, "socket");
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return fail(fd, error, "connect " + path);
    }
    if (!make_non_blocking(fd)) {
        return fail(fd, error, "fcntl");
    }
    return std::unique_ptr<SocketTransport>(new SocketTransport(fd));
}

std::unique_ptr<SocketTransport> SocketTransport::connect_tcp(std::uint16_t port, std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(fd, error, "socket");
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return fail(fd, error, "connect to loopback port " + std::to_string(port));
    }
    // Handshake bytes go one at a time; they must not wait for company.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (!make_non_blocking(fd)) {
        return fail(fd, error, "fcntl");
    }
    return std::unique_ptr<SocketTransport>(new SocketTransport(fd));
}

SocketTransport::~SocketTransport() {
    close_fd();
}

void SocketTransport::close_fd() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::size_t SocketTransport::write(std::span<const std::uint8_t> data) {
    if (fd_ < 0 || data.empty()) {
        return 0;
    }
    const ssize_t written = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (written >= 0) {
        return static_cast<std::size_t>(written);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        close_fd();
    }
    return 0;
}

std::size_t SocketTransport::read(std::span<std::uint8_t> buffer) {
    if (fd_ < 0 || buffer.empty()) {
        return 0;
    }
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got > 0) {
        return static_cast<std::size_t>(got);
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close_fd();
    }
    return 0;
}

void SocketTransport::wait(std::uint32_t max_ms, bool want_write) {
    if (fd_ < 0) {
        return;
    }
    pollfd entry{fd_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
    ::poll(&entry, 1, static_cast<int>(max_ms));
}

}  // namespace vexa_host
