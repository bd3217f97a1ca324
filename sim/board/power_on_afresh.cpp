// What the board keeps across a power-on afresh: the program's image starts again (exec), so what must
// outlive it (open sockets, small records) is named in environment variables the next image takes.
#include <fcntl.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include "board_i.h"
#include "vexa_board.h"

namespace vexa_board {
namespace {

std::mutex g_lock;

std::vector<std::function<void()>>& hand_ons() {
    static std::vector<std::function<void()>> table;
    return table;
}

}  // namespace

void hand_on_register(std::function<void()> hand_on) {
    std::lock_guard<std::mutex> guard(g_lock);
    hand_ons().push_back(std::move(hand_on));
}

void hand_on_value(const char* variable, const std::string& value) {
    ::setenv(variable, value.c_str(), 1);
}

void hand_on_fd(int fd) {
    if (fd >= 0) ::fcntl(fd, F_SETFD, 0);
}

std::optional<std::string> handed_on(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return std::nullopt;
    std::string text = value;
    ::unsetenv(variable);
    return text;
}

int handed_on_fd(const std::string& text) {
    char* end = nullptr;
    const long fd = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || fd < 0 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0) return -1;
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
}

void hand_on_for_power_on() {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const std::function<void()>& hand_on : hand_ons()) hand_on();
}

}  // namespace vexa_board
