// The SDK layer and the NWP's state: boot and deinit, the gate table, scripted failures, callback slots,
// the SDK threads and the network layer's dispatchers, as the firmware's callers meet them.
#include <gtest/gtest.h>

#include <cstring>

#include "FreeRTOS.h"
#include "nwp_test_support.h"
#include "rsi_bt_common_apis.h"
#include "sl_net.h"
#include "sl_si91x_driver.h"
#include "sl_wifi.h"
#include "sli_nwp.h"
#include "task.h"
#include "vexa_chip_costs.h"
#include "vexa_nwp.h"
#include "vexa_nwp_port.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

using nwp_test::call;
using nwp_test::client_config;
using nwp_test::config_with;
using nwp_test::init;
using nwp_test::Seen;

// The network layer calls the system's hooks in the caller's thread.
namespace {
// One hook invocation as the network layer made it. The profile is 0 for hooks that take none, and
// the configuration is null except for init.
struct HookCall {
    std::string hook;
    sl_net_interface_t interface;
    uint32_t profile;
    const void* configuration;
};
// Shared by every test in this file and appended to by each hook. Tests that inspect it clear it
// first, because nothing else empties it between tests.
std::vector<HookCall> hook_calls;
void record_hook(const char* hook, sl_net_interface_t interface, uint32_t profile,
                 const void* configuration) {
    // Taken before the host-side vector is touched from the simulated caller's thread, as every
    // callback in this file does before writing host data.
    VexaSimHostScope host;
    hook_calls.push_back({hook, interface, profile, configuration});
}
}  // namespace

extern "C" {
// Returns a distinctive value so the dispatcher test can tell that sl_net_init hands back the
// hook's own result unchanged.
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void*,
                                    sl_net_event_handler_t) {
    record_hook("init", interface, 0, configuration);
    return 0x1234;
}
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface) {
    record_hook("deinit", interface, 0, nullptr);
    return 0;
}
// Returns a failure status so the dispatcher test shows that failures pass through sl_net_up just
// as successes do.
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    record_hook("up", interface, profile_id, nullptr);
    return SL_STATUS_SI91X_NO_AP_FOUND;
}
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface) {
    record_hook("down", interface, 0, nullptr);
    return 0;
}
}

