// The uDMA0 controller model: descriptors in memory, software and peripheral requests, completion.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "chip_test_support.h"
#include "cmsis_core.h"
#include "death_test.h"
#include "vexa_chip_udma.h"

using namespace chip_test;

namespace {

constexpr uint32_t kUdmaGate = 1u << 6;  // clock-enable register 2

struct Descriptor {
    uint32_t src_end;
    uint32_t dst_end;
    uint32_t control;
    uint32_t unused;
};

// Static, so that their addresses are bus addresses the controller reaches.
alignas(1024) Descriptor table[64];
std::array<uint8_t, 1024> source;
std::array<uint8_t, 1024> destination;

uint32_t bus_address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint32_t control(uint32_t cycle, uint32_t count, uint32_t width, uint32_t src_inc, uint32_t dst_inc,
                 uint32_t arbitration = 0) {
    return (cycle << VEXA_CHIP_UDMA_CTRL_CYCLE_SHIFT) | ((count - 1) << VEXA_CHIP_UDMA_CTRL_COUNT_SHIFT) |
           (arbitration << VEXA_CHIP_UDMA_CTRL_ARBITR_SHIFT) |
           (width << VEXA_CHIP_UDMA_CTRL_SRC_WIDTH_SHIFT) | (src_inc << VEXA_CHIP_UDMA_CTRL_SRC_INC_SHIFT) |
           (width << VEXA_CHIP_UDMA_CTRL_DST_WIDTH_SHIFT) | (dst_inc << VEXA_CHIP_UDMA_CTRL_DST_INC_SHIFT);
}

class ChipUdma : public ::testing::Test {
protected:
    void SetUp() override {
        boot();
        for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
        destination.fill(0);
        wr(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG2), kUdmaGate);
        wr(udma(VEXA_CHIP_UDMA_CTRL_BASE_PTR), bus_address(table));
        wr(udma(VEXA_CHIP_UDMA_CONFIG_CTRL), 1);
        wr(udma(VEXA_CHIP_UDMA_CFG), 1);
    }

    // A byte copy of `count` items of (1 << width) bytes, incrementing on both sides.
    static void program_copy(uint32_t channel, uint32_t cycle, uint32_t count, uint32_t width) {
        const uint32_t last = (count - 1) << width;
        table[channel] = {bus_address(source.data()) + last, bus_address(destination.data()) + last,
                          control(cycle, count, width, width, width), 0};
        wr(udma(VEXA_CHIP_UDMA_CHNL_ENABLE_SET), 1u << channel);
    }
};

TEST_F(ChipUdma, SoftwareRequestRunsAnAutoCycleToTheEndAndRaisesTheInterrupt) {
    program_copy(3, VEXA_CHIP_UDMA_CYCLE_AUTO, 1024, 0);
    EXPECT_EQ(destination[0], 0u) << "nothing moves before a request";

    wr(udma(VEXA_CHIP_UDMA_CHNL_SW_REQUEST), 1u << 3);
    EXPECT_EQ(destination, source);
    EXPECT_EQ(rd(udma(VEXA_CHIP_UDMA_DONE_STATUS)), 1u << 3);
    EXPECT_EQ(rd(udma(VEXA_CHIP_UDMA_CHNL_ENABLE_SET)) & (1u << 3), 0u) << "a finished channel is disabled";
    EXPECT_EQ(table[3].control & VEXA_CHIP_UDMA_CTRL_CYCLE_MASK, VEXA_CHIP_UDMA_CYCLE_STOP);
    EXPECT_TRUE(NVIC_GetPendingIRQ(static_cast<IRQn_Type>(VEXA_CHIP_IRQ_UDMA0)));

    wr(udma(VEXA_CHIP_UDMA_DONE_STATUS), 1u << 3);
    EXPECT_EQ(rd(udma(VEXA_CHIP_UDMA_DONE_STATUS)), 0u);
}

