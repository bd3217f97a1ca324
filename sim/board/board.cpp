// The board's ends of the log port and the host link (the flash state folder is in state.cpp).
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

#include "board_i.h"
#include "vexa_board.h"
#include "vexa_chip_pins.h"
#include "vexa_chip_uart.h"
#include "vexa_sim_core.h"

namespace vexa_board {
namespace {

// How much of each direction of the host link the board holds. Towards the host the board lowers CTS
// at this mark; towards the device the host's writes take no more than fits.
constexpr size_t kLinkCapacity = 16384;
constexpr size_t kLogLineLimit = 4096;

void write_all(int fd, const std::string& text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written <= 0) return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

struct LogPort {
    std::mutex lock;
    int fd = -1;
    bool capture = false;
    std::string captured;
    std::string line;  // not yet written to fd

    void flush_line() {
        if (fd >= 0 && !line.empty()) write_all(fd, line);
        line.clear();
    }
};

LogPort log_port;

void log_port_receive(void*, uint8_t byte) {
    std::lock_guard<std::mutex> guard(log_port.lock);
    if (log_port.capture) log_port.captured.push_back(static_cast<char>(byte));
    if (log_port.fd < 0) return;
    log_port.line.push_back(static_cast<char>(byte));
    if (byte == '\n' || log_port.line.size() >= kLogLineLimit) log_port.flush_line();
}

bool log_port_transmit(void*, uint8_t*) {
    return false;  // nobody types into the log port
}

const VexaChipUartPeer kLogPortPeer{log_port_receive, log_port_transmit};

struct Link {
    std::mutex lock;
    std::deque<uint8_t> to_device;
    std::deque<uint8_t> to_host;
    void (*listener)(void*) = nullptr;
    void* listener_context = nullptr;

    void notify() {
        if (listener != nullptr) listener(listener_context);
    }
};

Link link;

// The port asks for the host's next byte.
bool link_transmit(void*, uint8_t* byte) {
    bool was_full;
    {
        std::lock_guard<std::mutex> guard(link.lock);
        if (link.to_device.empty()) return false;
        was_full = link.to_device.size() >= kLinkCapacity;
        *byte = link.to_device.front();
        link.to_device.pop_front();
    }
    if (was_full) link.notify();
    return true;
}

// A byte from the port for the host. At the mark the board lowers CTS; the port then starts no new
// byte, so the buffer overshoots by at most the byte a reader's CTS raise races with.
void link_receive(void*, uint8_t byte) {
    bool first;
    bool full;
    {
        std::lock_guard<std::mutex> guard(link.lock);
        first = link.to_host.empty();
        link.to_host.push_back(byte);
        full = link.to_host.size() >= kLinkCapacity;
    }
    if (full) vexa_chip_uart_peer_set_ready(VexaChipUartUsart0, false);
    if (first) link.notify();
}

const VexaChipUartPeer kLinkPeer{link_receive, link_transmit};

// The simulator's own line about a core that fell behind the host's clock: between the log's lines,
// never inside the one the device is writing.
void note_lag(void*, const VexaSimLag* lag) {
    const auto ms = [](uint64_t us) { return std::to_string(us / 1000); };
    const std::string text = "the simulation fell behind the host's clock: the core did not run for " +
                             ms(lag->largest_us) + " ms at " + ms(lag->at_us) +
                             " ms of device time, and the device's clock waited for it (" +
                             std::to_string(lag->count) + " gaps, " + ms(lag->total_us) +
                             " ms left out in all since the last such line)";
    const std::string line = sim_log_line(text);
    std::lock_guard<std::mutex> guard(log_port.lock);
    if (log_port.capture) {
        const size_t open_line = log_port.captured.find_last_of('\n');
        log_port.captured.insert(open_line == std::string::npos ? 0 : open_line + 1, line);
    }
    if (log_port.fd >= 0) write_all(log_port.fd, line);
}

void flush_at_halt(void*) {
    vexa_chip_uart_flush(VexaChipUartUlp);
    std::lock_guard<std::mutex> guard(log_port.lock);
    log_port.flush_line();
}

// A core that spun past the watchdog's time: what the port still held, then a report where the
// device's crash report would stand.
void note_stall(void*, const char* task, uint64_t ms) {
    flush_at_halt(nullptr);
    const std::string report = "\r\n\x1b[0;31m[CRASH][" + std::string(task) + "] the core ran " +
                               std::to_string(ms) + " ms without reaching a switch point\r\n" +
                               sim_log_line("the firmware ended, as the chip's watchdog would end it") +
                               "\x1b[0m\r\n";
    std::lock_guard<std::mutex> guard(log_port.lock);
    if (log_port.capture) log_port.captured += report;
    if (log_port.fd >= 0) write_all(log_port.fd, report);
}

}  // namespace

void connect() {
    vexa_chip_uart_connect(VexaChipUartUlp, &kLogPortPeer, nullptr);
    vexa_chip_uart_connect(VexaChipUartUsart0, &kLinkPeer, nullptr);
    vexa_sim_on_halt(flush_at_halt, nullptr);
    vexa_sim_on_lag(note_lag, nullptr);
    vexa_sim_on_stall(note_stall, nullptr);
    // The always-on pads have no pulls of their own: the board pulls the front panel's lines there
    // (switch position Off, Ok, Start/Pause, Back) up, so they rest inactive.
    for (uint32_t pin = 0; pin < 4; ++pin) vexa_chip_pin_drive(VexaChipGpioDomainUulp, pin, true);
    panel_power_on();
}

std::string sim_log_line(const std::string& text) {
    char stamp[32] = "";
    const time_t now = time(nullptr);
    struct tm utc {};
    if (gmtime_r(&now, &utc) != nullptr) strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S UTC", &utc);
    return std::string("[sim] ") + stamp + ": " + text + "\r\n";
}

void log_port_to_fd(int fd) {
    std::lock_guard<std::mutex> guard(log_port.lock);
    log_port.flush_line();
    log_port.fd = fd;
}

void log_port_capture() {
    std::lock_guard<std::mutex> guard(log_port.lock);
    log_port.capture = true;
    log_port.captured.clear();
}

std::string log_port_text() {
    std::lock_guard<std::mutex> guard(log_port.lock);
    return log_port.captured;
}

size_t link_write(std::span<const uint8_t> data) {
    size_t taken;
    {
        std::lock_guard<std::mutex> guard(link.lock);
        taken = std::min(data.size(), kLinkCapacity - std::min(kLinkCapacity, link.to_device.size()));
        link.to_device.insert(link.to_device.end(), data.begin(),
                              data.begin() + static_cast<ptrdiff_t>(taken));
    }
    if (taken > 0) vexa_chip_uart_peer_kick(VexaChipUartUsart0);
    return taken;
}

size_t link_read(std::span<uint8_t> buffer) {
    size_t count;
    bool room;
    {
        std::lock_guard<std::mutex> guard(link.lock);
        count = std::min(buffer.size(), link.to_host.size());
        std::copy_n(link.to_host.begin(), count, buffer.begin());
        link.to_host.erase(link.to_host.begin(), link.to_host.begin() + static_cast<ptrdiff_t>(count));
        room = link.to_host.size() < kLinkCapacity;
    }
    if (count > 0) vexa_chip_uart_peer_set_ready(VexaChipUartUsart0, room);
    return count;
}

void link_set_listener(void (*changed)(void* context), void* context) {
    std::lock_guard<std::mutex> guard(link.lock);
    link.listener = changed;
    link.listener_context = context;
}

}  // namespace vexa_board
