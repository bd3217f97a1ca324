// The UART model: wire timing at the divisor's rate, FIFOs that never overrun, RTS/CTS on USART0, the
// status and interrupt identities, and FIFO resets.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "chip_test_support.h"
#include "cmsis_core.h"
#include "death_test.h"
#include "uart_test_peer.h"
#include "vexa_sim_context.h"

using namespace chip_test;

namespace {

constexpr uint32_t kUsart0Gates = (1u << 0) | (1u << 1);    // clock-enable register 1
constexpr uint32_t kUlpssGate = 1u << 31;                   // clock-enable register 1
constexpr uint32_t kUlpUartGates = (1u << 9) | (1u << 10);  // ULP soft-set register
constexpr uint32_t kRtsCts = VEXA_CHIP_UART_MCR_RTS | VEXA_CHIP_UART_MCR_AFCE;

uint32_t usart0(uint32_t offset) {
    return VEXA_CHIP_USART0_BASE + offset;
}
uint32_t ulp_uart(uint32_t offset) {
    return VEXA_CHIP_ULP_UART_BASE + offset;
}

// Divisor d in 64ths, frame format, FIFOs on, modem control.
void program(uint32_t base, uint32_t d, uint32_t mcr, uint32_t lcr = VEXA_CHIP_UART_LCR_8N1,
             uint32_t fcr = VEXA_CHIP_UART_FCR_FIFOE) {
    wr(base + VEXA_CHIP_UART_LCR, VEXA_CHIP_UART_LCR_DLAB);
    wr(base + VEXA_CHIP_UART_DLL, (d >> 6) & 0xFF);
    wr(base + VEXA_CHIP_UART_DLH, d >> 14);
    wr(base + VEXA_CHIP_UART_DLF, d & 0x3F);
    wr(base + VEXA_CHIP_UART_LCR, lcr);
    wr(base + VEXA_CHIP_UART_FCR, fcr);
    wr(base + VEXA_CHIP_UART_MCR, mcr);
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 7);
    return bytes;
}

// A wire event is handled at the first switch point at or after its moment, within one switch cost;
// the wire itself keeps exact time, so lateness never adds up.
void expect_on_time(uint64_t at, uint64_t due) {
    EXPECT_GE(at, due);
    EXPECT_LT(at, due + VEXA_SIM_CYCLES_PER_US);
}

class ChipUart : public ::testing::Test {
protected:
    void SetUp() override {
        boot();
        wr(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG1), kUsart0Gates | kUlpssGate);
        wr(VEXA_CHIP_ULPCLK_MISC_SOFT_SET_REG, kUlpUartGates);
    }
};

TEST_F(ChipUart, BytesLeaveOneFrameTimeApartAtTheDivisorsRate) {
    struct Case {
        uint32_t d;
        uint32_t lcr;
        uint32_t baud;
        uint64_t frame_sub;  // 1/64 cycles per character
    };
    const Case cases[] = {
        {64, VEXA_CHIP_UART_LCR_8N1, 11250000, 10 * 16 * 64},    // 160 cycles
        {3125, VEXA_CHIP_UART_LCR_8N1, 230400, 10 * 16 * 3125},  // 7812.5 cycles
        {75000, VEXA_CHIP_UART_LCR_8N1, 9600, 10 * 16 * 75000},
        // 8 data bits, even parity, two stop bits: 12 bit times.
        {64, VEXA_CHIP_UART_LCR_8N1 | VEXA_CHIP_UART_LCR_PEN | VEXA_CHIP_UART_LCR_STOP2, 11250000,
         12 * 16 * 64},
    };
    UartTestPeer peer(VexaChipUartUsart0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        program(VEXA_CHIP_USART0_BASE, c.d, 0, c.lcr);
        EXPECT_EQ(vexa_chip_uart_baud(VexaChipUartUsart0), c.baud);
        peer.received.clear();
        peer.received_at.clear();
        const std::vector<uint8_t> bytes = pattern(16);
        const uint64_t start = vexa_sim_now_cycles();
        for (uint8_t byte : bytes) wr(usart0(VEXA_CHIP_UART_THR), byte);
        vexa_sim::run_for(static_cast<uint32_t>(c.frame_sub * 16 / 64 / 180000) + 2);
        ASSERT_EQ(peer.received, bytes);
        for (size_t k = 0; k < bytes.size(); ++k) {
            expect_on_time(peer.received_at[k], (start * 64 + (k + 1) * c.frame_sub + 63) / 64);
        }
    }
}

