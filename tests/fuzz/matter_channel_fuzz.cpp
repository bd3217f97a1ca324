// Channel Matter: host frames into the running "MatterSrv" as the link hands them over, on the board
// the service needs (the Wi-Fi service with the network processor's model, the NVM service, the status
// light and, where the build made it, the key store provisioned with the test attestation set). The
// bring-up's Initialization has started the stack, so every later one is a repeat. The input is a
// sequence of frames, each a length byte and its bytes: the first byte says how the frame goes out (bits
// 0-3: the virtual time to run after it, one of kWaitsMs; bits 4-6: 0 for the 538 bytes of a frame, else
// one of kSizes; bit 7: the stack is busy, its lock held from this frame to the next one without the
// bit, as a long piece of stack work would hold it while the host sends), the rest are the frame's first
// bytes, padded with zeros to its size. Frames are handed over at the link's receive priority, and each
// frame the service sends takes a millisecond, so the host's frames can come while the stack works.
//
// The device never halts, everything the service sends decodes with the host library's codec (written
// apart) with every byte past its fields zero, and after each input the light still follows a SwitchState
// from the host and reports the change.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "fabric_test_support.h"
#include "fuzz_board.h"
#include "fuzz_link.h"
#include "ids.h"
#include "intercom_host_matter.h"
#include "matter/PlatformManager.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/server/Server.h"
#include "matter_srv.h"
#include "network.h"
#include "nvm.h"
#include "status_lights.h"
#include "task.h"
#include "vexa_hal_init.h"
#include "vexa_matter_provision.h"
#include "vexa_nwp.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"
#include "wifi.h"

namespace {

using vexa_host::MatterFrameType;

// The sizes other than 538 a frame may have: the smallest, short of Initialization's declaration, one
// off either way, and the largest the link carries.
constexpr size_t kSizes[7] = {1, 25, 536, 537, 539, 540, 1019};
constexpr uint32_t kWaitsMs[16] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 20, 50, 100, 200, 500, 1000, 2000};
// A Reset's erase and restart, and the work up to 16 host frames queued ahead of the check.
constexpr uint32_t kAnswerWithinMs = 5000;

const chip::app::ConcreteAttributePath kOnOff{1, chip::app::Clusters::OnOff::Id,
                                              chip::app::Clusters::OnOff::Attributes::OnOff::Id};

bool g_light_on;
bool g_backend_ready;

// Whether every byte past the type's fields is zero, the pad byte among them: the device builds its
// frames zero-filled, so nothing of an earlier frame or of its memory goes out.
bool only_fields_set(const std::vector<uint8_t>& raw, const vexa_host::MatterEvent& event) {
    constexpr size_t kFieldsAt = 2;
    constexpr size_t kManualCodeAt = kFieldsAt + vexa_host::kMatterQrCodeSize;
    std::vector<bool> field(raw.size(), false);
    field[0] = field[1] = true;
    const auto mark = [&field](size_t at, size_t count) { std::fill_n(field.begin() + at, count, true); };
    if (event.type == MatterFrameType::PairingCodes) {
        mark(kFieldsAt, event.qr_code.size());
        mark(kManualCodeAt, event.manual_code.size());
    } else if (event.type != MatterFrameType::BackendReady) {
        mark(kFieldsAt, 1);
    }
    for (size_t at = 0; at < raw.size(); ++at)
        if (!field[at] && raw[at] != 0) return false;
    return true;
}

// Checks what the service sent since the last call and keeps the light's last reported state.
void take_sent() {
    for (const std::vector<uint8_t>& raw : fuzz::link_take_sent(IntercomChannelIdMatter)) {
        const auto event = vexa_host::decode_matter_frame(raw);
        if (!event) fuzz::fail("the service sent a frame the host cannot decode");
        if (!only_fields_set(raw, *event)) fuzz::fail("a frame has bytes set past its fields");
        if (event->type == MatterFrameType::SwitchState) g_light_on = event->value != 0;
        if (event->type == MatterFrameType::BackendReady) g_backend_ready = true;
    }
}

void deliver(const std::vector<uint8_t>& frame) {
    if (!fuzz::link_deliver(IntercomChannelIdMatter, frame)) fuzz::fail("channel Matter is not open");
}

bool light_on() {
    bool on = false;
    chip::DeviceLayer::PlatformMgr().LockChipStack();
    const CHIP_ERROR err = chip::app::AttributeStore::Instance()->Get(kOnOff, on);
    chip::DeviceLayer::PlatformMgr().UnlockChipStack();
    if (err != CHIP_NO_ERROR) fuzz::fail("the light's OnOff cannot be read");
    return on;
}

