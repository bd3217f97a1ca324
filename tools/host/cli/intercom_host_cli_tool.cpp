#include "intercom_host_cli_tool.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace vexa_host {

namespace {

constexpr const char* kPrompt = ">: ";
constexpr char kLocalEscape = 0x1D;  // Ctrl+]

// Puts the terminal back however the session ends.
class RawTerminal {
public:
    RawTerminal() {
        active_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (!active_) return;
        termios raw = saved_;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~RawTerminal() {
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }

private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

int cli_tool_shell(Link& link) {
    CliSession session(link, [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    });
    RawTerminal terminal;
    session.spawn();
    bool stdin_open = true;
    while (session.open() && !link.is_terminal()) {
        link.run_until([] { return false; }, 10);
        if (!stdin_open) continue;
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0) continue;
        char keys[256];
        const ssize_t n = read(STDIN_FILENO, keys, sizeof(keys));
        if (n <= 0) {
            // Input ended (a pipe, not a terminal): let the device finish what it was given.
            stdin_open = false;
            continue;
        }
        const std::string_view typed(keys, static_cast<std::size_t>(n));
        const std::size_t escape = typed.find(kLocalEscape);
        session.send_keys(typed.substr(0, escape));
        if (escape != std::string_view::npos) {
            session.disconnect();
            link.run_until([&] { return link.pending_bytes() == 0; }, 500);
            break;
        }
    }
    return link.is_terminal() ? 4 : 0;
}

std::string cli_tool_command_output(const std::string& screen) {
    const std::size_t echoed = screen.find("\r\n");
    const std::size_t prompt = screen.rfind(kPrompt);
    if (echoed == std::string::npos || prompt == std::string::npos || prompt < echoed) return {};
    const std::size_t prompt_line = screen.rfind("\r\n", prompt);
    std::string text = screen.substr(echoed + 2, prompt_line > echoed + 2 ? prompt_line - echoed - 2 : 0);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

int cli_tool_exec(Link& link, const std::string& command, std::uint32_t timeout_ms) {
    std::string screen;
    bool ended = false;
    CliSession session(link, [&](std::string_view text) { screen.append(text); }, [&] { ended = true; });
    session.spawn();
    if (!link.run_until([&] { return screen.find(kPrompt) != std::string::npos; }, timeout_ms))
        return link.is_terminal() ? 4 : 5;
    screen.clear();
    session.send_keys(command + "\r");
    const bool answered = link.run_until(
        [&] {
            const std::size_t echoed = screen.find("\r\n");
            return echoed != std::string::npos && screen.find(kPrompt, echoed) != std::string::npos;
        },
        timeout_ms);
    if (!answered) return link.is_terminal() ? 4 : 5;
    const std::string output = cli_tool_command_output(screen);
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::fflush(stdout);
    session.disconnect();
    link.run_until([&] { return ended; }, 500);
    return 0;
}

}  // namespace vexa_host
