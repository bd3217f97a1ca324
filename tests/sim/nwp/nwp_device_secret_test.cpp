// The device secret and MAC in the state folder: a new folder keeps the new device's secret and MAC for
// later runs, and a damaged file stops the start instead of being replaced (which would orphan every
// wrapped key, or give a known device another address). The BLE address follows from the MAC.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vexa_nwp.h"
#include "vexa_nwp_crypto.h"
#include "vexa_nwp_port.h"

namespace {

// Gives each test its own empty folder, so no secret or MAC file is there until a load creates
// one.
std::string temp_folder() {
    char name[] = "/tmp/nwp_secret_XXXXXX";
    return mkdtemp(name);
}

std::vector<char> contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

TEST(NwpDeviceSecret, NewFolderKeepsTheNewDevicesSecretThatTheNextRunReads) {
    const std::string path = temp_folder() + "/nwp_secret.bin";
    // fresh differs from the current secret in its first byte (XOR 0xFF), so the checks can tell
    // which of the two was kept.
    const vexa_nwp::DeviceSecret factory = vexa_nwp::device_secret();
    vexa_nwp::DeviceSecret fresh = factory;
    fresh[0] ^= 0xFF;
    std::string error;
    // The file does not exist yet, so the given secret is adopted and written as 32 bytes readable
    // and writable by the owner only (mode 0600).
    ASSERT_TRUE(vexa_nwp::load_device_secret(path, fresh, error)) << error;
    EXPECT_EQ(fresh, vexa_nwp::device_secret());
    struct stat info {};
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(32, info.st_size);
    EXPECT_EQ(0600u, info.st_mode & 0777u);

    // The current secret is set back and factory is offered as the candidate. The file now exists,
    // so the stored fresh value wins over what is offered.
    vexa_nwp::set_device_secret(factory);
    ASSERT_TRUE(vexa_nwp::load_device_secret(path, factory, error)) << error;
    EXPECT_EQ(fresh, vexa_nwp::device_secret());
}

TEST(NwpDeviceSecret, FileOfAnotherSizeIsAnErrorAndStaysAsItIs) {
    const std::string path = temp_folder() + "/nwp_secret.bin";
    std::ofstream(path, std::ios::binary) << "short";
    std::string error;
    EXPECT_FALSE(vexa_nwp::load_device_secret(path, vexa_nwp::device_secret(), error));
    EXPECT_NE(std::string::npos, error.find("not a 32-byte device secret"));
    // The failed load leaves the damaged file byte for byte as it was.
    EXPECT_EQ((std::vector<char>{'s', 'h', 'o', 'r', 't'}), contents(path));
}

using Mac = std::array<uint8_t, 6>;

Mac station() {
    const sl_mac_address_t mac = vexa_nwp::station_mac();
    return {mac.octet[0], mac.octet[1], mac.octet[2], mac.octet[3], mac.octet[4], mac.octet[5]};
}

// The BLE address is the MAC with its last three bytes incremented as one 24-bit number, wrapping
// inside them and never carrying into the first three, then stored in reverse byte order. For
// example, 12:34:FF gives 12:35:00, and FF:FF:FF gives 00:00:00 while 00:23:A7 stays unchanged.
TEST(NwpDeviceMac, TheBleAddressIsTheNextInTheMakersRange) {
    const struct {
        Mac mac;
        Mac ble;  // least significant byte first
    } cases[] = {
        {{0x00, 0x23, 0xA7, 0x30, 0xD8, 0x91}, {0x92, 0xD8, 0x30, 0xA7, 0x23, 0x00}},
        {{0x00, 0x23, 0xA7, 0x12, 0x34, 0xFF}, {0x00, 0x35, 0x12, 0xA7, 0x23, 0x00}},
        {{0x00, 0x23, 0xA7, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0xA7, 0x23, 0x00}},
    };
    for (const auto& c : cases) {
        vexa_nwp::set_device_mac(c.mac);
        EXPECT_EQ(c.mac, station());
        EXPECT_EQ(c.ble, vexa_nwp::ble_address());
    }
}

TEST(NwpDeviceMac, NewFolderKeepsTheNewDevicesMacThatTheNextRunReads) {
    const std::string path = temp_folder() + "/nwp_mac.bin";
    const Mac fresh{0x00, 0x23, 0xA7, 0x01, 0x02, 0x03};
    std::string error;
    ASSERT_TRUE(vexa_nwp::load_device_mac(path, fresh, error)) << error;
    EXPECT_EQ(fresh, station());
    // The file holds the six octets raw and in order, with no header or text form.
    EXPECT_EQ((std::vector<char>{0x00, 0x23, static_cast<char>(0xA7), 0x01, 0x02, 0x03}), contents(path));

    // A different candidate offered for an existing file changes neither the file nor the station
    // MAC.
    ASSERT_TRUE(vexa_nwp::load_device_mac(path, {0x00, 0x23, 0xA7, 0x0A, 0x0B, 0x0C}, error)) << error;
    EXPECT_EQ(fresh, station());

    // The file is truncated to five bytes to stand in for a damaged file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "short";
    EXPECT_FALSE(vexa_nwp::load_device_mac(path, fresh, error));
    EXPECT_NE(std::string::npos, error.find("not a 6-byte MAC address")) << error;
    EXPECT_EQ((std::vector<char>{'s', 'h', 'o', 'r', 't'}), contents(path));
}

}  // namespace
