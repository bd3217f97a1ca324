// The flash arrays: NOR rules and bad requests as one table, the power cut inside a program and inside
// an erase, and the M4's flash in the register space.
#include <gtest/gtest.h>

#include <vector>

#include "chip_test_support.h"
#include "death_test.h"
#include "vexa_chip_flash.h"

namespace {

using vexa_chip::FlashRegion;
using vexa_chip::FlashResult;
using vexa_chip::kFlashSectorSize;

constexpr size_t kRegionSize = 3 * kFlashSectorSize;

enum class Op { Program, Erase };

struct NorCase {
    const char* name;
    Op op;
    size_t offset;
    size_t length;
    uint8_t value;  // programmed into every byte
    FlashResult result;
    // Region prepared with 0x0F at 0x1000..0x1003; what those bytes and byte 0x0FFF read afterwards.
    uint8_t at_1000;
    uint8_t at_0fff;
    uint64_t bit_set_attempts;
};

const NorCase kNorCases[] = {
    {"ProgramAndsIntoTheStoredByte", Op::Program, 0x1000, 4, 0x3C, FlashResult::Ok, 0x0C, 0xFF, 4},
    {"ProgramOfClearedBitsNeedsNoSet", Op::Program, 0x1000, 4, 0x05, FlashResult::Ok, 0x05, 0xFF, 0},
    {"ProgramErasedBytesTakesTheValue", Op::Program, 0x0FFF, 1, 0xA5, FlashResult::Ok, 0x0F, 0xA5, 0},
    {"ProgramPastTheEndProgramsNothing", Op::Program, kRegionSize - 2, 4, 0x00, FlashResult::OutOfRange, 0x0F,
     0xFF, 0},
    {"EraseReturnsTheSectorToFF", Op::Erase, 0x1000, kFlashSectorSize, 0, FlashResult::Ok, 0xFF, 0xFF, 0},
    {"EraseOfAnotherSectorLeavesThisOne", Op::Erase, 0x0000, kFlashSectorSize, 0, FlashResult::Ok, 0x0F, 0xFF,
     0},
    {"UnalignedOffsetErasesNothing", Op::Erase, 0x0800, kFlashSectorSize, 0, FlashResult::Unaligned, 0x0F,
     0xFF, 0},
    {"UnalignedLengthErasesNothing", Op::Erase, 0x1000, 100, 0, FlashResult::Unaligned, 0x0F, 0xFF, 0},
    {"ErasePastTheEndErasesNothing", Op::Erase, 0x2000, 2 * kFlashSectorSize, 0, FlashResult::OutOfRange,
     0x0F, 0xFF, 0},
};

class NorTable : public ::testing::TestWithParam<NorCase> {};

TEST_P(NorTable, StoredBytesResultAndCounters) {
    const NorCase& c = GetParam();
    FlashRegion region("test", kRegionSize);
    const std::vector<uint8_t> prepared(4, 0x0F);
    ASSERT_EQ(region.program(0x1000, prepared), FlashResult::Ok);
    region.reset_counters();

    const std::vector<uint8_t> data(c.length, c.value);
    const FlashResult result =
        c.op == Op::Program ? region.program(c.offset, data) : region.erase(c.offset, c.length);
    EXPECT_EQ(result, c.result);

    std::vector<uint8_t> bytes(5);
    region.read(0x0FFF, bytes);
    EXPECT_EQ(bytes[0], c.at_0fff);
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(bytes[i], c.at_1000) << i;
    EXPECT_EQ(region.counters().bit_set_attempts, c.bit_set_attempts);
    const bool done = c.result == FlashResult::Ok;
    EXPECT_EQ(region.counters().programmed_bytes, done && c.op == Op::Program ? c.length : 0u);
    EXPECT_EQ(region.counters().erases, done && c.op == Op::Erase ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Flash, NorTable, ::testing::ValuesIn(kNorCases),
                         [](const auto& info) { return std::string(info.param.name); });

int power_lost_calls = 0;

TEST(FlashPowerCut, ProgramLandsTheArmedBytesThenDropsEverything) {
    FlashRegion region("test", kRegionSize);
    region.on_power_lost([](void*) { ++power_lost_calls; }, nullptr);
    region.arm_power_cut(5);
    const std::vector<uint8_t> first(3, 0x11);
    const std::vector<uint8_t> second(4, 0x22);
    EXPECT_EQ(region.program(0, first), FlashResult::Ok);
    EXPECT_EQ(region.program(3, second), FlashResult::PowerLost);
    EXPECT_EQ(region.erase(0, kFlashSectorSize), FlashResult::PowerLost);
    EXPECT_EQ(region.program(8, first), FlashResult::PowerLost);
    EXPECT_EQ(power_lost_calls, 1);
    EXPECT_TRUE(region.power_lost());

    // The frozen image: 3 + 2 bytes landed, the erase never happened.
    EXPECT_EQ(region.snapshot()[4], 0x22);
    EXPECT_EQ(region.snapshot()[5], 0xFF);
    EXPECT_EQ(region.counters().programmed_bytes, 5u);
    EXPECT_EQ(region.counters().dropped, 3u);

    region.power_on();
    EXPECT_EQ(region.program(5, second), FlashResult::Ok);
    EXPECT_EQ(region.snapshot()[5], 0x22);
}

TEST(FlashPowerCut, ZeroCutsBeforeTheNextByteButLetsErasesThrough) {
    FlashRegion region("test", kRegionSize);
    const std::vector<uint8_t> data(2, 0x00);
    ASSERT_EQ(region.program(0, data), FlashResult::Ok);
    region.arm_power_cut(0);
    EXPECT_EQ(region.erase(0, kFlashSectorSize), FlashResult::Ok);
    EXPECT_EQ(region.program(0, data), FlashResult::PowerLost);
    EXPECT_EQ(region.snapshot()[0], 0xFF);
}

TEST(FlashPowerCut, TornEraseClearsOnlyTheLowerHalfOfEachSector) {
    FlashRegion region("test", kRegionSize);
    const std::vector<uint8_t> zeros(kRegionSize, 0x00);
    ASSERT_EQ(region.program(0, zeros), FlashResult::Ok);
    region.arm_power_cut_in_erase(2);
    EXPECT_EQ(region.erase(2 * kFlashSectorSize, kFlashSectorSize), FlashResult::Ok);
    EXPECT_EQ(region.erase(0, 2 * kFlashSectorSize), FlashResult::PowerLost);
    const std::vector<uint8_t> image = region.snapshot();
    for (size_t sector = 0; sector < 2; ++sector) {
        const size_t base = sector * kFlashSectorSize;
        EXPECT_EQ(image[base], 0xFF);
        EXPECT_EQ(image[base + kFlashSectorSize / 2 - 1], 0xFF);
        EXPECT_EQ(image[base + kFlashSectorSize / 2], 0x00);
        EXPECT_EQ(image[base + kFlashSectorSize - 1], 0x00);
    }
    EXPECT_EQ(image[2 * kFlashSectorSize], 0xFF);
    EXPECT_EQ(region.program(0, zeros), FlashResult::PowerLost);
}

TEST(FlashImage, LoadRefusesAnotherSize) {
    FlashRegion region("test", kRegionSize);
    const std::vector<uint8_t> small(16, 0x00);
    EXPECT_FALSE(region.load(small));
    const std::vector<uint8_t> image(kRegionSize, 0x5A);
    EXPECT_TRUE(region.load(image));
    EXPECT_EQ(region.snapshot(), image);
}

TEST(FlashMemoryMap, WordsOfTheBootRecordAndTheNvm3Area) {
    chip_test::boot();
    std::vector<uint8_t> record(vexa_chip::kBootRecordSize, 0x00);
    record[337] = 0xC0;
    record[495] = 0x7E;
    ASSERT_TRUE(vexa_chip::flash_boot_record().load(record));
    const std::vector<uint8_t> word{0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(vexa_chip::flash_nvm3_area().program(vexa_chip::kNvm3AreaSize - 4, word), FlashResult::Ok);

    EXPECT_EQ(chip_test::rd(vexa_chip::kBootRecordAddress + 336), 0x0000C000u);
    EXPECT_EQ(chip_test::rd(vexa_chip::kBootRecordAddress + 492), 0x7E000000u);
    EXPECT_EQ(chip_test::rd(vexa_chip::kNvm3AreaAddress), 0xFFFFFFFFu);
    EXPECT_EQ(chip_test::rd(vexa_chip::kNvm3AreaAddress + vexa_chip::kNvm3AreaSize - 4), 0x04030201u);
}

TEST(FlashMemoryMap, FirmwareWriteToFlashHalts) {
    chip_test::boot();
    EXPECT_EXIT(chip_test::in_task([] { chip_test::wr(vexa_chip::kNvm3AreaAddress + 8, 0); }),
                vexa_test::halted(), "flash changes only through the flash commands");
}

}  // namespace
