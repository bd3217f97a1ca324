// Platform manager: the stack start and its failures, posting into a full queue, the stack-lock
// answers, waking a loop that waits forever, and the operational-hours timer.
#include <gtest/gtest.h>

#include <algorithm>

#include "PlatformManagerImpl.h"
#include "SystemLayerImplVexa.h"
#include "core/kernel.h"
#include "matter_test_support.h"
#include "vexa_chip_rng.h"
#include "vexa_sim.h"

namespace {

using chip::DeviceLayer::ChipDeviceEvent;
using chip::DeviceLayer::PlatformManagerImpl;
using chip::DeviceLayer::PlatformMgr;
using chip::DeviceLayer::SystemLayer;
namespace DeviceEventType = chip::DeviceLayer::DeviceEventType;

constexpr uint32_t kHourMs = 3600 * 1000;

class PlatformManagerTest : public ::testing::Test {
protected:
    void SetUp() override { matter_test::boot(); }
};

ChipDeviceEvent no_op() {
    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kNoOp;
    return event;
}

TEST_F(PlatformManagerTest, InitChipStackTwiceRunsTheStartOnce) {
    ASSERT_EQ(matter_test::start_stack(false), CHIP_NO_ERROR);
    CHIP_ERROR second = CHIP_ERROR_INTERNAL;
    ASSERT_TRUE(vexa_sim::run_task([&] { second = PlatformMgr().InitChipStack(); }));
    EXPECT_EQ(second, CHIP_NO_ERROR);
    EXPECT_EQ(matter_test::start_counts().kvs, 1);
    EXPECT_EQ(matter_test::start_counts().configuration, 1);
    // One subscription to the link state.
    matter_test::clear_log();
    matter_test::publish_wifi_state(1);
    const auto messages = matter_test::log_messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "ConnectivityManagerImpl::WifiEvent(1)"), 1);
    EXPECT_TRUE(
        chip::System::SystemLayerImpl().IsTimerActive(PlatformManagerImpl::UpdateOperationalHours, nullptr));
}

// The start blocks on the NVM service, so a second thread may start the stack meanwhile: the later
// start waits for the one in progress and gets its result, and the steps run once.
TEST_F(PlatformManagerTest, InitChipStackDuringAStartWaitsForItAndRunsTheStartOnce) {
    matter_test::configuration().init_held = true;
    static CHIP_ERROR first, second;
    static bool first_done, second_done;
    first = second = CHIP_ERROR_INTERNAL;
    vexa_sim::spawn("first", [] {
        first = PlatformMgr().InitChipStack();
        first_done = true;
    });
    ASSERT_TRUE(vexa_sim::run_until([] { return matter_test::start_counts().configuration == 1; }, 1000));
    vexa_sim::spawn("second", [] {
        second = PlatformMgr().InitChipStack();
        second_done = true;
    });
    vexa_sim::run_for(100);
    EXPECT_FALSE(second_done) << "it waits for the start in progress";
    matter_test::configuration().init_held = false;
    ASSERT_TRUE(vexa_sim::run_until([] { return first_done && second_done; }, 1000));
    EXPECT_EQ(first, CHIP_NO_ERROR);
    EXPECT_EQ(second, CHIP_NO_ERROR);
    EXPECT_EQ(matter_test::start_counts().kvs, 1);
    EXPECT_EQ(matter_test::start_counts().configuration, 1);
    EXPECT_FALSE(matter_test::log_holds("SystemLayer initialization failed: 3"));
}

struct StartFailure {
    const char* name;
    void (*arrange)(matter_test::StartResults&);
    const char* log;  // nullptr: the step logs nothing itself
    int configuration_inits;
};

const StartFailure kStartFailures[] = {
    {"KeyValueStore", [](matter_test::StartResults& r) { r.kvs = CHIP_ERROR_INTERNAL; }, nullptr, 0},
    {"Entropy", [](matter_test::StartResults& r) { r.random_fails = true; },
     "Entropy initialization failed: ac", 0},
    {"ConfigurationManager", [](matter_test::StartResults& r) { r.configuration = CHIP_ERROR_INTERNAL; },
     "Configuration Manager initialization failed: ac", 1},
};

