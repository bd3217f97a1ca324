// The SDK layer's core: the command mutex, the NWP's interrupt, the two SDK threads, the waits of the
// blocking calls, boot and deinit, the event dispatch and the identity calls.
#include <cstdio>
#include <cstring>

#include "cmsis_core.h"
#include "cmsis_os2.h"
#include "rsi_ble_i.h"
#include "sl_si91x_driver.h"
#include "sl_wifi.h"
#include "sli_nwp.h"
#include "vexa_nwp_ble_port.h"

extern "C" void IRQ074_Handler(void);

// The system's receive hook; without one, frames from the air are dropped.
extern "C" sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface,
                                                        sl_wifi_buffer_t* buffer) __attribute__((weak));

namespace {

constexpr uint32_t kNwpIrqPriority = 8;
constexpr uint32_t kBootWaitMs = 10000;
// Boot, join, and the accelerator and flash commands of the threads that use them.
constexpr uint32_t kWaiterCount = 8;

struct CallbackSlot {
    sl_wifi_callback_function_t function;
    void* arg;
};

// A caller blocked in sl_wifi_init or sl_wifi_connect.
struct Waiter {
    bool taken;            // held by a caller, from take_waiter to give_back_waiter
    uint32_t token;        // 0 until wake is ready: the interrupt and deinit look only at waiters with one
    bool ended;            // a deinit ended the operation
    osSemaphoreId_t wake;  // binary, released by IRQ074_Handler and by deinit
};

struct SdkCore {
    osMutexId_t command_mutex;
    osSemaphoreId_t command_engine_wake;
    osSemaphoreId_t async_rx_wake;
    osThreadId_t command_engine;
    osThreadId_t async_rx;
    sl_wifi_event_handler_t event_handler;
    CallbackSlot slots[SL_WIFI_EVENT_GROUP_COUNT];
    Waiter waiters[kWaiterCount];
    sli_nwp_module_t* modules;
};

SdkCore sdk;

// The first SDK call of any thread makes the mutex and opens the NWP's line; the kernel lock keeps two
// first callers from both doing it.
void sdk_start_once() {
    if (sdk.command_mutex != nullptr) return;
    int32_t locked = osKernelLock();
    if (sdk.command_mutex == nullptr) {
        sdk.command_mutex = osMutexNew(nullptr);
        NVIC_SetPriority(static_cast<IRQn_Type>(vexa_nwp::kIrqLine), kNwpIrqPriority);
        NVIC_EnableIRQ(static_cast<IRQn_Type>(vexa_nwp::kIrqLine));
    }
    osKernelRestoreLock(locked);
}

void command_engine_thread(void*) {
    for (;;) {
        osSemaphoreAcquire(sdk.command_engine_wake, osWaitForever);
        while (vexa_nwp::Packet* frame = vexa_nwp::take_frame()) {
            if (sl_si91x_host_process_data_frame != nullptr) {
                sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &frame->buffer);
            }
            vexa_nwp::release(frame);
        }
    }
}

void async_rx_thread(void*) {
    for (;;) {
        osSemaphoreAcquire(sdk.async_rx_wake, osWaitForever);
        while (vexa_nwp::Packet* event = vexa_nwp::take_event()) {
            sl_wifi_event_handler_t handler = sdk.event_handler;
            if (vexa_nwp::ble::is_ble_event(event->event)) {
                // BLE events keep their order with the Wi-Fi groups but go to the BLE callbacks.
                sli_ble::dispatch(&event->buffer);
            } else if (handler != nullptr) {
                handler(event->event, &event->buffer);
            } else {
                vexa_nwp::count_event_dropped();
            }
            vexa_nwp::release(event);
        }
    }
}

osThreadId_t start_thread(const char* name, uint32_t stack_size, osPriority_t priority, osThreadFunc_t body) {
    osThreadAttr_t attr{};
    attr.name = name;
    attr.stack_size = stack_size;
    attr.priority = priority;
    return osThreadNew(body, nullptr, &attr);
}

