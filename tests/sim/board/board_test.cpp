// The board's host link over a Unix socket, in real time: a host that sends 64 KiB at once and reads
// the device's echo slowly loses nothing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core/semaphore.h"
#include "task.h"
#include "vexa.h"
#include "vexa_board.h"
#include "vexa_hal_init.h"
#include "vexa_hal_serial.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"

namespace {

constexpr size_t kChunk = 256;
constexpr size_t kTotal = 64 * 1024;

VexaHalSerialHandle usart0{VexaHalSerialIdUsart0, false};
uint8_t echo_buffer[kChunk];
VexaSemaphore* transfer_done;

void on_event(VexaHalSerialHandle*, uint8_t, void*) {
    vexa_semaphore_release(transfer_done);
}

// The device: receives a chunk by DMA and sends it back, for good.
void echo() {
    transfer_done = vexa_semaphore_alloc(1, 0);
    vexa_hal_serial_init(&usart0, 11250000);
    vexa_hal_serial_set_hw_flow_control(&usart0, VexaHalSerialHwFlowControlRtsCts);
    vexa_hal_serial_set_rx_callback(&usart0, on_event, nullptr);
    vexa_hal_serial_set_tx_callback(&usart0, on_event, nullptr);
    for (;;) {
        vexa_hal_serial_dma_rx_start(&usart0, echo_buffer, kChunk);
        vexa_semaphore_acquire(transfer_done, VexaWaitForever);
        vexa_hal_serial_dma_tx(&usart0, echo_buffer, kChunk);
        vexa_semaphore_acquire(transfer_done, VexaWaitForever);
    }
}

int connect_host(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? fd : -1;
}

TEST(BoardLink, SlowHostOverTheSocketLosesNothing) {
    char folder[] = "/tmp/vexa-board-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/usart0.sock";

    vexa_sim::power_on(vexa_sim::TimeMode::Real);
    vexa_board::connect();
    std::string error;
    ASSERT_TRUE(vexa_board::link_serve_unix(path, error)) << error;
    vexa_sim::reset([] {
        vexa_init();
        SystemInit();
        vexa_hal_init_early();
        vexa_run();
    });
    vexa_sim::spawn("Echo", echo);
    // The host's side runs between the core's steps, so let a tick come every millisecond.
    vexa_sim::spawn("Ticker", [] {
        for (;;) vTaskDelay(1);
    });

    const int host = connect_host(path);
    ASSERT_GE(host, 0);
    std::vector<uint8_t> sent(kTotal);
    for (size_t i = 0; i < kTotal; ++i) sent[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    size_t written = 0;
    std::vector<uint8_t> echoed;
    // Runs between the core's steps: the host writes as much as the socket takes and reads at most
    // 64 bytes each time, far slower than the device echoes; the board's buffer fills and CTS holds
    // the device back.
    const bool done = vexa_sim::run_until(
        [&] {
            if (written < kTotal) {
                const ssize_t n = send(host, sent.data() + written, kTotal - written, MSG_NOSIGNAL);
                if (n > 0) written += static_cast<size_t>(n);
            }
            uint8_t buffer[64];
            const ssize_t got = recv(host, buffer, sizeof(buffer), 0);
            if (got > 0) echoed.insert(echoed.end(), buffer, buffer + got);
            return echoed.size() >= kTotal;
        },
        60000);
    ASSERT_TRUE(done) << echoed.size() << " of " << kTotal << " echoed";
    EXPECT_EQ(echoed, sent);
    close(host);
    unlink(path.c_str());
    rmdir(folder);
}

}  // namespace
