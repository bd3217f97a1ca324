// Private to the board model: not for use outside it.
// Helpers the board's own files share.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vexa_board {

// A listening Unix stream socket at path, replacing a stale socket there (anything else at path is
// refused). It is made under a temporary name and renamed once it listens, so a client that sees the
// path can connect at once. False with the reason in error.
bool unix_socket_listen(const std::string& path, int& listen_fd, std::string& error);

// Applies what the panel console did to the front panel's pads before power-on, then lets it drive
// them directly. In connect(), after the board's own pulls.
void panel_power_on();

// A power-on afresh starts the program's image again. Each part of the board that keeps something
// across it registers what to hand on (called just before the exec, on the thread that execs, while
// the others may still run); hand_on_value names it in the environment and hand_on_fd keeps a
// descriptor open through the exec.
void hand_on_register(std::function<void()> hand_on);
void hand_on_value(const char* variable, const std::string& value);
void hand_on_fd(int fd);
// What the image before this one handed on under variable (taken out of the environment), if any.
std::optional<std::string> handed_on(const char* variable);
// The open descriptor a handed-on value names, close-on-exec again; -1 when it names none.
int handed_on_fd(const std::string& text);

}  // namespace vexa_board
