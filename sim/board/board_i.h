// Helpers the board's own files share.
#pragma once

#include <string>

namespace vexa_board {

// A listening Unix stream socket at path, replacing a stale socket there (anything else at path is
// refused). It is made under a temporary name and renamed once it listens, so a client that sees the
// path can connect at once. False with the reason in error.
bool unix_socket_listen(const std::string& path, int& listen_fd, std::string& error);

// Applies what the panel console did to the front panel's pads before power-on, then lets it drive
// them directly. In connect(), after the board's own pulls.
void panel_power_on();

}  // namespace vexa_board
