// The booted board of the Matter service's tests as the host meets it: the link, the Wi-Fi service (which
// starts the network processor), the NVM service, the status light and "MatterSrv" as the boot tables
// start them, the key store provisioned with the build's test attestation set, and the host library's
// channel Matter at the far end of USART0, in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "fabric_test_support.h"
#include "ids.h"
#include "intercom_host_matter.h"
#include "intercom_test_board.h"
#include "matter/PlatformManager.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/server/Server.h"
#include "matter_provision_support.h"
#include "matter_srv.h"
#include "network.h"
#include "nvm_service_start.h"
#include "status_lights.h"
#include "vexa_hal_init.h"
#include "vexa_sim.h"
#include "wifi.h"

namespace matter_link {

using core_test::LogCapture;
using vexa_host::ChannelId;
using vexa_host::MatterEvent;
using vexa_host::MatterFrameType;
namespace OnOff = chip::app::Clusters::OnOff;

inline const chip::app::ConcreteAttributePath kOnOff{1, OnOff::Id, OnOff::Attributes::OnOff::Id};
inline const chip::app::ConcreteAttributePath kStartUpOnOff{1, OnOff::Id,
                                                            OnOff::Attributes::StartUpOnOff::Id};
inline constexpr uint32_t kAnswerMs = 2000;

inline bool logged(const std::string& text) {
    return LogCapture::instance().text().find(text) != std::string::npos;
}

inline std::vector<MatterFrameType> types_of(const std::vector<MatterEvent>& events) {
    std::vector<MatterFrameType> types;
    for (const MatterEvent& event : events) types.push_back(event.type);
    return types;
}

// Runs fn on a firmware thread with the stack lock held.
inline void locked(const std::function<void()>& fn) {
    ASSERT_TRUE(vexa_sim::run_task([&] {
        chip::DeviceLayer::PlatformMgr().LockChipStack();
        fn();
        chip::DeviceLayer::PlatformMgr().UnlockChipStack();
    }));
}

class MatterLink : public ::testing::Test {
protected:
    // The board with the services the light needs and the host synced; the service waits for the
    // host's Initialization from the moment it has announced channel Matter.
    void power_up() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        channel_.emplace(host_.link, [this](const MatterEvent& event) { events_.push_back(event); });
        intercom_test::boot_board();
        // The service logs each host frame at Debug.
        vexa_log_set_level(VexaLogLevelDebug);
        static std::atomic<bool> nvm_open;
        nvm_open = false;
        ASSERT_TRUE(vexa_sim::run_task([] {
            vexa_hal_init();
            intercom_test::start_link_services([](const void*, void*) {}, nullptr);
            network_on_system_start();
            intercom_test::start_service("WifiSrv", 4096, wifi_srv);
            intercom_test::start_service("StatusLightsSrv", 1024, status_lights_srv);
            nvm_test::start_hook_thread(2048, &nvm_open);
        }));
        host_.attach(vexa_sim::now_ms());
        ASSERT_TRUE(run_until([] { return nvm_open.load(); }, 10000));
        if (matter_provision_test::set_present()) setup_ = matter_provision_test::provision();
        ASSERT_TRUE(vexa_sim::run_task([] { intercom_test::start_service("MatterSrv", 8192, matter_srv); }));
        ASSERT_TRUE(run_until([this] { return host_.link.peer_ready(ChannelId::Matter); }, 10000));
        announced_ms_ = vexa_sim::now_ms();
    }

    void send(const vexa_host::MatterFrameBytes& frame) { ASSERT_EQ(channel_->send(frame), frame.size()); }

    vexa_host::MatterFrameBytes initialization() {
        const uint8_t cd[] = {0x30, 0x81, 0xE8, 0x06};
        return *vexa_host::encode_matter_initialization(3, "rev-C", cd);
    }

    // Initialization, and the frames up to BackendReady.
    void start_service() {
        send(initialization());
        ASSERT_TRUE(run_until([this] { return has(MatterFrameType::BackendReady); }, kAnswerMs));
    }

    bool has(MatterFrameType type) const {
        for (const MatterEvent& event : events_)
            if (event.type == type) return true;
        return false;
    }

    // The frames of type that came, in order.
    std::vector<MatterEvent> of(MatterFrameType type) const {
        std::vector<MatterEvent> found;
        for (const MatterEvent& event : events_)
            if (event.type == type) found.push_back(event);
        return found;
    }

    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return intercom_test::run_until(host_, done, timeout_ms);
    }
    void run_for(uint32_t ms) { intercom_test::run_for(host_, ms); }

    static void add_fabrics(int count) {
        locked([count] {
            chip::FabricTable& table = chip::Server::GetInstance().GetFabricTable();
            for (int i = 0; i < count; ++i) {
                fabric_test::Controller controller;
                controller.Init(chip::FabricId(0x100 + i), uint64_t(1));
                EXPECT_NE(
                    fabric_test::CommitFabric(table, controller, 0x1000 + i, fabric_test::Bytes(16, 0x5A)),
                    chip::kUndefinedFabricIndex);
            }
            EXPECT_EQ(table.FabricCount(), count);
        });
    }

    // Holds the stack lock on a firmware thread for ms, as a long piece of stack work would, or until
    // release_stack when ms is 0.
    void hold_stack(uint32_t ms) {
        static bool held;
        static uint32_t hold_ms;
        held = false;
        hold_ms = ms;
        stack_released() = false;
        ASSERT_TRUE(vexa_sim::run_task([] {
            vexa_thread_start(vexa_thread_alloc_ex(
                "Busy stack", 1024,
                [](void*) -> int32_t {
                    chip::DeviceLayer::PlatformMgr().LockChipStack();
                    held = true;
                    if (hold_ms > 0) vexa_delay_ms(hold_ms);
                    while (hold_ms == 0 && !stack_released()) vexa_delay_ms(1);
                    chip::DeviceLayer::PlatformMgr().UnlockChipStack();
                    return 0;
                },
                nullptr));
        }));
        ASSERT_TRUE(run_until([] { return held; }, 100));
    }

    // The started service with two fabrics, the stack held until release_stack, and the host's Reset
    // sent; the frames before it are cleared.
    void reset_two_fabrics_while_the_stack_is_held() {
        power_up();
        start_service();
        add_fabrics(2);
        events_.clear();
        hold_stack(0);
        send(vexa_host::encode_matter_frame(uint16_t(MatterFrameType::Reset)));
    }

    static bool& stack_released() {
        static bool released;
        return released;
    }
    void release_stack() { stack_released() = true; }

    bool light_on() {
        bool on = false;
        locked([&] { EXPECT_EQ(chip::app::AttributeStore::Instance()->Get(kOnOff, on), CHIP_NO_ERROR); });
        return on;
    }

    intercom_test::Host host_;
    std::optional<vexa_host::MatterChannel> channel_;
    std::vector<MatterEvent> events_;
    vexa_matter_provision::Setup setup_;
    uint64_t announced_ms_ = 0;
};

}  // namespace matter_link