TEST_F(ChipUart, FullReceiveFifoHoldsThePeerBackWithoutLosingAByte) {
    program(VEXA_CHIP_USART0_BASE, 64, kRtsCts);
    UartTestPeer peer(VexaChipUartUsart0);
    const std::vector<uint8_t> bytes = pattern(40);
    peer.send(bytes);
    vexa_sim::run_for(2);
    EXPECT_EQ(rd(usart0(VEXA_CHIP_UART_RFL)), VEXA_CHIP_UART_FIFO_DEPTH);
    EXPECT_TRUE(rd(usart0(VEXA_CHIP_UART_USR)) & VEXA_CHIP_UART_USR_RFF);
    EXPECT_FALSE(vexa_chip_uart_rts(VexaChipUartUsart0));
    EXPECT_EQ(peer.unsent(), 40u - VEXA_CHIP_UART_FIFO_DEPTH);

    std::vector<uint8_t> got;
    while (got.size() < bytes.size()) {
        ASSERT_TRUE(rd(usart0(VEXA_CHIP_UART_LSR)) & VEXA_CHIP_UART_LSR_DR);
        got.push_back(static_cast<uint8_t>(rd(usart0(VEXA_CHIP_UART_RBR))));
        vexa_sim::run_for(1);
    }
    EXPECT_EQ(got, bytes);
    EXPECT_TRUE(vexa_chip_uart_rts(VexaChipUartUsart0));
}

TEST_F(ChipUart, HostWaitsForRtsOnUsart0ButOnlyForRoomOnTheLogPort) {
    program(VEXA_CHIP_USART0_BASE, 64, 0);
    program(VEXA_CHIP_ULP_UART_BASE, 3125, 0);
    UartTestPeer host(VexaChipUartUsart0);
    UartTestPeer terminal(VexaChipUartUlp);
    host.send(pattern(4));
    terminal.send(pattern(20));
    vexa_sim::run_for(10);
    EXPECT_EQ(rd(usart0(VEXA_CHIP_UART_RFL)), 0u);
    EXPECT_EQ(host.unsent(), 4u);
    EXPECT_EQ(rd(ulp_uart(VEXA_CHIP_UART_RFL)), VEXA_CHIP_UART_FIFO_DEPTH);
    EXPECT_EQ(terminal.unsent(), 4u);

    wr(usart0(VEXA_CHIP_UART_MCR), kRtsCts);
    vexa_sim::run_for(1);
    EXPECT_EQ(rd(usart0(VEXA_CHIP_UART_RFL)), 4u);
    EXPECT_EQ(host.unsent(), 0u);
}

TEST_F(ChipUart, CtsHoldsTheTransmitterOnlyUnderFlowControl) {
    program(VEXA_CHIP_USART0_BASE, 64, kRtsCts);
    UartTestPeer peer(VexaChipUartUsart0);
    // A reader that takes two bytes and then stops: the byte on the wire finishes, no new one starts.
    peer.set_window(2);
    for (uint8_t byte : pattern(8)) wr(usart0(VEXA_CHIP_UART_THR), byte);
    vexa_sim::run_for(1);
    EXPECT_EQ(peer.received.size(), 2u);
    EXPECT_EQ(rd(usart0(VEXA_CHIP_UART_TFL)), 6u);
    EXPECT_EQ(rd(usart0(VEXA_CHIP_UART_MSR)) & VEXA_CHIP_UART_MSR_CTS, 0u);

    // Ready again: the next byte starts then, not earlier.
    vexa_sim::run_for(3);
    const uint64_t ready_at = vexa_sim_now_cycles();
    peer.read(2);
    vexa_sim::run_for(1);
    ASSERT_EQ(peer.received.size(), 4u);
    expect_on_time(peer.received_at[2], ready_at + 160);

    // Without automatic flow control CTS is not looked at.
    wr(usart0(VEXA_CHIP_UART_MCR), 0);
    vexa_sim::run_for(1);
    EXPECT_EQ(peer.received, pattern(8));
}

TEST_F(ChipUart, InterruptIdentitiesAndTheirLine) {
    program(VEXA_CHIP_USART0_BASE, 64, kRtsCts, VEXA_CHIP_UART_LCR_8N1,
            VEXA_CHIP_UART_FCR_FIFOE | (1u << 6));  // receive trigger at 4 characters
    UartTestPeer peer(VexaChipUartUsart0);
    const auto line = static_cast<IRQn_Type>(VEXA_CHIP_IRQ_USART0);
    const uint32_t iir = usart0(VEXA_CHIP_UART_IIR);

    wr(usart0(VEXA_CHIP_UART_IER), VEXA_CHIP_UART_IER_ETBEI);
    // The line rises at once, or with a jitter seed up to a character time later.
    EXPECT_TRUE(vexa_sim::run_until([&] { return NVIC_GetPendingIRQ(line); }, 1));
    EXPECT_EQ(rd(iir), VEXA_CHIP_UART_IIR_THR_EMPTY | VEXA_CHIP_UART_IIR_FIFOS_ON);
    EXPECT_EQ(rd(iir), VEXA_CHIP_UART_IIR_NONE | VEXA_CHIP_UART_IIR_FIFOS_ON);  // reading cleared it
    NVIC_ClearPendingIRQ(line);

    wr(usart0(VEXA_CHIP_UART_IER), VEXA_CHIP_UART_IER_ERBFI);
    peer.send(pattern(2));
    vexa_sim::run_for(1);
    // Two bytes are below the trigger; four character times of silence make a time-out.
    EXPECT_EQ(rd(iir) & VEXA_CHIP_UART_IIR_ID_MASK, VEXA_CHIP_UART_IIR_CHAR_TIMEOUT);
    EXPECT_TRUE(NVIC_GetPendingIRQ(line));
    NVIC_ClearPendingIRQ(line);
    peer.send(pattern(2));
    vexa_sim::run_for(1);
    EXPECT_EQ(rd(iir) & VEXA_CHIP_UART_IIR_ID_MASK, VEXA_CHIP_UART_IIR_RX_DATA);
    for (int i = 0; i < 4; ++i) rd(usart0(VEXA_CHIP_UART_RBR));
    EXPECT_EQ(rd(iir) & VEXA_CHIP_UART_IIR_ID_MASK, VEXA_CHIP_UART_IIR_NONE);
}