class StackStartFailure : public PlatformManagerTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StackStartFailure, ReturnsTheFirstErrorAndStopsThere) {
    const StartFailure& failure = GetParam();
    failure.arrange(matter_test::start_results());
    EXPECT_EQ(matter_test::start_stack(false), CHIP_ERROR_INTERNAL);
    if (failure.log != nullptr) {
        EXPECT_TRUE(matter_test::log_holds(failure.log));
    } else {
        EXPECT_TRUE(matter_test::log_messages().empty());
    }
    EXPECT_EQ(matter_test::start_counts().configuration, failure.configuration_inits);
    EXPECT_FALSE(
        chip::System::SystemLayerImpl().IsTimerActive(PlatformManagerImpl::UpdateOperationalHours, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Steps, StackStartFailure, ::testing::ValuesIn(kStartFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformManagerTest, PostBeforeTheStackStartsIsAnInternalError) {
    CHIP_ERROR result;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        const ChipDeviceEvent event = no_op();
        result = PlatformMgr().PostEvent(&event);
    }));
    EXPECT_EQ(result, CHIP_ERROR_INTERNAL);
}

TEST_F(PlatformManagerTest, SixtyFifthPostFailsAfterOneTick) {
    ASSERT_EQ(matter_test::start_stack(false), CHIP_NO_ERROR);
    int accepted = 0;
    CHIP_ERROR post_result;
    CHIP_ERROR work_result;
    uint32_t waited = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        const ChipDeviceEvent event = no_op();
        for (uint32_t i = 0; i < 64; ++i) {
            accepted += PlatformMgr().PostEvent(&event).IsSuccess();
        }
        const uint32_t before = vexa_get_tick();
        post_result = PlatformMgr().PostEvent(&event);
        waited = vexa_get_tick() - before;
        work_result = PlatformMgr().ScheduleWork([](intptr_t) {});
    }));
    EXPECT_EQ(accepted, 64);
    EXPECT_EQ(post_result.AsInteger(), 0x01FFFFFEu);
    EXPECT_EQ(waited, 1u);
    EXPECT_EQ(work_result.AsInteger(), 0x01FFFFFEu);
    EXPECT_TRUE(matter_test::log_holds("Failed to post event to CHIP Platform event queue"));
    EXPECT_TRUE(matter_test::log_holds("Failed to schedule work: 1fffffe"));
}

TEST_F(PlatformManagerTest, StackLockAnswersBeforeAndAfterTheStart) {
    bool first = false;
    bool second = false;
    ASSERT_TRUE(vexa_sim::run_task([&] { first = PlatformMgr().IsChipStackLockedByCurrentThread(); }));
    ASSERT_TRUE(vexa_sim::run_task([&] { second = PlatformMgr().IsChipStackLockedByCurrentThread(); }));
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);

    ASSERT_EQ(matter_test::start_stack(false), CHIP_NO_ERROR);
    bool unlocked = true;
    ASSERT_TRUE(vexa_sim::run_task([&] { unlocked = PlatformMgr().IsChipStackLockedByCurrentThread(); }));
    EXPECT_FALSE(unlocked);

    bool holder = false;
    bool release = false;
    bool released = false;
    vexa_sim::spawn("holder", [&] {
        PlatformMgr().LockChipStack();
        holder = PlatformMgr().IsChipStackLockedByCurrentThread();
        while (!release) vexa_delay_tick(1);
        PlatformMgr().UnlockChipStack();
        released = true;
    });
    vexa_sim::run_for(2);
    bool other = true;
    ASSERT_TRUE(vexa_sim::run_task([&] { other = PlatformMgr().IsChipStackLockedByCurrentThread(); }));
    release = true;
    ASSERT_TRUE(vexa_sim::run_until([&] { return released; }, 100));
    EXPECT_TRUE(holder);
    EXPECT_FALSE(other);
}

TEST_F(PlatformManagerTest, TimerCallWithoutTheStackLockEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ASSERT_EQ(matter_test::start_stack(false), CHIP_NO_ERROR);
            vexa_sim::run_task([] {
                (void)SystemLayer().StartTimer(
                    chip::System::Clock::Timeout(10), [](chip::System::Layer*, void*) {}, nullptr);
            });
        },
        testing::ExitedWithCode(3),
        "Chip stack locking error at 'SystemLayerImplVexa.cpp:[0-9]+'. Code is unsafe/racy");
}

uint64_t fired_at = 0;

void record_fire(chip::System::Layer*, void*) {
    fired_at = matter_test::now_ms();
}

