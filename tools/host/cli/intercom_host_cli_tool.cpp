#include "intercom_host_cli_tool.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vexa_host {

namespace {

constexpr const char* kPrompt = ">: ";
constexpr char kLocalEscape = 0x1D;  // Ctrl+]

volatile sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signal) {
    g_stop_signal = signal;
}

// The signals that end a session from outside. In raw mode the keyboard sends none of them: Ctrl+C
// and Ctrl+Z are keystrokes for the device. Each ends the loop, which puts the terminal back.
class StopSignals {
public:
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &action, &saved_[i]);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &saved_pipe_);
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
        sigaction(SIGPIPE, &saved_pipe_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static constexpr std::size_t kCount = sizeof(kSignals) / sizeof(kSignals[0]);
    struct sigaction saved_[kCount] {};
    struct sigaction saved_pipe_ {};
};

// Raw mode for as long as the object lives, whichever way the session ends.
class RawTerminal {
public:
    RawTerminal() = default;
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    bool enter() {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return false;
        termios raw = saved_;
        cfmakeraw(&raw);
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        return active_;
    }
    ~RawTerminal() {
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }

private:
    termios saved_{};
    bool active_ = false;
};

bool stdin_ready() {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

}  // namespace

bool cli_tool_shell_usable() {
    return isatty(STDIN_FILENO) != 0;
}

int cli_tool_shell(Link& link) {
    CliSession session(link, [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    });
    StopSignals signals;
    g_stop_signal = 0;
    int status = ExitOk;
    {
        RawTerminal terminal;
        if (!terminal.enter()) {
            std::fprintf(stderr, "intercom-host: cannot put the terminal in raw mode: %s\n",
                         std::strerror(errno));
            return ExitUsage;
        }
        // A raw terminal does not return the carriage at a line feed.
        cli_tool_warnings_to_stderr(link, "\r\n");
        session.spawn();
        bool leave = false;
        while (!leave && session.open() && !link.is_terminal() && g_stop_signal == 0) {
            link.run_until([&] { return g_stop_signal != 0 || !session.open() || stdin_ready(); }, 100);
            if (!session.open() || g_stop_signal != 0 || !stdin_ready()) continue;
            char keys[256];
            const ssize_t n = read(STDIN_FILENO, keys, sizeof(keys));
            if (n <= 0) break;  // the terminal went away
            const std::string_view typed(keys, static_cast<std::size_t>(n));
            const std::size_t escape = typed.find(kLocalEscape);
            session.send_keys(typed.substr(0, escape));
            leave = escape != std::string_view::npos;
        }
        // Leaving from this side tells the device, so that its session ends too.
        if (session.open() && !link.is_terminal()) {
            session.disconnect();
            link.run_until([&] { return link.pending_bytes() == 0; }, 500);
        }
        if (link.is_terminal()) status = ExitLink;
    }
    cli_tool_warnings_to_stderr(link, "\n");
    if (status != ExitOk) {
        std::fprintf(stderr, "\nintercom-host: link ended: %s\n", link_status_name(link.status()));
    } else if (g_stop_signal != 0) {
        std::fprintf(stderr, "\nintercom-host: stopped by signal %d\n", static_cast<int>(g_stop_signal));
        status = 128 + g_stop_signal;
    }
    return status;
}

void cli_tool_warnings_to_stderr(Link& link, const char* line_end) {
    link.set_warning_callback([line_end](const std::string& text) {
        std::fprintf(stderr, "intercom-host: %s%s", text.c_str(), line_end);
    });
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
    CliSession session(
        link, [&](std::string_view text) { screen.append(text); }, [&] { ended = true; });
    const auto fail = [&](const char* what) {
        if (link.is_terminal()) {
            std::fprintf(stderr, "intercom-host: link ended %s: %s\n", what, link_status_name(link.status()));
            return ExitLink;
        }
        std::fprintf(stderr, "intercom-host: no prompt from the device's shell within %lu ms %s\n",
                     static_cast<unsigned long>(timeout_ms), what);
        session.disconnect();
        link.run_until([&] { return ended; }, 500);
        return ExitNoAnswer;
    };
    const auto ends_with = [&](const std::string& tail) {
        return screen.size() >= tail.size() &&
               screen.compare(screen.size() - tail.size(), tail.size(), tail) == 0;
    };
    session.spawn();
    // The prompt is the last line once the shell waits for input; a command's own text may contain ">: ".
    if (!link.run_until([&] { return ends_with(kPrompt); }, timeout_ms))
        return fail("after the session opened");
    const std::size_t line = screen.rfind("\r\n");
    const std::string prompt = "\r\n" + screen.substr(line == std::string::npos ? 0 : line + 2);
    screen.clear();
    session.send_keys(command + "\r");
    if (!link.run_until([&] { return screen.find("\r\n") != std::string::npos && ends_with(prompt); },
                        timeout_ms))
        return fail("after the command");
    const std::string output = cli_tool_command_output(screen);
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::fflush(stdout);
    session.disconnect();
    link.run_until([&] { return ended; }, 500);
    return ExitOk;
}

}  // namespace vexa_host