// With a jitter seed each receive interrupt comes up to a character time after its byte, not always at
// once; without one at once.
TEST(ChipUartJitter, ReceiveInterruptComesWithinACharacterTimeOfItsByte) {
    vexa_sim_jitter_start(5);
    boot();
    wr(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG1), kUsart0Gates | kUlpssGate);
    program(VEXA_CHIP_USART0_BASE, 3125, kRtsCts);  // 230,400 baud: 7,812.5 cycles a character
    constexpr uint64_t kCharacter = 7813;
    static std::vector<uint64_t> handled_at;
    vexa_sim_vector_set(16 + VEXA_CHIP_IRQ_USART0, [] {
        if (!(rd(usart0(VEXA_CHIP_UART_LSR)) & VEXA_CHIP_UART_LSR_DR)) return;
        rd(usart0(VEXA_CHIP_UART_RBR));
        const uint64_t now = vexa_sim_now_cycles();
        VexaSimHostScope host;
        handled_at.push_back(now);
    });
    NVIC_EnableIRQ(static_cast<IRQn_Type>(VEXA_CHIP_IRQ_USART0));
    wr(usart0(VEXA_CHIP_UART_IER), VEXA_CHIP_UART_IER_ERBFI);
    UartTestPeer peer(VexaChipUartUsart0);
    std::vector<uint64_t> delays;
    for (int i = 0; i < 16; ++i) {
        handled_at.clear();
        const uint64_t sent = vexa_sim_now_cycles();
        peer.send({static_cast<uint8_t>(i)});
        vexa_sim::run_for(2);
        ASSERT_EQ(1u, handled_at.size()) << "byte " << i;
        ASSERT_GE(handled_at[0], sent + kCharacter);
        delays.push_back(handled_at[0] - sent - kCharacter);
    }
    // Events and interrupts are taken at switch points, a few microseconds apart while idle.
    for (uint64_t delay : delays) EXPECT_LE(delay, kCharacter + 4 * VEXA_SIM_CYCLES_PER_US);
    // Spread over the character time, not the few switch points of a prompt delivery.
    EXPECT_GT(*std::max_element(delays.begin(), delays.end()), kCharacter / 2);
    EXPECT_LT(*std::min_element(delays.begin(), delays.end()), kCharacter / 2);
}

TEST_F(ChipUart, FifoResetsEmptyTheFifosButNotTheWires) {
    program(VEXA_CHIP_USART0_BASE, 64, kRtsCts);
    UartTestPeer peer(VexaChipUartUsart0);
    peer.send(pattern(17));
    for (uint8_t byte : pattern(5)) wr(usart0(VEXA_CHIP_UART_THR), byte);
    vexa_sim::run_for(1);
    // A full receive FIFO and a byte waiting at the host; four bytes sent, one of them on the wire when
    // the transmit FIFO is reset below.
    ASSERT_EQ(rd(usart0(VEXA_CHIP_UART_RFL)), VEXA_CHIP_UART_FIFO_DEPTH);
    for (uint8_t byte : pattern(5)) wr(usart0(VEXA_CHIP_UART_THR), byte);
    wr(usart0(VEXA_CHIP_UART_FCR),
       VEXA_CHIP_UART_FCR_FIFOE | VEXA_CHIP_UART_FCR_RFIFOR | VEXA_CHIP_UART_FCR_XFIFOR);
    EXPECT_EQ(rd(usart0(VEXA_CHIP_UART_TFL)), 0u);
    EXPECT_TRUE(rd(usart0(VEXA_CHIP_UART_USR)) & VEXA_CHIP_UART_USR_TFE);
    vexa_sim::run_for(1);
    EXPECT_EQ(peer.received.size(), 6u);
    EXPECT_EQ(rd(usart0(VEXA_CHIP_UART_RFL)), 1u);  // the waiting byte came in after the reset
    EXPECT_EQ(rd(usart0(VEXA_CHIP_UART_RBR)), pattern(17)[16]);
}

TEST_F(ChipUart, RegistersOfAnUnclockedPortAreABusError) {
    wr(m4clk(VEXA_CHIP_M4CLK_ENABLE_CLR_REG1), kUsart0Gates);
    EXPECT_EXIT(rd(usart0(VEXA_CHIP_UART_USR)), vexa_test::halted(), "bus error: read of 0x4400007c");
}

}  // namespace
