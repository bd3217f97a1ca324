// The firmware's own main on the simulated board: what reaches the log port, the threads it leaves
// running, mbedTLS threading on the core mutexes, and a crash report that reaches the port in full.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "applications.h"
#include "core/check.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "death_test.h"
#include "mbedtls/threading.h"
#include "task.h"
#include "vexa_board.h"
#include "vexa_chip_uart.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"

int vexa_firmware_main(void);

namespace {

void boot(bool log_to_stderr = false) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vexa_sim::power_on();
    vexa_board::connect();
    vexa_board::log_port_capture();
    if (log_to_stderr) vexa_board::log_port_to_fd(STDERR_FILENO);
    vexa_sim::reset([] {
        SystemInit();
        vexa_firmware_main();
    });
}

bool log_port_holds(const std::string& text) {
    return vexa_board::log_port_text().find(text) != std::string::npos;
}

std::vector<std::string> log_port_lines() {
    std::vector<std::string> lines;
    const std::string text = vexa_board::log_port_text();
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

const TaskStatus_t* find_task(std::vector<TaskStatus_t>& tasks, const char* name) {
    tasks.resize(uxTaskGetNumberOfTasks() + 4);
    tasks.resize(uxTaskGetSystemState(tasks.data(), tasks.size(), nullptr));
    for (const TaskStatus_t& task : tasks) {
        if (std::string(task.pcTaskName) == name) return &task;
    }
    return nullptr;
}

TEST(Boot, TheLogPortCarriesTheServiceStartFirst) {
    boot();
    const std::string last = "Running " + std::to_string(TAMBLE_ON_SYSTEM_START_COUNT) + " startup hooks";
    ASSERT_TRUE(vexa_sim::run_until([&] { return log_port_holds(last + "\r\n"); }, 5000));
    EXPECT_EQ(vexa_chip_uart_baud(VexaChipUartUlp), 230400u);

    const std::vector<std::string> lines = log_port_lines();
    ASSERT_FALSE(lines.empty());
    const std::regex first("[0-9]+ \x1b\\[0;32m\\[I\\]\\[SvcStartup\\] \x1b\\[0mStarting " +
                           std::to_string(TAMBLE_SERVICES_COUNT) + " services");
    EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
    // Then one Debug line per built service, in table order, then the hooks.
    std::vector<std::string> expected;
    for (size_t i = 0; i < TAMBLE_SERVICES_COUNT; ++i) {
        expected.push_back(std::string("[D][SvcStartup] \x1b[0mStarting service ") + TAMBLE_SERVICES[i].name);
    }
    expected.push_back("[I][SvcStartup] \x1b[0m" + last);
    std::vector<std::string> got;
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t at = lines[i].find("[SvcStartup]");
        if (at != std::string::npos) got.push_back(lines[i].substr(at - 3));
    }
    EXPECT_EQ(got, expected);
    // What was logged before "Init" routed the log went nowhere.
    EXPECT_FALSE(log_port_holds("Init OK"));
}

TEST(Boot, InitBecomesTheReaperBesideTheSerialPortOwner) {
    boot();
    vexa_sim::run_for(100);
    std::vector<TaskStatus_t> tasks;
    const TaskStatus_t* init = find_task(tasks, "Init");
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->uxCurrentPriority, 16u);
    EXPECT_EQ(init->eCurrentState, eBlocked);
    EXPECT_STREQ(vexa_thread_get_appid(init->xHandle), "driver");
    const TaskStatus_t* owner = find_task(tasks, "SerialControlDriver");
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->uxCurrentPriority, 18u);
    EXPECT_EQ(vexa_log_get_level(), VexaLogLevelDebug);
}

TEST(Boot, MbedtlsLocksAreCoreMutexes) {
    boot();
    vexa_sim::run_for(100);
    static bool held_by_caller, free_after;
    ASSERT_TRUE(vexa_sim::run_task([] {
        mbedtls_threading_mutex_t mutex{};
        mbedtls_mutex_init(&mutex);
        if (mbedtls_mutex_lock(&mutex) != 0) return;
        held_by_caller =
            vexa_mutex_get_owner(static_cast<VexaMutex*>(mutex.handle)) == vexa_thread_get_current_id();
        mbedtls_mutex_unlock(&mutex);
        free_after = vexa_mutex_get_owner(static_cast<VexaMutex*>(mutex.handle)) == nullptr;
        mbedtls_mutex_free(&mutex);
    }));
    EXPECT_TRUE(held_by_caller);
    EXPECT_TRUE(free_after);
}

TEST(Boot, ACrashReportReachesTheLogPortBeforeTheExit) {
    EXPECT_EXIT(
        {
            boot(true);
            vexa_sim::run_for(100);
            vexa_sim::run_task([] { vexa_crash("Boom"); });
        },
        vexa_test::halted(),
        "Running [0-9]+ startup hooks.*\\[CRASH\\]\\[[^]]*\\] Boom.*System halted. Connect debugger for more "
        "info\r\n");
}

}  // namespace