void start_threads_once() {
    if (sdk.command_engine != nullptr) return;
    sdk.command_engine_wake = osSemaphoreNew(1, 0, nullptr);
    sdk.async_rx_wake = osSemaphoreNew(1, 0, nullptr);
    sdk.command_engine =
        start_thread("sli_wifi_command_engine", 1636, osPriorityRealtime, command_engine_thread);
    sdk.async_rx = start_thread("si91x_async_rx_event", 1536, osPriorityRealtime1, async_rx_thread);
    // Events or frames queued before the threads existed.
    IRQ074_Handler();
}

void notify_modules(sli_nwp_change_t change) {
    if (change == SLI_NWP_DOWN) sli_nwp_clear_state(sdk.slots, sizeof sdk.slots);
    for (sli_nwp_module_t* module = sdk.modules; module != nullptr; module = module->next) {
        if (module->changed != nullptr) module->changed(change);
    }
}

// After the model went off: every blocked caller returns NOT_INITIALIZED, also one still setting its
// waiter up (whose wake is released only once it has a token).
void end_waiters() {
    for (Waiter& waiter : sdk.waiters) {
        if (!waiter.taken) continue;
        waiter.ended = true;
        if (waiter.token != 0) osSemaphoreRelease(waiter.wake);
    }
}

}  // namespace

// ---- The SDK layer's interface ----

SliNwpCommandLock::SliNwpCommandLock() : held_(false) {
    acquire();
}

SliNwpCommandLock::SliNwpCommandLock(uint32_t timeout_ms) : held_(false) {
    sdk_start_once();
    held_ = osMutexAcquire(sdk.command_mutex, timeout_ms) == osOK;
}

SliNwpCommandLock::~SliNwpCommandLock() {
    release();
}

void SliNwpCommandLock::acquire() {
    if (held_) return;
    sdk_start_once();
    osMutexAcquire(sdk.command_mutex, osWaitForever);
    held_ = true;
}

void SliNwpCommandLock::release() {
    if (!held_) return;
    held_ = false;
    osMutexRelease(sdk.command_mutex);
}

namespace {

// A free waiter, set up for token; nullptr when every one is taken. Kernel lock held while choosing: a
// task pre-empted there must not hand the same waiter to another, nor a deinit come in between. The
// token is set last, once wake exists and is drained: from then on the interrupt or a deinit may
// release wake at any instruction.
Waiter* take_waiter(uint32_t token) {
    int32_t locked = osKernelLock();
    Waiter* waiter = nullptr;
    for (Waiter& candidate : sdk.waiters) {
        if (!candidate.taken) {
            waiter = &candidate;
            waiter->taken = true;
            waiter->ended = false;
            break;
        }
    }
    osKernelRestoreLock(locked);
    if (waiter == nullptr) return nullptr;
    if (waiter->wake == nullptr) waiter->wake = osSemaphoreNew(1, 0, nullptr);
    while (osSemaphoreAcquire(waiter->wake, 0) == osOK) {
    }
    waiter->token = token;
    return waiter;
}

void give_back_waiter(Waiter* waiter) {
    waiter->token = 0;
    waiter->taken = false;
}

// Blocks until the completion of token, a deinit or timeout_ms.
sl_status_t wait_completion(Waiter* waiter, uint32_t token, uint32_t timeout_ms) {
    sl_status_t status = SL_STATUS_TIMEOUT;
    uint32_t start = osKernelGetTickCount();
    for (;;) {
        if (waiter->ended) {
            status = SL_STATUS_NOT_INITIALIZED;
            break;
        }
        if (vexa_nwp::take_completion(token, &status)) break;
        uint32_t elapsed = osKernelGetTickCount() - start;
        if (elapsed >= timeout_ms) {
            status = SL_STATUS_TIMEOUT;
            break;
        }
        osSemaphoreAcquire(waiter->wake, timeout_ms - elapsed);
    }
    return status;
}

}  // namespace

sl_status_t sli_nwp_wait(SliNwpCommandLock& lock, uint32_t token, uint32_t timeout_ms) {
    Waiter* waiter = take_waiter(token);
    if (waiter == nullptr) {
        vexa_nwp::abandon(token);
        return SL_STATUS_FAIL;
    }
    lock.release();
    sl_status_t status = wait_completion(waiter, token, timeout_ms);
    lock.acquire();
    if (status == SL_STATUS_TIMEOUT) {
        // The answer may have come while this thread waited for the mutex.
        if (!vexa_nwp::take_completion(token, &status)) vexa_nwp::abandon(token);
    }
    give_back_waiter(waiter);
    return status;
}

