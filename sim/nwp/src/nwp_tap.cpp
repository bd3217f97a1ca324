// The bridge between the air and a Linux TAP device: the associated AP's network as a neighbour of the
// host. Frames the device sends are written to the TAP under the model's lock (a non-blocking write, a
// full device queue drops them as a busy network would); a reader thread injects the TAP's frames.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "vexa_nwp_air.h"
#include "vexa_sim_core.h"

namespace vexa_nwp {

namespace {

constexpr size_t kFrameMax = 1514;

void bring_up(const char* name) {
    int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) return;
    struct ifreq request {};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    // Without the right to, the interface stays as its owner set it.
    if (::ioctl(control, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags |= IFF_UP;
        ::ioctl(control, SIOCSIFFLAGS, &request);
    }
    ::close(control);
}

void read_frames(int fd) {
    uint8_t frame[kFrameMax + 64];
    for (;;) {
        ssize_t length = ::read(fd, frame, sizeof frame);
        if (length < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                struct pollfd wait {
                    fd, POLLIN, 0
                };
                ::poll(&wait, 1, -1);
                continue;
            }
            return;
        }
        // Frames the air cannot carry are counted by the model and go no further.
        inject_frame(std::vector<uint8_t>(frame, frame + length));
    }
}

}  // namespace

bool tap_bridge_open(const std::string& name, std::string& error) {
    if (name.empty() || name.size() >= IFNAMSIZ) {
        error = "the TAP name must have 1 to " + std::to_string(IFNAMSIZ - 1) + " characters";
        return false;
    }
    int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open /dev/net/tun for the TAP ") + name + ": " + std::strerror(errno);
        return false;
    }
    struct ifreq request {};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        error = "cannot open the TAP " + name + ": " + std::strerror(errno) +
                " (create it first with: ip tuntap add dev " + name + " mode tap user $USER)";
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    bring_up(name.c_str());
    set_frame_sink([fd](const uint8_t* data, size_t length) {
        [[maybe_unused]] ssize_t written = ::write(fd, data, length);
    });
    // Frames can come from the TAP at any time: an idle core waits for them.
    vexa_sim_external_source_add();
    std::thread(read_frames, fd).detach();
    return true;
}

}  // namespace vexa_nwp
