// The serial ports over the UART and uDMA models: set-up, polled and DMA transfers at the line rate,
// flow control under slow readers, FIFO clearing, and the contract crashes.
#include "vexa_hal_serial.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

#include "cmsis_core.h"
#include "core/common.h"
#include "death_test.h"
#include "hal_test_support.h"
#include "uart_test_peer.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_resources.h"

using namespace hal_test;
using chip_test::UartTestPeer;

namespace {

constexpr uint32_t kLinkBaud = 11250000;
constexpr uint32_t kLogBaud = 230400;
constexpr uint64_t kLinkByteCycles = 160;  // 10 bits at 11.25 Mbaud and 180 MHz
constexpr uint64_t kSwitchCost = VEXA_SIM_CYCLES_PER_US;

VexaHalSerialHandle usart0{VexaHalSerialIdUsart0, false};
VexaHalSerialHandle uart1{VexaHalSerialIdUart1, false};
VexaHalSerialHandle ulpuart{VexaHalSerialIdUlpuart, false};
VexaHalSerialHandle no_port{VexaHalSerialIdMax, false};

// Static, so that their addresses are bus addresses the uDMA reaches.
std::array<uint8_t, 4096> tx_buffer;
std::array<uint8_t, 4096> rx_buffer;

struct Events {
    std::atomic<uint32_t> tx_complete{0};
    std::atomic<uint32_t> rx_data{0};
    std::atomic<uint64_t> tx_complete_at{0};
} events;

void on_tx(VexaHalSerialHandle*, VexaHalSerialTxEvent event, void*) {
    if (event & VexaHalSerialTxEventComplete) {
        events.tx_complete_at = vexa_sim_now_cycles();
        ++events.tx_complete;
    }
}

void on_rx(VexaHalSerialHandle*, VexaHalSerialRxEvent event, void*) {
    if (event & VexaHalSerialRxEventData) ++events.rx_data;
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed = 0) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return bytes;
}

uint32_t uart_reg(uint32_t base, uint32_t offset) {
    return rd(base + offset);
}

// The USART0 link as the intercom sets it up.
void open_link() {
    in_task([] {
        vexa_hal_serial_init(&usart0, kLinkBaud);
        vexa_hal_serial_set_hw_flow_control(&usart0, VexaHalSerialHwFlowControlRtsCts);
        vexa_hal_serial_set_tx_callback(&usart0, on_tx, nullptr);
        vexa_hal_serial_set_rx_callback(&usart0, on_rx, nullptr);
    });
}

class HalSerial : public ::testing::Test {
protected:
    void SetUp() override {
        boot([] {
            vexa_hal_bus_init_early();
            vexa_hal_dma_init_early();
            vexa_hal_resources_init_early();
        });
        events.tx_complete = 0;
        events.rx_data = 0;
    }
};

