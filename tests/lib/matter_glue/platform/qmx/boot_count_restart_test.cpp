// The boot count across restarts of the whole firmware on one state folder: each boot's stack start
// counts once, and what the first process counted is there for the second.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ConfigurationManagerImpl.h"
#include "firmware_state_test_support.h"
#include "matter_test_support.h"
#include "vexa_sim.h"

namespace {

using chip::DeviceLayer::ConfigurationMgrImpl;

std::string state_dir() {
    return firmware_state_test::state_dir("vexa-matter-boot-count");
}

// Boots the firmware on the folder, starts the stack with the device's configuration manager and
// returns the boot count it stored. The firmware's Matter service starts the stack at the same time, so
// the two starts meet in whatever order the schedule gives: one of them runs, the other waits for it.
uint32_t boot_and_count() {
    if (firmware_state_test::boot_on(state_dir()) == nullptr) return 0;
    chip::DeviceLayer::SetConfigurationMgr(&ConfigurationMgrImpl());
    EXPECT_EQ(matter_test::start_stack(false), CHIP_NO_ERROR);
    uint32_t count = 0;
    EXPECT_TRUE(
        vexa_sim::run_task([&] { EXPECT_EQ(ConfigurationMgrImpl().GetRebootCount(count), CHIP_NO_ERROR); }));
    return count;
}

TEST(BootCountRestart, EachBootOfTheFirmwareOnOneFolderCountsOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(boot_and_count() == 1 ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(boot_and_count(), 2u);
    std::filesystem::remove_all(state_dir());
}

}  // namespace
