// Channel Ble: host frames (system commands and service frames with their characteristic packs) into
// the BLE service as the link hands them over, with a stand-in for the worker; the service is
// initialised and its five services registered before the first input. The input is a sequence of
// frames, each a 2-byte little-endian length and its bytes (frames reach 499 bytes and beyond).
//
// Every frame within the channel's limits must be answered as its command says (a system Request and a
// service Init Request, Update Request or Run once; a Response or a frame with result 0 not at all),
// every other frame not at all, and everything the service sends must decode with the host library's
// codec (written apart) with zero paddings and a data size within the frame limit.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ble.h"
#include "ble_worker_fake.h"
#include "core/thread.h"
#include "fuzz_board.h"
#include "fuzz_link.h"
#include "intercom_host_ble.h"
#include "vexa_hal_init.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_resources.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"

namespace {

using vexa_host::BleCharValue;
using vexa_host::BleServiceCommand;
using vexa_host::BleServiceId;

// How many frames the device owes for one host frame, from the channel's limits as the host knows them.
size_t answers_owed(std::span<const uint8_t> frame) {
    const auto decoded = vexa_host::decode_ble_frame(frame);
    if (!decoded || frame.size() >= vexa_host::kBleFrameLimit) return 0;
    const bool request = decoded->type == vexa_host::BleFrameType::Request;
    if (!request && decoded->type != vexa_host::BleFrameType::Response) return 0;
    const uint8_t command = decoded->command;
    if (decoded->source == vexa_host::BleSource::System) {
        const bool known = command >= 1 && command <= 7 && command != 5;
        return known && request ? 1 : 0;
    }
    if (decoded->source != vexa_host::BleSource::Service || decoded->service_index >= 5) return 0;
    if (!decoded->result) return 0;
    if (command == static_cast<uint8_t>(BleServiceCommand::Run)) return 1;
    const bool init_or_update = command == static_cast<uint8_t>(BleServiceCommand::Init) ||
                                command == static_cast<uint8_t>(BleServiceCommand::Update);
    return init_or_update && request ? 1 : 0;
}

size_t take_answers() {
    size_t answers = 0;
    for (const std::vector<uint8_t>& raw : fuzz::link_take_sent(IntercomChannelIdBle)) {
        const auto frame = vexa_host::decode_ble_frame(raw);
        if (!frame) fuzz::fail("the service sent a frame the host cannot decode");
        if (raw[3] != 0 || raw[7] != 0) fuzz::fail("a frame's padding is not zero");
        if (raw.size() >= vexa_host::kBleFrameLimit) fuzz::fail("a frame is not below the limit");
        if (frame->source == vexa_host::BleSource::Service && frame->service_index >= 5)
            fuzz::fail("a service frame names no service");
        ++answers;
    }
    return answers;
}

void deliver(const std::vector<uint8_t>& frame) {
    if (!fuzz::link_deliver(IntercomChannelIdBle, frame)) fuzz::fail("channel Ble is not open");
}

void early() {
    SystemInit();
    vexa_hal_init_early();
}

void bring_up() {
    vexa_sim::run_task([] {
        vexa_hal_interrupt_init();
        vexa_hal_resources_init();
        fuzz::link_start();
        vexa_thread_start(vexa_thread_alloc_service("BleSrv", 4096, ble_srv, nullptr));
    });
    vexa_sim::run_for(100);
    vexa_sim::run_task([] {
        deliver(
            vexa_host::encode_ble_frame(vexa_host::ble_system_request(vexa_host::BleSystemCommand::Init)));
        const std::vector<BleCharValue> values[] = {
            {{0, {'S', 'N'}}, {1, {'B', '2'}}, {2, {'1', '.', '0'}}},
            {{0, {87}}},
            {{2, {0, 0, 0, 1}}},
            {{1, {'h', 'i'}}},
            {{0, {0, 0, 0, 0}}},
        };
        for (uint8_t i = 0; i < 5; ++i)
            deliver(vexa_host::encode_ble_frame(
                vexa_host::ble_service_request(static_cast<BleServiceId>(i), BleServiceCommand::Init,
                                               vexa_host::encode_ble_pack(values[i]))));
    });
    vexa_sim::run_for(100);
    if (take_answers() != 6) fuzz::fail("the service did not start");
}

}  // namespace

const fuzz::Target fuzz::target = {early, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::take_log();
    size_t owed = 0;
    fuzz::for_each_wide_message({data, size}, [&](std::span<const uint8_t> frame) {
        if (!fuzz::link_deliver(IntercomChannelIdBle, frame)) fuzz::fail("channel Ble is not open");
        owed += answers_owed(frame);
    });
    if (take_answers() != owed) fuzz::fail("a frame was not answered as its command says");
    // What the stand-in recorded matters only for this input.
    ble_fake::Worker& worker = ble_fake::worker();
    worker.registered.clear();
    worker.sent.clear();
    worker.confirmed.clear();
    worker.rejected.clear();
    worker.names.clear();
    return 0;
}
