// The Matter service on the booted board as the host meets it (matter_link_board.h).
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../../applications/services/status_lights/light_test_support.h"
#include "Identify.h"
#include "core/pubsub.h"
#include "ids.h"
#include "intercom_host_wifi.h"
#include "matter_link_board.h"
#include "sl_wifi.h"
#include "vexa_nwp.h"
#include "vexa_nwp_air.h"

namespace {

using namespace matter_link;
namespace IdentifyCluster = chip::app::Clusters::Identify;

const chip::app::ConcreteAttributePath kIdentifyTime{1, IdentifyCluster::Id,
                                                     IdentifyCluster::Attributes::IdentifyTime::Id};

TEST_F(MatterLink, InitializationStartsTheServiceWithTheLightAndFabricsThenBackendReady) {
    power_up();
    start_service();
    EXPECT_EQ(types_of(events_),
              (std::vector<MatterFrameType>{MatterFrameType::SwitchState, MatterFrameType::FabricCountUpdate,
                                            MatterFrameType::BackendReady}));
    EXPECT_EQ(events_[0].value, 0);
    EXPECT_EQ(events_[1].value, 0);
    EXPECT_TRUE(logged("[D][MatterSrv] \x1b[0mInitialization frame"));
    EXPECT_EQ(channel_->dropped(), 0u);
}

// The start gives up after 5 s with the time-out's code; the rest of the board keeps running.
TEST_F(MatterLink, NoInitializationWithinFiveSecondsEndsTheStartWithoutBackendReady) {
    power_up();
    ASSERT_TRUE(run_until([] { return logged("Failed to start: 0x"); }, 6000));
    EXPECT_TRUE(logged("[E][MatterSrv] \x1b[0mFailed to start: 0x32"));
    // The wait starts as the device hands over the announcement, a moment before the host has it.
    EXPECT_GE(vexa_sim::now_ms() - announced_ms_, 4950u);
    EXPECT_LE(vexa_sim::now_ms() - announced_ms_, 5100u);
    // An Initialization now is too late, and so is a switch, which says so.
    send(initialization());
    send(vexa_host::encode_matter_switch_state(true));
    run_for(1000);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(logged("[E][MatterSrv] \x1b[0mSwitchState not taken: the service did not start"));
    EXPECT_TRUE(host_.link.peer_ready(ChannelId::WifiControl));
    // A Commission still gets the codes, for a window that cannot open.
    MATTER_PROVISION_SKIP_WITHOUT_SET();
    send(vexa_host::encode_matter_frame(uint16_t(MatterFrameType::Commission)));
    ASSERT_TRUE(run_until([this] { return has(MatterFrameType::PairingCodes); }, kAnswerMs));
    EXPECT_EQ(of(MatterFrameType::PairingCodes)[0].qr_code, setup_.qr_code);
}

// The start waits for the host without the stack lock: a Wi-Fi link change, which the Matter
// subscriber of "wifi" takes into the stack inside the Wi-Fi service's publish, is through at once, and
// the start goes on when Initialization comes.
TEST_F(MatterLink, ALinkChangeWhileTheStartWaitsForTheHostIsThroughAtOnce) {
    power_up();
    static uint64_t published_ms;
    published_ms = 0;
    ASSERT_TRUE(vexa_sim::run_task([] {
        vexa_thread_start(vexa_thread_alloc_ex(
            "Link change", 2048,
            [](void*) -> int32_t {
                WifiBackendState state = WifiBackendStateReconnecting;
                const uint64_t start = vexa_sim::now_ms();
                vexa_pubsub_publish(static_cast<VexaPubSub*>(vexa_record_open(RECORD_WIFI)), &state);
                published_ms = vexa_sim::now_ms() - start + 1;
                return 0;
            },
            nullptr));
    }));
    ASSERT_TRUE(run_until([] { return published_ms != 0; }, 6000));
    EXPECT_LE(published_ms, 50u);
    start_service();
    EXPECT_FALSE(logged("Failed to start"));
}

// The host joins a network before it starts the light, then joins another while connected: the stack
// hears the first network go (Wi-Fi, IPv6 and its address lost, DNS-SD restart) before the second comes
// (the same four, established), so it advertises again on the new network.
TEST_F(MatterLink, AJoinToAnotherNetworkReachesTheStackAsALossThenAConnection) {
    std::vector<vexa_host::WifiResponse> answers;
    vexa_host::WifiControlChannel wifi(
        host_.link, [&](const vexa_host::WifiResponse& answer) { answers.push_back(answer); });
    for (const vexa_nwp::AccessPoint& ap : vexa_nwp::default_air()) vexa_nwp::put_ap(ap);
    power_up();
    const auto join = [&](const char* ssid, const char* passphrase, vexa_host::WifiSecurityMode mode) {
        const size_t before = answers.size();
        ASSERT_TRUE(wifi.send(*vexa_host::encode_wifi_connect(ssid, passphrase, mode)));
        ASSERT_TRUE(run_until(
            [&] {
                for (size_t i = before; i < answers.size(); ++i)
                    if (answers[i].type == vexa_host::WifiRequestType::Connect) return true;
                return false;
            },
            10000));
        for (size_t i = before; i < answers.size(); ++i) {
            if (answers[i].type == vexa_host::WifiRequestType::Connect) {
                EXPECT_EQ(answers[i].status, vexa_host::WifiStatus::Ok) << ssid;
            }
        }
    };
    join("SimNet-Open", "", vexa_host::WifiSecurityMode::Open);
    start_service();

    // What the stack's application handlers see of the link, as (type, result) pairs.
    using Seen = std::pair<uint16_t, int>;
    static std::vector<Seen> seen;
    seen.clear();
    locked([] {
        EXPECT_EQ(chip::DeviceLayer::PlatformMgr().AddEventHandler(
                      [](const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t) {
                          namespace Type = chip::DeviceLayer::DeviceEventType;
                          switch (event->Type) {
                              case Type::kWiFiConnectivityChange:
                                  seen.emplace_back(event->Type, event->WiFiConnectivityChange.Result);
                                  break;
                              case Type::kInternetConnectivityChange:
                                  seen.emplace_back(event->Type, event->InternetConnectivityChange.IPv6);
                                  break;
                              case Type::kInterfaceIpAddressChanged:
                                  seen.emplace_back(event->Type, int(event->InterfaceIpAddressChanged.Type));
                                  break;
                              case Type::kDnssdRestartNeeded:
                                  seen.emplace_back(event->Type, 0);
                                  break;
                              default:
                                  break;
                          }
                      },
                      0),
                  CHIP_NO_ERROR);
    });
    join("SimNet", vexa_nwp::kDefaultAirPassphrase, vexa_host::WifiSecurityMode::Wpa2);
    ASSERT_TRUE(run_until([] { return seen.size() >= 8; }, 5000)) << seen.size() << " events";
    run_for(500);
    const std::vector<Seen> expected = {
        {0x8000, -1}, {0x8002, -1}, {0x800E, 3}, {0x8013, 0},  // the first network gone
        {0x8000, 1},  {0x8002, 1},  {0x800E, 2}, {0x8013, 0},  // the second one there
    };
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(logged("Deassociation by user request"));
    EXPECT_EQ(vexa_nwp::associated_bssid(), vexa_nwp::default_air()[1].bssid);
}

// Frames the checks drop before the service reads them, the start's own Initialization among them
// when it comes twice; the service goes on.
TEST_F(MatterLink, WhatTheChecksDropLeavesTheServiceRunning) {
    power_up();
    std::vector<uint8_t> short_frame(537, 0);
    short_frame[0] = 0x03;
    short_frame[1] = 0x01;
    ASSERT_EQ(host_.link.send(ChannelId::Matter, short_frame), short_frame.size());
    vexa_host::MatterFrameBytes over_long = initialization();
    over_long[23] = 0x01;  // cd_certificate_length 513
    over_long[24] = 0x02;
    send(over_long);
    run_for(100);
    EXPECT_FALSE(has(MatterFrameType::BackendReady)) << "an over-long declaration released the start";
    start_service();
    send(initialization());
    send(vexa_host::encode_matter_frame(uint16_t(MatterFrameType::FabricCountUpdate)));
    run_for(500);
    EXPECT_TRUE(logged("Dropped frame of 537 bytes (538 expected)"));
    EXPECT_TRUE(logged("Dropped Initialization with cd_certificate_length 513 (at most 512)"));
    EXPECT_TRUE(logged("Dropped repeated Initialization (one per boot)"));
    EXPECT_TRUE(logged("Other side is using a different Intercom protocol version"));
    EXPECT_EQ(of(MatterFrameType::BackendReady).size(), 1u);
    // Still switching.
    events_.clear();
    send(vexa_host::encode_matter_switch_state(true));
    ASSERT_TRUE(run_until([this] { return has(MatterFrameType::SwitchState); }, kAnswerMs));
}

// Any non-zero byte switches the light on; the change comes back once, and a value equal to the
// light's changes nothing and sends nothing.
TEST_F(MatterLink, SwitchStateFromTheHostReachesTheLightAndEachChangeComesBackOnce) {
    power_up();
    start_service();
    events_.clear();
    vexa_host::MatterFrameBytes two = vexa_host::encode_matter_switch_state(true);
    two[2] = 2;
    send(two);
    run_for(500);
    EXPECT_TRUE(light_on());
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0], (MatterEvent{MatterFrameType::SwitchState, 1, "", ""}));
    send(vexa_host::encode_matter_switch_state(true));
    run_for(500);
    EXPECT_EQ(events_.size(), 1u);
    send(vexa_host::encode_matter_switch_state(false));
    run_for(500);
    EXPECT_FALSE(light_on());
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[1], (MatterEvent{MatterFrameType::SwitchState, 0, "", ""}));
}