TEST_F(ChipUdma, SoftwareRequestOfABasicCycleMovesOneArbitrationAndWritesTheCountBack) {
    table[5] = {bus_address(source.data()) + 15, bus_address(destination.data()) + 15,
                control(VEXA_CHIP_UDMA_CYCLE_BASIC, 16, 0, 0, 0, 2), 0};  // 4 items per arbitration
    wr(udma(VEXA_CHIP_UDMA_CHNL_ENABLE_SET), 1u << 5);

    wr(udma(VEXA_CHIP_UDMA_CHNL_SW_REQUEST), 1u << 5);
    EXPECT_EQ(std::memcmp(destination.data(), source.data(), 4), 0);
    EXPECT_EQ(destination[4], 0u);
    EXPECT_EQ((table[5].control >> VEXA_CHIP_UDMA_CTRL_COUNT_SHIFT) & VEXA_CHIP_UDMA_CTRL_COUNT_MASK, 11u);
    EXPECT_EQ(rd(udma(VEXA_CHIP_UDMA_DONE_STATUS)), 0u);

    for (int request = 0; request < 3; ++request) wr(udma(VEXA_CHIP_UDMA_CHNL_SW_REQUEST), 1u << 5);
    EXPECT_EQ(std::memcmp(destination.data(), source.data(), 16), 0);
    EXPECT_EQ(rd(udma(VEXA_CHIP_UDMA_DONE_STATUS)), 1u << 5);
}

TEST_F(ChipUdma, RaisedRequestLineMovesItemsWhileTheChannelIsEnabled) {
    table[24] = {bus_address(source.data()) + 2 * 99, bus_address(destination.data()) + 2 * 99,
                 control(VEXA_CHIP_UDMA_CYCLE_BASIC, 100, 1, 1, 1), 0};

    // A line raised before the channel is enabled is served once it is, masked lines never.
    wr(udma(VEXA_CHIP_UDMA_CHNL_REQ_MASK_SET), 1u << 24);
    vexa_chip_udma_request(24, true);
    wr(udma(VEXA_CHIP_UDMA_CHNL_ENABLE_SET), 1u << 24);
    EXPECT_EQ(destination[0], 0u);
    wr(udma(VEXA_CHIP_UDMA_CHNL_REQ_MASK_CLR), 1u << 24);

    EXPECT_EQ(std::memcmp(destination.data(), source.data(), 200), 0);
    EXPECT_EQ(destination[200], 0u) << "16-bit items: 100 items are 200 bytes";
    EXPECT_EQ(rd(udma(VEXA_CHIP_UDMA_DONE_STATUS)), 1u << 24);
}

TEST_F(ChipUdma, ItemsToAFixedRegisterAddressLandInTheRegister) {
    constexpr uint32_t kRegister = VEXA_CHIP_M4CLK_BASE + VEXA_CHIP_M4CLK_CONFIG_REG4;
    const uint32_t words[3] = {0x11111111, 0x22222222, 0x33333333};
    std::memcpy(source.data(), words, sizeof(words));
    table[7] = {bus_address(source.data()) + 8, kRegister,
                control(VEXA_CHIP_UDMA_CYCLE_AUTO, 3, 2, 2, VEXA_CHIP_UDMA_INC_NONE), 0};
    wr(udma(VEXA_CHIP_UDMA_CHNL_ENABLE_SET), 1u << 7);
    wr(udma(VEXA_CHIP_UDMA_CHNL_SW_REQUEST), 1u << 7);
    EXPECT_EQ(rd(kRegister), 0x33333333u);
}

TEST_F(ChipUdma, AddressOutsideFirmwareMemoryHaltsWithItsChannelAndAddress) {
    table[2] = {0x00001000, bus_address(destination.data()), control(VEXA_CHIP_UDMA_CYCLE_AUTO, 1, 0, 0, 0),
                0};
    wr(udma(VEXA_CHIP_UDMA_CHNL_ENABLE_SET), 1u << 2);
    EXPECT_EXIT(wr(udma(VEXA_CHIP_UDMA_CHNL_SW_REQUEST), 1u << 2), vexa_test::halted(),
                "uDMA0 channel 2: source address 0x00001000 is not memory the DMA can reach");
}

TEST_F(ChipUdma, ControllerWithoutItsClockIsNotReachable) {
    wr(m4clk(VEXA_CHIP_M4CLK_ENABLE_CLR_REG2), kUdmaGate);
    EXPECT_EXIT(rd(udma(VEXA_CHIP_UDMA_DONE_STATUS)), vexa_test::halted(), "bus error");
}

}  // namespace
