// The NWP's common-flash commands over the key-store area, called from tasks with the NWP up: refusals that
// change nothing, NOR programming, sector erases, a write that fails at its second piece, scripted
// failures, and the erase time a task waits.
#include <gtest/gtest.h>

#include <vector>

#include "nwp_test_support.h"
#include "sl_si91x_driver.h"
#include "vexa_chip_costs.h"
#include "vexa_chip_flash.h"
#include "vexa_nwp.h"
#include "vexa_sdk_flash.h"
#include "vexa_sim.h"

namespace {

vexa_chip::FlashRegion& key_store() {
    return vexa_chip::flash_nwp_key_store();
}

std::vector<uint8_t> bytes_of(size_t length, uint8_t value) {
    return std::vector<uint8_t>(length, value);
}

uint8_t buffer[0x6000];
const std::vector<uint8_t> kData = bytes_of(0x6000, 0x12);

struct RefusalCase {
    const char* name;
    bool nwp_up;
    sl_status_t (*call)();
    sl_status_t expected;
};

const RefusalCase kRefusals[] = {
    {"ReadWithTheNwpOff", false, [] { return sl_si91x_command_to_read_common_flash(0, 16, buffer); },
     SL_STATUS_NOT_INITIALIZED},
    {"WriteWithTheNwpOff", false,
     [] { return sl_si91x_command_to_write_common_flash(0, kData.data(), 16, 0); },
     SL_STATUS_NOT_INITIALIZED},
    {"EraseWithTheNwpOff", false,
     [] { return sl_si91x_command_to_write_common_flash(0, nullptr, 0x1000, 1); }, SL_STATUS_NOT_INITIALIZED},
    {"ReadOfNothing", true, [] { return sl_si91x_command_to_read_common_flash(0, 0, buffer); },
     SL_STATUS_INVALID_PARAMETER},
    {"ReadPastTheArea", true, [] { return sl_si91x_command_to_read_common_flash(0x4F00, 0x101, buffer); },
     SL_STATUS_INVALID_PARAMETER},
    {"ReadWhoseEndWrapsAround", true,
     [] { return sl_si91x_command_to_read_common_flash(0xFFFFFF00, 0x200, buffer); },
     SL_STATUS_INVALID_PARAMETER},
    {"ReadIntoNull", true, [] { return sl_si91x_command_to_read_common_flash(0, 16, nullptr); },
     SL_STATUS_NULL_POINTER},
    {"WriteOfNothing", true, [] { return sl_si91x_command_to_write_common_flash(0, kData.data(), 0, 0); },
     SL_STATUS_INVALID_PARAMETER},
    {"WritePastTheArea", true,
     [] { return sl_si91x_command_to_write_common_flash(0x5000, kData.data(), 1, 0); },
     SL_STATUS_INVALID_PARAMETER},
    {"WriteFromNull", true, [] { return sl_si91x_command_to_write_common_flash(0, nullptr, 16, 0); },
     SL_STATUS_NULL_POINTER},
    {"EraseOfAnUnalignedOffset", true,
     [] { return sl_si91x_command_to_write_common_flash(0x0800, nullptr, 0x1000, 1); },
     SL_STATUS_INVALID_PARAMETER},
    {"EraseOfAnUnalignedLength", true,
     [] { return sl_si91x_command_to_write_common_flash(0x1000, nullptr, 0x800, 1); },
     SL_STATUS_INVALID_PARAMETER},
    {"ErasePastTheArea", true,
     [] { return sl_si91x_command_to_write_common_flash(0x4000, nullptr, 0x2000, 1); },
     SL_STATUS_INVALID_PARAMETER},
};

class CommonFlash : public ::testing::Test {
protected:
    void SetUp() override {
        nwp_test::boot();
        nwp_test::init();
    }
};

class CommonFlashRefusal : public CommonFlash, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CommonFlashRefusal, ChangesNothing) {
    ASSERT_EQ(
        nwp_test::call([] { return sl_si91x_command_to_write_common_flash(0, kData.data(), 0x5000, 0); }),
        SL_STATUS_OK);
    const std::vector<uint8_t> image = key_store().snapshot();
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    if (!GetParam().nwp_up) {
        ASSERT_EQ(nwp_test::call([] { return sl_wifi_deinit(); }), SL_STATUS_OK);
    }
    EXPECT_EQ(nwp_test::call(GetParam().call), GetParam().expected);
    EXPECT_EQ(key_store().snapshot(), image);
    EXPECT_EQ(buffer[0], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(CommonFlash, CommonFlashRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommonFlash, ProgramOverProgrammedBytesSucceedsWithTheAndAndEraseRestoresSectors) {
    static const std::vector<uint8_t> first = bytes_of(8, 0xF0);
    static const std::vector<uint8_t> second = bytes_of(8, 0x3C);
    static uint8_t read[8];
    ASSERT_EQ(
        nwp_test::call([] { return sl_si91x_command_to_write_common_flash(0x4FF8, first.data(), 8, 0); }),
        SL_STATUS_OK);
    ASSERT_EQ(
        nwp_test::call([] { return sl_si91x_command_to_write_common_flash(0x4FF8, second.data(), 8, 0); }),
        SL_STATUS_OK);
    ASSERT_EQ(nwp_test::call([] { return sl_si91x_command_to_read_common_flash(0x4FF8, 8, read); }),
              SL_STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 8), bytes_of(8, 0x30));
    EXPECT_EQ(key_store().counters().bit_set_attempts, 8u);

    // The data pointer of an erase is ignored.
    ASSERT_EQ(nwp_test::call(
                  [] { return sl_si91x_command_to_write_common_flash(0x4000, kData.data(), 0x1000, 1); }),
              SL_STATUS_OK);
    ASSERT_EQ(nwp_test::call([] { return sl_si91x_command_to_read_common_flash(0x4FF8, 8, read); }),
              SL_STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 8), bytes_of(8, 0xFF));
}

