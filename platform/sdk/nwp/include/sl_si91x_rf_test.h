/* The network processor's Wi-Fi RF tests: the transmit test, the receive statistics report, and the
 * calibration store with its offsets. The transmit test and calibration need the NWP up in the transmit
 * test mode (oper_mode 8), the statistics report that mode or a client mode: else NOT_INITIALIZED or
 * INVALID_STATE. Thread context. */
#ifndef SL_SI91X_RF_TEST_H
#define SL_SI91X_RF_TEST_H

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Transmit test ---- */

typedef struct {
    uint16_t enable;
    uint16_t power;   /* dBm, 127 the region's maximum */
    uint32_t rate;    /* 0, 2, 4, 6 (11b), 0x88..0x8F (11g), 0x100..0x107, 0x307 (11n) */
    uint16_t length;  /* bytes per packet */
    uint16_t mode;    /* 0 burst, 1 continuous, 2 CW, 3 CW low, 4 CW high */
    uint16_t channel; /* 1..14 */
    uint16_t rate_flags;
    uint16_t channel_bw;
    uint16_t aggr_enable;
    uint16_t reserved;
    uint16_t no_of_pkts;
    uint32_t delay;
    uint8_t enable_11ax;
    uint8_t coding_type;
    uint8_t nominal_pe;
    uint8_t ul_dl;
    uint8_t he_ppdu_type;
    uint8_t beam_change;
    uint8_t bw;
    uint8_t stbc;
    uint8_t tx_bf;
    uint8_t gi_ltf;
    uint8_t dcm;
    uint8_t nsts_midamble;
    uint8_t spatial_reuse;
    uint8_t bss_color;
    uint16_t he_siga2_reserved;
    uint8_t ru_allocation;
    uint8_t n_heltf_tot;
    uint8_t sigb_dcm;
    uint8_t sigb_mcs;
    uint16_t user_sta_id;
    uint8_t user_idx;
    uint8_t sigb_compression_field;
} sl_si91x_request_tx_test_info_t;

/* Starts transmitting; INVALID_STATE while a transmission runs, INVALID_PARAMETER for a rate, mode or
 * channel outside the lists above. */
sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t* tx_test_info);
/* 0, also when nothing transmits. */
sl_status_t sl_si91x_transmit_test_stop(void);

/* ---- Receive statistics ---- */

/* SL_WIFI_STATS_ASYNC_EVENT's record (statistics callback group), 64 bytes. */
typedef struct __attribute__((packed)) {
    uint16_t tx_pkts;
    uint8_t reserved_1[2];
    uint16_t tx_retries;
    uint16_t crc_pass;
    uint16_t crc_fail;
    uint16_t cca_stk;
    uint16_t cca_not_stk;
    uint16_t pkt_abort;
    uint16_t fls_rx_start;
    uint16_t cca_idle;
    uint8_t reserved_2[26];
    uint16_t rx_retries;
    uint16_t reserved_3;
    uint16_t cal_rssi;
    uint8_t reserved_4[4];
    uint16_t xretries;
    uint16_t max_cons_pkts_dropped;
    uint16_t reserved_5;
    uint16_t bss_broadcast_pkts;
} sl_si91x_async_stats_response_t;

/* SL_STATUS_IN_PROGRESS: a report every period follows as SL_WIFI_STATS_ASYNC_EVENT, the first one
 * period after the start. INVALID_STATE while reports run. interface SL_WIFI_CLIENT_INTERFACE. */
sl_status_t sl_wifi_start_statistic_report(sl_wifi_interface_t interface, sl_wifi_channel_t channel);
/* 0, also when no reports run. */
sl_status_t sl_wifi_stop_statistic_report(sl_wifi_interface_t interface);

/* ---- Calibration ---- */

/* One target's calibration (target 0 or 1); the flags are the SDK's and are kept as given. */
typedef struct __attribute__((packed)) {
    uint8_t target;
    uint8_t reserved0[3];
    uint32_t flags;
    int8_t gain_offset[3];
    int8_t xo_ctune;
    int8_t gain_offset_ch14;
} sl_si91x_calibration_write_t;

typedef struct __attribute__((packed)) {
    uint8_t target;
    uint8_t reserved0[3];
    int8_t gain_offset[3];
    int8_t xo_ctune;
    int8_t gain_offset_ch14;
} sl_si91x_calibration_read_t;

typedef struct __attribute__((packed)) {
    int32_t frequency_offset_in_khz;
} sl_si91x_freq_offset_t;

typedef struct __attribute__((packed)) {
    int8_t evm_offset_val;
    uint8_t evm_index;
} sl_si91x_evm_offset_t;

typedef struct __attribute__((packed)) {
    uint8_t target;
    uint32_t flags;
    uint8_t evm_offset_11B;
    uint8_t evm_offset_11G_6M_24M_11N_MCS0_MCS2;
    uint8_t evm_offset_11G_36M_54M_11N_MCS3_MCS7;
    uint8_t evm_offset_11N_MCS0;
    uint8_t evm_offset_11N_MCS7;
} sl_si91x_evm_write_t;

typedef struct __attribute__((packed)) {
    int8_t dpd_power_index;
} sl_si91x_get_dpd_calib_data_t;

/* Stores every field for calib_data.target in the NWP's calibration store, which survives deinit and
 * power-off; another target gives INVALID_PARAMETER. */
sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t calib_data);
/* The stored fields of target.target (zeros when never written), the target echoed. */
sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t target,
                                      sl_si91x_calibration_read_t* calibration_data);
sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t* frequency_calibration);
sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t* evm_offset);
sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t* evm_write);
sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t* dpd_calib_data);

#ifdef __cplusplus
}

static_assert(sizeof(sl_si91x_async_stats_response_t) == 64, "statistics record layout");
static_assert(offsetof(sl_si91x_async_stats_response_t, crc_pass) == 6, "statistics record layout");
static_assert(offsetof(sl_si91x_async_stats_response_t, crc_fail) == 8, "statistics record layout");
static_assert(offsetof(sl_si91x_async_stats_response_t, cal_rssi) == 50, "statistics record layout");
static_assert(sizeof(sl_si91x_calibration_write_t) == 13, "calibration write layout");
static_assert(sizeof(sl_si91x_calibration_read_t) == 9, "calibration read layout");
static_assert(sizeof(sl_si91x_evm_write_t) == 10, "EVM write layout");
#endif

#endif
