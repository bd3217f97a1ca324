// The link's receive path: a received frame through its check (length, then CRC) and the channel
// dispatch, with the meta channel's announcements, on the booted board after a real handshake. A frame is
// put where the receive transfer leaves it and handed on as the receive thread does; the UART in
// between is left out, as it would cost milliseconds per frame.
//
// The input is one frame: a shorter input is padded with zeros and gets a correct CRC, so that most
// inputs reach the channels; a 1024-byte input keeps its own CRC. The device's check must agree with the
// host library's codec, written apart; valid frames must reach exactly their channel's receiver and
// leave the link Ok; an invalid one, which would end the link by design, is only checked, not handed on.
#include <cstdint>
#include <cstring>

#include "core/check.h"
#include "fuzz_board.h"
#include "intercom_frame.h"
#include "intercom_host_frame.h"
#include "intercom_i.h"
#include "intercom_test_board.h"
#include "vexa_hal_init.h"
#include "vexa_hal_serial_control.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"

namespace {

// Channels the device opens with a receiver here; Input (opened without one, as its service does) and
// Debug (owned by nobody) are left to the link's own drop.
constexpr IntercomChannelId kOpened[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

Intercom* g_intercom;
IntercomStatus g_status = IntercomStatusUnknown;

struct Delivery {
    int channel = -1;
    size_t size = 0;
    bool from_frame = false;
    int count = 0;
};
Delivery g_delivery;

void record_status(const void* value, void*) {
    g_status = *static_cast<const IntercomStatus*>(value);
}

void receiver(const void* data, size_t size, void* context) {
    g_delivery.channel = static_cast<int>(reinterpret_cast<uintptr_t>(context));
    g_delivery.size = size;
    g_delivery.from_frame = data == g_intercom->rx_frame.data;
    g_delivery.count++;
}

void bring_up() {
    vexa_sim::run_task([] {
        vexa_hal_serial_control_init();
        g_intercom = intercom_test::start_link_services(record_status, nullptr);
    });
    static intercom_test::Host host;
    host.attach(vexa_sim::now_ms());
    if (!intercom_test::run_until(
            host, [] { return g_status == IntercomStatusOk; }, 3000)) {
        fuzz::fail("the link did not come up");
    }
    bool opened = false;
    vexa_sim::spawn("opener", [&] {
        intercom_channel_open(g_intercom, IntercomChannelIdInput, nullptr, nullptr);
        for (IntercomChannelId id : kOpened) {
            intercom_channel_open(g_intercom, id, receiver, reinterpret_cast<void*>(uintptr_t{id}));
        }
        opened = true;
    });
    if (!intercom_test::run_until(
            host, [&] { return opened; }, 3000))
        fuzz::fail("the channels did not open");
    // The host services the line no more: frames reach the device only through the target from here.
}

void early() {
    SystemInit();
    vexa_hal_init_early();
}

bool opened_with_receiver(unsigned channel) {
    for (IntercomChannelId id : kOpened) {
        if (id == channel) return true;
    }
    return false;
}

}  // namespace

const fuzz::Target fuzz::target = {early, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexa_host::FrameBytes frame{};
    memcpy(frame.data(), data, std::min(size, frame.size()));
    if (size < frame.size()) {
        const size_t covered =
            vexa_host::kHeaderSize + std::min(vexa_host::stated_length(frame), vexa_host::kMaxPayload);
        const uint16_t crc = vexa_host::crc16({frame.data(), covered});
        frame[vexa_host::kCheckOffset] = static_cast<uint8_t>(crc);
        frame[vexa_host::kCheckOffset + 1] = static_cast<uint8_t>(crc >> 8);
    }
    vexa_host::DecodedFrame decoded;
    const bool host_valid = vexa_host::decode_frame(frame, decoded) == vexa_host::DecodeResult::Ok;

    fuzz::take_log();
    g_delivery = {};
    memcpy(&g_intercom->rx_frame, frame.data(), frame.size());
    const bool device_valid = intercom_frame_is_valid(&g_intercom->rx_frame);
    if (device_valid && host_valid && !intercom_rx_dispatch(g_intercom))
        fuzz::fail("a valid frame was refused");
    if (device_valid != host_valid) fuzz::fail("the device's frame check differs from the host codec's");
    if (!host_valid) return 0;
    if (g_status != IntercomStatusOk) fuzz::fail("a valid frame took the link out of Ok");

    const unsigned channel = decoded.channel;
    if (opened_with_receiver(channel)) {
        if (g_delivery.count != 1 || g_delivery.channel != static_cast<int>(channel) ||
            g_delivery.size != decoded.payload.size() || !g_delivery.from_frame) {
            fuzz::fail("a valid frame did not reach its channel's receiver whole");
        }
    } else if (g_delivery.count != 0) {
        fuzz::fail("a frame reached a receiver of another channel");
    }
    const std::string log = fuzz::take_log();
    if (channel == IntercomChannelIdMeta && decoded.payload.size() == vexa_host::kMetaSize &&
        decoded.payload[0] == vexa_host::kMetaChannelReady && decoded.payload[1] < IntercomChannelIdMeta) {
        if (!intercom_channel_await_peer_ready(&g_intercom->channels[decoded.payload[1]], 0)) {
            fuzz::fail("a ChannelReady did not mark its channel");
        }
    } else if (channel != IntercomChannelIdMeta && !opened_with_receiver(channel) &&
               log.find("[W][IntercomChannel]") == std::string::npos) {
        fuzz::fail("a frame for no receiver was dropped without a Warn");
    }
    return 0;
}