namespace {

// Each test starts from a fresh boot() with the NWP off. Tests bring it up themselves with init()
// or sl_wifi_init.
class NwpCore : public ::testing::Test {
protected:
    void SetUp() override { nwp_test::boot(); }
};

// The cheapest gated call, used as a probe of whether the NWP is up and as a target for scripted
// failures. The MAC itself is discarded.
sl_status_t get_mac() {
    sl_mac_address_t mac{};
    return sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
}

// sl_wifi_init blocks its caller for the chip's NWP boot cost and then returns. The window is
// [boot_ms, boot_ms + 2), with boot_ms truncated to whole milliseconds. For example, a cost of
// 50500 us gives boot_ms 50, so the elapsed time must be 50, 51 or 52 ms.
TEST_F(NwpCore, BootWaitsTheBootTimeRecordsTheConfigurationAndStartsTheSdkThreads) {
    sl_wifi_device_configuration_t config = client_config();
    uint64_t start = vexa_sim::now_ms();
    uint64_t returned = 0;
    EXPECT_EQ(SL_STATUS_OK, call([&] {
                  sl_status_t status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
                  returned = vexa_sim::now_ms();
                  return status;
              }));
    const uint64_t boot_ms = vexa_chip::costs().nwp_boot_us / 1000;
    EXPECT_GE(returned - start, boot_ms);
    EXPECT_LT(returned - start, boot_ms + 2);
    auto recorded = vexa_nwp::recorded();
    ASSERT_TRUE(recorded.has_value());
    // The recorded configuration must be byte-for-byte the one the caller passed.
    EXPECT_EQ(0, memcmp(&recorded->config, &config, sizeof config));
    EXPECT_TRUE(recorded->default_handler);
    // boots counts successful boots since boot(), so it is 1 after the first init here and 2 after
    // a reinit in a later test.
    EXPECT_EQ(1u, recorded->boots);

    struct Expected {
        const char* name;
        UBaseType_t priority;
    };
    // Both SDK threads must exist after init, by exact name and at these current priorities.
    for (const Expected& expected :
         {Expected{"sli_wifi_command_engine", 26}, Expected{"si91x_async_rx_event", 27}}) {
        SCOPED_TRACE(expected.name);
        TaskStatus_t tasks[16];
        UBaseType_t count = 0;
        // The task list is read from inside a simulated task. At most 16 entries fit; count is how
        // many were actually filled.
        ASSERT_TRUE(vexa_sim::run_task([&] { count = uxTaskGetSystemState(tasks, 16, nullptr); }));
        bool found = false;
        for (UBaseType_t i = 0; i < count; ++i) {
            if (strcmp(tasks[i].pcTaskName, expected.name) == 0) {
                found = true;
                EXPECT_EQ(expected.priority, tasks[i].uxCurrentPriority);
            }
        }
        EXPECT_TRUE(found);
    }
}

// Every call but init, deinit and the dispatchers answers NOT_INITIALIZED while off, before and after a
// run of the NWP.
TEST_F(NwpCore, CallsWhileOffAnswerNotInitialized) {
    // Each case pairs a label with the call to make, so one table serves all three phases.
    struct Case {
        const char* what;
        std::function<sl_status_t()> body;
    };
    sl_wifi_firmware_version_t version{};
    sl_net_wifi_client_profile_t profile{};
    const Case cases[] = {
        {"mac", get_mac},
        {"version", [&] { return sl_wifi_get_firmware_version(&version); }},
        {"callback",
         [] { return sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, nwp_test::record_event, nullptr); }},
        {"region",
         [] {
             return sl_si91x_set_device_region(SL_WIFI_CLIENT_MODE, SL_WIFI_BAND_MODE_2_4GHZ,
                                               SL_WIFI_REGION_US);
         }},
        {"radio", [] { return sl_si91x_disable_radio(); }},
        {"antenna",
         [] { return sl_wifi_set_antenna(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, SL_WIFI_ANTENNA_INTERNAL); }},
        {"profile",
         [&] { return sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile); }},
        {"credential",
         [] {
             return sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, "pw", 2);
         }},
    };
    // Round 0 checks before the first init, and round 1 checks after round 0's deinit. Each round
    // then brings the NWP up, expects OK, and deinits again.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (round == 0 ? " before init" : " after deinit"));
            EXPECT_EQ(SL_STATUS_NOT_INITIALIZED, call(c.body));
        }
        init();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " while up");
            // Every case succeeds while up, so the NOT_INITIALIZED answers above depend only on
            // the NWP being off.
            EXPECT_EQ(SL_STATUS_OK, call(c.body));
        }
        EXPECT_EQ(SL_STATUS_OK, call(sl_wifi_deinit));
    }
}

// The gates are pure functions of a Running value built directly from a configuration and a
// radio-off flag, so no boot is needed.
TEST_F(NwpCore, GateTableFollowsTheConfiguration) {
    struct Case {
        uint16_t oper_mode, coex_mode;
        bool radio_off;
        bool client, statistics, rf_test, ble;
    };
    // The columns are oper mode, coex mode, radio off, then the expected client, statistics,
    // rf_test and ble gates. Trace the last row against the first: the same 0/13 configuration
    // with the radio off turns client from true to false. Statistics and ble stay true.
    const Case cases[] = {
        {0, 13, false, true, true, false, true},   {2, 0, false, true, true, false, false},
        {9, 12, false, true, true, false, true},   {8, 0, false, false, true, true, false},
        {6, 0, false, false, false, false, false}, {0, 13, true, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "oper " << c.oper_mode << " coex " << c.coex_mode << " radio off " << c.radio_off);
        sl_wifi_device_configuration_t config = config_with(c.oper_mode, c.coex_mode);
        vexa_nwp::Running running{config, c.radio_off};
        EXPECT_EQ(c.client, vexa_nwp::gate_wifi_client(running));
        EXPECT_EQ(c.statistics, vexa_nwp::gate_statistics(running));
        EXPECT_EQ(c.rf_test, vexa_nwp::gate_rf_test(running));
        EXPECT_EQ(c.ble, vexa_nwp::gate_ble(running));
        // gate_always must hold for every row, whatever the configuration.
        EXPECT_TRUE(vexa_nwp::gate_always(running));
    }
}

