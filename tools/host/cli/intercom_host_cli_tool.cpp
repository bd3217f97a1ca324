#include "intercom_host_cli_tool.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vexa_host {

namespace {

constexpr const char* kPrompt = ">: ";
constexpr char kLocalEscape = 0x1D;  // Ctrl+]
constexpr char kCtrlC = 0x03;

volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_interrupts = 0;

// Where the tool's own lines go while the terminal is raw: a raw terminal does not return the carriage
// at a line feed, and the device's output may have left the cursor mid-line.
bool g_raw = false;
bool g_at_line_start = true;

void on_stop_signal(int signal) {
    g_stop_signal = signal;
}

void on_interrupt(int) {
    g_interrupts = g_interrupts + 1;
}
// Signal handlers for as long as the object lives, then the ones before.
class SignalGuard {
public:
    SignalGuard(std::initializer_list<int> signals, void (*handler)(int)) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        for (const int signal : signals) {
            if (count_ == kMax) break;
            signals_[count_] = signal;
            sigaction(signal, &action, &saved_[count_++]);
        }
    }
    ~SignalGuard() {
        for (std::size_t i = 0; i < count_; ++i) sigaction(signals_[i], &saved_[i], nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    static constexpr std::size_t kMax = 4;
    int signals_[kMax] = {};
    struct sigaction saved_[kMax] {};
    std::size_t count_ = 0;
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

void write_out(std::string_view text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    g_at_line_start = text.back() == '\n';
}

// Drops terminal escape sequences (ESC [ parameters and a final byte, or ESC and one byte); state
// carries a sequence cut between two pieces of text.
void strip_escapes(std::string_view text, int& state, std::string& out) {
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (state == 1) {
            state = byte == '[' ? 2 : 0;
        } else if (state == 2) {
            if (byte >= 0x40 && byte <= 0x7E) state = 0;
        } else if (byte == 0x1B) {
            state = 1;
        } else {
            out += c;
        }
    }
}

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void cli_tool_note(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    const char* line_end = g_raw ? "\r\n" : "\n";
    std::fflush(stdout);
    std::fprintf(stderr, "%sintercom-host: %s%s", g_at_line_start ? "" : line_end, text, line_end);
    g_at_line_start = true;
}

int cli_tool_no_answer(const Link& link, const char* what, std::uint32_t timeout_ms) {
    if (link.is_terminal()) {
        cli_tool_note("link ended before %s: %s", what, link_status_name(link.status()));
        return ExitLink;
    }
    cli_tool_note("no %s within %u ms", what, timeout_ms);
    return ExitNoAnswer;
}

bool cli_tool_wait(Link& link, const std::function<bool()>& done, std::uint32_t timeout_ms,
                   const char* what) {
    constexpr std::uint32_t kProgressMs = 10000;
    std::uint64_t waited = 0;
    for (;;) {
        const std::uint64_t left = timeout_ms == 0 ? kProgressMs : timeout_ms - waited;
        const auto slice = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kProgressMs));
        if (link.run_until(done, slice)) return true;
        waited += slice;
        if (link.is_terminal() || (timeout_ms != 0 && waited >= timeout_ms)) return false;
        cli_tool_note("still waiting for %s (%llu s)", what, static_cast<unsigned long long>(waited / 1000));
    }
}

bool cli_tool_read_file(const std::string& path, std::size_t max_size, std::vector<std::uint8_t>& bytes,
                        std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = "cannot read " + path;
        return false;
    }
    if (bytes.size() > max_size) {
        error =
            path + " has " + std::to_string(bytes.size()) + " bytes, more than " + std::to_string(max_size);
        return false;
    }
    return true;
}

bool cli_tool_write_file(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

void cli_tool_warnings_to_stderr(Link& link) {
    link.set_warning_callback([](const std::string& text) { cli_tool_note("%s", text.c_str()); });
}

bool cli_tool_shell_usable() {
    return isatty(STDIN_FILENO) != 0;
}

bool cli_tool_read_available(int fd, std::string& pending) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return true;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
    return true;
}

int cli_tool_shell(Link& link) {
    CliSession session(link, write_out);
    // The signals that end a session from outside. In raw mode the keyboard sends none of them: Ctrl+C
    // and Ctrl+Z are keystrokes for the device. Each ends the loop, which puts the terminal back.
    SignalGuard stop_signals({SIGINT, SIGTERM, SIGHUP, SIGQUIT}, on_stop_signal);
    SignalGuard broken_pipe({SIGPIPE}, SIG_IGN);
    g_stop_signal = 0;
    int status = ExitOk;
    {
        RawTerminal terminal;
        if (!terminal.enter()) {
            cli_tool_note("cannot put the terminal in raw mode: %s", std::strerror(errno));
            return ExitUsage;
        }
        g_raw = true;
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
        // The user's own prompt comes next: it starts on a line of its own.
        if (!g_at_line_start) write_out("\r\n");
        g_raw = false;
    }
    if (status != ExitOk) {
        cli_tool_note("link ended: %s", link_status_name(link.status()));
    } else if (g_stop_signal != 0) {
        cli_tool_note("stopped by signal %d", static_cast<int>(g_stop_signal));
        status = 128 + g_stop_signal;
    }
    return status;
}