sl_status_t sli_nwp_work(uint32_t cost_us) {
    if (cost_us == 0 || !vexa_nwp::caller_can_wait()) return SL_STATUS_OK;
    sdk_start_once();
    const uint32_t token = vexa_nwp::start_work(cost_us);
    Waiter* waiter = take_waiter(token);
    // Out of waiters the work is done all the same; only its time is not taken.
    if (waiter == nullptr) {
        vexa_nwp::abandon(token);
        return SL_STATUS_OK;
    }
    // The NWP answers unless it goes off; the margin covers the work queued before this.
    sl_status_t status = wait_completion(waiter, token, cost_us / 1000 + kBootWaitMs);
    if (status == SL_STATUS_TIMEOUT) vexa_nwp::abandon(token);
    give_back_waiter(waiter);
    return status;
}

extern "C" void sli_nwp_module_register(sli_nwp_module_t* module) {
    for (sli_nwp_module_t* known = sdk.modules; known != nullptr; known = known->next) {
        if (known == module) return;
    }
    module->next = sdk.modules;
    sdk.modules = module;
}

extern "C" void sli_nwp_clear_state(void* state, size_t size) {
    int32_t locked = osKernelLock();
    memset(state, 0, size);
    osKernelRestoreLock(locked);
}

extern "C" bool sli_nwp_is_up(void) {
    return vexa_nwp::is_up();
}

// ---- The NWP's interrupt ----

// Priority 8: below the kernel's mask, so FromISR calls are legal and kernel critical sections hold it off.
extern "C" void IRQ074_Handler(void) {
    if (vexa_nwp::completions_pending()) {
        for (Waiter& waiter : sdk.waiters) {
            if (waiter.token != 0) osSemaphoreRelease(waiter.wake);
        }
    }
    if (sdk.async_rx_wake != nullptr && vexa_nwp::events_pending()) osSemaphoreRelease(sdk.async_rx_wake);
    if (sdk.command_engine_wake != nullptr && vexa_nwp::frames_pending()) {
        osSemaphoreRelease(sdk.command_engine_wake);
    }
}

// ---- Boot and deinit ----

extern "C" sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* device_context,
                                    sl_wifi_event_handler_t event_handler) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command(
        "sl_wifi_init", nullptr, "configuration=%s oper_mode=%u coex_mode=%u context=%s handler=%s",
        configuration != nullptr ? "set" : "NULL",
        configuration != nullptr ? configuration->boot_config.oper_mode : 0u,
        configuration != nullptr ? configuration->boot_config.coex_mode : 0u,
        device_context != nullptr ? "set" : "NULL",
        event_handler == sl_wifi_default_event_handler ? "default"
                                                       : (event_handler != nullptr ? "other" : "NULL"));
    if (status != SL_STATUS_OK) {
        // A failed init leaves the NWP off, also when it was running.
        if (vexa_nwp::power_off()) {
            end_waiters();
            lock.release();
            notify_modules(SLI_NWP_DOWN);
        }
        return status;
    }
    if (configuration == nullptr) return SL_STATUS_NULL_POINTER;

    // A running NWP reboots: its waiters end as at a deinit.
    uint32_t token = vexa_nwp::start_boot(*configuration, event_handler == sl_wifi_default_event_handler);
    end_waiters();
    sdk.event_handler = event_handler;
    lock.release();
    notify_modules(SLI_NWP_DOWN);
    lock.acquire();
    status = sli_nwp_wait(lock, token, kBootWaitMs);
    lock.release();
    if (status != SL_STATUS_OK) return status;
    start_threads_once();
    notify_modules(SLI_NWP_UP);
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_wifi_deinit(void) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command("sl_wifi_deinit", nullptr, "%s", "");
    if (status != SL_STATUS_OK) return status;
    if (!vexa_nwp::power_off()) return SL_STATUS_OK;
    end_waiters();
    lock.release();
    notify_modules(SLI_NWP_DOWN);
    return SL_STATUS_OK;
}

// ---- Events ----