TEST_F(NwpCore, ArgumentsAreCheckedNotCrashedOn) {
    init();
    struct Case {
        const char* what;
        std::function<sl_status_t()> body;
        sl_status_t expected;
    };
    sl_mac_address_t mac{};
    // Each bad argument yields a status, not a crash. A null configuration is rejected even while
    // up. SL_WIFI_EVENT_GROUP_COUNT names no group, so it is invalid.
    const Case cases[] = {
        {"init without configuration", [] { return sl_wifi_init(nullptr, nullptr, nullptr); },
         SL_STATUS_NULL_POINTER},
        {"mac into NULL", [] { return sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, nullptr); },
         SL_STATUS_NULL_POINTER},
        {"mac of the AP interface", [&] { return sl_wifi_get_mac_address(SL_WIFI_AP_INTERFACE, &mac); },
         SL_STATUS_INVALID_PARAMETER},
        {"version into NULL", [] { return sl_wifi_get_firmware_version(nullptr); }, SL_STATUS_NULL_POINTER},
        {"callback of no group",
         [] { return sl_wifi_set_callback(SL_WIFI_EVENT_GROUP_COUNT, nullptr, nullptr); },
         SL_STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, call(c.body));
    }
}

TEST_F(NwpCore, IdentityIsTheScriptedOne) {
    sl_mac_address_t scripted{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
    // Positional fields; only build_num (0x1234) and customer_id (7) are checked below.
    sl_wifi_firmware_version_t version{0x19, 0x02, 3, 4, 5, 6, 7, 0x1234};
    std::array<uint8_t, 6> ble{0x66, 0x55, 0x44, 0x33, 0x22, 0x01};
    // Identity is scripted before init and must read back unchanged afterwards.
    vexa_nwp::set_station_mac(scripted);
    vexa_nwp::set_firmware_version(version);
    vexa_nwp::set_ble_address(ble);
    init();
    std::array<uint8_t, 6> ble_read{};
    EXPECT_EQ(
        0, call([&] { return static_cast<sl_status_t>(rsi_bt_get_local_device_address(ble_read.data())); }));
    EXPECT_EQ(ble, ble_read);
    sl_mac_address_t client{}, client_2g4{};
    sl_wifi_firmware_version_t read{};
    EXPECT_EQ(SL_STATUS_OK, call([&] { return sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &client); }));
    EXPECT_EQ(SL_STATUS_OK,
              call([&] { return sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &client_2g4); }));
    EXPECT_EQ(SL_STATUS_OK, call([&] { return sl_wifi_get_firmware_version(&read); }));
    EXPECT_EQ(0, memcmp(&scripted, &client, sizeof client));
    // Both client interfaces report the same scripted station MAC.
    EXPECT_EQ(0, memcmp(&scripted, &client_2g4, sizeof client));
    EXPECT_EQ(0x1234, read.build_num);
    EXPECT_EQ(7, read.customer_id);

    // The BLE address needs a coexistence mode with BLE; the Wi-Fi identity does not.
    init(config_with(SL_WIFI_CLIENT_MODE, SL_WIFI_SYSTEM_WLAN_MODE));
    // After a reinit with a WLAN-only coex mode, the BLE address read answers INVALID_STATE. The
    // MAC read below still succeeds.
    EXPECT_EQ(SL_STATUS_INVALID_STATE, call([&] {
                  return static_cast<sl_status_t>(rsi_bt_get_local_device_address(ble_read.data()));
              }));
    EXPECT_EQ(SL_STATUS_OK, call(get_mac));
}

TEST_F(NwpCore, ScriptedFailuresAnswerTheNextCallsThenStop) {
    init();
    // fail_next(name, n, status) makes the next n calls of that function answer status. After that
    // the normal behaviour resumes, as the third call shows.
    vexa_nwp::fail_next("sl_wifi_get_mac_address", 2, SL_STATUS_INVALID_STATE);
    EXPECT_EQ(SL_STATUS_INVALID_STATE, call(get_mac));
    EXPECT_EQ(SL_STATUS_INVALID_STATE, call(get_mac));
    EXPECT_EQ(SL_STATUS_OK, call(get_mac));

    vexa_nwp::fail_next("sl_wifi_deinit", 1);
    // Without an explicit status the scripted failure answers SL_STATUS_FAIL, and a failed deinit
    // leaves the NWP up.
    EXPECT_EQ(SL_STATUS_FAIL, call(sl_wifi_deinit));
    EXPECT_TRUE(vexa_nwp::up());

    // A dispatcher's scripted failure comes before its hook.
    vexa_nwp::fail_next("sl_net_up", 1, SL_STATUS_SI91X_AUTHENTICATION_FAILED);
    // Cleared so that an empty log afterwards proves the hook never ran.
    hook_calls.clear();
    EXPECT_EQ(SL_STATUS_SI91X_AUTHENTICATION_FAILED,
              call([] { return sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0); }));
    EXPECT_TRUE(hook_calls.empty());
}