CliExecOutput::CliExecOutput(const std::string& prompt_line, bool keep_escapes)
    : marker_("\r\n" + prompt_line), keep_escapes_(keep_escapes) {}

std::string CliExecOutput::emit(std::string_view text, bool last) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += text[i];
    }
    if (head_.size() < 128) strip_escapes(lines, head_escape_, head_);
    std::string plain;
    strip_escapes(lines, line_escape_, plain);
    for (const char c : plain) {
        if (c != '\n') {
            if (line_.size() < 64) line_ += c;
            continue;
        }
        check_line();
        line_.clear();
    }
    if (last) check_line();
    std::string out;
    if (keep_escapes_) {
        out = std::move(lines);
    } else {
        strip_escapes(lines, escape_, out);
    }
    if (!out.empty()) line_open_ = out.back() != '\n';
    if (last && line_open_) {
        out += '\n';
        line_open_ = false;
    }
    return out;
}

// A command that reports its outcome ends with "RET: 0" or, when it failed, another number.
void CliExecOutput::check_line() {
    std::string_view line = line_;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    constexpr std::string_view kRet = "RET: ";
    if (line.substr(0, kRet.size()) != kRet || line.size() == kRet.size()) return;
    const std::string_view value = line.substr(kRet.size());
    const bool number = value.find_first_not_of("-0123456789") == std::string_view::npos;
    if (number && value.find_first_not_of("0-") != std::string_view::npos && failure_.empty())
        failure_ = std::string(line);
}

namespace {

bool prompt_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

constexpr std::string_view kPromptEnd = ">: ";
constexpr std::size_t kPromptNameMax = 32;

// The last line of text (after its last CR LF) without escape sequences: a nested shell redraws its
// prompt after a notification ("\x1b[1G" NAME ">: " "\x1b[0K").
bool last_line(const std::string& text, std::size_t& start, std::string& plain) {
    start = text.rfind("\r\n");
    if (start == std::string::npos) return false;
    int escape = 0;
    strip_escapes(std::string_view(text).substr(start + 2), escape, plain);
    return true;
}

}  // namespace

// Where a prompt starts in text: the main shell's anywhere, as only a waiting shell prints it; a nested
// shell's ("NAME>: ", its name unknown) only as the last line yet.
std::size_t CliExecOutput::find_prompt(const std::string& text) const {
    const std::size_t main = text.find(marker_);
    if (main != std::string::npos) return main;
    std::size_t start = 0;
    std::string plain;
    if (!last_line(text, start, plain) || plain.size() <= kPromptEnd.size() ||
        plain.size() > kPromptNameMax + kPromptEnd.size() ||
        plain.compare(plain.size() - kPromptEnd.size(), kPromptEnd.size(), kPromptEnd) != 0)
        return std::string::npos;
    const bool word = std::all_of(plain.begin(), plain.end() - kPromptEnd.size(), prompt_name_char);
    return word ? start : std::string::npos;
}

std::string CliExecOutput::feed(std::string_view text) {
    if (done_) return {};
    pending_.append(text);
    if (!echo_skipped_) {
        const std::size_t echo_end = pending_.find("\r\n");
        if (echo_end == std::string::npos) return {};
        pending_.erase(0, echo_end + 2);
        echo_skipped_ = true;
    }
    const std::size_t prompt = find_prompt(pending_);
    if (prompt != std::string::npos) {
        done_ = true;
        std::string out = emit(std::string_view(pending_).substr(0, prompt), true);
        pending_.clear();
        return out;
    }
    // Hold back what could still become a prompt's line: the main prompt's start, or the last line
    // while it could be a nested shell's prompt.
    std::size_t keep = std::min(pending_.size(), marker_.size() - 1);
    while (keep > 0 && pending_.compare(pending_.size() - keep, keep, marker_, 0, keep) != 0) keep--;
    std::size_t line = 0;
    std::string tail;
    if (last_line(pending_, line, tail) && tail.size() <= kPromptNameMax + kPromptEnd.size()) {
        const std::size_t name_end = std::min(tail.find('>'), tail.size());
        const bool could_be = std::all_of(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(name_end),
                                          prompt_name_char) &&
                              kPromptEnd.substr(0, tail.size() - name_end) == tail.substr(name_end);
        if (could_be) keep = std::max(keep, pending_.size() - line);
    }
    std::string out = emit(std::string_view(pending_).substr(0, pending_.size() - keep), false);
    pending_.erase(0, pending_.size() - keep);
    return out;
}

std::string CliExecOutput::pass(std::string_view text) {
    return emit(text, false);
}

std::string CliExecOutput::finish() {
    std::string out = emit(echo_skipped_ ? pending_ : std::string(), true);
    pending_.clear();
    return out;
}

bool CliExecOutput::refused() const {
    return starts_with(head_, "could not find command `") ||
           (starts_with(head_, "command `") && head_.find("` can only be run once") != std::string::npos);
}