TEST_F(MatterLink, SwitchStartupModeSetsStartUpOnOffOrNull) {
    power_up();
    start_service();
    struct Case {
        uint8_t mode;
        std::optional<uint8_t> start_up;  // nullopt: null
    };
    // From a null start: a value first, so that each null is a change.
    const Case cases[] = {{0, 0}, {3, std::nullopt}, {1, 1}, {255, std::nullopt}, {2, 2}};
    for (const Case& c : cases) {
        send(vexa_host::encode_matter_startup_mode(c.mode));
        run_for(200);
        bool is_null = false;
        uint8_t value = 0xEE;
        locked([&] {
            chip::app::AttributeStore* store = chip::app::AttributeStore::Instance();
            is_null = store->IsNull(kStartUpOnOff);
            if (!is_null) {
                EXPECT_EQ(store->Get(kStartUpOnOff, value), CHIP_NO_ERROR);
            }
        });
        EXPECT_EQ(is_null, !c.start_up.has_value()) << "mode " << int(c.mode);
        if (c.start_up) {
            EXPECT_EQ(value, *c.start_up) << "mode " << int(c.mode);
        }
    }
}

// The codes of the on-network rendezvous for the provisioned passcode and discriminator: the set's own
// (made by matter.js's codecs), the manual one hyphenated.
TEST_F(MatterLink, CommissionAnswersWithThePairingCodesOfTheProvisionedSetup) {
    MATTER_PROVISION_SKIP_WITHOUT_SET();
    power_up();
    start_service();
    send(vexa_host::encode_matter_frame(uint16_t(MatterFrameType::Commission)));
    ASSERT_TRUE(run_until([this] { return has(MatterFrameType::PairingCodes); }, kAnswerMs));
    const MatterEvent codes = of(MatterFrameType::PairingCodes)[0];
    EXPECT_EQ(codes.qr_code, setup_.qr_code);
    const std::string manual = setup_.manual_code;
    EXPECT_EQ(codes.manual_code, manual.substr(0, 4) + "-" + manual.substr(4, 3) + "-" + manual.substr(7));
    bool open = false;
    locked([&] {
        open = chip::Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen();
    });
    EXPECT_TRUE(open);
    EXPECT_TRUE(logged("[D][MatterSrv] \x1b[0mCommission frame"));
}

