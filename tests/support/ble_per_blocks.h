// The BLE PER test blocks as ble_per_test's defaults fill them (its tx and rx before any parameter is
// set), written out field by field, for the command's tests and the network processor's.
#pragma once

#include <cstdint>
#include <cstring>

#include "rsi_ble_test_mode.h"

namespace ble_per_blocks {

// The access address both blocks carry, low byte first.
constexpr uint8_t kAccessAddress[4] = {0x29, 0x41, 0x76, 0x71};

// The fields both blocks share.
template <typename Block>
void fill_common(Block& block) {
    std::memcpy(block.access_addr, kAccessAddress, sizeof kAccessAddress);
    block.phy_rate = 2;
    block.rx_chnl_num = block.tx_chnl_num = 10;
    block.le_chnl_type = 1;
    block.ant_sel = 2;
    block.rf_type = 1;
    block.rf_chain = 2;
}

inline rsi_ble_per_transmit_t transmit(uint8_t enable = 1) {
    rsi_ble_per_transmit_t block{};
    fill_common(block);
    block.cmd_ix = RSI_BLE_PER_TRANSMIT_CMD_IX;
    block.transmit_enable = enable;
    block.pkt_len[0] = 32;
    block.tx_power = 127;
    return block;
}

inline rsi_ble_per_receive_t receive(uint8_t enable = 1) {
    rsi_ble_per_receive_t block{};
    fill_common(block);
    block.cmd_ix = RSI_BLE_PER_RECEIVE_CMD_IX;
    block.receive_enable = enable;
    block.ext_data_len_indication = 1;
    return block;
}

}  // namespace ble_per_blocks
