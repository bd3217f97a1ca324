/*
 * These helpers are for intercom tests on the simulated core: they boot the board, start service
 * and hook threads, start the link services and subscribe to their status. Host wraps the UART
 * model's transport in a Recorder, so the link's reads are copied into bytes. attach first drains
 * bytes that arrived while the host was absent, and only then starts the link. run_until services
 * the host at every step before testing done().
 */
#include "intercom_test_board.h"

#include "core/record.h"
#include "core_test_support.h"
#include "intercom_watchdog.h"
#include "vexa_hal_init.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"

namespace intercom_test {

void boot_board() {
    core_test::boot(true, [] {
        SystemInit();
        vexa_hal_init_early();
    });
}

VexaThread* start_service(const char* name, size_t stack, int32_t (*body)(void*)) {
    VexaThread* thread = vexa_thread_alloc_service(name, stack, body, nullptr);
    vexa_thread_start(thread);
    return thread;
}

void start_hook(void (*hook)(void), size_t stack) {
    vexa_thread_start(vexa_thread_alloc_ex(
        "Hook thread", stack,
        [](void* context) -> int32_t {
            // The hook travels as the thread's context pointer and is cast back here. The thread
            // returns 0 once the hook ends.
            reinterpret_cast<void (*)(void)>(context)();
            return 0;
        },
        reinterpret_cast<void*>(hook)));
}

Intercom* start_link_services(VexaStateCallback on_status, void* context, VexaThread** service) {
    start_service("IntercomWatchdogSrv", 512, intercom_watchdog_srv);
    VexaThread* link = start_service("IntercomSrv", 2048, intercom_srv);
    if (service != nullptr) *service = link;
    Intercom* intercom = static_cast<Intercom*>(vexa_record_open("intercom"));
    vexa_state_subscribe(intercom_get_state(intercom), on_status, context);
    return intercom;
}

size_t Recorder::read(std::span<uint8_t> buffer) {
    const size_t got = inner_.read(buffer);
    // Only the bytes actually read are appended.
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    return got;
}

void Host::attach(uint64_t now_ms) {
    // A host that was not listening has not seen what the device sent before.
    uint8_t stale[256];
    // Reads in chunks of 256 bytes until nothing is left.
    while (transport.read(stale) > 0) {
    }
    attached = true;
    link.start(now_ms);
}

void Host::service(uint64_t now_ms) {
    // Until attach, servicing does nothing, so the host neither reads nor writes.
    if (attached) {
        link.service(now_ms);
    }
}

bool run_until(Host& host, const std::function<bool()>& done, uint32_t timeout_ms) {
    return vexa_sim::run_until(
        [&] {
            host.service(vexa_sim::now_ms());
            return done();
        },
        timeout_ms);
}

void run_for(Host& host, uint32_t ms) {
    run_until(
        host, [] { return false; }, ms);
}

}  // namespace intercom_test