// Init can fail in two ways. A scripted failure answers at once (min_ms 0), while a failed boot
// answers only after the boot time (at least 50 ms). In both cases the NWP ends up off, even when
// it was up before the call.
TEST_F(NwpCore, FailedInitLeavesTheNwpOff) {
    struct Case {
        const char* what;
        bool up_before;
        bool scripted;  // else a boot that fails after its time
        uint32_t min_ms;
    };
    const Case cases[] = {
        {"scripted, from off", false, true, 0},
        {"scripted, while up", true, true, 0},
        {"boot failure, from off", false, false, 50},
        {"boot failure, while up", true, false, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from up checks that a failed reinit does not leave the earlier session running.
        if (c.up_before) init();
        if (c.scripted) {
            vexa_nwp::fail_next("sl_wifi_init", 1, SL_STATUS_TIMEOUT);
        } else {
            vexa_nwp::fail_boot(SL_STATUS_TIMEOUT);
        }
        sl_wifi_device_configuration_t config = client_config();
        uint64_t start = vexa_sim::now_ms();
        EXPECT_EQ(SL_STATUS_TIMEOUT,
                  call([&] { return sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler); }));
        // min_ms separates the immediate scripted answer from the full boot wait.
        EXPECT_GE(vexa_sim::now_ms() - start, c.min_ms);
        EXPECT_FALSE(vexa_nwp::up());
        EXPECT_EQ(SL_STATUS_NOT_INITIALIZED, call(get_mac));
    }
}

TEST_F(NwpCore, DeinitIsIdempotentAndEndsABootInProgress) {
    // Deinit while already off answers OK; it is also repeated at the end once the NWP is off
    // again.
    EXPECT_EQ(SL_STATUS_OK, call(sl_wifi_deinit));
    // Starts at a value the test never expects, so an unwritten status shows up as a failure.
    sl_status_t boot_status = 0xFFFF;
    uint64_t boot_returned = 0;
    sl_wifi_device_configuration_t config = client_config();
    vexa_sim::spawn("booter", [&] {
        boot_status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
        boot_returned = vexa_sim::now_ms();
    });
    // At 20 ms the booter is still inside sl_wifi_init when the deinit arrives.
    vexa_sim::run_for(20);
    EXPECT_EQ(SL_STATUS_OK, call(sl_wifi_deinit));
    // boot_returned doubles as a done flag; it can be zero only before the booter returns, since
    // the clock is past 20 ms by then.
    ASSERT_TRUE(vexa_sim::run_until([&] { return boot_returned != 0; }, 100));
    EXPECT_EQ(SL_STATUS_NOT_INITIALIZED, boot_status);
    // An absolute reading: the booter must return within 5 ms of the deinit, not after a full
    // boot.
    EXPECT_LT(boot_returned, 25u);
    // The extra 100 ms shows the interrupted boot never finishes later on its own.
    vexa_sim::run_for(100);
    EXPECT_FALSE(vexa_nwp::up());
    EXPECT_EQ(SL_STATUS_OK, call(sl_wifi_deinit));
}

// A reinit while up boots again with the new configuration. It clears the radio-disabled flag and
// empties the callback slots, so the event injected afterwards finds no callback.
TEST_F(NwpCore, ReinitWhileUpRebootsWithTheNewConfigurationAndEmptiesTheSlots) {
    init();
    std::vector<Seen> seen;
    EXPECT_EQ(SL_STATUS_OK, call([&] {
                  return sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, nwp_test::record_event, &seen);
              }));
    EXPECT_EQ(SL_STATUS_OK, call(sl_si91x_disable_radio));
    sl_wifi_device_configuration_t rf = config_with(SL_WIFI_TRANSMIT_TEST_MODE, 0);
    init(rf);
    auto recorded = vexa_nwp::recorded();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(2u, recorded->boots);
    EXPECT_EQ(SL_WIFI_TRANSMIT_TEST_MODE, recorded->config.boot_config.oper_mode);
    EXPECT_FALSE(recorded->wlan_radio_disabled);

    vexa_nwp::inject_module_state(0x90, 1);
    vexa_sim::run_for(10);
    EXPECT_TRUE(seen.empty());
    // The one dropped event is counted under an empty slot.
    EXPECT_EQ(1u, vexa_nwp::counters().events_dropped_empty_slot);
}

