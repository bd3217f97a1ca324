// panel-console: a terminal (or a script's pipe) on the front panel console the firmware executable
// serves with --panel PATH. Lines typed go to the board; its replies and the status light's changes
// come back. Ends at the end of input (Ctrl+D) or when the firmware goes away.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "vexa_options.h"
#include "vexa_version_text.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(vexa_sim::version_text("panel-console").c_str(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(
            "usage: panel-console PATH | --help | --version\n"
            "Connects to the front panel console of a firmware started with --panel PATH.\n",
            stdout);
        return 0;
    }
    if (argc != 2) return vexa_options::usage_mistake("panel-console", "give the console's PATH");
    if (argv[1][0] == '-') {
        return vexa_options::usage_mistake("panel-console", std::string("unknown option ") + argv[1]);
    }
    const std::string path = argv[1];
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "panel-console: the path %s is too long\n", path.c_str());
        return 1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
        std::fprintf(stderr,
                     "panel-console: cannot connect to %s: %s (is the firmware running with --panel %s?)\n",
                     path.c_str(), std::strerror(errno), path.c_str());
        return 2;
    }
    bool input_open = true;
    for (;;) {
        std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {input_open ? STDIN_FILENO : -1, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return 2;
        }
        char buffer[1024];
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0) return 0;  // the firmware has gone, or has seen our end of input
            if (!write_all(STDOUT_FILENO, buffer, static_cast<size_t>(got))) return 2;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
            if (got <= 0) {
                // The board answers what it has; it closes its end in return.
                ::shutdown(fd, SHUT_WR);
                input_open = false;
            } else if (!write_all(fd, buffer, static_cast<size_t>(got))) {
                return 2;
            }
        }
    }
}
