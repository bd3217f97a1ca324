/* The network processor's BLE radio tests: the packet-error-rate (PER) transmitter and receiver with
 * their counters, and the direct test mode (DTM). One test (PER or DTM) runs at a time; a deinit of the
 * NWP ends it without a stop. The calls need the NWP up with a BLE coexistence mode (12 or 13): else
 * NOT_INITIALIZED or INVALID_STATE. `rsi_` calls return int32_t with the sl_status_t values. Thread
 * context. */
#ifndef RSI_BLE_TEST_MODE_H
#define RSI_BLE_TEST_MODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RSI_BLE_PER_TRANSMIT_CMD_IX 19
#define RSI_BLE_PER_RECEIVE_CMD_IX 20
#define RSI_BT_PER_STATS_CMD_ID 8

/* The PER transmitter's block, passed whole to the NWP; multi-byte fields little-endian. */
typedef struct __attribute__((packed)) rsi_ble_per_transmit_s {
    uint8_t cmd_ix;          /* 19 */
    uint8_t transmit_enable; /* 1 starts, 0 stops */
    uint8_t access_addr[4];
    uint8_t phy_rate;    /* 1, 2, 4 or 8 */
    uint8_t rx_chnl_num; /* 0..39 */
    uint8_t tx_chnl_num; /* 0..39 */
    uint8_t scrambler_seed;
    uint8_t le_chnl_type;
    uint8_t freq_hop_en; /* 0..2 */
    uint8_t ant_sel;
    uint8_t pll_mode;
    uint8_t rf_type;
    uint8_t rf_chain;
    uint8_t pkt_len[2];
    uint8_t payload_type; /* 0..7 */
    uint8_t tx_power;
    uint8_t transmit_mode; /* 0 burst, 1 continuous, 2 CW */
    uint8_t inter_pkt_gap;
    uint8_t num_pkts[4];
} rsi_ble_per_transmit_t;

/* The PER receiver's block. */
typedef struct __attribute__((packed)) rsi_ble_per_receive_s {
    uint8_t cmd_ix;         /* 20 */
    uint8_t receive_enable; /* 1 starts, 0 stops */
    uint8_t access_addr[4];
    uint8_t ext_data_len_indication;
    uint8_t phy_rate;
    uint8_t rx_chnl_num;
    uint8_t tx_chnl_num;
    uint8_t scrambler_seed;
    uint8_t le_chnl_type;
    uint8_t loop_back_mode;
    uint8_t freq_hop_en;
    uint8_t ant_sel;
    uint8_t duty_cycling_en;
    uint8_t pll_mode;
    uint8_t rf_type;
    uint8_t rf_chain;
} rsi_ble_per_receive_t;

/* The PER counters of the running test (else of the last one), each wrapping at 16 bits. */
typedef struct __attribute__((packed)) rsi_bt_per_stats_s {
    uint16_t crc_fail_cnt;
    uint16_t crc_pass_cnt;
    uint16_t tx_abort_cnt;
    uint16_t rx_drop_cnt;
    uint16_t rx_cca_idle_cnt;
    uint16_t rx_start_idle_cnt;
    uint16_t rx_abrt_cnt;
    uint16_t tx_dones;
    int8_t rssi;
    uint16_t id_pkts_rcvd;
    uint16_t dup_pkts[5];
} rsi_bt_per_stats_t;

/* Start (enable 1; INVALID_STATE while a test runs) or stop (enable 0; 0 also when it does not run) the
 * PER transmitter or receiver. A field outside its range gives INVALID_PARAMETER. */
int32_t rsi_ble_per_transmit(rsi_ble_per_transmit_t* per_tx);
int32_t rsi_ble_per_receive(rsi_ble_per_receive_t* per_rx);

/* The PER counters; cmd_type must be RSI_BT_PER_STATS_CMD_ID. */
int32_t rsi_bt_per_stats(uint8_t cmd_type, rsi_bt_per_stats_t* per_stats);

/* DTM: channel 0..39, phy 1..4, payload_type 0..7; INVALID_STATE while a test runs. */
int32_t rsi_ble_tx_test_mode(uint8_t tx_rx_channel, uint8_t phy, uint8_t tx_len, uint8_t mode);
int32_t rsi_ble_rx_test_mode(uint8_t rx_channel, uint8_t phy, uint8_t modulation);
/* Ends a DTM test: *num_of_pkts is the packets a receive test got, 0 after a transmit test or when none
 * runs. */
int32_t rsi_ble_end_test_mode(uint16_t* num_of_pkts);

#ifdef __cplusplus
}

static_assert(sizeof(rsi_ble_per_transmit_t) == 26, "PER transmit block layout");
static_assert(sizeof(rsi_ble_per_receive_t) == 19, "PER receive block layout");
static_assert(sizeof(rsi_bt_per_stats_t) == 29, "PER statistics layout");
#endif

#endif
