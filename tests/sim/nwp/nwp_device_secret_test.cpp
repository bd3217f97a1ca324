// The device secret in the state folder: a new folder gets a fresh secret that later runs read back,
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

TEST(NwpDeviceSecret, NewFolderGetsAFreshSecretThatTheNextRunReads) {
    const std::string path = temp_folder() + "/nwp_secret.bin";
    const vexa_nwp::DeviceSecret factory = vexa_nwp::device_secret();
    std::string error;
    ASSERT_TRUE(vexa_nwp::load_device_secret(path, error)) << error;
    const vexa_nwp::DeviceSecret first = vexa_nwp::device_secret();
    EXPECT_NE(factory, first);
    struct stat info {};
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(32, info.st_size);
    EXPECT_EQ(0600u, info.st_mode & 0777u);

    vexa_nwp::set_device_secret(factory);
    ASSERT_TRUE(vexa_nwp::load_device_secret(path, error)) << error;
    EXPECT_EQ(first, vexa_nwp::device_secret());
}

TEST(NwpDeviceSecret, FileOfAnotherSizeIsAnErrorAndStaysAsItIs) {
    const std::string path = temp_folder() + "/nwp_secret.bin";
    std::ofstream(path, std::ios::binary) << "short";
    std::string error;
    EXPECT_FALSE(vexa_nwp::load_device_secret(path, error));
    EXPECT_NE(std::string::npos, error.find("not a 32-byte device secret"));
    EXPECT_EQ((std::vector<char>{'s', 'h', 'o', 'r', 't'}), contents(path));
}

}  // namespace