TEST_F(HalSerial, BaudRateRangeIsInclusive) {
    const struct {
        uint32_t baud;
        bool supported;
    } cases[] = {{9599, false}, {9600, true}, {230400, true}, {11250000, true}, {11250001, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(vexa_hal_serial_is_baud_rate_supported(&usart0, c.baud), c.supported) << c.baud;
    }
}

TEST_F(HalSerial, InitClocksTheUsartAndProgramsTheFractionalDivisor) {
    in_task([] {
        vexa_hal_serial_init(&usart0, kLinkBaud);
        vexa_hal_serial_init(&ulpuart, kLogBaud);
    });
    EXPECT_EQ(vexa_chip_uart_baud(VexaChipUartUsart0), kLinkBaud);  // d = 64: 1 + 0/64
    EXPECT_EQ(vexa_chip_uart_baud(VexaChipUartUlp), kLogBaud);      // d = 3125: 48 + 53/64
    EXPECT_EQ(uart_reg(VEXA_CHIP_ULP_UART_BASE, VEXA_CHIP_UART_DLF), 53u);
    for (uint32_t base : {VEXA_CHIP_USART0_BASE, VEXA_CHIP_ULP_UART_BASE}) {
        EXPECT_EQ(uart_reg(base, VEXA_CHIP_UART_LCR), VEXA_CHIP_UART_LCR_8N1);
        EXPECT_EQ(uart_reg(base, VEXA_CHIP_UART_MCR), 0u);
        EXPECT_EQ(uart_reg(base, VEXA_CHIP_UART_IIR) & VEXA_CHIP_UART_IIR_FIFOS_ON,
                  VEXA_CHIP_UART_IIR_FIFOS_ON);
    }
    const uint32_t config2 = rd(VEXA_CHIP_M4CLK_BASE + VEXA_CHIP_M4CLK_CONFIG_REG2);
    EXPECT_EQ(config2 & 0x7Fu, 1u);  // USART0 source 1, divider 0
    EXPECT_EQ((rd(VEXA_CHIP_ULPCLK_CONFIG_REG) >> 1) & 0xFu, 6u);
}

TEST_F(HalSerial, PortInitialisesOnceUntilDeinitialised) {
    in_task([] {
        vexa_hal_serial_init(&uart1, 115200);
        vexa_hal_serial_deinit(&uart1);
        vexa_hal_serial_init(&uart1, 115200);
    });
    EXPECT_EQ(vexa_chip_uart_baud(VexaChipUartUart1), 115200u);
    EXPECT_EXIT(in_task([] { vexa_hal_serial_init(&uart1, 115200); }), vexa_test::halted(),
                "vexa_check failed");
}

TEST_F(HalSerial, ContractBreachesCrash) {
    const struct {
        const char* name;
        void (*call)();
        const char* report;
    } cases[] = {
        {"init null", [] { vexa_hal_serial_init(nullptr, kLogBaud); }, "vexa_check failed"},
        {"init bad id", [] { vexa_hal_serial_init(&no_port, kLogBaud); }, "Invalid serial id"},
        {"deinit bad id", [] { vexa_hal_serial_deinit(&no_port); }, "Invalid serial id"},
        {"flow control bad id",
         [] { vexa_hal_serial_set_hw_flow_control(&no_port, VexaHalSerialHwFlowControlNone); },
         "Fatal Error"},
        {"flow control value", [] { vexa_hal_serial_set_hw_flow_control(&usart0, 2); }, "Fatal Error"},
        {"rx available bad id", [] { vexa_hal_serial_rx_available(&no_port); }, "vexa_check failed"},
        {"tx null buffer", [] { vexa_hal_serial_tx(&usart0, nullptr, 1, 10); }, "vexa_check failed"},
        {"tx zero size", [] { vexa_hal_serial_tx(&usart0, tx_buffer.data(), 0, 10); }, "vexa_check failed"},
        {"tx 23861 ms", [] { vexa_hal_serial_tx(&usart0, tx_buffer.data(), 1, 23861); }, "vexa_check failed"},
        {"wait forever", [] { vexa_hal_serial_tx_wait_complete(&usart0, VexaWaitForever); },
         "vexa_check failed"},
        {"dma tx 0", [] { vexa_hal_serial_dma_tx(&usart0, tx_buffer.data(), 0); }, "vexa_check failed"},
        {"dma tx 1025", [] { vexa_hal_serial_dma_tx(&usart0, tx_buffer.data(), 1025); }, "vexa_check failed"},
        {"dma rx null", [] { vexa_hal_serial_dma_rx_start(&usart0, nullptr, 1); }, "vexa_check failed"},
        {"dma on the log port", [] { vexa_hal_serial_dma_tx(&ulpuart, tx_buffer.data(), 1); },
         "vexa_check failed"},
    };
    open_link();
    in_task([] { vexa_hal_serial_init(&ulpuart, kLogBaud); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(in_task(c.call), vexa_test::halted(), c.report);
    }
}

TEST_F(HalSerial, PolledTransmitRunsAtTheLineRateAndKeepsItsTimeLimit) {
    // The line sets the pace only while nothing holds the writer up between two bytes for a character
    // time; a seed's early events do (as the chip's interrupts may), and then a byte starts late.
    vexa_sim::without_jitter();
    open_link();
    in_task([] { vexa_hal_serial_init(&ulpuart, kLogBaud); });
    UartTestPeer host(VexaChipUartUsart0);
    UartTestPeer terminal(VexaChipUartUlp);
    const std::vector<uint8_t> line = pattern(64);
    static const uint8_t* data;
    data = line.data();
    static size_t zero_timeout, forever, log_line;
    static bool wait_zero;
    static uint64_t started;
    in_task([] {
        zero_timeout = vexa_hal_serial_tx(&usart0, data, 64, 0);
        wait_zero = vexa_hal_serial_tx_wait_complete(&usart0, 0);
        started = vexa_sim_now_cycles();
        forever = vexa_hal_serial_tx(&usart0, data, 64, VexaWaitForever);
        log_line = vexa_hal_serial_tx(&ulpuart, data, 20, 1000);
    });
    vexa_sim::run_for(5);
    EXPECT_EQ(zero_timeout, 0u);
    EXPECT_FALSE(wait_zero);
    EXPECT_EQ(forever, 64u);
    EXPECT_EQ(log_line, 20u);
    EXPECT_EQ(host.received, line);
    EXPECT_EQ(terminal.received, pattern(20));
    // The first character leaves as soon as it is written. At 11.25 Mbaud the polling loop, not the
    // line, sets the pace; the line never runs faster than one character time per byte.
    EXPECT_LT(host.received_at.front() - started, kLinkByteCycles + 4 * kSwitchCost);
    for (size_t k = 1; k < host.received_at.size(); ++k) {
        EXPECT_GE(host.received_at[k] - host.received_at[k - 1] + kSwitchCost, kLinkByteCycles) << k;
    }
    // At 230,400 baud the line sets it: 7812.5 cycles per character.
    EXPECT_NEAR(double(terminal.received_at.back() - terminal.received_at.front()), 19 * 7812.5, kSwitchCost);
}

TEST_F(HalSerial, PolledTransmitReturnsWhatItWroteWhileTheHostHoldsCts) {
    open_link();
    UartTestPeer host(VexaChipUartUsart0);
    host.hold(true);
    static size_t written;
    static bool drained;
    static uint64_t elapsed;
    in_task([] {
        const uint64_t start = vexa_sim_now_cycles();
        written = vexa_hal_serial_tx(&usart0, tx_buffer.data(), 64, 5);
        elapsed = vexa_sim_now_cycles() - start;
        drained = vexa_hal_serial_tx_wait_complete(&usart0, 2);
    });
    EXPECT_EQ(written, VEXA_CHIP_UART_FIFO_DEPTH);  // the FIFO filled, then the time ran out
    EXPECT_GE(elapsed, 5 * 180000u);
    EXPECT_LT(elapsed, 5 * 180000u + 4 * kSwitchCost);
    EXPECT_FALSE(drained);
    EXPECT_TRUE(host.received.empty());
    host.hold(false);
    vexa_sim::run_for(1);
    EXPECT_EQ(host.received.size(), VEXA_CHIP_UART_FIFO_DEPTH);
}

TEST_F(HalSerial, DmaFramesRunAtTheLineRateAndLateBytesStayInTheFifo) {
    open_link();
    UartTestPeer host(VexaChipUartUsart0);
    const std::vector<uint8_t> frame = pattern(1024, 3);
    std::copy(frame.begin(), frame.end(), tx_buffer.begin());
    static uint64_t started;
    in_task([] {
        started = vexa_sim_now_cycles();
        vexa_hal_serial_dma_tx(&usart0, tx_buffer.data(), 1024);
    });
    ASSERT_TRUE(vexa_sim::run_until([] { return events.tx_complete == 1; }, 10));
    vexa_sim::run_for(1);
    EXPECT_EQ(host.received, frame);
    // The transfer starts within a few register accesses; then the bytes follow back to back.
    const uint64_t first_start = host.received_at.front() - kLinkByteCycles;
    EXPECT_LT(first_start - started, 8 * kSwitchCost);
    EXPECT_NEAR(double(host.received_at.back() - first_start), 1024 * kLinkByteCycles, kSwitchCost);
    // Completion comes when the last byte has entered the FIFO, a FIFO's worth before the wire ends.
    EXPECT_NEAR(double(events.tx_complete_at - first_start), (1024 - 16) * kLinkByteCycles, 2 * kSwitchCost);

    const std::vector<uint8_t> incoming = pattern(1034, 9);
    host.send(incoming);
    in_task([] { vexa_hal_serial_dma_rx_start(&usart0, rx_buffer.data(), 1024); });
    ASSERT_TRUE(vexa_sim::run_until([] { return events.rx_data == 1; }, 10));
    vexa_sim::run_for(1);
    EXPECT_TRUE(std::equal(incoming.begin(), incoming.begin() + 1024, rx_buffer.begin()));
    EXPECT_NEAR(double(host.sent_at[1023] - host.sent_at[0]), 1023 * kLinkByteCycles, 2 * kSwitchCost);
    static bool waiting;
    static std::array<uint8_t, 10> rest;
    in_task([] {
        waiting = vexa_hal_serial_rx_available(&usart0);
        for (uint8_t& byte : rest) byte = vexa_hal_serial_rx(&usart0);
    });
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), incoming.begin() + 1024));
}

