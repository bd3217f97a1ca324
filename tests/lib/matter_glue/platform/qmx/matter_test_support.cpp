#include "matter_test_support.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "KeyValueStoreManagerImpl.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "matter/PlatformManager.h"
#include "matter/SystemClock.h"
#include "network.h"
#include "nvm_service_start.h"
#include "nwp_test_support.h"
#include "primitive_test_support.h"
#include "sl_mbedtls.h"
#include "vexa_chip_rng.h"
#include "vexa_hal_random.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"
#include "wifi.h"

namespace matter_test {
namespace {

StartCounts counts;
VexaPubSub* wifi_pubsub = nullptr;

struct StackStart {
    bool run_loop;
    bool done = false;
    CHIP_ERROR result;
};

int32_t matter_srv(void* context) {
    auto* start = static_cast<StackStart*>(context);
    start->result = chip::DeviceLayer::PlatformMgr().InitChipStack();
    start->done = true;
    if (start->run_loop && start->result.IsSuccess()) {
        chip::DeviceLayer::PlatformMgr().RunEventLoop();
    }
    return 0;
}

}  // namespace

StartResults& start_results() {
    static StartResults results;
    return results;
}

const StartCounts& start_counts() {
    return counts;
}

FakeConfigurationManager& configuration() {
    static FakeConfigurationManager manager;
    return manager;
}

CHIP_ERROR FakeConfigurationManager::Init() {
    ++counts.configuration;
    while (init_held) vexa_delay_tick(1);
    return start_results().configuration;
}

CHIP_ERROR FakeConfigurationManager::GetTotalOperationalHours(uint32_t& value) {
    if (hours_read_fails) return CHIP_ERROR_INTERNAL;
    value = hours;
    return CHIP_NO_ERROR;
}

CHIP_ERROR FakeConfigurationManager::StoreTotalOperationalHours(uint32_t value) {
    hours = value;
    ++hours_stores;
    return CHIP_NO_ERROR;
}

void boot(uint32_t initial_tick) {
    core_test::boot(
        true,
        [] {
            SystemInit();
            core_test::start_reaper();
        },
        initial_tick);
    // Death tests look for the stack's last words on stderr; detail messages are logged at Debug.
    core_test::LogCapture::instance().echo(true);
    vexa_log_set_level(VexaLogLevelDebug);
    chip::DeviceLayer::SetConfigurationMgr(&configuration());
    // As the board's start does: the generator's clock, then mbedTLS on the heap and the kernel, the
    // TCP/IP thread with record "network"; record "wifi" is the test's, as the Wi-Fi service's would be.
    EXPECT_TRUE(vexa_sim::run_task([] {
        vexa_hal_random_init();
        sl_mbedtls_init();
        network_on_system_start();
        wifi_pubsub = vexa_pubsub_alloc();
        vexa_record_create(RECORD_WIFI, wifi_pubsub);
    }));
    // The NVM service behind the network processor, as the Wi-Fi service starts it.
    nwp_test::init();
    EXPECT_TRUE(nvm_test::start(false, 60000));
}

void publish_wifi_state(uint8_t state) {
    EXPECT_TRUE(vexa_sim::run_task([state] {
        WifiBackendState message = state;
        vexa_pubsub_publish(wifi_pubsub, &message);
    }));
}

CHIP_ERROR start_stack(bool run_loop) {
    static StackStart start{false, false, CHIP_NO_ERROR};
    start = StackStart{run_loop, false, CHIP_NO_ERROR};
    vexa_chip_rng_set_stuck(start_results().random_fails);
    EXPECT_TRUE(vexa_sim::run_task([] {
        VexaThread* thread = vexa_thread_alloc_ex("MatterSrv", 8192, matter_srv, &start);
        vexa_thread_start(thread);
    }));
    EXPECT_TRUE(vexa_sim::run_until([] { return start.done; }, 1000));
    return start.result;
}

bool with_stack_lock(const std::function<void()>& fn, uint32_t timeout_ms) {
    return vexa_sim::run_task(
        [&fn] {
            chip::DeviceLayer::PlatformMgr().LockChipStack();
            fn();
            chip::DeviceLayer::PlatformMgr().UnlockChipStack();
        },
        timeout_ms);
}

uint64_t now_ms() {
    return chip::System::SystemClock().GetMonotonicMilliseconds64().count();
}

std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    const std::string text = core_test::LogCapture::instance().text();
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.find("][Matter] ") != std::string::npos) lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

std::vector<std::string> log_messages() {
    std::vector<std::string> messages;
    for (const std::string& line : log_lines()) {
        // "<tick> <colour>[L][Matter] <reset>\b[<module>] <message>"
        const size_t module = line.find("\b[");
        const size_t end = module == std::string::npos ? module : line.find("] ", module);
        if (end != std::string::npos) messages.push_back(line.substr(end + 2));
    }
    return messages;
}

bool log_holds(const std::string& message) {
    for (const std::string& logged : log_messages()) {
        if (logged == message) return true;
    }
    return false;
}

void clear_log() {
    core_test::LogCapture::instance().clear();
}

}  // namespace matter_test

// What the stack start asks of layers that are not under test here.
namespace chip {
namespace DeviceLayer {

// The key-value store's start is the real one, wrapped at link time so tests count it and can make it
// fail without arranging a broken store. The linker's names are given as symbol labels: a C-linkage
// function may not return a class.
using KvsInit = PersistedStorage::KeyValueStoreManagerImpl;
CHIP_ERROR kvs_init_real(KvsInit* self) __asm__(
    "__real__ZN4chip11DeviceLayer16PersistedStorage24KeyValueStoreManagerImpl4InitEv");
CHIP_ERROR kvs_init_wrap(KvsInit* self) __asm__(
    "__wrap__ZN4chip11DeviceLayer16PersistedStorage24KeyValueStoreManagerImpl4InitEv");
CHIP_ERROR kvs_init_wrap(KvsInit* self) {
    ++matter_test::counts.kvs;
    if (!matter_test::start_results().kvs.IsSuccess()) return matter_test::start_results().kvs;
    return kvs_init_real(self);
}

}  // namespace DeviceLayer
}  // namespace chip
