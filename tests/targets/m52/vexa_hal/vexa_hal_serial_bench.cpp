// Host-link throughput of the UART model in simulated time: back-to-back 1024-byte DMA frames on USART0
// at 11,250,000 baud with RTS/CTS, against the line's limit of 1,125,000 bytes per second (10 bits per
// byte). Each direction is measured with the next frame started from the completion interrupt and from
// a task woken by it (as the link's threads do), each scenario in its own child process.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "core/semaphore.h"
#include "vexa.h"
#include "vexa_chip_uart.h"
#include "vexa_hal_init.h"
#include "vexa_hal_serial.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrames = 500;
constexpr size_t kFrame = 1024;
constexpr double kLineLimit = 1125000.0;

VexaHalSerialHandle usart0{VexaHalSerialIdUsart0, false};
uint8_t tx_frame[kFrame];
uint8_t rx_frame[kFrame];
VexaSemaphore* frame_done;
std::atomic<uint32_t> frames{0};
bool from_isr;

// The host: takes every byte at once, or sends kFrames frames back to back.
struct Host {
    uint64_t bytes = 0;
    uint64_t first_at = 0;
    uint64_t last_at = 0;
    uint64_t to_send = 0;
} host;

void host_receive(void*, uint8_t) {
    const uint64_t now = vexa_sim_now_cycles();
    if (host.bytes++ == 0) host.first_at = now;
    host.last_at = now;
}

bool host_transmit(void*, uint8_t* byte) {
    if (host.to_send == 0) return false;
    if (host.to_send-- == kFrames * kFrame) host.first_at = vexa_sim_now_cycles();
    *byte = static_cast<uint8_t>(host.to_send);
    return true;
}

const VexaChipUartPeer kHost{host_receive, host_transmit};

void on_tx(VexaHalSerialHandle* handle, VexaHalSerialTxEvent, void*) {
    if (++frames >= kFrames) return;
    if (from_isr) {
        vexa_hal_serial_dma_tx(handle, tx_frame, kFrame);
    } else {
        vexa_semaphore_release(frame_done);
    }
}

void on_rx(VexaHalSerialHandle* handle, VexaHalSerialRxEvent, void*) {
    host.last_at = vexa_sim_now_cycles();
    if (++frames >= kFrames) return;
    if (from_isr) {
        vexa_hal_serial_dma_rx_start(handle, rx_frame, kFrame);
    } else {
        vexa_semaphore_release(frame_done);
    }
}

void boot() {
    vexa_sim::power_on();
    vexa_sim::reset([] {
        vexa_init();
        SystemInit();
        vexa_hal_init_early();
        vexa_run();
    });
    vexa_chip_uart_connect(VexaChipUartUsart0, &kHost, nullptr);
    vexa_sim::run_task([] {
        frame_done = vexa_semaphore_alloc(1, 0);
        vexa_hal_serial_init(&usart0, 11250000);
        vexa_hal_serial_set_hw_flow_control(&usart0, VexaHalSerialHwFlowControlRtsCts);
        vexa_hal_serial_set_tx_callback(&usart0, on_tx, nullptr);
        vexa_hal_serial_set_rx_callback(&usart0, on_rx, nullptr);
    });
}

// Starts the first transfer in a task; in the task variant the same task starts every further one.
void run(bool transmit, bool isr) {
    from_isr = isr;
    if (!transmit) {
        host.to_send = uint64_t{kFrames} * kFrame;
        vexa_chip_uart_peer_kick(VexaChipUartUsart0);
    }
    vexa_sim::spawn("link", [transmit] {
        for (uint32_t started = 0; started < kFrames; ++started) {
            if (transmit) {
                vexa_hal_serial_dma_tx(&usart0, tx_frame, kFrame);
            } else {
                vexa_hal_serial_dma_rx_start(&usart0, rx_frame, kFrame);
            }
            if (from_isr) break;
            if (started + 1 < kFrames) vexa_semaphore_acquire(frame_done, VexaWaitForever);
        }
    });
    // A fixed stretch of simulated time, longer than the frames take at the line's rate: a predicate
    // would hand the core to this thread at every idle point and measure that instead of the model.
    constexpr uint32_t kRunMs = kFrames + 20;
    const Clock::time_point wall_start = Clock::now();
    vexa_sim::run_for(kRunMs);
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    if (frames < kFrames || (transmit && host.bytes != uint64_t{kFrames} * kFrame)) {
        std::printf("%s: only %u frames in %u ms\n", transmit ? "transmit" : "receive", frames.load(),
                    kRunMs);
        return;
    }
    // From the start of the first byte on the wire to the end of the last one (the host sees the end of
    // each byte it receives, and the start of each byte it sends).
    const uint64_t first_byte = transmit ? 160 : 0;
    const double seconds = double(host.last_at - host.first_at + first_byte) / VEXA_SIM_CORE_CLOCK_HZ;
    const double rate = double(kFrames) * kFrame / seconds;
    std::printf(
        "%-8s next frame from %-9s: %u frames in %.3f ms simulated: %.0f B/s, %.2f %% of 1,125,000 B/s"
        " (%u ms simulated in %.2f s wall)\n",
        transmit ? "transmit" : "receive", isr ? "interrupt" : "task", kFrames, seconds * 1e3, rate,
        100.0 * rate / kLineLimit, kRunMs, wall);
}

void in_child(bool transmit, bool isr) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        boot();
        run(transmit, isr);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace

int main() {
    in_child(true, true);
    in_child(true, false);
    in_child(false, true);
    in_child(false, false);
    return 0;
}
