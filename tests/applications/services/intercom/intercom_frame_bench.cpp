// Cost of one full frame on each path of the link: building it (copy and CRC) and checking it (length and
// CRC) with the hand-off to its channel's receiver. `intercom_frame_bench [frames]` prints the time per
// frame on this host; under callgrind each path is one dump of its own ("transmit", "receive"), and
// intercom_link_cost.py turns two runs of different length into instructions per frame.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "intercom_bench_dump.h"
#include "intercom_frame.h"

namespace {

int frame_count = 1000;

IntercomFrame tx_frame;
IntercomFrame rx_frame;
uint8_t payload[INTERCOM_FRAME_DATA_SIZE_MAX];

using Receiver = void (*)(const void* data, size_t size, void* context);
size_t received_bytes;
void count_bytes(const void*, size_t size, void*) {
    received_bytes += size;
}
Receiver receivers[IntercomChannelIdMax];

__attribute__((noinline)) size_t transmit_frames(int count) {
    size_t sent = 0;
    for (int i = 0; i < count; i++) {
        payload[0] = static_cast<uint8_t>(i);
        sent += intercom_build_frame(&tx_frame, IntercomChannelIdWifiData, payload, sizeof payload);
        __asm__ volatile("" : : "r"(&tx_frame) : "memory");
    }
    return sent;
}

__attribute__((noinline)) int receive_frames(int count) {
    int accepted = 0;
    for (int i = 0; i < count; i++) {
        __asm__ volatile("" : : "r"(&rx_frame) : "memory");
        if (intercom_frame_is_valid(&rx_frame) && rx_frame.channel_id < IntercomChannelIdMax &&
            receivers[rx_frame.channel_id] != nullptr) {
            receivers[rx_frame.channel_id](rx_frame.data, rx_frame.data_size, nullptr);
            accepted++;
        }
    }
    return accepted;
}

template <class Body>
double nanoseconds_per_frame(const char* path, Body body) {
    intercom_bench_dump_begin();
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    intercom_bench_dump_end(path);
    return elapsed.count() / frame_count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        frame_count = std::atoi(argv[1]);
    }
    for (size_t i = 0; i < sizeof payload; i++) {
        payload[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    receivers[IntercomChannelIdWifiData] = count_bytes;
    intercom_build_frame(&rx_frame, IntercomChannelIdWifiData, payload, sizeof payload);

    size_t sent = 0;
    int accepted = 0;
    const double tx_ns = nanoseconds_per_frame("transmit", [&] { sent = transmit_frames(frame_count); });
    const double rx_ns = nanoseconds_per_frame("receive", [&] { accepted = receive_frames(frame_count); });
    if (sent != static_cast<size_t>(frame_count) * INTERCOM_FRAME_DATA_SIZE_MAX || accepted != frame_count) {
        std::printf("frames went astray: sent %zu bytes, accepted %d frames\n", sent, accepted);
        return 1;
    }
    std::printf("frames per path: %d (payload %u bytes)\n", frame_count, INTERCOM_FRAME_DATA_SIZE_MAX);
    std::printf("transmit: %.0f ns per frame on this host\n", tx_ns);
    std::printf("receive:  %.0f ns per frame on this host\n", rx_ns);
    return 0;
}