TEST_F(HalSerial, FlowControlLosesNothingUnderSlowReadersOnEitherSide) {
    open_link();
    UartTestPeer host(VexaChipUartUsart0);
    // The host reads 32 bytes a millisecond from a 64-byte window while three frames go out.
    host.set_window(64);
    const std::vector<uint8_t> out = pattern(3 * 1024, 1);
    std::copy(out.begin(), out.end(), tx_buffer.begin());
    static uint32_t sent_frames;
    sent_frames = 0;
    in_task([] { vexa_hal_serial_dma_tx(&usart0, tx_buffer.data(), 1024); });
    while (events.tx_complete < 3 || host.unread() > 0 || host.received.size() < out.size()) {
        vexa_sim::run_for(1);
        host.read(32);
        if (events.tx_complete > sent_frames && sent_frames < 2) {
            ++sent_frames;
            in_task([] { vexa_hal_serial_dma_tx(&usart0, tx_buffer.data() + sent_frames * 1024, 1024); });
        }
        ASSERT_LT(vexa_sim::now_ms(), 1000u);
    }
    EXPECT_EQ(host.received, out);

    // The device takes 64 bytes a millisecond while the host sends 4 KiB at once.
    const std::vector<uint8_t> in = pattern(4096, 5);
    host.send(in);
    static size_t taken;
    taken = 0;
    while (taken < in.size()) {
        events.rx_data = 0;
        in_task([] { vexa_hal_serial_dma_rx_start(&usart0, rx_buffer.data() + taken, 64); });
        ASSERT_TRUE(vexa_sim::run_until([] { return events.rx_data == 1; }, 10));
        taken += 64;
        vexa_sim::run_for(1);
    }
    EXPECT_TRUE(std::equal(in.begin(), in.end(), rx_buffer.begin()));
}

