// Payload throughput of the link in simulated time, both ways, for a long transfer of back-to-back frames
// on one channel: the device's link service against the host library on the UART model, next to the
// line's limit of 1,125,000 bytes per second carrying 1019 payload bytes in every 1024.
// `intercom_throughput_bench [frames]` (2000 each way unless given). Under callgrind each direction is one
// dump of its own ("device-to-host", "host-to-device"); intercom_link_cost.py turns two runs of different
// length into the firmware's instructions, kernel calls and register accesses per frame.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/log.h"
#include "core/record.h"
#include "core/state.h"
#include "core/thread.h"
#include "intercom.h"
#include "intercom_bench_dump.h"
#include "intercom_test_board.h"
#include "intercom_watchdog.h"
#include "vexa_hal_serial_control.h"
#include "vexa_sim.h"

namespace {

constexpr double kLimit = 11250000.0 / 10 * 1019 / 1024;
size_t total_bytes = 1019 * 2000;

size_t device_received;

void count(const void*, size_t size, void*) {
    device_received += size;
}

double per_second(size_t bytes, uint64_t microseconds) {
    return static_cast<double>(bytes) * 1e6 / static_cast<double>(microseconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        total_bytes = 1019 * static_cast<size_t>(std::atoi(argv[1]));
    }
    intercom_test::boot_board();
    Intercom* intercom = nullptr;
    vexa_sim::run_task([&] {
        vexa_hal_serial_control_init();
        vexa_thread_start(
            vexa_thread_alloc_service("IntercomWatchdogSrv", 512, intercom_watchdog_srv, nullptr));
        vexa_thread_start(vexa_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
        intercom = static_cast<Intercom*>(vexa_record_open("intercom"));
    });
    intercom_test::Host host;
    size_t host_received = 0;
    host.link.open_channel(vexa_host::ChannelId::WifiData,
                           [&](std::span<const uint8_t> payload) { host_received += payload.size(); });
    host.attach(vexa_sim::now_ms());
    IntercomChannel* channel = nullptr;
    bool opened = false;
    vexa_sim::spawn("opener", [&] {
        channel = intercom_channel_open(intercom, IntercomChannelIdWifiData, count, nullptr);
        opened = true;
    });
    if (!intercom_test::run_until(
            host, [&] { return opened && host.link.peer_ready(vexa_host::ChannelId::WifiData); }, 3000)) {
        std::printf("the link did not come up\n");
        return 1;
    }

    static std::vector<uint8_t> data(total_bytes, 0x5A);
    const uint32_t limit_ms = static_cast<uint32_t>(total_bytes / 1000) + 1000;
    intercom_bench_dump_begin();
    const uint64_t tx_start = vexa_sim_now_us();
    vexa_sim::spawn("sender", [&] { intercom_tx(channel, data.data(), data.size(), 0xFFFFFFFFu); });
    intercom_test::run_until(
        host, [&] { return host_received == total_bytes; }, limit_ms);
    const uint64_t tx_time = vexa_sim_now_us() - tx_start;
    intercom_bench_dump_end("device-to-host");

    const uint64_t rx_start = vexa_sim_now_us();
    host.link.send(vexa_host::ChannelId::WifiData, data);
    intercom_test::run_until(
        host, [&] { return device_received == total_bytes; }, limit_ms);
    const uint64_t rx_time = vexa_sim_now_us() - rx_start;
    intercom_bench_dump_end("host-to-device");

    if (host_received != total_bytes || device_received != total_bytes) {
        std::printf("transfer incomplete: host got %zu, device got %zu of %zu\n", host_received,
                    device_received, total_bytes);
        return 1;
    }
    const double tx_rate = per_second(total_bytes, tx_time);
    const double rx_rate = per_second(total_bytes, rx_time);
    std::printf("payload %zu bytes each way; the line's limit %.0f bytes/s\n", total_bytes, kLimit);
    std::printf("device to host: %.0f bytes/s (%.1f%% of the limit)\n", tx_rate, 100 * tx_rate / kLimit);
    std::printf("host to device: %.0f bytes/s (%.1f%% of the limit)\n", rx_rate, 100 * rx_rate / kLimit);
    return 0;
}