TEST_F(NwpCore, LaterRegistrationReplacesTheSlotAndNullEmptiesIt) {
    init();
    std::vector<Seen> first, second;
    // Registers record_event with the given vector as its argument; a null vector registers a null
    // callback, which empties the slot.
    auto register_into = [](std::vector<Seen>* into) {
        return call([into] {
            return sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS,
                                        into ? nwp_test::record_event : nullptr, into);
        });
    };
    EXPECT_EQ(SL_STATUS_OK, register_into(&first));
    EXPECT_EQ(SL_STATUS_OK, register_into(&second));
    // Only the second registration receives the event. It arrives on the async event thread,
    // carrying that registration's argument and a copy of the module-state response.
    vexa_nwp::inject_module_state(0x80, 0);
    vexa_sim::run_for(10);
    EXPECT_TRUE(first.empty());
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ(SL_WIFI_STATS_MODULE_STATE_EVENT, second[0].event);
    EXPECT_EQ("si91x_async_rx_event", second[0].thread);
    EXPECT_EQ(&second, second[0].arg);
    ASSERT_EQ(sizeof(sl_wifi_module_state_stats_response_t), second[0].data.size());
    sl_wifi_module_state_stats_response_t report;
    memcpy(&report, second[0].data.data(), sizeof report);
    EXPECT_EQ(0x80, report.state_code);

    // Emptying the slot makes the next event a drop. The counter reads 1 because the earlier event
    // was delivered, not dropped.
    EXPECT_EQ(SL_STATUS_OK, register_into(nullptr));
    vexa_nwp::inject_module_state(0x90, 6);
    vexa_sim::run_for(10);
    EXPECT_EQ(1u, second.size());
    EXPECT_EQ(1u, vexa_nwp::counters().events_dropped_empty_slot);
}

// A callback that blocks holds up the events behind it (one event thread, one FIFO), in order.
TEST_F(NwpCore, BlockingCallbackHoldsUpLaterEventsInOrder) {
    init();
    // Static because the callback is a captureless lambda converted to a function pointer, so it
    // cannot capture a local.
    static std::vector<std::pair<uint64_t, uint8_t>> order;
    auto slow = [](sl_wifi_event_t, void* data, uint32_t, void*) -> sl_status_t {
        uint8_t state = static_cast<const sl_wifi_module_state_stats_response_t*>(data)->state_code;
        // Only the first event blocks, for 100 ticks, which the test measures as at least 100 ms.
        if (state == 0x80) vTaskDelay(100);
        uint64_t now = vexa_sim::now_ms();
        VexaSimHostScope host;
        order.emplace_back(now, state);
        return SL_STATUS_OK;
    };
    EXPECT_EQ(SL_STATUS_OK,
              call([&] { return sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, slow, nullptr); }));
    uint64_t start = vexa_sim::now_ms();
    vexa_nwp::inject_module_state(0x80, 0);
    vexa_nwp::inject_module_state(0x90, 1);
    vexa_sim::run_for(200);
    ASSERT_EQ(2u, order.size());
    EXPECT_EQ(0x80, order[0].second);
    EXPECT_EQ(0x90, order[1].second);
    // The second event's callback runs no earlier than 100 ms after start, so it waited behind the
    // first on the single event thread.
    EXPECT_GE(order[1].first - start, 100u);
}