TEST_F(HalSerial, CompletedReceptionWithoutCallbackIsDropped) {
    in_task([] {
        vexa_hal_serial_init(&usart0, kLinkBaud);
        vexa_hal_serial_set_hw_flow_control(&usart0, VexaHalSerialHwFlowControlRtsCts);
    });
    UartTestPeer host(VexaChipUartUsart0);
    host.send(pattern(8));
    in_task([] { vexa_hal_serial_dma_rx_start(&usart0, rx_buffer.data(), 8); });
    vexa_sim::run_for(1);
    EXPECT_EQ(rd(VEXA_CHIP_UDMA0_BASE + VEXA_CHIP_UDMA_DONE_STATUS), 0u);
    EXPECT_TRUE(std::equal(rx_buffer.begin(), rx_buffer.begin() + 8, pattern(8).begin()));
}

TEST_F(HalSerial, RtsCtsOnUart1SetsOnlyItsModemControl) {
    const uint32_t rts_pad = VEXA_CHIP_HP_PAD_BASE + VEXA_CHIP_HP_PAD_STRIDE * gpio_usart0_rts.pin;
    const uint32_t cts_config = VEXA_CHIP_HP_GPIO_BASE + VEXA_CHIP_GPIO_PIN_STRIDE * gpio_usart0_cts.pin;
    in_task([] { vexa_hal_serial_init(&uart1, 115200); });
    const uint32_t pad = rd(rts_pad);
    const uint32_t config = rd(cts_config);
    in_task([] { vexa_hal_serial_set_hw_flow_control(&uart1, VexaHalSerialHwFlowControlRtsCts); });
    EXPECT_EQ(uart_reg(VEXA_CHIP_UART1_BASE, VEXA_CHIP_UART_MCR), 0x22u);
    EXPECT_EQ(rd(rts_pad), pad);
    EXPECT_EQ(rd(cts_config), config);
}

