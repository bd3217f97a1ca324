// The DMA driver over the uDMA model: descriptors, completions and their callbacks.
#include "vexa_hal_dma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "cmsis_core.h"
#include "death_test.h"
#include "hal_test_support.h"
#include "vexa_chip_udma.h"

using namespace hal_test;

namespace {

std::array<uint8_t, 1024> source;
std::array<uint8_t, 1024> destination;
std::array<uint8_t, 1024> second_destination;

uint32_t bus_address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// The descriptor of a channel, where the controller reads it.
const VexaHalDmaDescriptor& descriptor(uint32_t channel) {
    const uint32_t table = rd(VEXA_CHIP_UDMA0_BASE + VEXA_CHIP_UDMA_CTRL_BASE_PTR);
    return reinterpret_cast<const VexaHalDmaDescriptor*>(static_cast<uintptr_t>(table))[channel];
}

uint32_t done_status() {
    return rd(VEXA_CHIP_UDMA0_BASE + VEXA_CHIP_UDMA_DONE_STATUS);
}

VexaHalDmaTransfer copy(const void* from, void* to, uint32_t count) {
    return VexaHalDmaTransfer{bus_address(from),
                              bus_address(to),
                              count,
                              VexaHalDmaTransferTypeSimple,
                              VexaHalDmaDataWidth8,
                              VexaHalDmaAddressIncrement8,
                              VexaHalDmaDataWidth8,
                              VexaHalDmaAddressIncrement8};
}

struct Completion {
    uint32_t channel;
    bool done_bit_still_set;
};
// Filled in the DMA interrupt, which must not allocate.
std::array<Completion, 8> completions;
size_t completion_count;

void record_completion(void* context) {
    const auto channel = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    if (completion_count < completions.size()) {
        completions[completion_count++] = {channel, (done_status() & (1u << channel)) != 0};
    }
}

class HalDma : public ::testing::Test {
protected:
    void SetUp() override {
        boot([] { vexa_hal_dma_init_early(); });
        for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i ^ 0x5A);
    }
};

TEST_F(HalDma, EarlySetUpEnablesTheControllerAndItsInterrupt) {
    const auto line = static_cast<IRQn_Type>(VEXA_CHIP_IRQ_UDMA0);
    EXPECT_EQ(NVIC_GetPriority(line), 10u);
    EXPECT_TRUE(NVIC_GetEnableIRQ(line));
    EXPECT_EQ(rd(VEXA_CHIP_UDMA0_BASE + VEXA_CHIP_UDMA_STATUS) & 1u, 1u);
    EXPECT_EQ(rd(VEXA_CHIP_UDMA0_BASE + VEXA_CHIP_UDMA_CTRL_BASE_PTR) % 1024, 0u);
}

TEST_F(HalDma, DescriptorEndAddressesFollowCountWidthAndIncrement) {
    struct Case {
        VexaHalDmaTransfer transfer;
        uint32_t src_end;
        uint32_t dst_end;
    };
    const Case cases[] = {
        {{0x1000, 0x2000, 1, VexaHalDmaTransferTypeSimple, VexaHalDmaDataWidth8, VexaHalDmaAddressIncrement8,
          VexaHalDmaDataWidth8, VexaHalDmaAddressIncrement8},
         0x1000,
         0x2000},
        {{0x1000, 0x44000000, 1024, VexaHalDmaTransferTypeSimple, VexaHalDmaDataWidth8,
          VexaHalDmaAddressIncrement8, VexaHalDmaDataWidth8, VexaHalDmaAddressIncrementNone},
         0x1000 + 1023,
         0x44000000},
        {{0x1000, 0x2000, 16, VexaHalDmaTransferTypeSimple, VexaHalDmaDataWidth32,
          VexaHalDmaAddressIncrement32, VexaHalDmaDataWidth32, VexaHalDmaAddressIncrement32},
         0x1000 + 60,
         0x2000 + 60},
    };
    for (const Case& c : cases) {
        in_task([&] { vexa_hal_dma_init_channel(25, &c.transfer); });
        const VexaHalDmaDescriptor& d = descriptor(25);
        EXPECT_EQ(d.src_end_addr, c.src_end);
        EXPECT_EQ(d.dst_end_addr, c.dst_end);
        EXPECT_EQ(d.config.transfer_count, c.transfer.count - 1);
        EXPECT_EQ(d.config.transfer_type, VexaHalDmaTransferTypeSimple);
        EXPECT_EQ(d.config.src_width, c.transfer.src_width);
        EXPECT_EQ(d.config.dst_increment, c.transfer.dst_increment);
        EXPECT_EQ(d.config.arbitr_size, 0u);
        EXPECT_TRUE(rd(VEXA_CHIP_UDMA0_BASE + VEXA_CHIP_UDMA_CHNL_ENABLE_SET) & (1u << 25));
        EXPECT_TRUE(rd(VEXA_CHIP_SETUP_REG_4611000C) & (1u << 25));
    }
}

