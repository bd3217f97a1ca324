/*
 * The network-processor model's RF test half as tests and the board drive it: the rates and readings
 * the radio tests see (BLE PER and DTM counters, Wi-Fi statistics reports), the calibration store and
 * its file, and every RF command as the NWP received it, with its time and whole block. Host code;
 * called while the core is paused or before the firmware boots.
 */
#ifndef VEXA_NWP_RF_H
#define VEXA_NWP_RF_H

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vexa_nwp {

/* What the BLE tests count, per second of a running test. */
struct BleRfRates {
    uint32_t tx_dones_per_s = 500;  // burst PER transmit
    uint32_t crc_pass_per_s = 400;  // PER receive
    uint32_t crc_fail_per_s = 4;
    int8_t rssi = -40;
    uint32_t dtm_packets_per_s = 100;  // DTM receive
};
void set_ble_rf_rates(const BleRfRates& rates);

enum class BleTest { None, PerTransmit, PerReceive, DtmTransmit, DtmReceive };
BleTest ble_test();

/* One Wi-Fi statistics report's readings. */
struct StatsReport {
    uint16_t crc_pass = 90;
    uint16_t crc_fail = 10;
    uint16_t cal_rssi = 40;  // magnitude, dBm
    uint32_t failure = 0;    // not 0: a failure event carrying this status instead of the readings
};
/* Reports go out every period_ms (default 1000) while a report runs; each takes the next scripted
 * report, then the default once none is left. */
void set_stats_period_ms(uint32_t period_ms);
void script_stats_reports(const std::deque<StatsReport>& reports);
bool stats_report_running();
bool transmitting();

/* The calibration store: one record per target (0, 1), as sl_si91x_calibration_write gave it. It
 * survives deinit and power-off; zeros when never written. */
struct Calibration {
    uint32_t flags = 0;
    std::array<int8_t, 3> gain_offset{};
    int8_t xo_ctune = 0;
    int8_t gain_offset_ch14 = 0;
    bool operator==(const Calibration&) const = default;
};
std::array<Calibration, 2> calibration();
/* Keeps the store in the file at path: read when present, else created with zeros; every write then
 * rewrites it. A file of another size is an error and is left as it is. */
bool load_calibration(const std::string& path, std::string& error);

/* Every RF command (PER, DTM, transmit test, statistics, calibration) in order: when, which, and the
 * block it carried (its arguments for calls without one). */
struct RfCall {
    uint64_t time_us;
    std::string function;
    std::vector<uint8_t> block;
};
std::vector<RfCall> rf_calls();

}  // namespace vexa_nwp

#endif