TEST_F(HalSerial, ReceiveClearGivesUpOnAHostThatKeepsSending) {
    open_link();
    UartTestPeer host(VexaChipUartUsart0);
    host.send(std::vector<uint8_t>(64 * 1024, 0x55));
    vexa_sim::run_for(1);
    static uint64_t elapsed;
    in_task([] {
        const uint64_t start = vexa_sim_now_cycles();
        vexa_hal_serial_clear(&usart0, VexaHalSerialDirectionTxRx);
        elapsed = vexa_sim_now_cycles() - start;
    });
    EXPECT_GE(elapsed, 10 * 180000u);
    EXPECT_LT(elapsed, 11 * 180000u);

    // A quiet host: the FIFO empties at once.
    UartTestPeer quiet(VexaChipUartUsart0);
    vexa_sim::run_for(1);
    in_task([] {
        const uint64_t start = vexa_sim_now_cycles();
        vexa_hal_serial_clear(&usart0, VexaHalSerialDirectionRx);
        elapsed = vexa_sim_now_cycles() - start;
    });
    EXPECT_LT(elapsed, 10 * kSwitchCost);
    EXPECT_EQ(uart_reg(VEXA_CHIP_USART0_BASE, VEXA_CHIP_UART_RFL), 0u);
}

// Nothing in the system enables UART interrupts, but a port that does gets its events.
TEST_F(HalSerial, UartInterruptDeliversReceivedDataToTheCallback) {
    open_link();
    static std::vector<uint8_t> taken;
    static uint32_t other_events;
    taken.reserve(16);
    in_task([] {
        vexa_hal_serial_set_rx_callback(
            &usart0,
            [](VexaHalSerialHandle* handle, VexaHalSerialRxEvent event, void*) {
                if (event != VexaHalSerialRxEventData) ++other_events;
                while (vexa_hal_serial_rx_available(handle)) taken.push_back(vexa_hal_serial_rx(handle));
            },
            nullptr);
        NVIC_EnableIRQ(static_cast<IRQn_Type>(VEXA_CHIP_IRQ_USART0));
        wr(VEXA_CHIP_USART0_BASE + VEXA_CHIP_UART_IER, VEXA_CHIP_UART_IER_ERBFI);
    });
    UartTestPeer host(VexaChipUartUsart0);
    host.send(pattern(5));
    vexa_sim::run_for(1);
    EXPECT_EQ(taken, pattern(5));
    EXPECT_EQ(other_events, 0u);
}

}  // namespace
