/*
 * The simulated board: the far ends of the chip's serial ports and the folder that holds its flash.
 *
 *   log port (ULP UART)   -> a terminal or file descriptor, or kept in memory for tests
 *   host link (USART0)    -> a buffered endpoint with flow control both ways, which the host reaches
 *                            in-process (link_write / link_read) or through a socket served here
 *
 * Nothing the firmware sends is lost: when the host does not read, the link's buffer fills and the
 * board lowers CTS; when the firmware does not read, the port holds the host back with RTS and the
 * host's bytes wait here.
 */
#ifndef VEXA_BOARD_H
#define VEXA_BOARD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace vexa_board {

/* Attaches the log port and the host link to the chip's UARTs and registers the halt callback that
 * flushes them, and the stall callback that writes a core's spin to the log port as a crash report.
 * Once, after the core is powered on and before the firmware runs. */
void connect();

/* ---- Log port ---- */

/* The log port's bytes go to fd as whole lines (and what is left at a halt). */
void log_port_to_fd(int fd);
/* The log port's bytes are kept in memory instead. */
void log_port_capture();
/* What the log port carried since the capture began. Any thread. */
std::string log_port_text();
/* A line of the simulator's own for the log port: "[sim] ", the host's time, ": ", text, CR LF. The
 * board writes one when the core fell behind the host's clock (real time). */
std::string sim_log_line(const std::string& text);

/* ---- Host link ---- */

/* Bytes from the host towards the device: takes what fits in the link's buffer and returns how many.
 * Any thread; never blocks. */
size_t link_write(std::span<const uint8_t> data);
/* Bytes the device sent: hands over what has arrived and returns how many. Any thread; never blocks. */
size_t link_read(std::span<uint8_t> buffer);
/* Called (from the core, briefly) when the link's buffer gains room or receives bytes; one listener. */
void link_set_listener(void (*changed)(void* context), void* context);

/* Serves the link on a stream socket, one connection at a time, for the rest of the process. The Unix
 * socket replaces a stale file at path and appears there only once it accepts connections; the TCP
 * port listens on the loopback address only. False with the reason in error when the socket cannot be
 * set up. Each is listen then serve: */
bool link_serve_unix(const std::string& path, std::string& error);
bool link_serve_tcp(uint16_t port, std::string& error);

/* Opens the socket; a host may connect from then on, and what it sends waits until link_serve. */
bool link_listen_unix(const std::string& path, std::string& error);
bool link_listen_tcp(uint16_t port, std::string& error);
/* Adopts a listening socket that an earlier image of this process opened (and left open across exec);
 * false with the reason when fd is not one. */
bool link_listen_inherited(int fd, std::string& error);
/* Once the first host has hung up, a host that connects later is handed to next with the listening
 * socket (its connection still waiting in the backlog, or, when it came while the first was served,
 * told that the link is busy and handed on by hand_on_for_power_on) before anything is read from it;
 * when next returns, the running boot serves it. Set before link_serve. */
void link_on_next_host(void (*next)(int listen_fd));
/* Blocks until a host has connected to the listening socket, leaving the connection for link_serve.
 * May be called before the core is powered on. */
bool link_wait_for_host(std::string& error);
/* Starts serving the listening socket; after connect(). */
bool link_serve(std::string& error);

/* Hands on what the board keeps across a power-on afresh (the panel console's connection and held
 * pads, a memory-only device's flash) to the next image of this program, which takes it as it starts.
 * Just before exec'ing it. */
void hand_on_for_power_on();

/* ---- Line consoles ---- */

/* A console of typed lines on a Unix socket: what the board's panel and the air's phone serve. */
struct LineConsole {
    std::function<std::string()> greeting;                   // sent to each client as it connects
    std::function<std::string(const std::string&)> execute;  // one line (without CR LF) to its reply
    std::function<std::string()> tick;  // every tick_ms, with or without a client: what to tell it
    int tick_ms = 20;
    size_t line_max = 256;  // a longer line is dropped and answered with too_long
    std::string too_long;   // empty: dropped silently
    // Set: the socket and its client are kept across a power-on afresh under this environment
    // variable, so the client stays connected to the board; unset: they close with the image.
    const char* keep_across_power_on = nullptr;
};
/* Serves console at path (replacing a stale socket there), one client at a time, on a thread of its
 * own for the rest of the process; the idle core waits for its input. The callbacks run on that thread
 * only. May be called before the core is powered on. False with the reason in error. */
bool line_console_serve_unix(const std::string& path, LineConsole console, std::string& error);

/* ---- Flash state ---- */

/* Uses (and creates) the folder that holds the board's flash images and the host link's socket. False
 * with the reason in error. */
bool state_open(const std::string& folder, std::string& error);
/* A state folder in memory for a device that keeps nothing once its process ends: a private folder on
 * the machine's memory file system (/dev/shm), removed when the process ends however it ends, and kept
 * across the power-ons afresh, so one process is one device. Its path in folder, for state_open. False
 * with the reason. Before power-on. */
bool state_in_memory(std::string& folder, std::string& error);
/* The folder, empty before state_open. */
const std::string& state_folder();
/* Locks the folder for the life of the process (its file `lock`) and backs the flash regions by their
 * images there (boot_record.img, nvm3.img, nwp_flash.img), each mapped shared so that every programmed
 * byte is in the file at once. A missing image is created erased (the boot record: its default, all
 * zero); an image of another size is refused and left alone. False with the reason, naming the file,
 * in error. Without it the images stay in memory. After state_open, before power-on. */
bool state_map_images(std::string& error);

/* ---- The device's seed ---- */

struct DeviceBoot {
    uint64_t device_seed;
    uint64_t boot;                       // boots of this device before this one
    uint64_t nwp_seed;                   // the network processor's stream for this boot
    std::array<uint8_t, 32> new_secret;  // the device secret, should the device have none yet
    std::array<uint8_t, 6> new_mac;      // the station MAC, should the device have none yet
};
/* The device's seed at power-on: given_seed, else the one kept in folder's device_seed.bin, else a new
 * one from the host's random source. With a folder, its record (seed and boot count) is created or its
 * count advanced; an empty folder keeps nothing. Seeds the chip's generator for this boot and fills
 * boot: a new device's MAC follows from its seed, in the maker's range. False with the reason (a wrong-sized
 * record is refused and left alone). Before power-on. */
bool device_power_on(const std::string& folder, std::optional<uint64_t> given_seed, DeviceBoot& boot,
                     std::string& error);

/* Exit status of a process whose flash lost power (power_cut_after). */
inline constexpr int kExitPowerCut = 5;
/* Cuts the power once `bytes` more bytes of the nvm3 area are programmed: the core halts and the
 * process exits with kExitPowerCut. */
void power_cut_after(uint64_t bytes);

}  // namespace vexa_board

#endif