TEST_F(HalDma, ChannelsDoneTogetherCompleteInChannelOrderInOneInterrupt) {
    in_task([] {
        vexa_hal_dma_set_callback(25, record_completion, reinterpret_cast<void*>(uintptr_t{25}));
        vexa_hal_dma_set_callback(24, record_completion, reinterpret_cast<void*>(uintptr_t{24}));
        const VexaHalDmaTransfer first = copy(source.data(), destination.data(), 1024);
        const VexaHalDmaTransfer second = copy(source.data(), second_destination.data(), 100);
        vexa_hal_dma_init_channel(25, &first);
        vexa_hal_dma_init_channel(24, &second);
    });
    // Both peripherals raise their requests while the core is paused: both finish before the interrupt.
    vexa_chip_udma_request(25, true);
    vexa_chip_udma_request(24, true);
    EXPECT_EQ(done_status(), (1u << 24) | (1u << 25));
    vexa_sim::run_for(1);

    ASSERT_EQ(completion_count, 2u);
    EXPECT_EQ(completions[0].channel, 24u);
    EXPECT_EQ(completions[1].channel, 25u);
    EXPECT_TRUE(completions[0].done_bit_still_set && completions[1].done_bit_still_set)
        << "each callback runs before its done bit is cleared";
    EXPECT_EQ(done_status(), 0u);
    EXPECT_EQ(destination, source);
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + 100, second_destination.begin()));
    EXPECT_EQ(second_destination[100], 0u);
}

TEST_F(HalDma, DoneChannelWithoutCallbackIsClearedQuietly) {
    in_task([] {
        const VexaHalDmaTransfer transfer = copy(source.data(), destination.data(), 8);
        vexa_hal_dma_init_channel(3, &transfer);
    });
    vexa_chip_udma_request(3, true);
    vexa_sim::run_for(1);
    EXPECT_EQ(done_status(), 0u);
    EXPECT_EQ(completion_count, 0u);
}

TEST_F(HalDma, ChannelProgrammedAgainAfterItsTransferRunsAgain) {
    in_task([] { vexa_hal_dma_set_callback(26, record_completion, reinterpret_cast<void*>(uintptr_t{26})); });
    for (int round = 0; round < 2; ++round) {
        destination.fill(0);
        in_task([] {
            const VexaHalDmaTransfer transfer = copy(source.data(), destination.data(), 64);
            vexa_hal_dma_init_channel(26, &transfer);
        });
        vexa_chip_udma_request(26, true);
        vexa_chip_udma_request(26, false);
        vexa_sim::run_for(1);
        EXPECT_TRUE(std::equal(source.begin(), source.begin() + 64, destination.begin()));
    }
    EXPECT_EQ(completion_count, 2u);
}

TEST_F(HalDma, BrokenContractsCrash) {
    EXPECT_EXIT(in_task([] { vexa_hal_dma_set_callback(VexaHalDmaChannelMax, record_completion, nullptr); }),
                vexa_test::halted(), "vexa_check failed");
    EXPECT_EXIT(in_task([] {
                    const VexaHalDmaTransfer transfer = copy(source.data(), destination.data(), 1);
                    vexa_hal_dma_init_channel(VexaHalDmaChannelMax, &transfer);
                }),
                vexa_test::halted(), "vexa_check failed");
    EXPECT_EXIT(in_task([] { vexa_hal_dma_init_channel(24, nullptr); }), vexa_test::halted(),
                "vexa_check failed");
}

TEST_F(HalDma, UnusedControllersInterruptIsFatal) {
    for (uint32_t line : {VEXA_CHIP_IRQ_UDMA1, VEXA_CHIP_IRQ_GPDMA}) {
        EXPECT_EXIT(
            {
                NVIC_EnableIRQ(static_cast<IRQn_Type>(line));
                NVIC_SetPendingIRQ(static_cast<IRQn_Type>(line));
                vexa_sim::run_for(1);
            },
            vexa_test::halted(), "\\] Fatal Error")
            << line;
    }
}

}  // namespace