// The platform's events as the host follows commissioning: a CASE session is not commissioning.
TEST_F(MatterLink, DeviceEventsReachTheHostAsCommissionStatus) {
    power_up();
    start_service();
    events_.clear();
    using chip::DeviceLayer::ChipDeviceEvent;
    namespace Type = chip::DeviceLayer::DeviceEventType;
    const auto post = [](const ChipDeviceEvent& event) {
        ASSERT_TRUE(vexa_sim::run_task(
            [&] { EXPECT_EQ(chip::DeviceLayer::PlatformMgr().PostEvent(&event), CHIP_NO_ERROR); }));
    };
    ChipDeviceEvent session{};
    session.Type = Type::kSecureSessionEstablished;
    session.SecureSessionEstablished.SecureSessionType = 2;  // CASE
    post(session);
    session.SecureSessionEstablished.SecureSessionType = 1;  // PASE
    post(session);
    ChipDeviceEvent expired{};
    expired.Type = Type::kFailSafeTimerExpired;
    post(expired);
    ChipDeviceEvent complete{};
    complete.Type = Type::kCommissioningComplete;
    post(complete);
    run_for(500);
    using vexa_host::MatterCommissioningStatus;
    EXPECT_EQ(events_,
              (std::vector<MatterEvent>{
                  {MatterFrameType::CommissionStatus, uint8_t(MatterCommissioningStatus::Started), "", ""},
                  {MatterFrameType::CommissionStatus, uint8_t(MatterCommissioningStatus::Failed), "", ""},
                  {MatterFrameType::CommissionStatus, uint8_t(MatterCommissioningStatus::Complete), "", ""},
                  {MatterFrameType::FabricCountUpdate, 0, "", ""},
              }));
    EXPECT_TRUE(logged("PASE established"));
    EXPECT_TRUE(logged("Fail-safe expired"));
    EXPECT_TRUE(logged("Commissioning complete"));
}

