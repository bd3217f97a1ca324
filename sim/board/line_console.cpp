// A line console on a Unix socket: one client at a time, its lines to a callback, a tick between them.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "board_i.h"
#include "vexa_board.h"
#include "vexa_sim_core.h"

namespace vexa_board {

namespace {

class LineServer {
public:
    LineServer(int listen_fd, LineConsole console) : listen_fd_(listen_fd), console_(std::move(console)) {}

    void run() {
        for (;;) {
            pollfd fd{client_ < 0 ? listen_fd_ : client_, POLLIN, 0};
            if (::poll(&fd, 1, console_.tick_ms) < 0 && errno != EINTR) return;
            if (client_ < 0) {
                if (fd.revents & POLLIN) accept_client();
            } else if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
                read_client();
            }
            send(console_.tick());
        }
    }

private:
    void accept_client() {
        client_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0) return;
        input_.clear();
        send(console_.greeting());
    }

    void read_client() {
        char buffer[512];
        const ssize_t got = ::recv(client_, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) return;
            hang_up();
            return;
        }
        input_.append(buffer, static_cast<size_t>(got));
        for (size_t end; client_ >= 0 && (end = input_.find('\n')) != std::string::npos;) {
            std::string line = input_.substr(0, end);
            input_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            send(console_.execute(line));
        }
        // A line longer than any command is dropped rather than held without end.
        if (input_.size() > console_.line_max) {
            input_.clear();
            send(console_.too_long);
        }
    }

    void send(const std::string& text) {
        if (client_ < 0 || text.empty()) return;
        if (::send(client_, text.data(), text.size(), MSG_NOSIGNAL) < 0) hang_up();
    }

    void hang_up() {
        ::close(client_);
        client_ = -1;
    }

    int listen_fd_;
    int client_ = -1;
    std::string input_;
    LineConsole console_;
};

}  // namespace

bool line_console_serve_unix(const std::string& path, LineConsole console, std::string& error) {
    int fd = -1;
    if (!unix_socket_listen(path, fd, error)) return false;
    // A line can come at any time: the idle core waits for it.
    vexa_sim_external_source_add();
    std::thread([server = new LineServer(fd, std::move(console))] { server->run(); }).detach();
    return true;
}

}  // namespace vexa_board