namespace {

// The command's lines: each end of line (CR, LF or both) ends one; empty lines are dropped.
std::vector<std::string> command_lines(const std::string& command) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= command.size()) {
        const std::size_t end = std::min(command.find_first_of("\r\n", at), command.size());
        if (end > at) lines.push_back(command.substr(at, end - at));
        at = end + 1;
        if (end < command.size() && command[end] == '\r' && at < command.size() && command[at] == '\n') at++;
    }
    return lines;
}

}  // namespace

int cli_tool_exec(Link& link, const std::string& command, std::uint32_t timeout_ms, std::uint32_t pause_ms) {
    std::string screen;
    bool ended = false;
    // The output of the line last sent. What arrives after its prompt, before the next line's echo (a
    // nested shell's notifications), is output too.
    std::unique_ptr<CliExecOutput> output;
    CliSession session(
        link,
        [&](std::string_view text) {
            if (!output) {
                screen.append(text);
            } else if (!output->done()) {
                write_out(output->feed(text));
            } else {
                write_out(output->pass(text));
            }
        },
        [&] { ended = true; });
    // SIGINT is counted instead of ending the process.
    SignalGuard interrupt({SIGINT}, on_interrupt);
    g_interrupts = 0;
    // Waits in slices so that a SIGINT is seen at once; false on timeout, a terminal link or the end of
    // the session.
    const auto wait_for = [&](const std::function<bool()>& done) {
        int seen_interrupts = g_interrupts;
        const auto start = std::chrono::steady_clock::now();
        while (!done()) {
            if (link.is_terminal() || ended || g_interrupts > 1) return false;
            if (g_interrupts != seen_interrupts) {
                seen_interrupts = g_interrupts;
                if (!output) return false;
                session.send_keys(std::string_view(&kCtrlC, 1));
            }
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
            if (timeout_ms != 0 && waited >= timeout_ms) return false;
            const std::uint32_t slice =
                timeout_ms == 0
                    ? 100
                    : static_cast<std::uint32_t>(std::min<std::int64_t>(100, timeout_ms - waited));
            link.run_until([&] { return done() || g_interrupts != seen_interrupts; }, slice);
        }
        return true;
    };
    const auto leave = [&](int status) -> int {
        if (session.open() && !link.is_terminal()) {
            session.disconnect();
            link.run_until([&] { return ended; }, 500);
        }
        return status;
    };
    const std::vector<std::string> lines = command_lines(command);
    int status = ExitOk;  // the first line's failure, once one failed
    // line: the line last sent, or nullptr before the first.
    const auto fail = [&](const std::string* line, const char* what) -> int {
        if (output && !output->done()) write_out(output->finish());
        if (link.is_terminal()) {
            cli_tool_note("link ended %s: %s", what, link_status_name(link.status()));
            return ExitLink;
        }
        if (g_interrupts > 0) {
            cli_tool_note("interrupted %s", what);
            return leave(128 + SIGINT);
        }
        if (ended) {
            // The main shell's `exit` as the last line ends the session as asked.
            if (line == &lines.back() && line->substr(0, line->find(' ')) == "exit") return status;
            cli_tool_note("the device ended the session %s", what);
            return ExitSessionEnded;
        }
        cli_tool_note("no prompt from the device's shell within %lu ms %s",
                      static_cast<unsigned long>(timeout_ms), what);
        return leave(ExitNoAnswer);
    };
    const auto ends_with = [&](const std::string& tail) {
        return screen.size() >= tail.size() &&
               screen.compare(screen.size() - tail.size(), tail.size(), tail) == 0;
    };
    session.spawn();
    // The prompt is the last line once the shell waits for input; a command's own text may contain ">: ".
    if (!wait_for([&] { return ends_with(kPrompt); })) return fail(nullptr, "after the session opened");
    const std::size_t screen_line = screen.rfind("\r\n");
    const std::string prompt_line = screen.substr(screen_line == std::string::npos ? 0 : screen_line + 2);
    const bool keep_escapes = isatty(STDOUT_FILENO) != 0;
    // Each line is typed once the shell, the main one or a nested one, has prompted after the one
    // before (and pause_ms after that prompt, as an operator who reads the screen first).
    for (const std::string& line : lines) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause_ms);
        const auto stopped = [&] { return ended || link.is_terminal() || g_interrupts > 0; };
        while (!stopped() && std::chrono::steady_clock::now() < until) link.run_until(stopped, 100);
        if (stopped()) return fail(&line, "before a line was typed");
        output = std::make_unique<CliExecOutput>(prompt_line, keep_escapes);
        session.send_keys(line + "\r");
        if (!wait_for([&] { return output->done(); })) return fail(&line, "after the command");
        if (g_interrupts > 0) return leave(128 + SIGINT);
        if (output->refused() || output->failed()) {
            cli_tool_note("`%s` %s", line.c_str(),
                          output->refused() ? "was refused by the device's shell"
                                            : ("reported failure: " + output->failure()).c_str());
            if (status == ExitOk) status = output->refused() ? ExitRefused : ExitFailed;
        }
    }
    return leave(status);
}

}  // namespace vexa_host
