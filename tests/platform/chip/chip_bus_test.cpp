// The register space: a block registered from its own source is decoded by the bus, and a block whose
// range overlaps one already there is refused.
#include <gtest/gtest.h>

#include "chip_i.h"
#include "chip_test_support.h"
#include "death_test.h"

using namespace chip_test;

namespace vexa_chip {
namespace {

// An address range no block of the chip decodes.
constexpr uint32_t kTestBase = 0x5F000000u;
uint32_t test_register = 0;

bool test_read(uint32_t offset, uint32_t* value) {
    if (offset != 0) return false;
    *value = test_register;
    return true;
}

bool test_write(uint32_t offset, uint32_t value) {
    if (offset != 0) return false;
    test_register = value ^ 0xFFFFFFFFu;
    return true;
}

VEXA_CHIP_BLOCK(test_block){kTestBase, 0x10, test_read, test_write};

class ChipBus : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
};

TEST_F(ChipBus, ABlockRegisteredInItsOwnUnitIsDecoded) {
    EXPECT_TRUE(bus_is_register(kTestBase));
    EXPECT_FALSE(bus_is_register(kTestBase + 0x10));
    wr(kTestBase, 0x12345678u);
    EXPECT_EQ(rd(kTestBase), 0xEDCBA987u);
    // The chip's own blocks are still there beside it.
    EXPECT_TRUE(bus_is_register(VEXA_CHIP_UDMA0_BASE));
    EXPECT_TRUE(bus_is_register(VEXA_CHIP_HWRNG_BASE));
}

TEST_F(ChipBus, AnOverlappingBlockIsRefused) {
    static const Block overlapping{kTestBase + 0xC, 0x10, test_read, test_write};
    static const Block around{kTestBase - 0x100, 0x200, test_read, test_write};
    EXPECT_EXIT(BlockRegistration{&overlapping}, vexa_test::halted(),
                "chip: block at 0x5f00000c overlaps the block at 0x5f000000");
    EXPECT_EXIT(BlockRegistration{&around}, vexa_test::halted(), "overlaps the block at 0x5f000000");
}

}  // namespace
}  // namespace vexa_chip
