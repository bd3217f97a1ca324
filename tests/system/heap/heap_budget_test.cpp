// The heap of the whole board at work: the firmware's own boot (every service and hook of the tables)
// with the host on USART0, which starts the light, joins the open network and initialises the five BLE
// services; the Matter set provisioned, and a fabric committed as commissioning's last step leaves it. What
// the heap holds then, and the most it ever held, stay within the budget.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ble_host_init_values.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"
#include "fabric_test_support.h"
#include "intercom_host_ble.h"
#include "intercom_host_matter.h"
#include "intercom_host_wifi.h"
#include "intercom_test_board.h"
#include "matter/PlatformManager.h"
#include "matter/server/Server.h"
#include "matter_provision_support.h"
#include "vexa_board.h"
#include "vexa_nwp.h"
#include "vexa_nwp_air.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"

int vexa_firmware_main(void);

namespace {

using vexa_host::BleFrame;
using vexa_host::BleFrameType;
using vexa_host::BleServiceCommand;
using vexa_host::BleServiceId;
using vexa_host::BleSystemCommand;
using vexa_host::ChannelId;
using vexa_host::MatterEvent;
using vexa_host::MatterFrameType;
using vexa_host::WifiRequestType;
using vexa_host::WifiSecurityMode;
using vexa_host::WifiStatus;

// At most 70 % of the board's 156,556-byte heap, in use and at its low-water mark.
constexpr size_t kHeapBytes = 156556;
constexpr size_t kBudgetBytes = kHeapBytes * 70 / 100;
constexpr uint32_t kAnswerMs = 5000;

class HeapBudget : public ::testing::Test {
protected:
    // The firmware's main on the board with the host attached from the start, as the device waits for
    // one.
    void power_up() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        vexa_sim::power_on();
        vexa_board::connect();
        vexa_board::log_port_capture();
        for (const vexa_nwp::AccessPoint& ap : vexa_nwp::default_air()) vexa_nwp::put_ap(ap);
        // The host's end of USART0 in place of the board's socket end.
        host_.emplace();
        host_->link.open_channel(ChannelId::WifiControl, [this](std::span<const uint8_t> payload) {
            if (auto response = vexa_host::decode_wifi_response(payload)) wifi_.push_back(*response);
        });
        ble_channel_.emplace(host_->link, [this](const BleFrame& frame) { ble_.push_back(frame); });
        matter_.emplace(host_->link, [this](const MatterEvent& event) { matter_events_.push_back(event); });
        vexa_sim::reset([] {
            SystemInit();
            vexa_firmware_main();
        });
        host_->attach(vexa_sim::now_ms());
        ASSERT_TRUE(run_until(
            [this] {
                return host_->link.peer_ready(ChannelId::Matter) && host_->link.peer_ready(ChannelId::Ble) &&
                       host_->link.peer_ready(ChannelId::WifiControl);
            },
            10000))
            << vexa_board::log_port_text();
    }