TEST_F(PlatformManagerTest, TimerStartedFromAnotherThreadWakesALoopWaitingForever) {
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    // Without the hourly timer the loop's deadline passes once and it then waits without a limit.
    ASSERT_TRUE(matter_test::with_stack_lock(
        [] { SystemLayer().CancelTimer(PlatformManagerImpl::UpdateOperationalHours, nullptr); }));
    vexa_sim::run_for(kHourMs + 1000);

    const uint64_t started = matter_test::now_ms();
    ASSERT_TRUE(matter_test::with_stack_lock([] {
        EXPECT_EQ(SystemLayer().StartTimer(chip::System::Clock::Timeout(5), record_fire, nullptr),
                  CHIP_NO_ERROR);
    }));
    ASSERT_TRUE(vexa_sim::run_until([] { return fired_at != 0; }, 1000));
    EXPECT_GE(fired_at - started, 5u);
    EXPECT_LE(fired_at - started, 6u);
}

TEST_F(PlatformManagerTest, WorkAndPublicEventsRunInTheLoopWithTheLockHeld) {
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    static bool work_locked = false;
    static uint16_t handled[4];
    static int handled_count = 0;
    ASSERT_TRUE(vexa_sim::run_task([] {
        EXPECT_EQ(PlatformMgr().AddEventHandler(
                      [](const ChipDeviceEvent* event, intptr_t) { handled[handled_count++] = event->Type; }),
                  CHIP_NO_ERROR);
        ChipDeviceEvent event = no_op();
        EXPECT_EQ(PlatformMgr().PostEvent(&event), CHIP_NO_ERROR);
        event.Type = DeviceEventType::kDnssdRestartNeeded;
        EXPECT_EQ(PlatformMgr().PostEvent(&event), CHIP_NO_ERROR);
        EXPECT_EQ(PlatformMgr().ScheduleWork(
                      [](intptr_t) { work_locked = PlatformMgr().IsChipStackLockedByCurrentThread(); }),
                  CHIP_NO_ERROR);
    }));
    ASSERT_TRUE(vexa_sim::run_until([] { return work_locked; }, 100));
    ASSERT_EQ(handled_count, 1);
    EXPECT_EQ(handled[0], DeviceEventType::kDnssdRestartNeeded);
}

TEST_F(PlatformManagerTest, SecondEventLoopIsRefused) {
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    ASSERT_TRUE(vexa_sim::run_task([] { PlatformMgr().RunEventLoop(); }));
    EXPECT_TRUE(matter_test::log_holds("Error trying to run the event loop while it is already running"));
}

TEST_F(PlatformManagerTest, OperationalHoursCountFromTheStackStart) {
    matter_test::configuration().hours = 5;
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    vexa_sim::run_for(kHourMs - 1000);
    EXPECT_EQ(matter_test::configuration().hours, 5u);
    vexa_sim::run_for(2000);
    EXPECT_EQ(matter_test::configuration().hours, 6u);
    vexa_sim::run_for(kHourMs);
    EXPECT_EQ(matter_test::configuration().hours, 7u);
}

TEST_F(PlatformManagerTest, FailedHoursReadStoresNothingAndTheTimerGoesOn) {
    matter_test::configuration().hours = 5;
    matter_test::configuration().hours_read_fails = true;
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    vexa_sim::run_for(kHourMs + 1000);
    EXPECT_TRUE(matter_test::log_holds("Failed to get total operational hours of the Node"));
    EXPECT_EQ(matter_test::configuration().hours_stores, 0);

    matter_test::configuration().hours_read_fails = false;
    vexa_sim::run_for(kHourMs);
    EXPECT_EQ(matter_test::configuration().hours, 6u);
}

TEST_F(PlatformManagerTest, RandomCallbackFillsAndReportsAFailedSource) {
    ASSERT_EQ(matter_test::start_stack(false), CHIP_NO_ERROR);
    uint8_t bytes[20] = {};
    int filled = 0;
    int failed = -1;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        filled = PlatformManagerImpl::uECC_RNG_Function(bytes, sizeof(bytes));
        vexa_chip_rng_set_stuck(true);
        // The source is tested whenever it reseeds.
        for (int i = 0; i < 1100 && failed != 0; ++i) {
            failed = PlatformManagerImpl::uECC_RNG_Function(bytes, sizeof(bytes));
        }
        vexa_chip_rng_set_stuck(false);
    }));
    EXPECT_EQ(filled, 20);
    EXPECT_EQ(failed, 0);
}

}  // namespace
