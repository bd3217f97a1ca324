#pragma once

// A booted core with the board's early set-up (as main does it), the log captured, and the
// host library's end of USART0 attached to the UART model.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/state.h"
#include "core/thread.h"
#include "intercom.h"
#include "intercom_host_link.h"
#include "intercom_host_sim_transport.h"

namespace intercom_test {

// Powers the core and runs main's part up to the scheduler's start; the core is paused on return.
void boot_board();

// In a task: starts a service thread as the boot tables do, and returns it.
VexaThread* start_service(const char* name, size_t stack, int32_t (*body)(void*));

// In a task: runs a start-up hook on a "Hook thread" of stack bytes, as the boot runs each hook.
void start_hook(void (*hook)(void), size_t stack);

// In a task: starts the link's services as the service table does (the watchdog, then the link), opens
// record "intercom" and subscribes on_status to its status. The link service's thread goes to *service
// when asked for.
Intercom* start_link_services(VexaStateCallback on_status, void* context, VexaThread** service = nullptr);

// Passes bytes through and keeps a copy of everything read: what the device put on the wire.
class Recorder final : public vexa_host::Transport {
public:
    explicit Recorder(vexa_host::Transport& inner) : inner_(inner) {}
    size_t write(std::span<const uint8_t> data) override { return inner_.write(data); }
    size_t read(std::span<uint8_t> buffer) override;
    bool is_open() const override { return inner_.is_open(); }

    std::vector<uint8_t> bytes;

private:
    vexa_host::Transport& inner_;
};

// The host at the far end of USART0, serviced on the test thread while the core is paused.
class Host {
public:
    explicit Host(vexa_host::LinkConfig config = {}) : link(recorder, config) {}

    // Starts the host's handshake now; until then the host reads and writes nothing.
    void attach(uint64_t now_ms);
    void service(uint64_t now_ms);

    vexa_host::SimUsartTransport transport;
    Recorder recorder{transport};
    vexa_host::Link link;
    bool attached = false;
};

// Runs the core until done() holds or timeout_ms passes, servicing the host at every idle point and
// tick. Returns whether done() held.
bool run_until(Host& host, const std::function<bool()>& done, uint32_t timeout_ms);
// The same for ms, whatever happens meanwhile.
void run_for(Host& host, uint32_t ms);

}  // namespace intercom_test
