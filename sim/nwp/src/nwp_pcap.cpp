// Capture files of the simulated air: the classic pcap format (microsecond times, host byte order as
// its magic number says), one record per frame, each written with one write() so that a reader never
// sees half a record and nothing waits in a buffer when the process is stopped.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "vexa_nwp_air.h"

namespace vexa_nwp {
namespace {

constexpr uint32_t kPcapMagic = 0xA1B2C3D4;
constexpr uint32_t kLinkTypeEthernet = 1;
constexpr uint32_t kSnapLength = 65535;

void put32(std::vector<uint8_t>& out, uint32_t value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + 4);
}

void put16(std::vector<uint8_t>& out, uint16_t value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + 2);
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

bool air_pcap_open(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write the air's capture to " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> header;
    put32(header, kPcapMagic);
    put16(header, 2);  // format 2.4
    put16(header, 4);
    put32(header, 0);  // times are the model's, in no time zone
    put32(header, 0);
    put32(header, kSnapLength);
    put32(header, kLinkTypeEthernet);
    if (!write_all(fd, header)) {
        error = "cannot write the air's capture to " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Runs under the model's lock, which orders the records as the frames passed.
    set_air_observer([fd](bool, uint64_t time_us, const uint8_t* data, size_t length) {
        std::vector<uint8_t> record;
        record.reserve(16 + length);
        put32(record, static_cast<uint32_t>(time_us / 1000000));
        put32(record, static_cast<uint32_t>(time_us % 1000000));
        put32(record, static_cast<uint32_t>(length));
        put32(record, static_cast<uint32_t>(length));
        record.insert(record.end(), data, data + length);
        // A capture that cannot be written loses its frames; the air goes on.
        [[maybe_unused]] const bool written = write_all(fd, record);
    });
    return true;
}

}  // namespace vexa_nwp
