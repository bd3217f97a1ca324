// ble_ibeacon as a phone meets it: the model's central scans the beacon's exact advertising and scan
// response, connects and disconnects; the operator's shell shows each link, the beacon advertises again
// after each, and leaving the shell ends the worker and the radio.
#include "ble_ibeacon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ble_command_support.h"
#include "test_command_support.h"
#include "vexa_nwp.h"
#include "vexa_nwp_ble.h"

namespace {

namespace ble = vexa_nwp::ble;
using ble_command_test::notified;
using cli_test::Session;
using cli_test::visible;
using command_test::contains;
using command_test::type;

// Boots the core with ble_ibeacon as the only command, enters it through an operator's shell
// session and then plays a phone against the radio model. A central scans, connects and
// disconnects while the tests read back the lines printed under the "[ibeacon]" prompt and the
// calls the model logged. Failures are injected with vexa_nwp::fail_next before the step they hit.
// Each test ends the command by typing "exit", after which the model reports the radio down.
const std::string kPeer = "C6:55:44:33:22:11";  // the central's default identity

class BleIbeacon : public ::testing::Test {
protected:
    void SetUp() override { registry_ = ble_command_test::boot_with("ble_ibeacon", ble_ibeacon_command); }

    // Types the command, waits 800 ms for the radio to start, and keeps only the notification
    // lines under the "[ibeacon]" prompt.
    std::vector<std::string> enter(Session& session) {
        return notified(type(session, "ble_ibeacon", 800), "ibeacon");
    }

    // Lines printed while the session is watched for ms milliseconds, 300 by default, which these
    // tests use for one connect or disconnect report.
    std::vector<std::string> lines_after(Session& session, uint32_t ms = 300) {
        return notified(session.watch(ms), "ibeacon");
    }

    CliRegistry* registry_ = nullptr;
};

TEST_F(BleIbeacon, AdvertisesTheBeaconAndItsNameByteForByte) {
    Session session(registry_);
    const std::vector<std::string> lines = enter(session);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Wi-Fi coex mode initialization is successful");
    // rfind with position 0 is a starts-with test, since the version text comes from the model.
    EXPECT_EQ(lines[1].rfind("Firmware version is: ", 0), 0u);
    const std::vector<std::string> rest(lines.begin() + 2, lines.end());
    // The lines are compared in order, with "Start advertising ..." both before and after the data
    // is set.
    EXPECT_EQ(rest, (std::vector<std::string>{"Local device address A1:02:03:04:05:06",
                                              "Local name set to: iBeaconQMX", "Start advertising ...",
                                              "Set Advertise Data Success", "Set Scan Response Data Success",
                                              "Start advertising ..."}));
    const auto recorded = vexa_nwp::recorded();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->config.boot_config.coex_mode, SL_WIFI_SYSTEM_WLAN_BLE_MODE);
    EXPECT_EQ(recorded->config.boot_config.tcp_ip_feature_bit_map, 0x80000004u);
    EXPECT_EQ(recorded->config.boot_config.config_feature_bit_map, 0x04000001u);

    const auto advert = ble::scan(ble::add_central());
    ASSERT_TRUE(advert.has_value());
    // The advertising and scan response blocks are checked whole, byte for byte, against what the
    // central's scan returned.
    const std::vector<uint8_t> beacon = {0x02, 0x01, 0x02, 0x1A, 0xFF, 0x4C, 0x00, 0x02, 0x15, 0xFB,
                                         0x0B, 0x57, 0xA2, 0x82, 0x28, 0x44, 0xCD, 0x91, 0x3A, 0x94,
                                         0xA1, 0x22, 0xBA, 0x12, 0x06, 0x11, 0x22, 0x33, 0x44, 0x33};
    EXPECT_EQ(advert->data, beacon);
    std::vector<uint8_t> response = {0x02, 0x01, 0x06, 0x0B, 0x09, 'i', 'B', 'e',
                                     'a',  'c',  'o',  'n',  'Q',  'M', 'X'};
    // resize pads the 15 given bytes with zeros to 31, so the scan response is expected as a full
    // zero-filled 31-byte block.
    response.resize(31);
    EXPECT_EQ(advert->scan_response, response);
    EXPECT_EQ(advert->address_type, 0);
}

TEST_F(BleIbeacon, EachConnectionIsShownWithItsSignalAndEachDisconnectionAdvertisesAgain) {
    Session session(registry_);
    enter(session);
    ble::CentralConfig config;
    config.rssi = -61;
    const ble::CentralId central = ble::add_central(config);
    // Two rounds show the beacon can be connected again after it advertises once more. The device
    // state is read once per disconnection, so its call count equals the round.
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(ble::connect(central));
        EXPECT_EQ(lines_after(session),
                  std::vector<std::string>{"Connected to address : " + kPeer + " RSSI : -61"});
        EXPECT_FALSE(ble::advertising().on);
        ASSERT_TRUE(ble::disconnect(central));
        EXPECT_EQ(lines_after(session), (std::vector<std::string>{"Disconnected", "Start advertising ..."}));
        EXPECT_TRUE(ble::advertising().on);
        EXPECT_EQ(vexa_nwp::calls_of("rsi_ble_get_device_state").size(), size_t(round));
    }
}