    // The build's attestation set into the key store, once the store is up.
    void provision() {
        static bool store_up;
        store_up = false;
        ASSERT_TRUE(vexa_sim::run_task([] {
            vexa_thread_start(vexa_thread_alloc_ex(
                "Probe", 1024,
                [](void*) -> int32_t {
                    vexa_record_open("nvm");
                    vexa_record_close("nvm");
                    store_up = true;
                    return 0;
                },
                nullptr));
        }));
        ASSERT_TRUE(run_until([] { return store_up; }, 20000));
        matter_provision_test::provision();
    }

    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return intercom_test::run_until(*host_, done, timeout_ms);
    }

    bool matter_has(MatterFrameType type) const {
        for (const MatterEvent& event : matter_events_)
            if (event.type == type) return true;
        return false;
    }

    void start_matter() {
        const uint8_t cd[] = {0x30, 0x81, 0xE8, 0x06};
        ASSERT_GT(matter_->send(*vexa_host::encode_matter_initialization(1, "rev-A", cd)), 0u);
        ASSERT_TRUE(run_until([this] { return matter_has(MatterFrameType::BackendReady); }, kAnswerMs));
    }

    void join_open_network() {
        const auto request = vexa_host::encode_wifi_connect("SimNet-Open", "", WifiSecurityMode::Open);
        ASSERT_TRUE(request);
        ASSERT_EQ(host_->link.send(ChannelId::WifiControl, *request), request->size());
        std::optional<WifiStatus> status;
        ASSERT_TRUE(run_until(
            [&] {
                for (const auto& response : wifi_)
                    if (response.type == WifiRequestType::Connect) status = response.status;
                return status.has_value();
            },
            20000));
        EXPECT_EQ(*status, WifiStatus::Ok);
    }

    // The answer to one BLE request, or a failure.
    bool ble_answered(const BleFrame& request) {
        const size_t seen = ble_.size();
        if (!ble_channel_->send(request)) return false;
        std::optional<bool> result;
        run_until(
            [&] {
                for (size_t i = seen; i < ble_.size(); ++i) {
                    const BleFrame& f = ble_[i];
                    if (f.type == BleFrameType::Response && f.command == request.command &&
                        f.source == request.source) {
                        result = f.result;
                        return true;
                    }
                }
                return false;
            },
            kAnswerMs);
        return result.value_or(false);
    }

    void initialise_ble() {
        ASSERT_TRUE(ble_answered(vexa_host::ble_system_request(BleSystemCommand::Init)));
        for (uint8_t i = 0; i < 5; ++i) {
            const auto id = static_cast<BleServiceId>(i);
            ASSERT_TRUE(ble_answered(vexa_host::ble_service_request(
                id, BleServiceCommand::Init, vexa_host::encode_ble_pack(ble_host_test::init_values(id)))))
                << int{i};
        }
    }

    // The window opened by the host's Commission, and the fabric that commissioning's last step
    // stores.
    void commission() {
        ASSERT_GT(matter_->send(vexa_host::encode_matter_frame(uint16_t(MatterFrameType::Commission))), 0u);
        ASSERT_TRUE(run_until([this] { return matter_has(MatterFrameType::PairingCodes); }, kAnswerMs));
        static bool committed;
        committed = false;
        ASSERT_TRUE(vexa_sim::run_task([] {
            chip::DeviceLayer::PlatformMgr().LockChipStack();
            chip::FabricTable& table = chip::Server::GetInstance().GetFabricTable();
            fabric_test::Controller controller;
            controller.Init(chip::FabricId(0x100), uint64_t(1));
            committed = fabric_test::CommitFabric(table, controller, 0x1000, fabric_test::Bytes(16, 0x5A)) !=
                        chip::kUndefinedFabricIndex;
            chip::DeviceLayer::PlatformMgr().UnlockChipStack();
        }));
        ASSERT_TRUE(committed);
        ASSERT_TRUE(run_until([this] { return matter_has(MatterFrameType::FabricCountUpdate); }, kAnswerMs));
    }

    std::optional<intercom_test::Host> host_;
    std::optional<vexa_host::BleChannel> ble_channel_;
    std::optional<vexa_host::MatterChannel> matter_;
    std::vector<vexa_host::WifiResponse> wifi_;
    std::vector<BleFrame> ble_;
    std::vector<MatterEvent> matter_events_;
};

TEST_F(HeapBudget, TheWholeBoardAtWorkStaysWithinSeventyPercentOfTheHeap) {
    MATTER_PROVISION_SKIP_WITHOUT_SET();
    power_up();
    start_matter();
    provision();
    join_open_network();
    initialise_ble();
    commission();
    // The store's key map is written 2 s after the last change; the link reports come every 15 s.
    intercom_test::run_for(*host_, 20000);

    size_t total = 0, free = 0, minimum_free = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        total = memmgr_get_total_heap();
        free = memmgr_get_free_heap();
        minimum_free = memmgr_get_minimum_free_heap();
    }));
    ASSERT_EQ(total, kHeapBytes);
    const size_t in_use = total - free;
    const size_t low_water = total - minimum_free;
    std::printf("heap: %zu bytes in use, %zu at the low-water mark, of %zu (budget %zu)\n", in_use, low_water,
                total, kBudgetBytes);
    RecordProperty("heap_in_use", std::to_string(in_use));
    RecordProperty("heap_low_water", std::to_string(low_water));
    EXPECT_LE(in_use, kBudgetBytes);
    EXPECT_LE(low_water, kBudgetBytes);
}

}  // namespace