// A busy stack holds the answer, never the link: the receive thread hands Commission over and the
// watchdog's 900 ms pass with the link up.
TEST_F(MatterLink, CommissionWhileTheStackIsBusyLeavesTheLinkUp) {
    power_up();
    start_service();
    hold_stack(2000);
    const uint64_t sent_ms = vexa_sim::now_ms();
    send(vexa_host::encode_matter_frame(uint16_t(MatterFrameType::Commission)));
    ASSERT_TRUE(run_until([this] { return has(MatterFrameType::PairingCodes); }, 4000));
    EXPECT_GE(vexa_sim::now_ms() - sent_ms, 1900u);
    EXPECT_EQ(host_.link.status(), vexa_host::LinkStatus::Ok);
    EXPECT_FALSE(logged("Unrecoverable error"));
}

// Each fabric that goes is told; the board does not reboot, and the fabrics that come afterwards are
// told when they go too.
TEST_F(MatterLink, ResetTellsEachRemovedFabricAndTheDeviceKeepsRunning) {
    power_up();
    start_service();
    add_fabrics(2);
    events_.clear();
    send(vexa_host::encode_matter_frame(uint16_t(MatterFrameType::Reset)));
    ASSERT_TRUE(run_until([this] { return of(MatterFrameType::FabricCountUpdate).size() == 2; }, kAnswerMs));
    run_for(1000);
    const std::vector<MatterEvent> counts = of(MatterFrameType::FabricCountUpdate);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].value, 1);
    EXPECT_EQ(counts[1].value, 0);
    EXPECT_FALSE(has(MatterFrameType::BackendReady)) << "the service started again";
    EXPECT_TRUE(logged("[D][MatterSrv] \x1b[0mReset frame"));

    add_fabrics(1);
    events_.clear();
    send(vexa_host::encode_matter_frame(uint16_t(MatterFrameType::Reset)));
    ASSERT_TRUE(run_until([this] { return has(MatterFrameType::FabricCountUpdate); }, kAnswerMs));
    EXPECT_EQ(of(MatterFrameType::FabricCountUpdate)[0].value, 0);
    send(vexa_host::encode_matter_switch_state(true));
    ASSERT_TRUE(run_until([this] { return has(MatterFrameType::SwitchState); }, kAnswerMs));
}

// A host that sends faster than the stack takes its frames: the host's last word wins, what came after
// the Reset is done after it, and what the stack posts itself meanwhile (the factory reset's steps, the
// DNS-SD restart for each removed fabric, which the stack cannot do without) still finds room.
TEST_F(MatterLink, AFloodOfHostFramesEndsAsTheHostsLastFramesSay) {
    // The flood ends with a Commission, whose answer opens the provisioned setup's window.
    MATTER_PROVISION_SKIP_WITHOUT_SET();
    // Every frame waits for the stack: the old cap of 16 waiting frames had dropped the last ones.
    ASSERT_NO_FATAL_FAILURE(reset_two_fabrics_while_the_stack_is_held());
    for (int i = 0; i <= 40; ++i) {
        send(vexa_host::encode_matter_switch_state(i % 2 == 0));
        if (i % 10 == 0) send(vexa_host::encode_matter_startup_mode(uint8_t(i / 10 % 3)));
    }
    send(vexa_host::encode_matter_frame(uint16_t(MatterFrameType::Commission)));
    ASSERT_TRUE(run_until([] { return logged("Commission frame"); }, 20000));
    release_stack();
    ASSERT_TRUE(run_until([this] { return has(MatterFrameType::PairingCodes); }, 5000));
    ASSERT_EQ(of(MatterFrameType::FabricCountUpdate).size(), 2u);
    EXPECT_EQ(of(MatterFrameType::FabricCountUpdate)[1].value, 0);
    EXPECT_TRUE(light_on());
    EXPECT_EQ(of(MatterFrameType::SwitchState).back().value, 1);
    uint8_t start_up = 0xEE;
    locked([&] {
        EXPECT_EQ(chip::Server::GetInstance().GetFabricTable().FabricCount(), 0);
        EXPECT_EQ(chip::app::AttributeStore::Instance()->Get(kStartUpOnOff, start_up), CHIP_NO_ERROR);
    });
    EXPECT_EQ(start_up, 1) << "the last start-up mode (40 / 10 % 3) was not the one kept";
    EXPECT_FALSE(logged("[E]")) << LogCapture::instance().text();
    // Nothing else waits: the light follows the host.
    events_.clear();
    send(vexa_host::encode_matter_switch_state(false));
    ASSERT_TRUE(run_until([this] { return has(MatterFrameType::SwitchState); }, kAnswerMs));
    EXPECT_FALSE(light_on());
}

