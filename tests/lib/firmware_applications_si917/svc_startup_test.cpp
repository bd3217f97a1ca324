// The table runner on tables of its own: services started in order with their names and application
// ids, hooks in their own threads, freed once they return; a service that returns is a crash.
#include "svc_startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "applications.h"
#include "core/log.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "death_test.h"
#include "task.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace {

bool service_returns;
bool quick_hook_ran;
bool blocking_hook_ran;

int32_t staying_service(void*) {
    vexa_thread_suspend(vexa_thread_get_current_id());
    return 0;
}

int32_t second_service(void*) {
    if (service_returns) return 0;
    vexa_thread_suspend(vexa_thread_get_current_id());
    return 0;
}

void quick_hook() {
    quick_hook_ran = true;
}

void blocking_hook() {
    blocking_hook_ran = true;
    vexa_thread_suspend(vexa_thread_get_current_id());
}

}  // namespace

const TambleInternalApplication TAMBLE_SERVICES[] = {
    {staying_service, "StaysSrv", "stays", 1024},
    {second_service, "SecondSrv", "second", 512},
};
const size_t TAMBLE_SERVICES_COUNT = 2;
const TambleInternalOnStartHook TAMBLE_ON_SYSTEM_START[] = {{quick_hook, 512}, {blocking_hook, 1024}};
const size_t TAMBLE_ON_SYSTEM_START_COUNT = 2;
const TambleInternalCommandApplication TAMBLE_CLI_COMMANDS[1] = {};
const size_t TAMBLE_CLI_COMMANDS_COUNT = 0;

namespace {

int32_t init_body(void*) {
    tamble_init_services();
    vexa_background();
    return 0;
}

// Boots as main does, with the runner in "Init" and the log captured.
void boot() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    core_test::LogCapture::instance().echo(true);
    core_test::boot(true, [] {
        vexa_log_set_level(VexaLogLevelDebug);
        vexa_thread_start(vexa_thread_alloc_ex("Init", 1024, init_body, nullptr));
    });
}

std::vector<TaskStatus_t> tasks_named(const char* name) {
    std::vector<TaskStatus_t> all(uxTaskGetNumberOfTasks() + 4);
    all.resize(uxTaskGetSystemState(all.data(), all.size(), nullptr));
    std::vector<TaskStatus_t> found;
    for (const TaskStatus_t& task : all) {
        if (std::string(task.pcTaskName) == name) found.push_back(task);
    }
    return found;
}

// The lines of the runner, without tick and colour.
std::vector<std::string> startup_lines() {
    const std::string tag = "[SvcStartup] \x1b[0m";
    std::vector<std::string> lines;
    const std::string text = core_test::LogCapture::instance().text();
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        const size_t start = at + tag.size();
        lines.push_back(text.substr(start, text.find("\r\n", start) - start));
    }
    return lines;
}

TEST(SvcStartup, StartsEveryServiceThenEveryHookInTableOrder) {
    boot();
    ASSERT_TRUE(vexa_sim::run_until([] { return quick_hook_ran && blocking_hook_ran; }, 1000));
    EXPECT_EQ(startup_lines(),
              (std::vector<std::string>{"Starting 2 services", "Starting service StaysSrv",
                                        "Starting service SecondSrv", "Running 2 startup hooks"}));
    for (const auto& [name, appid] : {std::pair{"StaysSrv", "stays"}, std::pair{"SecondSrv", "second"}}) {
        const std::vector<TaskStatus_t> found = tasks_named(name);
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_EQ(found[0].uxCurrentPriority, 16u);
        EXPECT_STREQ(vexa_thread_get_appid(found[0].xHandle), appid);
    }
}

TEST(SvcStartup, AHookThatReturnsLeavesNoThreadBehind) {
    boot();
    ASSERT_TRUE(vexa_sim::run_until([] { return quick_hook_ran && blocking_hook_ran; }, 1000));
    vexa_sim::run_for(10);
    // The blocking hook keeps its thread for good; the quick one's was reaped and freed.
    const std::vector<TaskStatus_t> hooks = tasks_named("Hook thread");
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].eCurrentState, eSuspended);
    EXPECT_STREQ(vexa_thread_get_appid(hooks[0].xHandle), "driver");
}

TEST(SvcStartup, AServiceThatReturnsCrashes) {
    service_returns = true;
    EXPECT_EXIT(
        {
            boot();
            vexa_sim::run_for(100);
        },
        vexa_test::halted(), "\\[CRASH\\]\\[SecondSrv\\] Service threads MUST NOT return");
}

}  // namespace