// With a jitter seed an answer and each event come up to 2 ms late, still in the order the NWP made them.
TEST(NwpJitter, AnswersAndEventsComeLateByAtMost2MsInTheirOrder) {
    // The jitter seed is set before boot() so the boot answer is also subject to lateness.
    vexa_sim_jitter_start(3);
    nwp_test::boot();
    sl_wifi_device_configuration_t config = client_config();
    uint64_t start = vexa_sim_now_us();
    uint64_t booted = 0;
    EXPECT_EQ(SL_STATUS_OK, call([&] {
                  sl_status_t status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
                  booted = vexa_sim_now_us();
                  return status;
              }));
    const uint64_t boot_us = vexa_chip::costs().nwp_boot_us;
    EXPECT_GE(booted - start, boot_us);
    // Allows up to 2000 us of jitter plus 100 us of slack on top of the boot cost.
    EXPECT_LE(booted - start, boot_us + 2100);

    static std::vector<std::pair<uint64_t, uint8_t>> seen;
    auto record = [](sl_wifi_event_t, void* data, uint32_t, void*) -> sl_status_t {
        uint8_t state = static_cast<const sl_wifi_module_state_stats_response_t*>(data)->state_code;
        uint64_t now = vexa_sim_now_us();
        VexaSimHostScope host;
        seen.emplace_back(now, state);
        return SL_STATUS_OK;
    };
    EXPECT_EQ(SL_STATUS_OK,
              call([&] { return sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, record, nullptr); }));
    constexpr uint8_t kEvents = 20;
    uint64_t made = vexa_sim_now_us();
    // Twenty events are injected at the same simulated instant, with state codes 0 to 19 as their
    // order markers.
    for (uint8_t i = 0; i < kEvents; i++) vexa_nwp::inject_module_state(i, 0);
    vexa_sim::run_for(10);
    ASSERT_EQ(kEvents, seen.size());
    for (uint8_t i = 0; i < kEvents; i++) {
        EXPECT_EQ(i, seen[i].second);
        // The callbacks of events that came together run one after the other.
        EXPECT_LE(seen[i].first - made, 2000u + 10u * (i + 1u)) << "event " << int{i};
    }
    // A spread over 100 us shows the jitter actually separated the arrivals rather than leaving
    // them all at one instant.
    EXPECT_GT(seen.back().first - seen.front().first, 100u) << "the events all came at once";
}

// Deinit lets the callback already running finish but discards the queued event. It also clears
// stored profiles and credentials, so reads after the next init find nothing.
TEST_F(NwpCore, DeinitDiscardsUndeliveredEventsAndEmptiesHostState) {
    init();
    static std::vector<uint8_t> delivered;
    auto slow = [](sl_wifi_event_t, void* data, uint32_t, void*) -> sl_status_t {
        uint8_t state = static_cast<const sl_wifi_module_state_stats_response_t*>(data)->state_code;
        vTaskDelay(50);
        VexaSimHostScope host;
        delivered.push_back(state);
        return SL_STATUS_OK;
    };
    EXPECT_EQ(SL_STATUS_OK,
              call([&] { return sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, slow, nullptr); }));
    sl_net_wifi_client_profile_t profile{};
    profile.config.ssid.length = 4;
    memcpy(profile.config.ssid.value, "home", 4);
    EXPECT_EQ(SL_STATUS_OK, call([&] {
                  return sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
              }));
    EXPECT_EQ(SL_STATUS_OK, call([] {
                  return sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK,
                                               "secret99", 8);
              }));
    // The first event's callback is running when the deinit comes; the second is still queued.
    vexa_nwp::inject_module_state(0x80, 0);
    vexa_nwp::inject_module_state(0x90, 1);
    // At 10 ms the 0x80 callback is inside its 50-tick delay and 0x90 is still queued.
    vexa_sim::run_for(10);
    EXPECT_EQ(SL_STATUS_OK, call(sl_wifi_deinit));
    // 100 ms is long enough that a surviving 0x90 event would have been delivered.
    vexa_sim::run_for(100);
    EXPECT_EQ(std::vector<uint8_t>{0x80}, delivered);
    EXPECT_EQ(1u, vexa_nwp::counters().events_discarded_by_deinit);

    init();
    sl_net_wifi_client_profile_t read{};
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, call([&] {
                  return sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &read);
              }));
    char passphrase[64];
    // length is in-out: it holds the buffer size on entry.
    uint32_t length = sizeof passphrase;
    sl_net_credential_type_t type{};
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, call([&] {
                  return sl_net_get_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, &type, passphrase,
                                               &length);
              }));
}

