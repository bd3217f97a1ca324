// The device secret in the state folder: a new folder keeps the new device's secret for later runs,
// and a damaged file stops the start instead of being replaced (which would orphan every wrapped key).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vexa_nwp_crypto.h"

namespace {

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
    const vexa_nwp::DeviceSecret factory = vexa_nwp::device_secret();
    vexa_nwp::DeviceSecret fresh = factory;
    fresh[0] ^= 0xFF;
    std::string error;
    ASSERT_TRUE(vexa_nwp::load_device_secret(path, fresh, error)) << error;
    EXPECT_EQ(fresh, vexa_nwp::device_secret());
    struct stat info {};
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(32, info.st_size);
    EXPECT_EQ(0600u, info.st_mode & 0777u);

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
    EXPECT_EQ((std::vector<char>{'s', 'h', 'o', 'r', 't'}), contents(path));
}

}  // namespace
