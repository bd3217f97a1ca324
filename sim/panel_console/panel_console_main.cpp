// panel-console: a terminal (or a script's pipe) on the front panel console the firmware executable
// serves with --panel PATH. Lines typed go to the board; its replies and the status light's changes
// come back. The console is the board's: it stays through the board's power-ons afresh for a new host.
// Ends at `exit` or the end of input (Ctrl+D), or when the firmware goes away.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "vexa_options.h"
#include "vexa_version_text.h"

namespace {

enum ExitStatus { ExitOk = 0, ExitUsage = 1, ExitConnect = 2, ExitFirmwareGone = 3 };

constexpr char kUsage[] =
    "usage: panel-console PATH | --help | --version\n"
    "Connects this terminal to the front panel console of a firmware started with --panel PATH: each\n"
    "line typed goes to the board (help lists its commands), its replies and the status light's changes\n"
    "come back. The console stays through the board's power-ons afresh for a new host; `exit` or the\n"
    "end of input (Ctrl+D) leaves it.\n"
    "Exit status: 0 left, 1 usage, 2 no connection, 3 the firmware has gone.\n";

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Whether a typed line (without its newline) is the console's own `exit`.
bool is_exit(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return false;
    const size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1) == "exit";
}

int connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "panel-console: the path %s is too long\n", path.c_str());
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
        std::fprintf(stderr,
                     "panel-console: cannot connect to %s: %s (is the firmware running with --panel %s?)\n",
                     path.c_str(), std::strerror(errno), path.c_str());
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(vexa_sim::version_text("panel-console").c_str(), stdout);
        return ExitOk;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return ExitOk;
    }
    if (argc != 2) return vexa_options::usage_mistake("panel-console", "give the console's PATH");
    if (argv[1][0] == '-') {
        return vexa_options::usage_mistake("panel-console", std::string("unknown option ") + argv[1]);
    }
    const int fd = connect_to(argv[1]);
    if (fd < 0) return ExitConnect;
    bool input_open = true;
    std::string typed;  // the line being typed, to see `exit` in it
    for (;;) {
        std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {input_open ? STDIN_FILENO : -1, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return ExitConnect;
        }
        char buffer[1024];
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // After our end of input the board closes its end in return; before it, the board went.
                if (!input_open) return ExitOk;
                std::fprintf(stderr, "panel-console: the firmware has gone\n");
                return ExitFirmwareGone;
            }
            if (!write_all(STDOUT_FILENO, buffer, static_cast<size_t>(got))) return ExitConnect;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR) continue;
            bool leave = got <= 0;
            size_t send = got > 0 ? static_cast<size_t>(got) : 0;
            size_t line_start = 0;  // in this read; a line may have begun in an earlier one
            for (size_t i = 0; i < send; ++i) {
                if (buffer[i] != '\n') continue;
                typed.append(buffer + line_start, i - line_start);
                if (is_exit(typed)) {
                    // What came before `exit` is the board's; `exit` and what follows it are not.
                    leave = true;
                    send = line_start;
                    break;
                }
                typed.clear();
                line_start = i + 1;
            }
            if (!leave && line_start < send) typed.append(buffer + line_start, send - line_start);
            if (send > 0 && !write_all(fd, buffer, send)) return ExitConnect;
            if (leave) {
                // The board answers what it has; it closes its end in return.
                ::shutdown(fd, SHUT_WR);
                input_open = false;
            }
        }
    }
}