extern "C" sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, sl_wifi_buffer_t* buffer) {
    sl_wifi_event_group_t group = sl_wifi_event_group(event);
    CallbackSlot slot{};
    if (group < SL_WIFI_EVENT_GROUP_COUNT) {
        int32_t locked = osKernelLock();
        slot = sdk.slots[group];
        osKernelRestoreLock(locked);
    }
    if (slot.function == nullptr) {
        vexa_nwp::count_event_dropped();
        return SL_STATUS_OK;
    }
    slot.function(event, buffer->data, buffer->length, slot.arg);
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                            void* arg) {
    SliNwpCommandLock lock;
    sl_status_t status =
        vexa_nwp::begin_command("sl_wifi_set_callback", vexa_nwp::gate_always, "group=%u function=%s",
                                static_cast<unsigned>(group), function != nullptr ? "set" : "NULL");
    if (status != SL_STATUS_OK) return status;
    if (group == 0 || group >= SL_WIFI_EVENT_GROUP_COUNT) return SL_STATUS_INVALID_PARAMETER;
    int32_t locked = osKernelLock();
    sdk.slots[group] = CallbackSlot{function, function != nullptr ? arg : nullptr};
    osKernelRestoreLock(locked);
    return SL_STATUS_OK;
}

// ---- Identity and device settings ----

extern "C" sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
    SliNwpCommandLock lock;
    sl_status_t status =
        vexa_nwp::begin_command("sl_wifi_get_firmware_version", vexa_nwp::gate_always, "%s", "");
    if (status != SL_STATUS_OK) return status;
    if (version == nullptr) return SL_STATUS_NULL_POINTER;
    *version = vexa_nwp::firmware_version();
    return SL_STATUS_OK;
}

extern "C" void print_firmware_version(const sl_wifi_firmware_version_t* version) {
    if (version == nullptr) return;
    printf("Firmware version is: %x%x.%d.%d.%d.%d.%d.%d\r\n", version->chip_id, version->rom_id,
           version->major, version->minor, version->security_version, version->patch_num,
           version->customer_id, version->build_num);
}

extern "C" sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command("sl_wifi_get_mac_address", vexa_nwp::gate_always,
                                                 "interface=0x%x", static_cast<unsigned>(interface));
    if (status != SL_STATUS_OK) return status;
    if (mac == nullptr) return SL_STATUS_NULL_POINTER;
    if (interface != SL_WIFI_CLIENT_INTERFACE && interface != SL_WIFI_CLIENT_2_4GHZ_INTERFACE) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    *mac = vexa_nwp::station_mac();
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_si91x_set_device_region(sl_wifi_operation_mode_t operating_mode,
                                                  sl_wifi_band_mode_t band,
                                                  sl_wifi_region_code_t region_code) {
    SliNwpCommandLock lock;
    sl_status_t status =
        vexa_nwp::begin_command("sl_si91x_set_device_region", vexa_nwp::gate_always,
                                "mode=%u band=%u region=%u", static_cast<unsigned>(operating_mode),
                                static_cast<unsigned>(band), static_cast<unsigned>(region_code));
    if (status != SL_STATUS_OK) return status;
    vexa_nwp::record_region(operating_mode, band, region_code);
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_si91x_disable_radio(void) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command("sl_si91x_disable_radio", vexa_nwp::gate_always, "%s", "");
    if (status != SL_STATUS_OK) return status;
    vexa_nwp::disable_wlan_radio();
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_wifi_set_antenna(sl_wifi_interface_t interface, sl_wifi_antenna_t antenna) {
    SliNwpCommandLock lock;
    sl_status_t status =
        vexa_nwp::begin_command("sl_wifi_set_antenna", vexa_nwp::gate_always, "interface=0x%x antenna=%u",
                                static_cast<unsigned>(interface), static_cast<unsigned>(antenna));
    if (status != SL_STATUS_OK) return status;
    if (interface != SL_WIFI_CLIENT_INTERFACE && interface != SL_WIFI_CLIENT_2_4GHZ_INTERFACE) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    vexa_nwp::record_antenna(antenna);
    return SL_STATUS_OK;
}

// ---- Packets ----

extern "C" void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset,
                                               uint16_t* data_length) {
    if (buffer == nullptr || offset > buffer->length) {
        if (data_length != nullptr) *data_length = 0;
        return nullptr;
    }
    if (data_length != nullptr) *data_length = static_cast<uint16_t>(buffer->length - offset);
    return buffer->data + offset;
}
