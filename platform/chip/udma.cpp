// The uDMA0 controller: 32 channels with primary and alternate descriptors in a table in firmware
// memory, request lines from the peripherals and software requests, basic and auto cycles. Items move
// at once when a channel is served; the pace of a transfer is its peripheral's.
#include <cstring>

#include "chip_i.h"
#include "vexa_chip_udma.h"

namespace vexa_chip {
namespace {

constexpr uint32_t alt_table_offset = VEXA_CHIP_UDMA_CHANNELS * 16;

struct UdmaState {
    bool master_enable;
    uint32_t ctrl_base;
    uint32_t enabled;
    uint32_t req_mask;     // requests ignored for these channels
    uint32_t pri_alt;      // channels using their alternate descriptor
    uint32_t requests;     // request lines raised by the peripherals
    uint32_t sw_requests;  // software requests not yet served
    uint32_t done;
    uint32_t config_ctrl;
    uint32_t error;
    bool serving;  // a serve loop runs further up this call chain
    bool rescan;   // something changed while it ran
};

UdmaState dma;

uint32_t field(uint32_t word, uint32_t shift, uint32_t mask) {
    return (word >> shift) & mask;
}

bool read_item(uint32_t channel, uint32_t address, uint32_t size, uint32_t* value) {
    if (bus_is_register(address)) return bus_read_locked(address, value);
    const uint8_t* memory = memory_at(address, size);
    if (memory == nullptr) {
        chip_fatal("uDMA0 channel %u: source address 0x%08x is not memory the DMA can reach", channel,
                   address);
    }
    *value = 0;
    std::memcpy(value, memory, size);
    return true;
}

bool write_item(uint32_t channel, uint32_t address, uint32_t size, uint32_t value) {
    if (bus_is_register(address)) return bus_write_locked(address, value);
    uint8_t* memory = memory_at(address, size);
    if (memory == nullptr) {
        chip_fatal("uDMA0 channel %u: destination address 0x%08x is not memory the DMA can reach", channel,
                   address);
    }
    std::memcpy(memory, &value, size);
    return true;
}

// A bus error during a transfer stops the channel without completing it.
void stop_on_error(uint32_t bit) {
    dma.enabled &= ~bit;
    dma.error = 1;
}

// One arbitration of a channel: up to 2^R items of a basic cycle, or the whole of an auto cycle.
void serve_channel(uint32_t channel) {
    const uint32_t bit = 1u << channel;
    const uint32_t table = (dma.pri_alt & bit) ? dma.ctrl_base + alt_table_offset : dma.ctrl_base;
    const uint32_t descriptor_address = table + 16 * channel;
    uint8_t* descriptor = memory_at(descriptor_address, 16);
    if (descriptor == nullptr) {
        chip_fatal("uDMA0 channel %u: descriptor at 0x%08x is not memory the DMA can reach", channel,
                   descriptor_address);
    }
    uint32_t src_end, dst_end, control;
    std::memcpy(&src_end, descriptor + 0, 4);
    std::memcpy(&dst_end, descriptor + 4, 4);
    std::memcpy(&control, descriptor + 8, 4);

    const uint32_t cycle = field(control, VEXA_CHIP_UDMA_CTRL_CYCLE_SHIFT, VEXA_CHIP_UDMA_CTRL_CYCLE_MASK);
    if (cycle == VEXA_CHIP_UDMA_CYCLE_STOP) {
        stop_on_error(bit);
        return;
    }
    if (cycle != VEXA_CHIP_UDMA_CYCLE_BASIC && cycle != VEXA_CHIP_UDMA_CYCLE_AUTO) {
        chip_fatal("uDMA0 channel %u: cycle type %u is not modelled", channel, cycle);
    }
    const uint32_t src_width = field(control, VEXA_CHIP_UDMA_CTRL_SRC_WIDTH_SHIFT, 3);
    const uint32_t dst_width = field(control, VEXA_CHIP_UDMA_CTRL_DST_WIDTH_SHIFT, 3);
    const uint32_t src_inc = field(control, VEXA_CHIP_UDMA_CTRL_SRC_INC_SHIFT, 3);
    const uint32_t dst_inc = field(control, VEXA_CHIP_UDMA_CTRL_DST_INC_SHIFT, 3);
    if (src_width == 3 || src_width != dst_width) {
        // The controller requires equal item sizes on both sides; anything else is undefined.
        chip_fatal("uDMA0 channel %u: item widths %u and %u are not a valid pair", channel, src_width,
                   dst_width);
    }
    const uint32_t size = 1u << src_width;
    uint32_t remaining = field(control, VEXA_CHIP_UDMA_CTRL_COUNT_SHIFT, VEXA_CHIP_UDMA_CTRL_COUNT_MASK) + 1;
    const uint32_t arbitration =
        field(control, VEXA_CHIP_UDMA_CTRL_ARBITR_SHIFT, VEXA_CHIP_UDMA_CTRL_ARBITR_MASK);
    uint32_t items = cycle == VEXA_CHIP_UDMA_CYCLE_AUTO ? remaining : (1u << arbitration);

    for (; items > 0 && remaining > 0; --items, --remaining) {
        const uint32_t src =
            src_inc == VEXA_CHIP_UDMA_INC_NONE ? src_end : src_end - ((remaining - 1) << src_inc);
        const uint32_t dst =
            dst_inc == VEXA_CHIP_UDMA_INC_NONE ? dst_end : dst_end - ((remaining - 1) << dst_inc);
        uint32_t value;
        if (!read_item(channel, src, size, &value) || !write_item(channel, dst, size, value)) {
            stop_on_error(bit);
            return;
        }
    }

    // The controller writes the count back after every arbitration, and a stop when the cycle ends.
    control &= ~(VEXA_CHIP_UDMA_CTRL_COUNT_MASK << VEXA_CHIP_UDMA_CTRL_COUNT_SHIFT);
    if (remaining > 0) {
        control |= (remaining - 1) << VEXA_CHIP_UDMA_CTRL_COUNT_SHIFT;
    } else {
        control &= ~(VEXA_CHIP_UDMA_CTRL_CYCLE_MASK << VEXA_CHIP_UDMA_CTRL_CYCLE_SHIFT);
    }
    std::memcpy(descriptor + 8, &control, 4);

    if (remaining == 0) {
        dma.enabled &= ~bit;
        dma.done |= bit;
        if (dma.config_ctrl & 1u) core_raise_irq(VEXA_CHIP_IRQ_UDMA0);
    }
}

// Serves requesting channels, lowest number first, until none is left. A peripheral reached by an item
// may change its request line; the loop then scans again instead of nesting.
void serve() {
    if (dma.serving) {
        dma.rescan = true;
        return;
    }
    dma.serving = true;
    do {
        dma.rescan = false;
        if (!dma.master_enable || !clock_gate_is_on(gate_UDMA_HCLK)) break;
        const uint32_t ready = dma.enabled & ((dma.requests & ~dma.req_mask) | dma.sw_requests);
        for (uint32_t channel = 0; channel < VEXA_CHIP_UDMA_CHANNELS; ++channel) {
            const uint32_t bit = 1u << channel;
            if (!(ready & bit)) continue;
            dma.sw_requests &= ~bit;
            serve_channel(channel);
            dma.rescan = true;
            break;
        }
    } while (dma.rescan);
    dma.sw_requests &= dma.enabled;
    dma.serving = false;
}

bool udma_read(uint32_t offset, uint32_t* value) {
    if (!clock_gate_is_on(gate_UDMA_HCLK)) return false;
    switch (offset) {
        case VEXA_CHIP_UDMA_STATUS:
            *value = (dma.master_enable ? 1u : 0u) | ((VEXA_CHIP_UDMA_CHANNELS - 1) << 16);
            return true;
        case VEXA_CHIP_UDMA_CFG:
        case VEXA_CHIP_UDMA_CHNL_SW_REQUEST:
            *value = 0;  // write-only
            return true;
        case VEXA_CHIP_UDMA_CTRL_BASE_PTR:
            *value = dma.ctrl_base;
            return true;
        case VEXA_CHIP_UDMA_ALT_CTRL_BASE_PTR:
            *value = dma.ctrl_base + alt_table_offset;
            return true;
        case VEXA_CHIP_UDMA_CHNL_REQ_MASK_SET:
        case VEXA_CHIP_UDMA_CHNL_REQ_MASK_CLR:
            *value = dma.req_mask;
            return true;
        case VEXA_CHIP_UDMA_CHNL_ENABLE_SET:
        case VEXA_CHIP_UDMA_CHNL_ENABLE_CLR:
            *value = dma.enabled;
            return true;
        case VEXA_CHIP_UDMA_CHNL_PRI_ALT_SET:
        case VEXA_CHIP_UDMA_CHNL_PRI_ALT_CLR:
            *value = dma.pri_alt;
            return true;
        case VEXA_CHIP_UDMA_ERR_CLR:
            *value = dma.error;
            return true;
        case VEXA_CHIP_UDMA_CONFIG_CTRL:
            *value = dma.config_ctrl;
            return true;
        case VEXA_CHIP_UDMA_DONE_STATUS:
            *value = dma.done;
            return true;
        default:
            return false;
    }
}

bool udma_write(uint32_t offset, uint32_t value) {
    if (!clock_gate_is_on(gate_UDMA_HCLK)) return false;
    switch (offset) {
        case VEXA_CHIP_UDMA_STATUS:
            return true;  // read-only
        case VEXA_CHIP_UDMA_CFG:
            dma.master_enable = value & 1u;
            break;
        case VEXA_CHIP_UDMA_CTRL_BASE_PTR:
            dma.ctrl_base = value & ~0x3FFu;
            return true;
        case VEXA_CHIP_UDMA_ALT_CTRL_BASE_PTR:
            return true;  // read-only
        case VEXA_CHIP_UDMA_CHNL_SW_REQUEST:
            dma.sw_requests |= value & dma.enabled;
            break;
        case VEXA_CHIP_UDMA_CHNL_REQ_MASK_SET:
            dma.req_mask |= value;
            return true;
        case VEXA_CHIP_UDMA_CHNL_REQ_MASK_CLR:
            dma.req_mask &= ~value;
            break;
        case VEXA_CHIP_UDMA_CHNL_ENABLE_SET:
            dma.enabled |= value;
            break;
        case VEXA_CHIP_UDMA_CHNL_ENABLE_CLR:
            dma.enabled &= ~value;
            dma.sw_requests &= ~value;
            return true;
        case VEXA_CHIP_UDMA_CHNL_PRI_ALT_SET:
            dma.pri_alt |= value;
            return true;
        case VEXA_CHIP_UDMA_CHNL_PRI_ALT_CLR:
            dma.pri_alt &= ~value;
            return true;
        case VEXA_CHIP_UDMA_ERR_CLR:
            if (value & 1u) dma.error = 0;
            return true;
        case VEXA_CHIP_UDMA_CONFIG_CTRL:
            dma.config_ctrl = value;
            return true;
        case VEXA_CHIP_UDMA_DONE_STATUS:
            dma.done &= ~value;
            return true;
        default:
            return false;
    }
    serve();
    return true;
}

}  // namespace

VEXA_CHIP_BLOCK(udma0_block){VEXA_CHIP_UDMA0_BASE, VEXA_CHIP_UDMA_SIZE, udma_read, udma_write};

void udma_request_locked(uint32_t channel, bool active) {
    if (channel >= VEXA_CHIP_UDMA_CHANNELS) chip_fatal("uDMA0: request line %u does not exist", channel);
    const uint32_t bit = 1u << channel;
    if (active) {
        dma.requests |= bit;
        serve();
    } else {
        dma.requests &= ~bit;
    }
}

}  // namespace vexa_chip

extern "C" void vexa_chip_udma_request(uint32_t channel, bool active) {
    vexa_chip::ChipGuard guard(vexa_chip::chip_lock());
    vexa_chip::udma_request_locked(channel, active);
}
