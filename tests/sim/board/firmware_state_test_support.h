#pragma once

// The booted firmware over a state folder, for tests that restart it: a death test's child boots, acts
// and dies, and its parent boots again on the same folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/record.h"
#include "nvm.h"
#include "vexa_board.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"

int vexa_firmware_main(void);

namespace firmware_state_test {

// One folder per test, shared by the death test's child (which re-runs the test from its start) and its
// parent: named after the parent's process.
inline std::string state_dir(const std::string& prefix) {
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const std::string dir = "/tmp/" + prefix + "-" + std::to_string(child ? getppid() : getpid());
    mkdir(dir.c_str(), 0755);
    return dir;
}

// Boots the firmware on the folder and returns record "nvm", which the Wi-Fi service's start of the
// network processor brings up.
inline Nvm* boot_on(const std::string& dir) {
    std::string error;
    EXPECT_TRUE(vexa_board::state_open(dir, error)) << error;
    EXPECT_TRUE(vexa_board::state_map_images(error)) << error;
    vexa_sim::power_on();
    vexa_board::connect();
    vexa_board::log_port_capture();
    vexa_sim::reset([] {
        SystemInit();
        vexa_firmware_main();
    });
    static Nvm* nvm;
    nvm = nullptr;
    EXPECT_TRUE(vexa_sim::run_task([] { nvm = static_cast<Nvm*>(vexa_record_open("nvm")); }, 60000));
    EXPECT_NE(nvm, nullptr);
    return nvm;
}

}  // namespace firmware_state_test
