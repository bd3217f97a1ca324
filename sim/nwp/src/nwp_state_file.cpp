// A small fact of the board kept in its state folder (the device secret, the MAC): read when present,
// else written once from the new device's value.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nwp_model_i.h"

namespace vexa_nwp {

bool keep_in_state_file(const std::string& path, std::span<uint8_t> bytes, const char* what,
                        std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info {};
        const bool sized = ::fstat(fd, &info) == 0 && info.st_size == static_cast<off_t>(bytes.size());
        const bool read_all =
            sized && ::read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        if (!read_all) {
            error = path + ": not a " + std::to_string(bytes.size()) + "-byte " + what;
            return false;
        }
        return true;
    }
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool written =
        out >= 0 && ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (out >= 0) ::close(out);
    if (!written) {
        error = path + ": cannot write the " + what + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vexa_nwp