// Two fabrics before every input, so that a Reset has fabrics to remove: each removal takes the stack
// a while (the host's frames come meanwhile) and then posts the DNS-SD restart, which may not fail, and
// tells the host. Firmware context.
void ensure_fabrics() {
    static fabric_test::Controller controllers[2];
    static bool ready = false;
    chip::DeviceLayer::PlatformMgr().LockChipStack();
    chip::FabricTable& table = chip::Server::GetInstance().GetFabricTable();
    bool committed = true;
    if (table.FabricCount() == 0) {
        for (size_t i = 0; i < 2; ++i) {
            if (!ready) controllers[i].Init(chip::FabricId(0x100 + i));
            const chip::FabricIndex index =
                fabric_test::CommitFabric(table, controllers[i], 0x1000 + i, fabric_test::Bytes(16, 0x5A));
            committed = committed && index != chip::kUndefinedFabricIndex;
        }
        ready = true;
    }
    chip::DeviceLayer::PlatformMgr().UnlockChipStack();
    if (!committed) fuzz::fail("a fabric could not be added");
}

void early() {
    SystemInit();
    vexa_hal_init_early();
}

int32_t start_nvm(void*) {
    nvm_on_system_start();
    return 0;
}

void bring_up() {
    vexa_sim::run_task([] {
        vexa_hal_init();
        fuzz::link_start();
        fuzz::link_set_send_ms(IntercomChannelIdMatter, 1);
        network_on_system_start();
        vexa_thread_start(vexa_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr));
        vexa_thread_start(vexa_thread_alloc_service("StatusLightsSrv", 1024, status_lights_srv, nullptr));
        vexa_thread_start(vexa_thread_alloc_ex("Hook thread", 2048, start_nvm, nullptr));
    });
    vexa_sim::run_for(500);
    if (!vexa_nwp::up()) fuzz::fail("the network processor did not start");
    vexa_sim::run_task([] { vexa_record_open("nvm"); });
#ifdef VEXA_TEST_ATTESTATION_DIR
    std::vector<vexa_matter_provision::Record> records;
    std::string error;
    if (vexa_matter_provision::load(VEXA_TEST_ATTESTATION_DIR, records, error)) {
        vexa_matter_provision::Outcome outcome = vexa_matter_provision::Outcome::StoreFailed;
        vexa_sim::run_task([&] {
            size_t failed = 0;
            VexaHalCryptoStatus status = VexaHalCryptoStatusFail;
            outcome = vexa_matter_provision::write(records, &failed, &status);
        });
        if (outcome != vexa_matter_provision::Outcome::Written)
            fuzz::fail("the attestation set was not stored");
    }
#endif
    vexa_sim::run_task(
        [] { vexa_thread_start(vexa_thread_alloc_service("MatterSrv", 8192, matter_srv, nullptr)); });
    // The service opens its channel once the stack is up, and then waits for the host's Initialization.
    static bool taken = false;
    const bool opened = vexa_sim::run_task([] {
        const uint8_t cd[] = {0x30, 0x81, 0xE8, 0x06};
        const auto init = vexa_host::encode_matter_initialization(3, "rev-C", cd);
        while (!fuzz::link_deliver(IntercomChannelIdMatter, {init->begin(), init->end()})) vexa_delay_ms(10);
        taken = true;
    });
    if (!opened || !taken) fuzz::fail("channel Matter did not open");
    if (!vexa_sim::run_until(
            [] {
                take_sent();
                return g_backend_ready;
            },
            2000))
        fuzz::fail("the service did not start");
    vexa_sim::run_task(ensure_fabrics);
    vexa_sim::run_for(100);
    take_sent();
}

// Switches the light away from its state and waits for the report; a frame the service had no room
// for (the input's frames may still fill its queue) goes again.
void expect_light_follows() {
    const bool wanted = !light_on();
    const auto frame = vexa_host::encode_matter_switch_state(wanted);
    for (uint32_t waited = 0;; waited += 10) {
        if (waited % 1000 == 0) {
            fuzz::take_log();
            deliver({frame.begin(), frame.end()});
        }
        vexa_delay_ms(10);
        take_sent();
        if (g_light_on == wanted && light_on() == wanted) return;
        if (waited >= kAnswerWithinMs) fuzz::fail("the light no longer follows the host");
    }
}

}  // namespace

const fuzz::Target fuzz::target = {early, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ensure_fabrics();
    fuzz::take_log();
    bool busy = false;
    const auto hold_stack = [&busy](bool hold) {
        if (hold == busy) return;
        if (hold)
            chip::DeviceLayer::PlatformMgr().LockChipStack();
        else
            chip::DeviceLayer::PlatformMgr().UnlockChipStack();
        busy = hold;
    };
    vTaskPrioritySet(nullptr, VexaThreadPriorityNormal);
    fuzz::for_each_message({data, size}, [&hold_stack](std::span<const uint8_t> message) {
        if (message.empty()) return;
        const uint8_t how = message[0];
        const size_t size_index = (how >> 4) & 0x07;
        const size_t frame_size = size_index == 0 ? MATTER_INTERCOM_FRAME_SIZE : kSizes[size_index - 1];
        std::vector<uint8_t> frame(frame_size, 0);
        const std::span<const uint8_t> head = message.subspan(1);
        std::copy_n(head.begin(), std::min(head.size(), frame_size), frame.begin());
        hold_stack((how & 0x80) != 0);
        deliver(frame);
        vexa_delay_ms(kWaitsMs[how & 0x0F]);
        take_sent();
    });
    hold_stack(false);
    vTaskPrioritySet(nullptr, VexaThreadPriorityLow);
    expect_light_follows();
    return 0;
}
