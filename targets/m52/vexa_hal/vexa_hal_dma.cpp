#include "vexa_hal_dma.h"

#include <bit>

#include "cmsis_core.h"
#include "core/check.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_reg.h"

namespace {

constexpr uint32_t kDescriptorCount = 2 * VexaHalDmaChannelMax;  // primaries, then alternates
constexpr uint32_t kPriority = 10;

static_assert(sizeof(VexaHalDmaChannelConfig) == 4 && sizeof(VexaHalDmaDescriptor) == 16);
// The bit-fields must land where the controller reads them. clang before 15 cannot bit_cast bit-fields
// in a constant expression; the other compilers check it.
#if !defined(__clang__) || __clang_major__ >= 15
constexpr uint32_t control_word(uint32_t count, uint32_t dst_increment) {
    VexaHalDmaChannelConfig config{};
    config.transfer_count = count;
    config.dst_increment = dst_increment;
    return std::bit_cast<uint32_t>(config);
}
static_assert(control_word(1, 0) == 1u << VEXA_CHIP_UDMA_CTRL_COUNT_SHIFT);
static_assert(control_word(0, 1) == 1u << VEXA_CHIP_UDMA_CTRL_DST_INC_SHIFT);
#endif

struct VexaHalDmaChannelData {
    VexaHalDmaCallback callback;
    void* context;
};

// The controller requires the table on a 1024-byte boundary.
alignas(1024) VexaHalDmaDescriptor vexa_hal_dma_descriptor[kDescriptorCount];
VexaHalDmaChannelData vexa_hal_dma_channel[VexaHalDmaChannelMax];

uint32_t udma(uint32_t offset) {
    return VEXA_CHIP_UDMA0_BASE + offset;
}

// The bus address of the last item of a side.
uint32_t end_address(uint32_t start, uint32_t count, VexaHalDmaDataWidth width,
                     VexaHalDmaAddressIncrement increment) {
    if (increment == VexaHalDmaAddressIncrementNone) return start;
    return start + ((count - 1) << width);
}

}  // namespace

extern "C" {

void vexa_hal_dma_init_early(void) {
    vexa_hal_bus_enable(VexaHalBusUDMA_HCLK);
    __builtin_memset(vexa_hal_dma_descriptor, 0, sizeof(vexa_hal_dma_descriptor));
    vexa_hal_reg_write(udma(VEXA_CHIP_UDMA_CTRL_BASE_PTR),
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vexa_hal_dma_descriptor)));
    vexa_hal_reg_write(udma(VEXA_CHIP_UDMA_CONFIG_CTRL), 1);
    vexa_hal_reg_write(udma(VEXA_CHIP_UDMA_CFG), 1);
    const auto irqn = static_cast<IRQn_Type>(VEXA_CHIP_IRQ_UDMA0);
    NVIC_SetPriority(irqn, NVIC_EncodePriority(NVIC_GetPriorityGrouping(), kPriority, 0));
    NVIC_EnableIRQ(irqn);
}

void vexa_hal_dma_set_callback(VexaHalDmaChannel channel, VexaHalDmaCallback callback, void* context) {
    vexa_check(channel < VexaHalDmaChannelMax);
    vexa_hal_dma_channel[channel] = VexaHalDmaChannelData{callback, context};
}

void vexa_hal_dma_init_channel(VexaHalDmaChannel channel, const VexaHalDmaTransfer* transfer) {
    vexa_check(channel < VexaHalDmaChannelMax);
    vexa_check(transfer != nullptr);
    const uint32_t bit = 1u << channel;
    vexa_hal_reg_write(udma(VEXA_CHIP_UDMA_CHNL_ENABLE_CLR), bit);
    vexa_hal_reg_write(udma(VEXA_CHIP_UDMA_CHNL_PRI_ALT_CLR), bit);

    // next_burst, arbitr_size and the protections stay 0: the controller re-arbitrates after every item.
    VexaHalDmaDescriptor& descriptor = vexa_hal_dma_descriptor[channel];
    descriptor.config = VexaHalDmaChannelConfig{};
    descriptor.config.transfer_type = transfer->type;
    descriptor.config.transfer_count = transfer->count - 1;
    descriptor.config.src_width = transfer->src_width;
    descriptor.config.src_increment = transfer->src_increment;
    descriptor.config.dst_width = transfer->dst_width;
    descriptor.config.dst_increment = transfer->dst_increment;
    descriptor.src_end_addr =
        end_address(transfer->src_address, transfer->count, transfer->src_width, transfer->src_increment);
    descriptor.dst_end_addr =
        end_address(transfer->dst_address, transfer->count, transfer->dst_width, transfer->dst_increment);
    __DMB();

    vexa_hal_reg_set_bits(VEXA_CHIP_SETUP_REG_46008058, 1u << 0);
    vexa_hal_reg_write(udma(VEXA_CHIP_UDMA_CHNL_ENABLE_SET), bit);
    vexa_hal_reg_set_bits(VEXA_CHIP_SETUP_REG_4611000C, bit);
}

// Completions in channel order; each callback runs before its done bit is cleared.
void IRQ033_Handler(void) {
    const uint32_t done = vexa_hal_reg_read(udma(VEXA_CHIP_UDMA_DONE_STATUS));
    for (uint32_t channel = 0; channel < VexaHalDmaChannelMax; ++channel) {
        const uint32_t bit = 1u << channel;
        if (!(done & bit)) continue;
        const VexaHalDmaChannelData& data = vexa_hal_dma_channel[channel];
        if (data.callback != nullptr) data.callback(data.context);
        vexa_hal_reg_write(udma(VEXA_CHIP_UDMA_DONE_STATUS), bit);
    }
}

// Controllers this system never uses.
void IRQ010_Handler(void) {
    vexa_crash(nullptr);
}
void IRQ031_Handler(void) {
    vexa_crash(nullptr);
}

}  // extern "C"
