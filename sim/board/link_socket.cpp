// The host link on a stream socket: one thread accepts one host at a time and moves bytes between its
// connection and the link's buffers, never taking more from the host than the link has room for.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board_i.h"
#include "vexa_board.h"
#include "vexa_sim_core.h"

namespace vexa_board {
namespace {

constexpr size_t kChunk = 4096;

// What a host that connects after the first one's hang-up meets, instead of the running boot.
void (*g_next_host)(int listen_fd) = nullptr;

// Told to a host that connects while another is served, before the connection waits its turn. Plain
// text, which a host's handshake drops: it holds neither of the handshake's bytes.
constexpr char kBusyNotice[] =
    "firmware: the host link is busy: it serves another host, and this connection waits until that "
    "host has gone\r\n";
constexpr bool holds_no_leader(const char* text) {
    for (; *text != '\0'; ++text) {
        if (static_cast<unsigned char>(*text) == 0x55 || static_cast<unsigned char>(*text) == 0xAA)
            return false;
    }
    return true;
}
static_assert(holds_no_leader(kBusyNotice));

// The waiting host handed on by the image before this one, served first.
constexpr char kWaitingHostVariable[] = "VEXA_FIRMWARE_LINK_WAITING_HOST";

class LinkServer {
public:
    LinkServer(int listen_fd, int wake_fd, int host_fd)
        : listen_fd_(listen_fd), wake_fd_(wake_fd), client_(host_fd), served_one_(host_fd >= 0) {}

    void run() {
        for (;;) {
            move_bytes();
            if (client_ < 0 && waiting_ >= 0) take_waiting_host();
            std::array<pollfd, 3> fds{};
            fds[0] = {wake_fd_, POLLIN, 0};
            fds[2] = {-1, 0, 0};
            if (client_ < 0) {
                fds[1] = {listen_fd_, POLLIN, 0};
            } else {
                const short want =
                    static_cast<short>((to_device_.empty() ? POLLIN : 0) | (to_host_.empty() ? 0 : POLLOUT));
                fds[1] = {client_, want, 0};
                // A host that connects meanwhile is told, then waits; its bytes wait unread for its turn.
                fds[2] = waiting_ < 0 ? pollfd{listen_fd_, POLLIN, 0} : pollfd{waiting_, POLLRDHUP, 0};
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] const ssize_t drained = ::read(wake_fd_, &count, sizeof(count));
            }
            if (client_ < 0) {
                if (fds[1].revents & POLLIN) accept_host();
            } else {
                serve_host(fds[1].revents);
                watch_waiting(fds[2]);
            }
        }
    }

    // Keeps the waiting host open through a power-on afresh, for the next image to serve first.
    void hand_on_waiting() const {
        if (waiting_ < 0) return;
        hand_on_fd(waiting_);
        hand_on_value(kWaitingHostVariable, std::to_string(waiting_));
    }

    static void wake(void* context) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written =
            ::write(static_cast<LinkServer*>(context)->wake_fd_, &one, 8);
    }

private:
    // Bytes the host sent go to the link as it makes room; bytes for the host are fetched while the
    // connection can take them. Both survive a hang-up and go on with the next host.
    void move_bytes() {
        if (!to_device_.empty()) {
            const size_t taken = link_write(to_device_);
            to_device_.erase(to_device_.begin(), to_device_.begin() + static_cast<ptrdiff_t>(taken));
        }
        if (client_ >= 0 && to_host_.empty()) {
            to_host_.resize(kChunk);
            to_host_.resize(link_read(to_host_));
        }
    }

    void accept_host() {
        // The hook does not return when it hands the connection on; when it does, this boot serves it.
        if (served_one_ && g_next_host != nullptr) g_next_host(listen_fd_);
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            client_ = fd;
            served_one_ = true;
        }
    }

    void watch_waiting(const pollfd& fd) {
        if (fd.fd == listen_fd_ && (fd.revents & POLLIN)) {
            waiting_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (waiting_ >= 0) {
                [[maybe_unused]] const ssize_t told =
                    ::send(waiting_, kBusyNotice, sizeof(kBusyNotice) - 1, MSG_NOSIGNAL);
            }
        } else if (fd.fd == waiting_ && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            // It gave up waiting.
            ::close(waiting_);
            waiting_ = -1;
        }
    }

    // The waiting host's turn: as a host that connects now would be.
    void take_waiting_host() {
        if (served_one_ && g_next_host != nullptr) g_next_host(listen_fd_);
        client_ = std::exchange(waiting_, -1);
        served_one_ = true;
    }

    void serve_host(short events) {
        if (events & POLLIN) {
            std::array<uint8_t, kChunk> buffer;
            const ssize_t got = ::recv(client_, buffer.data(), buffer.size(), 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return hang_up();
            if (got > 0) to_device_.assign(buffer.begin(), buffer.begin() + got);
        }
        if (events & POLLOUT) {
            const ssize_t sent = ::send(client_, to_host_.data(), to_host_.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EINTR) return hang_up();
            if (sent > 0) to_host_.erase(to_host_.begin(), to_host_.begin() + sent);
        }
        if (events & (POLLHUP | POLLERR | POLLNVAL)) hang_up();
    }

    void hang_up() {
        ::close(client_);
        client_ = -1;
    }

    int listen_fd_;
    int wake_fd_;
    int client_;
    bool served_one_;
    int waiting_ = -1;  // a host that connected while client_ was served, told that the link is busy
    std::vector<uint8_t> to_device_;
    std::vector<uint8_t> to_host_;
};