// The stack's event queue is full when the Matter thread comes to schedule a Reset (a thread of higher
// priority fills each slot the loop frees): the Reset waits, says so, and is done once there is room,
// each removed fabric told as always.
TEST_F(MatterLink, AResetTheFullEventQueueRefusesIsDoneOnceThereIsRoom) {
    ASSERT_NO_FATAL_FAILURE(reset_two_fabrics_while_the_stack_is_held());
    // The frame's line comes before its request is posted: the Reset is in the stack's queue once the
    // core idles after the line. A filler that came earlier would refuse the request itself.
    ASSERT_TRUE(run_until(
        [] { return logged("Reset frame") && xTaskGetCurrentTaskHandle() == xTaskGetIdleTaskHandle(); },
        kAnswerMs));
    static std::atomic<bool> filling;
    filling = true;
    ASSERT_TRUE(vexa_sim::run_task([] {
        VexaThread* filler = vexa_thread_alloc_ex(
            "Queue filler", 2048,
            [](void*) -> int32_t {
                chip::DeviceLayer::ChipDeviceEvent event{};
                event.Type = chip::DeviceLayer::DeviceEventType::kNoOp;
                while (filling) (void)chip::DeviceLayer::PlatformMgr().PostEvent(&event);
                return 0;
            },
            nullptr);
        vexa_thread_set_priority(filler, VexaThreadPriorityHigh);
        vexa_thread_start(filler);
    }));
    release_stack();
    ASSERT_TRUE(run_until([] { return logged("Reset waits: the stack's event queue is full"); }, 5000));
    run_for(300);
    EXPECT_TRUE(of(MatterFrameType::FabricCountUpdate).empty());
    filling = false;
    ASSERT_TRUE(run_until([this] { return of(MatterFrameType::FabricCountUpdate).size() == 2; }, 5000));
    EXPECT_EQ(of(MatterFrameType::FabricCountUpdate)[1].value, 0);
    locked([] { EXPECT_EQ(chip::Server::GetInstance().GetFabricTable().FabricCount(), 0); });
}

// A factory reset that turns the light off says so, as every other change of the light does, and the
// host's later switches are each reported as the light follows them.
TEST_F(MatterLink, AResetThatTurnsTheLightOffSaysSoAndTheLightFollowsTheHostAfterIt) {
    power_up();
    start_service();
    const auto switched = [this](bool on, std::vector<MatterEvent> expected) {
        events_.clear();
        send(vexa_host::encode_matter_switch_state(on));
        if (expected.empty()) {
            run_for(500);
        } else {
            ASSERT_TRUE(run_until([this] { return has(MatterFrameType::SwitchState); }, kAnswerMs));
        }
        EXPECT_EQ(events_, expected) << "switch " << on;
        EXPECT_EQ(light_on(), on);
    };
    switched(true, {{MatterFrameType::SwitchState, 1, "", ""}});
    events_.clear();
    send(vexa_host::encode_matter_frame(uint16_t(MatterFrameType::Reset)));
    ASSERT_TRUE(run_until([this] { return has(MatterFrameType::SwitchState); }, kAnswerMs));
    EXPECT_EQ(events_, (std::vector<MatterEvent>{{MatterFrameType::SwitchState, 0, "", ""}}));
    EXPECT_FALSE(light_on());
    switched(false, {});
    switched(true, {{MatterFrameType::SwitchState, 1, "", ""}});
}

