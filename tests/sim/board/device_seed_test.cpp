// The device's seed as lwIP's random numbers and its MAC show it: each new device (state folder) draws
// numbers and a MAC of its own, a reboot of one draws new numbers while its seed and MAC stay, and a given
// seed repeats a boot whole, with or without a folder. A damaged record stops the start and is left alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "arch/cc.h"
#include "core_test_support.h"
#include "vexa_board.h"
#include "vexa_hal_random.h"
#include "vexa_sim.h"

namespace {

std::string new_folder() {
    char name[] = "/tmp/device_seed_XXXXXX";
    return mkdtemp(name);
}

struct Drawn {
    vexa_board::DeviceBoot boot;
    std::vector<uint32_t> numbers;  // lwIP's first random numbers after power-on
};

Drawn power_on(const std::string& folder, std::optional<uint64_t> seed = std::nullopt) {
    Drawn drawn{};
    std::string error;
    EXPECT_TRUE(vexa_board::device_power_on(folder, seed, drawn.boot, error)) << error;
    EXPECT_TRUE(vexa_sim::run_task([&] {
        for (int i = 0; i < 4; ++i) drawn.numbers.push_back(lwip_port_rand());
    }));
    return drawn;
}

class DeviceSeed : public ::testing::Test {
protected:
    void SetUp() override {
        core_test::boot(true, [] { vexa_hal_random_init(); });
    }
};

TEST_F(DeviceSeed, EachDeviceDrawsItsOwnNumbersAndARebootNewOnes) {
    const std::string first = new_folder(), second = new_folder();
    const Drawn a = power_on(first);
    const Drawn b = power_on(second);
    const Drawn a_again = power_on(first);
    EXPECT_NE(a.boot.device_seed, b.boot.device_seed);
    EXPECT_NE(a.numbers, b.numbers);
    EXPECT_NE(a.boot.new_secret, b.boot.new_secret);
    EXPECT_NE(a.boot.nwp_seed, b.boot.nwp_seed);
    EXPECT_NE(a.boot.new_mac, b.boot.new_mac);
    for (const Drawn* device : {&a, &b}) {
        // Unicast, in the maker's globally administered range.
        EXPECT_EQ(0x00, device->boot.new_mac[0]);
        EXPECT_EQ(0x23, device->boot.new_mac[1]);
        EXPECT_EQ(0xA7, device->boot.new_mac[2]);
    }

    EXPECT_EQ(a.boot.device_seed, a_again.boot.device_seed);
    EXPECT_EQ(0u, a.boot.boot);
    EXPECT_EQ(1u, a_again.boot.boot);
    EXPECT_NE(a.numbers, a_again.numbers);
    EXPECT_NE(a.boot.nwp_seed, a_again.boot.nwp_seed);
    EXPECT_EQ(a.boot.new_mac, a_again.boot.new_mac);
    std::filesystem::remove_all(first);
    std::filesystem::remove_all(second);
}

TEST_F(DeviceSeed, GivenSeedRepeatsABootWithOrWithoutAFolderAndANewFolderKeepsIt) {
    const std::string folder = new_folder();
    const Drawn kept = power_on(folder, 42);
    const Drawn memory = power_on("", 42);
    EXPECT_EQ(42u, kept.boot.device_seed);
    EXPECT_EQ(kept.numbers, memory.numbers);
    EXPECT_EQ(kept.boot.nwp_seed, memory.boot.nwp_seed);
    EXPECT_EQ(kept.boot.new_secret, memory.boot.new_secret);
    EXPECT_EQ(kept.boot.new_mac, memory.boot.new_mac);
    const Drawn other = power_on("", 43);
    EXPECT_NE(other.numbers, kept.numbers);
    EXPECT_NE(other.boot.new_mac, kept.boot.new_mac);

    const Drawn again = power_on(folder);
    EXPECT_EQ(42u, again.boot.device_seed);
    EXPECT_EQ(1u, again.boot.boot);
    // A folder's own seed stays when a run gives another.
    EXPECT_EQ(2u, power_on(folder, 7).boot.boot);
    EXPECT_EQ(42u, power_on(folder).boot.device_seed);
    std::filesystem::remove_all(folder);
}

TEST_F(DeviceSeed, RecordOfAnotherSizeIsAnErrorAndStaysAsItIs) {
    const std::string folder = new_folder();
    const std::string path = folder + "/device_seed.bin";
    std::ofstream(path, std::ios::binary) << "short";
    vexa_board::DeviceBoot boot{};
    std::string error;
    EXPECT_FALSE(vexa_board::device_power_on(folder, std::nullopt, boot, error));
    EXPECT_NE(std::string::npos, error.find("device_seed.bin: not a 16-byte device seed")) << error;
    EXPECT_EQ(5u, std::filesystem::file_size(path));
    std::filesystem::remove_all(folder);
}

}  // namespace
