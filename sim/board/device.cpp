// The device's seed: drawn once per device from the host's random source (or given), kept in the state
// folder with the count of its boots, and mixed with that count at every boot, so each device draws its
// own numbers and its own MAC, a reboot draws new numbers, and a given seed repeats a run.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "vexa_board.h"
#include "vexa_chip_rng.h"

namespace vexa_board {
namespace {

// The file's record: the seed, then the boots before this one, each 64-bit little-endian.
constexpr size_t kRecordSize = 16;
constexpr const char* kFile = "device_seed.bin";

// Distinct streams from one seed: the chip's generator, the network processor's, a new secret.
constexpr uint64_t kChipStream = 0x636869702d726e67ull;
constexpr uint64_t kNwpStream = 0x6e77702d73747265ull;
constexpr uint64_t kSecretStream = 0x7365637265742d31ull;
constexpr uint64_t kMacStream = 0x6d61632d61646472ull;

// The maker's block of addresses: a device's MAC is unicast and globally unique, its last three bytes
// the device's own.
constexpr std::array<uint8_t, 3> kMakerPrefix{0x00, 0x23, 0xA7};

// splitmix64's finaliser: nearby inputs (seed 1 and 2, boot 7 and 8) give unrelated outputs.
uint64_t mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t stream_seed(uint64_t seed, uint64_t boot, uint64_t stream) {
    return mix(mix(seed ^ stream) ^ boot);
}

bool host_random(void* out, size_t length, std::string& error) {
    auto* bytes = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::getrandom(bytes + done, length - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = std::string("cannot draw the device seed from the host's random source: ") +
                    std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

void put_le(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get_le(const uint8_t* at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

// The record at path: true with found false when there is none; an unreadable or wrong-sized file is
// an error and stays as it is.
bool read_record(const std::string& path, bool& found, uint64_t& seed, uint64_t& boots, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        found = false;
        if (errno == ENOENT) return true;
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t record[kRecordSize + 1];
    const ssize_t got = ::read(fd, record, sizeof record);
    ::close(fd);
    if (got != static_cast<ssize_t>(kRecordSize)) {
        error = path + ": not a " + std::to_string(kRecordSize) +
                "-byte device seed; it is left as it is (move it away to start as a new device)";
        return false;
    }
    found = true;
    seed = get_le(record);
    boots = get_le(record + 8);
    return true;
}

// Whole or not at all: written under a temporary name, then renamed over the old record.
bool write_record(const std::string& path, uint64_t seed, uint64_t boots, std::string& error) {
    uint8_t record[kRecordSize];
    put_le(record, seed);
    put_le(record + 8, boots);
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 &&
                         ::write(fd, record, sizeof record) == static_cast<ssize_t>(sizeof record) &&
                         ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool device_power_on(const std::string& folder, std::optional<uint64_t> given_seed, DeviceBoot& boot,
                     std::string& error) {
    bool found = false;
    uint64_t stored_seed = 0;
    uint64_t boots = 0;
    const std::string path = folder + "/" + kFile;
    if (!folder.empty() && !read_record(path, found, stored_seed, boots, error)) return false;
    uint64_t seed = given_seed.value_or(stored_seed);
    if (!found && !given_seed && !host_random(&seed, sizeof seed, error)) return false;
    if (!folder.empty() && !write_record(path, found ? stored_seed : seed, boots + 1, error)) return false;

    boot.device_seed = seed;
    boot.boot = boots;
    boot.nwp_seed = stream_seed(seed, boots, kNwpStream);
    // A new device's secret follows from a given seed, so that such a run repeats whole; else it is
    // drawn as the seed was.
    if (given_seed) {
        uint64_t word = mix(seed ^ kSecretStream);
        for (size_t i = 0; i < boot.new_secret.size(); i += 8) {
            word = mix(word);
            put_le(boot.new_secret.data() + i, word);
        }
    } else if (!host_random(boot.new_secret.data(), boot.new_secret.size(), error)) {
        return false;
    }
    const uint64_t serial = mix(seed ^ kMacStream);
    std::copy(kMakerPrefix.begin(), kMakerPrefix.end(), boot.new_mac.begin());
    for (size_t i = kMakerPrefix.size(); i < boot.new_mac.size(); ++i)
        boot.new_mac[i] = static_cast<uint8_t>(serial >> (8 * i));
    vexa_chip_rng_seed(stream_seed(seed, boots, kChipStream));
    return true;
}

}  // namespace vexa_board
