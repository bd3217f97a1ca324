// A line console on a Unix socket: one client at a time, its lines to a callback, a tick between them.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>

#include "board_i.h"
#include "vexa_board.h"
#include "vexa_sim_core.h"

namespace vexa_board {

namespace {

class LineServer {
public:
    LineServer(int listen_fd, int client_fd, LineConsole console)
        : listen_fd_(listen_fd), client_(client_fd), console_(std::move(console)) {}

    // "LISTEN,CLIENT" for the next image (CLIENT -1 without one), both kept open through its exec.
    std::string hand_on() const {
        const int client = client_;
        hand_on_fd(listen_fd_);
        hand_on_fd(client);
        return std::to_string(listen_fd_) + "," + std::to_string(client);
    }

    void run() {
        for (;;) {
            pollfd fd{client_ < 0 ? listen_fd_ : client_.load(), POLLIN, 0};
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
    std::atomic<int> client_;  // read by the hand-on of a power-on afresh on another thread
    std::string input_;
    LineConsole console_;
};

}  // namespace

bool line_console_serve_unix(const std::string& path, LineConsole console, std::string& error) {
    int listen_fd = -1;
    int client_fd = -1;
    const char* variable = console.keep_across_power_on;
    // The image before this one kept the socket and its client open: the client stays connected.
    if (const std::optional<std::string> kept = variable ? handed_on(variable) : std::nullopt; kept) {
        const size_t comma = kept->find(',');
        listen_fd = handed_on_fd(kept->substr(0, comma));
        if (listen_fd >= 0 && comma != std::string::npos) client_fd = handed_on_fd(kept->substr(comma + 1));
    }
    if (listen_fd < 0 && !unix_socket_listen(path, listen_fd, error)) return false;
    // A line can come at any time: the idle core waits for it.
    vexa_sim_external_source_add();
    auto* server = new LineServer(listen_fd, client_fd, std::move(console));
    if (variable != nullptr)
        hand_on_register([server, variable] { hand_on_value(variable, server->hand_on()); });
    std::thread([server] { server->run(); }).detach();
    return true;
}

}  // namespace vexa_board