TEST_F(CommonFlash, WriteThatFailsAtItsSecondPieceKeepsTheFirst) {
    vexa_sdk_flash::fail_write_at_piece(2);
    const auto write = [] { return sl_si91x_command_to_write_common_flash(0x100, kData.data(), 3000, 0); };
    EXPECT_EQ(nwp_test::call(write), SL_STATUS_FAIL);
    const std::vector<uint8_t> image = key_store().snapshot();
    EXPECT_EQ(image[0x100 + vexa_sdk_flash::kPieceSize - 1], 0x12);
    EXPECT_EQ(image[0x100 + vexa_sdk_flash::kPieceSize], 0xFF);
    EXPECT_EQ(key_store().counters().programmed_bytes, vexa_sdk_flash::kPieceSize);
    // Once only.
    EXPECT_EQ(nwp_test::call(write), SL_STATUS_OK);
}

TEST_F(CommonFlash, ScriptedFailuresOfTheNextCallsAndTheCallLog) {
    vexa_nwp::fail_next("sl_si91x_command_to_read_common_flash", 2, 0x42);
    const auto read = [] { return sl_si91x_command_to_read_common_flash(0, 4, buffer); };
    EXPECT_EQ(nwp_test::call(read), 0x42u);
    EXPECT_EQ(nwp_test::call(read), 0x42u);
    EXPECT_EQ(nwp_test::call(read), SL_STATUS_OK);
    ASSERT_EQ(vexa_nwp::calls_of("sl_si91x_command_to_read_common_flash").size(), 3u);
    EXPECT_EQ(vexa_nwp::calls_of("sl_si91x_command_to_read_common_flash")[0].arguments,
              "offset=0x0 length=4");
}

TEST_F(CommonFlash, EraseBlocksTheTaskForItsSectorsWhileOthersRun) {
    uint64_t erase_ms = 0;
    int others_ran = 0;
    vexa_sim::spawn("Other", [&] {
        for (;;) {
            vTaskDelay(10);
            ++others_ran;
        }
    });
    ASSERT_TRUE(vexa_sim::run_task([&] {
        const uint64_t start = vexa_sim::now_ms();
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, 0x4000, 1), SL_STATUS_OK);
        erase_ms = vexa_sim::now_ms() - start;
    }));
    // Four sectors at the cost table's time each, and the NWP's answer as late as a jitter seed makes it.
    const uint64_t expected_ms =
        (vexa_chip::costs().flash_command_us + 4 * uint64_t{vexa_chip::costs().flash_erase_sector_us}) / 1000;
    EXPECT_GE(erase_ms, expected_ms);
    EXPECT_LE(erase_ms, expected_ms + nwp_test::late_ms());
    EXPECT_GE(uint64_t(others_ran), expected_ms / 10 - 1);
}

}  // namespace