bool fail(std::string& error, const std::string& what, int fd) {
    error = what + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
}

// The socket the host connects to, between listen and serve, and a host handed on to serve first.
int g_listen_fd = -1;
int g_host_fd = -1;

void adopt_listening(int fd) {
    if (g_listen_fd >= 0) ::close(g_listen_fd);
    g_listen_fd = fd;
}

}  // namespace

bool unix_socket_listen(const std::string& path, int& listen_fd, std::string& error) {
    sockaddr_un address{};
    const std::string temporary = path + ".new";
    if (temporary.size() >= sizeof(address.sun_path)) {
        error = "the socket path " + path + " is too long";
        return false;
    }
    for (const std::string& name : {path, temporary}) {
        struct stat existing {};
        if (::lstat(name.c_str(), &existing) == 0) {
            if (!S_ISSOCK(existing.st_mode)) {
                error = name + " exists and is not a socket";
                return false;
            }
            ::unlink(name.c_str());
        }
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(error, "socket", -1);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
        return fail(error, "cannot bind " + path, fd);
    }
    if (::listen(fd, 1) < 0) return fail(error, "cannot listen on " + path, fd);
    if (::rename(temporary.c_str(), path.c_str()) < 0) {
        return fail(error, "cannot rename the socket to " + path, fd);
    }
    listen_fd = fd;
    return true;
}

bool link_listen_unix(const std::string& path, std::string& error) {
    int fd = -1;
    if (!unix_socket_listen(path, fd, error)) return false;
    adopt_listening(fd);
    return true;
}

bool link_listen_tcp(uint16_t port, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(error, "socket", -1);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
        return fail(error, "cannot bind 127.0.0.1:" + std::to_string(port), fd);
    }
    if (::listen(fd, 1) < 0) return fail(error, "cannot listen on port " + std::to_string(port), fd);
    adopt_listening(fd);
    return true;
}

bool link_listen_inherited(int fd, std::string& error) {
    int listening = 0;
    socklen_t size = sizeof(listening);
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) {
        error = "descriptor " + std::to_string(fd) + " is not a listening socket";
        return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    adopt_listening(fd);
    if (const std::optional<std::string> waiting = handed_on(kWaitingHostVariable); waiting)
        g_host_fd = handed_on_fd(*waiting);
    return true;
}

void link_on_next_host(void (*next)(int listen_fd)) {
    g_next_host = next;
}

// A connection the kernel has completed waits in the backlog, readable on the listening socket,
// until the server accepts it.
bool link_wait_for_host(std::string& error) {
    if (g_host_fd >= 0) return true;
    pollfd fd{g_listen_fd, POLLIN, 0};
    while (::poll(&fd, 1, -1) < 0) {
        if (errno != EINTR) return fail(error, "waiting for the host", -1);
    }
    return true;
}

bool link_serve(std::string& error) {
    const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) return fail(error, "eventfd", -1);
    auto* server = new LinkServer(g_listen_fd, wake_fd, std::exchange(g_host_fd, -1));
    g_listen_fd = -1;
    hand_on_register([server] { server->hand_on_waiting(); });
    link_set_listener(LinkServer::wake, server);
    // The core waits for the host while it idles.
    vexa_sim_external_source_add();
    std::thread([server] { server->run(); }).detach();
    return true;
}

bool link_serve_unix(const std::string& path, std::string& error) {
    return link_listen_unix(path, error) && link_serve(error);
}

bool link_serve_tcp(uint16_t port, std::string& error) {
    return link_listen_tcp(port, error) && link_serve(error);
}

}  // namespace vexa_board
