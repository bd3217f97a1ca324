#pragma once

// The intercom-host commands of the Cli channel, on a link whose handshake is done.

#include <cstdint>
#include <string>

#include "intercom_host_cli.h"

namespace vexa_host {

// intercom-host's exit statuses (besides 128 + a stop signal).
enum ExitStatus { ExitOk = 0, ExitUsage = 1, ExitConnect = 2, ExitSync = 3, ExitLink = 4, ExitNoAnswer = 5 };

// The link's warnings on stderr, each ended by line_end ("\r\n" while the terminal is raw).
void cli_tool_warnings_to_stderr(Link& link, const char* line_end);

// Whether the interactive session can run here: its input must be a terminal.
bool cli_tool_shell_usable();

// An interactive session: the terminal in raw mode (restored however the session ends), keystrokes as
// Data, the shell's output to stdout. Ends when the device disconnects (exit, Ctrl+D), on Ctrl+] or a
// stop signal (both send Disconnect). Returns ExitOk, ExitLink when the link ended with an error, 128 + the
// signal.
int cli_tool_shell(Link& link);

// Runs one command line and prints its output, without the echoed line and the prompts. Returns ExitOk,
// ExitLink when the link ended, ExitNoAnswer when no prompt came back within timeout_ms.
int cli_tool_exec(Link& link, const std::string& command, std::uint32_t timeout_ms);

// The output of one command on the screen text that followed it: after the echoed line, before the
// line of the next prompt, with "\r\n" as "\n".
std::string cli_tool_command_output(const std::string& screen);

}  // namespace vexa_host
