#include "matter_test_support.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ConnectivityManagerImpl.h"
#include "KeyValueStoreManagerImpl.h"
#include "core/record.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "matter/Logging.h"
#include "matter/PlatformManager.h"
#include "matter/SystemClock.h"
#include "nvm.h"
#include "nwp_test_support.h"
#include "primitive_test_support.h"
#include "sl_mbedtls.h"
#include "vexa_chip_rng.h"
#include "vexa_hal_random.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"

namespace matter_test {
namespace {

StartCounts counts;

// The log is read on the test thread while the core is paused; one task writes at a time.
constexpr size_t kMaxMessages = 256;
char messages[kMaxMessages][200];
size_t message_count = 0;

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
    chip::DeviceLayer::SetConfigurationMgr(&configuration());
    // As the board's start does: the generator's clock, then mbedTLS on the heap and the kernel.
    EXPECT_TRUE(vexa_sim::run_task([] {
        vexa_hal_random_init();
        sl_mbedtls_init();
    }));
    // The NVM service behind the network processor, as the Wi-Fi service starts it.
    nwp_test::init();
    vexa_sim::spawn("NvmStart", [] {
        vexa_record_create("wifi", nullptr);
        nvm_on_system_start();
    });
    EXPECT_TRUE(vexa_sim::run_task(
        [] {
            vexa_record_open("nvm");
            vexa_record_close("nvm");
        },
        60000));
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

std::vector<std::string> log_messages() {
    return std::vector<std::string>(messages, messages + message_count);
}

bool log_holds(const std::string& message) {
    for (size_t i = 0; i < message_count; ++i) {
        if (message == messages[i]) return true;
    }
    return false;
}

void clear_log() {
    message_count = 0;
}

}  // namespace matter_test

// What the stack start asks of layers that are not under test here.
namespace chip {
namespace DeviceLayer {

ConnectivityManagerImpl ConnectivityManagerImpl::sInstance;

// The key-value store's start is the real one, wrapped at link time so tests count it and can make it
// fail without arranging a broken store.
using KvsInit = PersistedStorage::KeyValueStoreManagerImpl;
extern "C" CHIP_ERROR __real__ZN4chip11DeviceLayer16PersistedStorage24KeyValueStoreManagerImpl4InitEv(
    KvsInit* self);
extern "C" CHIP_ERROR __wrap__ZN4chip11DeviceLayer16PersistedStorage24KeyValueStoreManagerImpl4InitEv(
    KvsInit* self) {
    ++matter_test::counts.kvs;
    if (!matter_test::start_results().kvs.IsSuccess()) return matter_test::start_results().kvs;
    return __real__ZN4chip11DeviceLayer16PersistedStorage24KeyValueStoreManagerImpl4InitEv(self);
}

CHIP_ERROR ConnectivityManagerImpl::_Init() {
    ++matter_test::counts.connectivity;
    return matter_test::start_results().connectivity;
}

void ConnectivityManagerImpl::_OnPlatformEvent(const ChipDeviceEvent*) {}

}  // namespace DeviceLayer

namespace Logging {
namespace Platform {

void LogV(const char* module, uint8_t category, const char* msg, va_list args) {
    (void)module;
    (void)category;
    char text[200];
    vsnprintf(text, sizeof(text), msg, args);
    if (matter_test::message_count < matter_test::kMaxMessages) {
        memcpy(matter_test::messages[matter_test::message_count++], text, sizeof(text));
    }
    // Death tests look for the stack's last words on stderr.
    ssize_t written = write(STDERR_FILENO, text, strnlen(text, sizeof(text)));
    written = write(STDERR_FILENO, "\n", 1);
    (void)written;
}

}  // namespace Platform
}  // namespace Logging
}  // namespace chip
