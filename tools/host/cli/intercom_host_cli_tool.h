#pragma once

// The intercom-host commands of the Cli channel, on a link whose handshake is done.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "intercom_host_cli.h"

namespace vexa_host {

// intercom-host's exit statuses (besides 128 + a stop signal).
enum ExitStatus {
    ExitOk = 0,
    ExitUsage = 1,
    ExitConnect = 2,
    ExitSync = 3,
    ExitLink = 4,
    ExitNoAnswer = 5,
    ExitRefused = 6,       // the device's shell could not find or start the command
    ExitSessionEnded = 7,  // the session ended before the command's prompt came back
    ExitDeviceError = 8,   // the device answered a request with an error (tls, backup)
    ExitFailed = 10,       // exec: a command reported failure ("RET: " with a value other than 0)
};

// One line of the tool's own on stderr ("intercom-host: " and the text). While the shell's terminal is
// raw it ends with "\r\n" and starts on a fresh line when the device's output left the cursor mid-line.
void cli_tool_note(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Says why an awaited answer (what) did not come: ExitLink when the link ended, else ExitNoAnswer after
// timeout_ms.
int cli_tool_no_answer(const Link& link, const char* what, std::uint32_t timeout_ms);

// Services the link until done() holds (true), the link ends or timeout_ms passes (0: without limit),
// saying on stderr every 10 s that it is still waiting for what, so a long wait is not taken for a hang.
bool cli_tool_wait(Link& link, const std::function<bool()>& done, std::uint32_t timeout_ms, const char* what);

// A whole file of at most max_size bytes; false with a message in error.
bool cli_tool_read_file(const std::string& path, std::size_t max_size, std::vector<std::uint8_t>& bytes,
                        std::string& error);
// Replaces the file with bytes; false with a message in error.
bool cli_tool_write_file(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error);

// The link's warnings on stderr through cli_tool_note.
void cli_tool_warnings_to_stderr(Link& link);

// Whether the interactive session can run here: its input must be a terminal.
bool cli_tool_shell_usable();

// Appends what fd has now to pending, without waiting; false at its end (or on a read error).
bool cli_tool_read_available(int fd, std::string& pending);

// An interactive session: the terminal in raw mode (restored however the session ends), keystrokes as
// Data, the shell's output to stdout. Ends when the device disconnects (exit, Ctrl+D), on Ctrl+] or a
// stop signal (both send Disconnect), and leaves the cursor at the start of a line. Returns ExitOk,
// ExitLink when the link ended with an error, 128 + the signal.
int cli_tool_shell(Link& link);

// Runs the lines of command (ended by CR, LF or both) in the device's shell, in order, each typed once
// the shell (the main one or a nested one) has prompted after the one before, and prints their output
// as it arrives, without the echoed lines and the prompts; escape sequences are dropped unless stdout
// is a terminal. SIGINT sends Ctrl+C to the command and waits for the prompt, then leaves (a second
// SIGINT leaves at once). timeout_ms bounds each wait for a prompt; 0 waits without limit. With
// pause_ms, each line waits that long after the prompt before it, as an operator who reads the screen
// first. Every line runs; the status is that of the first that failed: ExitRefused when the shell
// could not find or start it, ExitFailed when it reported failure (a non-zero "RET: " line); else
// ExitOk. ExitSessionEnded (ExitOk when the last line was `exit`), ExitLink, ExitNoAnswer, or
// 128 + SIGINT once interrupted.
int cli_tool_exec(Link& link, const std::string& command, std::uint32_t timeout_ms,
                  std::uint32_t pause_ms = 0);

// The output of one command line from the shell's screen text that follows it, fed as it arrives: the
// echoed line is dropped, the text before the line of the next prompt (the main shell's, or a nested
// shell's "NAME>: " as the last text yet) is handed on with "\r\n" as "\n", and escape sequences are
// dropped unless keep_escapes.
class CliExecOutput {
public:
    // prompt_line: the last line of the screen while the shell waits for input.
    CliExecOutput(const std::string& prompt_line, bool keep_escapes);
    // The output that is certain once text has arrived; nothing more once done().
    std::string feed(std::string_view text);
    // Text that arrives after the prompt, handed on as output is (no prompt is looked for).
    std::string pass(std::string_view text);
    // What is held back, ended by a newline, when no prompt will come; call once.
    std::string finish();
    // The prompt has come back.
    bool done() const { return done_; }
    // The shell answered that it could not find or start the command.
    bool refused() const;
    // The command reported failure: a line "RET: N" with N other than 0 (the first such, in failure()).
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }

private:
    std::string emit(std::string_view text, bool last);
    void check_line();
    std::size_t find_prompt(const std::string& text) const;

    std::string marker_;  // the line end before the prompt, and the prompt
    bool keep_escapes_;
    bool echo_skipped_ = false;
    bool done_ = false;
    bool line_open_ = false;  // output handed on that did not end with a newline
    std::string pending_;     // may still turn out to be the start of the marker
    std::string head_;        // the first text without escapes, for refused()
    std::string line_;        // the line being output, without escapes, for failed()
    std::string failure_;
    int escape_ = 0;  // 0 outside a sequence, 1 after ESC, 2 inside a CSI sequence
    int head_escape_ = 0;
    int line_escape_ = 0;
};

}  // namespace vexa_host