// After a radio test the network processor stays off until the next boot, and with it every write of
// the device's storage. The light needs none: it follows the host before a Reset, and after the Reset
// fails, which stops the stack (its counters cannot be stored), the service keeps it. An Initialization
// that cannot start the stack is answered with the light and no fabric but no BackendReady; once the
// processor is back, one starts the stack with the light the host set meanwhile.
TEST_F(MatterLink, AFailedFactoryResetLeavesALightThatFollowsTheHost) {
    power_up();
    start_service();
    using Frames = std::vector<MatterEvent>;
    const auto answered = [this](const vexa_host::MatterFrameBytes& frame, const Frames& expected) {
        events_.clear();
        send(frame);
        if (expected.empty()) {
            run_for(500);
        } else {
            ASSERT_TRUE(run_until([&] { return events_.size() >= expected.size(); }, 5000));
            run_for(100);
        }
        EXPECT_EQ(events_, expected);
    };
    const auto switch_state = [](bool on) {
        return MatterEvent{MatterFrameType::SwitchState, uint8_t(on), "", ""};
    };
    const MatterEvent no_fabric{MatterFrameType::FabricCountUpdate, 0, "", ""};
    ASSERT_TRUE(vexa_sim::run_task([] { EXPECT_EQ(sl_wifi_deinit(), 0u); }));
    {
        SCOPED_TRACE("the processor off, the stack running");
        answered(vexa_host::encode_matter_switch_state(true), {switch_state(true)});
        EXPECT_TRUE(light_on());
        answered(vexa_host::encode_matter_switch_state(false), {switch_state(false)});
        answered(vexa_host::encode_matter_switch_state(true), {switch_state(true)});
    }
    {
        SCOPED_TRACE("the failed reset");
        answered(vexa_host::encode_matter_frame(uint16_t(MatterFrameType::Reset)), {switch_state(false)});
        EXPECT_TRUE(logged("Factory reset failed"));
        EXPECT_TRUE(logged("Stack stopped after the factory reset; Initialization starts it again"));
    }
    {
        SCOPED_TRACE("the stack stopped");
        answered(vexa_host::encode_matter_switch_state(true), {switch_state(true)});
        answered(vexa_host::encode_matter_switch_state(true), {});
        answered(vexa_host::encode_matter_switch_state(false), {switch_state(false)});
        answered(initialization(), {switch_state(false), no_fabric});
        EXPECT_TRUE(logged("Failed to start again: 0x"));
        answered(vexa_host::encode_matter_switch_state(true), {switch_state(true)});
        EXPECT_FALSE(logged("Light not switched"));
    }
    {
        SCOPED_TRACE("the processor back");
        ASSERT_TRUE(vexa_sim::run_task([] {
            sl_wifi_device_configuration_t configuration{};
            EXPECT_EQ(sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler), 0u);
        }));
        answered(initialization(),
                 {switch_state(true), no_fabric, MatterEvent{MatterFrameType::BackendReady, 0, "", ""}});
        EXPECT_TRUE(light_on());
        answered(vexa_host::encode_matter_switch_state(false), {switch_state(false)});
        EXPECT_FALSE(light_on());
    }
}

// Identification of endpoint 1 blinks the status light orange and turns it off when it ends.
TEST_F(MatterLink, IdentifyBlinksTheStatusLightOrangeUntilItEnds) {
    power_up();
    start_service();
    locked([] {
        EXPECT_EQ(chip::app::AttributeStore::Instance()->Set(kIdentifyTime, uint16_t(3)), CHIP_NO_ERROR);
        MatterIdentifyClusterServerAttributeChangedCallback(1, IdentifyCluster::Attributes::IdentifyTime::Id);
    });
    bool orange = false, dark = false;
    ASSERT_TRUE(run_until(
        [&] {
            const Rgb now = light();
            if (now.r > 0 && now.b == 0 && now.g > 0 && now.g < now.r) orange = true;
            if (orange && now == Rgb{0, 0, 0}) dark = true;
            return orange && dark;
        },
        2000));
    // Off once the 3 s are over, and it stays off.
    run_for(3000);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(light(), (Rgb{0, 0, 0}));
        run_for(100);
    }
}

}  // namespace