// A refused signal read shows the last strength known, a refused state read still advertises again.
TEST_F(BleIbeacon, RefusedSignalAndStateReadsLeaveTheBeaconRunning) {
    Session session(registry_);
    enter(session);
    ble::CentralConfig config;
    config.rssi = -61;
    const ble::CentralId central = ble::add_central(config);
    ASSERT_TRUE(ble::connect(central));
    lines_after(session);
    ASSERT_TRUE(ble::disconnect(central));
    lines_after(session);

    // The next connection would read -70, but its RSSI read fails once, so the line still shows
    // -61, the last strength read. The third connection then reads -70.
    ble::central_config(central).rssi = -70;
    vexa_nwp::fail_next("rsi_bt_get_rssi", 1);
    ASSERT_TRUE(ble::connect(central));
    EXPECT_EQ(lines_after(session),
              std::vector<std::string>{"Connected to address : " + kPeer + " RSSI : -61"});
    vexa_nwp::fail_next("rsi_ble_get_device_state", 1);
    ASSERT_TRUE(ble::disconnect(central));
    EXPECT_EQ(lines_after(session), (std::vector<std::string>{"Disconnected", "Start advertising ..."}));
    EXPECT_TRUE(ble::advertising().on);
    ASSERT_TRUE(ble::connect(central));
    EXPECT_EQ(lines_after(session),
              std::vector<std::string>{"Connected to address : " + kPeer + " RSSI : -70"});
}

TEST_F(BleIbeacon, AdvertisingAgainIsRetriedSpacedAndBoundedAndGivesWayToExit) {
    Session session(registry_);
    enter(session);
    const ble::CentralId central = ble::add_central();
    ASSERT_TRUE(ble::connect(central));
    session.watch(300);
    vexa_nwp::clear_calls();
    // With 100 failures queued, the 3 s watch sees only 10 attempts, each at least 199 ms after
    // the last. It also sees 11 lines: "Disconnected" and one failure line per attempt.
    vexa_nwp::fail_next("rsi_ble_start_advertising", 100);
    ASSERT_TRUE(ble::disconnect(central));
    const std::vector<std::string> lines = lines_after(session, 3000);
    const auto calls = vexa_nwp::calls_of("rsi_ble_start_advertising");
    ASSERT_EQ(calls.size(), 10u);
    // 200 ms of ticks: at least 199 ms of time.
    for (size_t i = 1; i < calls.size(); i++) EXPECT_GE(calls[i].time_us - calls[i - 1].time_us, 199000u);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "Disconnected");
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_EQ(lines[i], "Failed to start advertising, error code : 1");

    // Retrying again (as for a disconnection the stack reports now), "exit" ends the retries at once.
    vexa_nwp::clear_calls();
    // The disconnect callback is called directly with an empty event to start a fresh series of
    // retries, and "exit" is typed while they run.
    cli_test::run([] {
        rsi_ble_event_disconnect_t event{};
        rsi_ble_simple_peripheral_on_disconnect_event(&event, 0x13);
    });
    session.watch(450);
    EXPECT_TRUE(contains(type(session, "exit", 300), "917>: "));
    // At most four attempts happened across the retries and the exit, and the radio is down
    // afterwards.
    EXPECT_LE(vexa_nwp::calls_of("rsi_ble_start_advertising").size(), 4u);
    EXPECT_FALSE(vexa_nwp::up());
}

TEST_F(BleIbeacon, ExitWhileConnectedEndsTheWorkerAndTheRadio) {
    Session session(registry_);
    enter(session);
    const ble::CentralId central = ble::add_central();
    ASSERT_TRUE(ble::connect(central));
    session.watch(300);
    const std::string out = type(session, "exit", 300);
    EXPECT_TRUE(contains(out, "917>: ")) << visible(out);
    // Exit while connected prints no "Disconnected" line and deinitialises the radio exactly once.
    EXPECT_FALSE(contains(out, "Disconnected")) << visible(out);
    EXPECT_FALSE(vexa_nwp::up());
    EXPECT_EQ(vexa_nwp::calls_of("sl_wifi_deinit").size(), 1u);
    // After 10 s the central no longer counts as connected.
    session.watch(10000);
    EXPECT_FALSE(ble::central_state(central).connected);
    // A callback after the end finds no app.
    cli_test::run([] {
        rsi_ble_event_conn_status_t event{};
        rsi_ble_simple_peripheral_on_conn_status_event(&event);
    });
}

TEST_F(BleIbeacon, AFailedRadioStartLeavesAShellThatStillEnds) {
    // The radio start fails once: only its failure line is shown, no advertising starts, and exit
    // still returns to the main prompt.
    vexa_nwp::fail_next("sl_wifi_init", 1);
    Session session(registry_);
    EXPECT_EQ(enter(session), std::vector<std::string>{"Wi-Fi Initialization Failed, Error Code : 0x1"});
    EXPECT_FALSE(ble::advertising().on);
    EXPECT_TRUE(contains(type(session, "exit", 300), "917>: "));
}

}  // namespace
