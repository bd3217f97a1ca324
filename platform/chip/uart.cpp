// The three UARTs: 16550-compatible register blocks with 16-byte FIFOs and a fractional divisor, the
// status and interrupt identities the driver reads, uDMA requests on USART0 and UART1, and RTS/CTS on
// USART0. Each direction of a wire carries one byte at a time; a byte is one event on the simulated
// clock at the end of its frame.
#include <algorithm>
#include <array>

#include "chip_i.h"
#include "vexa_chip_uart.h"
#include "vexa_sim_context.h"

namespace vexa_chip {
namespace {

constexpr uint32_t kDepth = VEXA_CHIP_UART_FIFO_DEPTH;
constexpr uint32_t kNoDma = UINT32_MAX;
// Wire times are kept in 1/64 cycle, the divisor's own resolution, so that back-to-back bytes at a
// fractional divisor do not drift. The UARTs are clocked at the core clock.
constexpr uint64_t kSub = 64;
constexpr uint64_t kUartClockHz = cycles_per_us * 1000000;
// The receiver reports a character time-out after four character times without traffic.
constexpr uint64_t kTimeoutChars = 4;
constexpr uint32_t kRxTriggers[4] = {1, kDepth / 4, kDepth / 2, kDepth - 2};
constexpr uint32_t kFlowControl = VEXA_CHIP_UART_MCR_RTS | VEXA_CHIP_UART_MCR_AFCE;

struct PortConfig {
    const char* name;
    uint32_t base;
    uint32_t irqn;
    uint32_t dma_rx;
    uint32_t dma_tx;
    Gate bus_gates[2];  // both on for register access
    Gate line_gate;     // the baud clock
    bool flow_pins;     // RTS and CTS are wired to the peer
};

const std::array<PortConfig, VexaChipUartCount> configs{{
    {"USART0",
     VEXA_CHIP_USART0_BASE,
     VEXA_CHIP_IRQ_USART0,
     VEXA_CHIP_UDMA_USART0_RX,
     VEXA_CHIP_UDMA_USART0_TX,
     {gate_USART1_PCLK, gate_USART1_PCLK},
     gate_USART1_SCLK,
     true},
    {"UART1",
     VEXA_CHIP_UART1_BASE,
     VEXA_CHIP_IRQ_UART1,
     VEXA_CHIP_UDMA_UART1_RX,
     VEXA_CHIP_UDMA_UART1_TX,
     {gate_USART2_PCLK, gate_USART2_PCLK},
     gate_USART2_SCLK,
     false},
    {"ULP UART",
     VEXA_CHIP_ULP_UART_BASE,
     VEXA_CHIP_IRQ_ULP_UART,
     kNoDma,
     kNoDma,
     {gate_UlpPCLK_UART, gate_ULPSS_CLK},
     gate_UlpSCLK_UART,
     false},
}};

// A FIFO that remembers when each byte entered it (in 1/64 cycles).
class Fifo {
public:
    uint32_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    void push(uint8_t byte, uint64_t at) {
        const uint32_t slot = (head_ + count_) % kDepth;
        bytes_[slot] = byte;
        at_[slot] = at;
        ++count_;
    }
    uint8_t pop() {
        const uint8_t byte = bytes_[head_];
        head_ = (head_ + 1) % kDepth;
        --count_;
        return byte;
    }
    uint64_t front_at() const { return at_[head_]; }
    void clear() { head_ = count_ = 0; }

private:
    std::array<uint8_t, kDepth> bytes_{};
    std::array<uint64_t, kDepth> at_{};
    uint32_t head_ = 0;
    uint32_t count_ = 0;
};

struct Port {
    uint8_t ier = 0;
    uint8_t lcr = 0;
    uint8_t mcr = 0;
    uint8_t scr = 0;
    uint8_t dll = 0;
    uint8_t dlh = 0;
    uint8_t dlf = 0;
    uint8_t fcr = 0;       // as last written, without the self-clearing reset bits
    uint8_t rbr_last = 0;  // what a read of an empty receive FIFO returns
    Fifo rx;
    Fifo tx;
    bool thre_pending = false;  // until the identity has been read or the FIFO written
    // The transmit wire: the byte on it and when the wire is free again (1/64 cycles).
    bool tx_busy = false;
    uint8_t tx_byte = 0;
    uint64_t tx_free_at = 0;
    // The receive wire. A byte on it has its FIFO slot reserved, so it always lands.
    bool rx_busy = false;
    bool rx_asking = false;  // the peer's transmit callback runs
    uint8_t rx_byte = 0;
    uint64_t rx_free_at = 0;
    uint64_t rx_activity_at = 0;  // cycles: the last byte into or out of the receive FIFO
    bool dma_rx_level = false;
    bool dma_tx_level = false;
    const VexaChipUartPeer* peer = nullptr;
    void* peer_context = nullptr;
    bool peer_ready = true;
    uint64_t peer_ready_at = 0;  // 1/64 cycles
    bool raise_held = false;     // jitter holds the interrupt back until a later moment
};

std::array<Port, VexaChipUartCount> ports;

// While a wire event runs: the moment it stands for. Its handler may run a little after it (at the next
// switch point of a busy core); what it sets off (the uDMA taking or giving a byte, the next byte on
// the wire) happens at that moment, so a busy core does not slow the line down.
uint64_t event_time = 0;

class EventTime {
public:
    explicit EventTime(uint64_t at) { event_time = at; }
    ~EventTime() { event_time = 0; }
    EventTime(const EventTime&) = delete;
    EventTime& operator=(const EventTime&) = delete;
};

void tx_done(void* arg);
void rx_done(void* arg);
void timeout_check(void* arg);

uint64_t now_sub() {
    return event_time != 0 ? event_time : core_now_cycles() * kSub;
}

void schedule(uint64_t at_sub, void (*fn)(void*), uint32_t index) {
    core_schedule((at_sub + kSub - 1) / kSub, fn, reinterpret_cast<void*>(uintptr_t{index}));
}

uint32_t index_of(void* arg) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
}

uint32_t capacity(const Port& p) {
    return (p.fcr & VEXA_CHIP_UART_FCR_FIFOE) ? kDepth : 1;
}

// The divisor in 1/64 steps: bit time = 16 * divisor clock periods.
uint32_t divisor64(const Port& p) {
    return (((uint32_t{p.dlh} << 8) | p.dll) << 6) | p.dlf;
}

uint32_t frame_bits(const Port& p) {
    const uint32_t data = 5 + (p.lcr & 3u);
    const uint32_t parity = (p.lcr & VEXA_CHIP_UART_LCR_PEN) ? 1 : 0;
    const uint32_t stop = (p.lcr & VEXA_CHIP_UART_LCR_STOP2) ? 2 : 1;
    return 1 + data + parity + stop;
}

// One character on the wire, in 1/64 cycles of the core clock.
uint64_t byte_time(const Port& p) {
    return uint64_t{frame_bits(p)} * 16 * divisor64(p);
}

bool line_runs(uint32_t i) {
    return clock_gate_is_on(configs[i].line_gate) && divisor64(ports[i]) != 0;
}

bool bus_on(uint32_t i) {
    return clock_gate_is_on(configs[i].bus_gates[0]) && clock_gate_is_on(configs[i].bus_gates[1]);
}

bool auto_flow(const Port& p) {
    return (p.mcr & kFlowControl) == kFlowControl;
}

bool rx_room(const Port& p) {
    return p.rx.count() + (p.rx_busy ? 1 : 0) < capacity(p);
}

// RTS follows the FIFO under automatic flow control: off while it is full.
bool rts_out(const Port& p) {
    if (!(p.mcr & VEXA_CHIP_UART_MCR_RTS)) return false;
    return !(p.mcr & VEXA_CHIP_UART_MCR_AFCE) || rx_room(p);
}

bool cts_holds(uint32_t i) {
    const Port& p = ports[i];
    return configs[i].flow_pins && auto_flow(p) && !p.peer_ready;
}

uint32_t identity(uint32_t i) {
    const Port& p = ports[i];
    if (p.ier & VEXA_CHIP_UART_IER_ERBFI) {
        const uint32_t trigger = (p.fcr & VEXA_CHIP_UART_FCR_FIFOE) ? kRxTriggers[p.fcr >> 6] : 1;
        if (p.rx.count() >= trigger) return VEXA_CHIP_UART_IIR_RX_DATA;
        const uint64_t timeout = kTimeoutChars * byte_time(p) / kSub;
        if (!p.rx.empty() && core_now_cycles() >= p.rx_activity_at + timeout) {
            return VEXA_CHIP_UART_IIR_CHAR_TIMEOUT;
        }
    }
    if ((p.ier & VEXA_CHIP_UART_IER_ETBEI) && p.thre_pending) return VEXA_CHIP_UART_IIR_THR_EMPTY;
    return VEXA_CHIP_UART_IIR_NONE;
}

void raise_held(void* arg);

// The interrupt line, raised while an identity is pending; jitter may hold it back by up to a
// character time, as a busy chip delivers it late, and it then comes only if the cause is still there.
void raise_line(uint32_t i) {
    Port& p = ports[i];
    if (p.raise_held) return;
    const uint64_t extra = core_interrupt_jitter(byte_time(p) / kSub);
    if (extra == 0) {
        core_raise_irq(configs[i].irqn);
        return;
    }
    p.raise_held = true;
    core_schedule(core_now_cycles() + extra, raise_held, reinterpret_cast<void*>(uintptr_t{i}));
}

void raise_held(void* arg) {
    const uint32_t i = index_of(arg);
    ChipGuard guard(chip_lock());
    ports[i].raise_held = false;
    if (identity(i) != VEXA_CHIP_UART_IIR_NONE) core_raise_irq(configs[i].irqn);
}

void set_request(bool& level, bool active, uint32_t channel) {
    if (level == active) return;
    level = active;
    udma_request_locked(channel, active);
}

// After every change: the uDMA request lines (the uDMA may move bytes right here, through the
// registers) and the interrupt line, which stays raised while an identity is pending.
void update(uint32_t i) {
    Port& p = ports[i];
    const PortConfig& config = configs[i];
    if (config.dma_rx != kNoDma) set_request(p.dma_rx_level, !p.rx.empty(), config.dma_rx);
    if (config.dma_tx != kNoDma) set_request(p.dma_tx_level, p.tx.count() < capacity(p), config.dma_tx);
    if (identity(i) != VEXA_CHIP_UART_IIR_NONE) raise_line(i);
}

void schedule_timeout(uint32_t i) {
    const Port& p = ports[i];
    if (!(p.ier & VEXA_CHIP_UART_IER_ERBFI) || p.rx.empty()) return;
    schedule((p.rx_activity_at * kSub) + kTimeoutChars * byte_time(p), timeout_check, i);
}

// Puts the next byte of the transmit FIFO on the wire, when the wire is free and CTS lets it. A byte
// starts when the previous one ends, or when it was written, or when CTS came back, whichever is last.
void tx_start(uint32_t i) {
    Port& p = ports[i];
    if (p.tx_busy || p.tx.empty() || !line_runs(i) || cts_holds(i)) return;
    uint64_t start = std::max(p.tx_free_at, p.tx.front_at());
    if (configs[i].flow_pins && auto_flow(p)) start = std::max(start, p.peer_ready_at);
    p.tx_byte = p.tx.pop();
    p.tx_busy = true;
    p.tx_free_at = start + byte_time(p);
    if (p.tx.empty()) p.thre_pending = true;
    schedule(p.tx_free_at, tx_done, i);
}

// Asks the peer for its next byte when the receiver can take one; `earliest` is when the wire became
// free for it (the end of the previous byte when the peer sends back to back).
void rx_start(uint32_t i, uint64_t earliest) {
    Port& p = ports[i];
    if (p.rx_busy || p.rx_asking || p.peer == nullptr || !line_runs(i) || !rx_room(p)) return;
    if (configs[i].flow_pins && !rts_out(p)) return;
    uint8_t byte = 0;
    bool sent;
    p.rx_asking = true;
    {
        VexaSimHostScope host;
        sent = p.peer->transmit(p.peer_context, &byte);
    }
    p.rx_asking = false;
    if (!sent) return;
    p.rx_busy = true;
    p.rx_byte = byte;
    p.rx_free_at = std::max(p.rx_free_at, earliest) + byte_time(p);
    schedule(p.rx_free_at, rx_done, i);
}

void tx_done(void* arg) {
    const uint32_t i = index_of(arg);
    ChipGuard guard(chip_lock());
    Port& p = ports[i];
    if (!p.tx_busy) return;  // flushed
    EventTime at(p.tx_free_at);
    p.tx_busy = false;
    if (p.peer != nullptr) {
        VexaSimHostScope host;
        p.peer->receive(p.peer_context, p.tx_byte);
    }
    tx_start(i);
    update(i);
}

void rx_done(void* arg) {
    const uint32_t i = index_of(arg);
    ChipGuard guard(chip_lock());
    Port& p = ports[i];
    EventTime at(p.rx_free_at);
    p.rx_busy = false;
    if (p.rx.count() >= capacity(p)) chip_fatal("%s: receive FIFO overrun in the model", configs[i].name);
    p.rx.push(p.rx_byte, now_sub());
    p.rx_activity_at = core_now_cycles();
    update(i);
    rx_start(i, now_sub());
    schedule_timeout(i);
    update(i);
}

void timeout_check(void* arg) {
    const uint32_t i = index_of(arg);
    ChipGuard guard(chip_lock());
    update(i);
}

void fifo_control(uint32_t i, uint32_t value) {
    Port& p = ports[i];
    const bool enable_changed = ((value ^ p.fcr) & VEXA_CHIP_UART_FCR_FIFOE) != 0;
    if (enable_changed || (value & VEXA_CHIP_UART_FCR_RFIFOR)) p.rx.clear();
    if (enable_changed || (value & VEXA_CHIP_UART_FCR_XFIFOR)) {
        p.tx.clear();
        p.thre_pending = true;
    }
    p.fcr = static_cast<uint8_t>(value & ~(VEXA_CHIP_UART_FCR_RFIFOR | VEXA_CHIP_UART_FCR_XFIFOR));
}

bool uart_read(uint32_t i, uint32_t offset, uint32_t* value) {
    if (!bus_on(i)) return false;
    Port& p = ports[i];
    const bool latch = p.lcr & VEXA_CHIP_UART_LCR_DLAB;
    switch (offset) {
        case VEXA_CHIP_UART_RBR:
            if (latch) {
                *value = p.dll;
                return true;
            }
            if (!p.rx.empty()) {
                p.rbr_last = p.rx.pop();
                p.rx_activity_at = core_now_cycles();
                rx_start(i, now_sub());
                schedule_timeout(i);
            }
            *value = p.rbr_last;
            break;
        case VEXA_CHIP_UART_IER:
            *value = latch ? p.dlh : p.ier;
            return true;
        case VEXA_CHIP_UART_IIR: {
            const uint32_t id = identity(i);
            if (id == VEXA_CHIP_UART_IIR_THR_EMPTY) p.thre_pending = false;
            *value = id | ((p.fcr & VEXA_CHIP_UART_FCR_FIFOE) ? VEXA_CHIP_UART_IIR_FIFOS_ON : 0);
            break;
        }
        case VEXA_CHIP_UART_LCR:
            *value = p.lcr;
            return true;
        case VEXA_CHIP_UART_MCR:
            *value = p.mcr;
            return true;
        case VEXA_CHIP_UART_LSR:
            *value = (p.rx.empty() ? 0 : VEXA_CHIP_UART_LSR_DR) |
                     (p.tx.empty() ? VEXA_CHIP_UART_LSR_THRE : 0) |
                     (p.tx.empty() && !p.tx_busy ? VEXA_CHIP_UART_LSR_TEMT : 0);
            return true;
        case VEXA_CHIP_UART_MSR:
            *value = (!configs[i].flow_pins || p.peer_ready) ? VEXA_CHIP_UART_MSR_CTS : 0;
            return true;
        case VEXA_CHIP_UART_SCR:
            *value = p.scr;
            return true;
        case VEXA_CHIP_UART_USR:
            *value = ((p.tx_busy || p.rx_busy || !p.tx.empty()) ? VEXA_CHIP_UART_USR_BUSY : 0) |
                     (p.tx.count() < capacity(p) ? VEXA_CHIP_UART_USR_TFNF : 0) |
                     (p.tx.empty() ? VEXA_CHIP_UART_USR_TFE : 0) |
                     (p.rx.empty() ? 0 : VEXA_CHIP_UART_USR_RFNE) |
                     (p.rx.count() == capacity(p) ? VEXA_CHIP_UART_USR_RFF : 0);
            return true;
        case VEXA_CHIP_UART_TFL:
            *value = p.tx.count();
            return true;
        case VEXA_CHIP_UART_RFL:
            *value = p.rx.count();
            return true;
        case VEXA_CHIP_UART_DLF:
            *value = p.dlf;
            return true;
        default:
            return false;
    }
    update(i);
    return true;
}

bool uart_write(uint32_t i, uint32_t offset, uint32_t value) {
    if (!bus_on(i)) return false;
    Port& p = ports[i];
    const bool latch = p.lcr & VEXA_CHIP_UART_LCR_DLAB;
    const auto byte = static_cast<uint8_t>(value);
    switch (offset) {
        case VEXA_CHIP_UART_THR:
            if (latch) {
                p.dll = byte;
                break;
            }
            if (p.tx.count() >= capacity(p)) {
                chip_fatal("%s: write to a full transmit FIFO (byte 0x%02x)", configs[i].name, byte);
            }
            p.tx.push(byte, now_sub());
            p.thre_pending = false;
            break;
        case VEXA_CHIP_UART_IER:
            if (latch) {
                p.dlh = byte;
                break;
            }
            // Enabling the transmit-empty interrupt with an empty FIFO reports it at once.
            if (!(p.ier & VEXA_CHIP_UART_IER_ETBEI) && (byte & VEXA_CHIP_UART_IER_ETBEI) && p.tx.empty()) {
                p.thre_pending = true;
            }
            p.ier = byte & 0x0Fu;
            schedule_timeout(i);
            break;
        case VEXA_CHIP_UART_FCR:
            fifo_control(i, byte);
            break;
        case VEXA_CHIP_UART_LCR:
            p.lcr = byte;
            break;
        case VEXA_CHIP_UART_MCR:
            p.mcr = byte & 0x3Fu;
            break;
        case VEXA_CHIP_UART_SCR:
            p.scr = byte;
            break;
        case VEXA_CHIP_UART_DLF:
            p.dlf = byte & VEXA_CHIP_UART_DLF_MASK;
            break;
        case VEXA_CHIP_UART_LSR:
        case VEXA_CHIP_UART_MSR:
        case VEXA_CHIP_UART_USR:
        case VEXA_CHIP_UART_TFL:
        case VEXA_CHIP_UART_RFL:
            return true;  // read-only
        default:
            return false;
    }
    tx_start(i);
    rx_start(i, now_sub());
    update(i);
    return true;
}

template <uint32_t I>
bool port_read(uint32_t offset, uint32_t* value) {
    return uart_read(I, offset, value);
}

template <uint32_t I>
bool port_write(uint32_t offset, uint32_t value) {
    return uart_write(I, offset, value);
}

Port& port_at(VexaChipUart port) {
    if (port >= VexaChipUartCount) chip_fatal("board: there is no UART %u", port);
    return ports[port];
}

}  // namespace

