// The booted firmware over a state folder, in two phases: a first process writes through the NVM service
// and dies (SIGKILL, or the board's power cut), a second boots on the same folder and reads what the
// first had stored.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "firmware_state_test_support.h"
#include "nvm.h"
#include "vexa_board.h"
#include "vexa_chip_bus.h"
#include "vexa_chip_flash.h"
#include "vexa_sim.h"
#include "vexa_storage.h"

namespace {

constexpr uint32_t kBond = 0x10001;
// A 4-byte value beside the bond that no service writes at boot (the Matter stack counts its own boots).
constexpr uint32_t kCount = 0x10003;

std::array<uint8_t, 116> bond(uint8_t seed) {
    std::array<uint8_t, 116> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i);
    return bytes;
}

std::string state_dir() {
    return firmware_state_test::state_dir("vexa-state-restart");
}

Nvm* nvm;

void boot_on(const std::string& dir) {
    nvm = firmware_state_test::boot_on(dir);
    ASSERT_NE(nvm, nullptr);
}

class StateRestart : public ::testing::Test {
protected:
    void TearDown() override {
        if (GTEST_FLAG_GET(internal_run_death_test).empty()) std::filesystem::remove_all(state_dir());
    }
};

// Phase 1: the bond and the count land; a replace of the bond is cut part-way.
void write_then_cut(void (*power_lost)(void*)) {
    boot_on(state_dir());
    static bool written;
    vexa_sim::run_task([] {
        const std::array<uint8_t, 116> first = bond(1);
        const uint32_t boots = 3;
        written = nvm_write(nvm, kBond, first.data(), first.size()) &&
                  nvm_write(nvm, kCount, &boots, sizeof(boots));
    });
    if (!written) _exit(1);
    vexa_chip::flash_nvm3_area().on_power_lost(power_lost, nullptr);
    vexa_chip::flash_nvm3_area().arm_power_cut(40);
    vexa_sim::run_task([] {
        const std::array<uint8_t, 116> second = bond(2);
        nvm_write(nvm, kBond, second.data(), second.size());
    });
    _exit(1);  // the cut never came
}

// Phase 2: what the first process stored is there, and the cut replace left the old bond.
void expect_phase_one_stored() {
    boot_on(state_dir());
    static std::array<uint8_t, 116> read_bond;
    static uint32_t boots;
    static bool read;
    ASSERT_TRUE(vexa_sim::run_task([] {
        read = nvm_read(nvm, kBond, read_bond.data(), read_bond.size()) &&
               nvm_read(nvm, kCount, &boots, sizeof(boots));
    }));
    ASSERT_TRUE(read);
    EXPECT_EQ(read_bond, bond(1));
    EXPECT_EQ(boots, 3u);
    vexa_storage::Images images;
    std::string error;
    ASSERT_TRUE(vexa_storage::Storage::from_dir(state_dir(), images, error)) << error;
    EXPECT_EQ(images, vexa_storage::Storage::snapshot()) << "the files and the mapped regions differ";
}

TEST_F(StateRestart, AFirmwareKilledMidWriteLosesNothingItHadStored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(write_then_cut([](void*) { kill(getpid(), SIGKILL); }), ::testing::KilledBySignal(SIGKILL),
                "");
    expect_phase_one_stored();
}

TEST_F(StateRestart, TheBoardsPowerCutEndsTheProcessWithStatusFive) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            boot_on(state_dir());
            vexa_board::power_cut_after(40);
            vexa_sim::run_task([] {
                const std::array<uint8_t, 116> first = bond(1);
                nvm_write(nvm, kBond, first.data(), first.size());
            });
        },
        ::testing::ExitedWithCode(vexa_board::kExitPowerCut), "power cut after 40 programmed bytes");
    // The first write into the empty store was cut: nothing at all is stored.
    boot_on(state_dir());
    static bool exists = true;
    ASSERT_TRUE(vexa_sim::run_task([] { exists = nvm_exists(nvm, kBond, nullptr); }));
    EXPECT_FALSE(exists);
}

TEST_F(StateRestart, TheFirmwareReadsTheBootRecordOfTheFolder) {
    vexa_storage::Images images = vexa_storage::Storage::erased();
    images.boot_record = vexa_storage::boot_record({{"m4_secure_boot_enable", 1}, {"mbr_variant", 0x5A}});
    std::string error;
    ASSERT_TRUE(vexa_storage::Storage::save(images, state_dir(), error)) << error;
    boot_on(state_dir());
    static uint32_t word_344;
    static uint32_t word_404;
    ASSERT_TRUE(vexa_sim::run_task([] {
        word_344 = vexa_chip_read32(vexa_chip::kBootRecordAddress + 344);
        word_404 = vexa_chip_read32(vexa_chip::kBootRecordAddress + 404);
    }));
    EXPECT_EQ(word_344, 0x1000u);  // byte 345, bit 4
    EXPECT_EQ(word_404, 0x5Au);
}

}  // namespace
