// Capture files of the simulated air, and the Wi-Fi air's capture in the Ethernet link type.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "nwp_pcap_i.h"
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

int pcap_create(const std::string& path, uint32_t link_type, const std::string& what, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + what + " to " + path + ": " + std::strerror(errno);
        return -1;
    }
    std::vector<uint8_t> header;
    put32(header, kPcapMagic);
    put16(header, 2);  // format 2.4
    put16(header, 4);
    put32(header, 0);  // times are the model's, in no time zone
    put32(header, 0);
    put32(header, kSnapLength);
    put32(header, link_type);
    if (!write_all(fd, header)) {
        error = "cannot write " + what + " to " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

void pcap_append(int fd, uint64_t time_us, const uint8_t* data, size_t length) {
    std::vector<uint8_t> record;
    record.reserve(16 + length);
    put32(record, static_cast<uint32_t>(time_us / 1000000));
    put32(record, static_cast<uint32_t>(time_us % 1000000));
    put32(record, static_cast<uint32_t>(length));
    put32(record, static_cast<uint32_t>(length));
    record.insert(record.end(), data, data + length);
    [[maybe_unused]] const bool written = write_all(fd, record);
}

bool air_pcap_open(const std::string& path, std::string& error) {
    const int fd = pcap_create(path, kLinkTypeEthernet, "the air's capture", error);
    if (fd < 0) return false;
    // Runs under the model's lock, which orders the records as the frames passed.
    set_air_observer([fd](bool, uint64_t time_us, const uint8_t* data, size_t length) {
        pcap_append(fd, time_us, data, length);
    });
    return true;
}

}  // namespace vexa_nwp