VEXA_CHIP_BLOCK(usart0_block){VEXA_CHIP_USART0_BASE, VEXA_CHIP_UART_SIZE, port_read<0>, port_write<0>};
VEXA_CHIP_BLOCK(uart1_block){VEXA_CHIP_UART1_BASE, VEXA_CHIP_UART_SIZE, port_read<1>, port_write<1>};
VEXA_CHIP_BLOCK(ulp_uart_block){VEXA_CHIP_ULP_UART_BASE, VEXA_CHIP_UART_SIZE, port_read<2>, port_write<2>};

}  // namespace vexa_chip

using namespace vexa_chip;

extern "C" void vexa_chip_uart_connect(VexaChipUart port, const VexaChipUartPeer* peer, void* context) {
    ChipGuard guard(chip_lock());
    Port& p = port_at(port);
    p.peer = peer;
    p.peer_context = context;
    rx_start(port, now_sub());
}

extern "C" void vexa_chip_uart_peer_kick(VexaChipUart port) {
    ChipGuard guard(chip_lock());
    port_at(port);
    rx_start(port, now_sub());
}

extern "C" void vexa_chip_uart_peer_set_ready(VexaChipUart port, bool ready) {
    ChipGuard guard(chip_lock());
    Port& p = port_at(port);
    if (ready && !p.peer_ready) p.peer_ready_at = now_sub();
    p.peer_ready = ready;
    tx_start(port);
}

extern "C" void vexa_chip_uart_flush(VexaChipUart port) {
    ChipGuard guard(chip_lock());
    Port& p = port_at(port);
    if (p.peer == nullptr) return;
    VexaSimHostScope host;
    if (p.tx_busy) p.peer->receive(p.peer_context, p.tx_byte);
    p.tx_busy = false;
    while (!p.tx.empty()) p.peer->receive(p.peer_context, p.tx.pop());
}

extern "C" bool vexa_chip_uart_rts(VexaChipUart port) {
    ChipGuard guard(chip_lock());
    return rts_out(port_at(port));
}

extern "C" uint32_t vexa_chip_uart_baud(VexaChipUart port) {
    ChipGuard guard(chip_lock());
    const uint32_t divisor = divisor64(port_at(port));
    if (divisor == 0) return 0;
    return static_cast<uint32_t>(kUartClockHz * kSub / (16 * uint64_t{divisor}));
}