TEST_F(NwpCore, ProfilesAndCredentialsAreStoredAndCheckedAndThePassphraseIsNeverLogged) {
    init();
    sl_net_wifi_client_profile_t profile{};
    profile.config.ssid.length = 4;
    memcpy(profile.config.ssid.value, "home", 4);
    profile.config.security = SL_WIFI_WPA2;
    EXPECT_EQ(SL_STATUS_OK, call([&] {
                  return sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
              }));
    sl_net_wifi_client_profile_t read{};
    EXPECT_EQ(SL_STATUS_OK, call([&] {
                  return sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &read);
              }));
    // The profile must read back byte-for-byte as stored.
    EXPECT_EQ(0, memcmp(&profile, &read, sizeof read));

    std::string longest(64, 'k'), too_long(65, 'k');
    struct Case {
        const std::string* passphrase;
        uint32_t length;
        sl_status_t expected;
    };
    // Passphrase lengths from 1 to 64 are accepted. Lengths of 65 and 0 are rejected, each with a
    // buffer long enough that only the length decides.
    const Case cases[] = {{&longest, 64, SL_STATUS_OK},
                          {&too_long, 65, SL_STATUS_INVALID_PARAMETER},
                          {&longest, 0, SL_STATUS_INVALID_PARAMETER}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(c.expected, call([&] {
                      return sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK,
                                                   c.passphrase->data(), c.length);
                  }));
    }
    // Scans every logged call, rejected ones included, for any run of the passphrase's character.
    for (const vexa_nwp::Call& logged : vexa_nwp::calls()) {
        EXPECT_EQ(std::string::npos, logged.arguments.find("kkkk")) << logged.function;
    }
}

TEST_F(NwpCore, CallLogHoldsTimeThreadFunctionAndArguments) {
    init();
    // Clearing first leaves the MAC query as the only logged call of that function.
    vexa_nwp::clear_calls();
    // Moves the clock off the moment init returned, so the expected time is a fresh value.
    vexa_sim::run_for(7);
    uint64_t at = vexa_sim::now_ms();
    sl_mac_address_t mac{};
    EXPECT_EQ(SL_STATUS_OK,
              call([&] { return sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac); }));
    auto logged = vexa_nwp::calls_of("sl_wifi_get_mac_address");
    ASSERT_EQ(1u, logged.size());
    // The logged time, truncated to milliseconds, equals the reading taken just before the call.
    EXPECT_EQ(at, logged[0].time_us / 1000);
    EXPECT_EQ("interface=0x5", logged[0].arguments);
    EXPECT_FALSE(logged[0].thread.empty());
}

}  // namespace

namespace {

// Client-interface dispatchers run the matching hook and return its result unchanged. The AP
// interface and an unknown interface are refused without running any hook.
TEST_F(NwpCore, NetDispatchersCallTheHooksAndPassTheirResults) {
    int configuration = 0;
    struct Case {
        const char* what;
        std::function<sl_status_t()> body;
        sl_status_t expected;
        const char* hook;  // nullptr: no hook runs
    };
    const Case cases[] = {
        {"init",
         [&] { return sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &configuration, nullptr, nullptr); },
         0x1234, "init"},
        {"up", [] { return sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0); },
         SL_STATUS_SI91X_NO_AP_FOUND, "up"},
        {"down", [] { return sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE); }, 0, "down"},
        {"deinit", [] { return sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE); }, 0, "deinit"},
        {"AP up", [] { return sl_net_up(SL_NET_WIFI_AP_1_INTERFACE, SL_NET_PROFILE_ID_0); },
         SL_STATUS_NOT_SUPPORTED, nullptr},
        {"unknown interface", [] { return sl_net_down(static_cast<sl_net_interface_t>(9)); },
         SL_STATUS_INVALID_PARAMETER, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hook_calls.clear();
        std::string thread;
        EXPECT_EQ(c.expected, call([&] {
                      sl_status_t status = c.body();
                      std::string name = pcTaskGetName(nullptr);
                      VexaSimHostScope host;
                      thread = name;
                      return status;
                  }));
        // For refused interfaces, an empty log confirms no hook ran.
        if (c.hook == nullptr) {
            EXPECT_TRUE(hook_calls.empty());
            continue;
        }
        ASSERT_EQ(1u, hook_calls.size());
        EXPECT_EQ(c.hook, hook_calls[0].hook);
        // The dispatcher passes the caller's interface through to the hook.
        EXPECT_EQ(SL_NET_WIFI_CLIENT_1_INTERFACE, hook_calls[0].interface);
    }
    // None of the dispatchers boots the NWP, so it is still off after all of them.
    EXPECT_FALSE(vexa_nwp::up());
}

}  // namespace
