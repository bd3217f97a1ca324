// lwIP's operating-system port on the simulated core (lwip_init, inside tcpip_init, calls sys_init):
// mailboxes, the recursive protection, the core lock check, the tcpip thread with its timers in virtual time,
// and its random numbers.
#include <gtest/gtest.h>

#include <cstring>

#include "death_test.h"

extern "C" {
#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "lwip/timeouts.h"
}

#include "core/kernel.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "primitive_test_support.h"
#include "task.h"
#include "vexa_chip_rng.h"
#include "vexa_hal_random.h"
#include "vexa_sim.h"

namespace {

using core_test::boot;

class LwipPort : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // lwIP draws its first random port during its initialisation, as on the board after start-up.
        boot(true, [] {
            vexa_hal_random_init();
            core_test::start_reaper();
        });
    }
};

// Ports and sequence numbers come from the chip's generator, one register read each, not from a
// stream seeded at a predictable time.
TEST_F(LwipPort, RandomNumbersComeFromTheChipGenerator) {
    u32_t first = 0, second = 0;
    const uint32_t reads_before = vexa_chip_rng_running_reads();
    ASSERT_TRUE(vexa_sim::run_task([&] {
        first = lwip_port_rand();
        second = lwip_port_rand();
    }));
    EXPECT_EQ(2u, vexa_chip_rng_running_reads() - reads_before);
    EXPECT_FALSE(vexa_chip_rng_running());
    EXPECT_NE(first, second);
}

TEST_F(LwipPort, MailboxFetchTimesOutAndTrypostRefusesWhenFull) {
    u32_t empty_result = 0, full_result = 0, forever_result = 0;
    void* empty_message = reinterpret_cast<void*>(1);
    void* first = nullptr;
    void* second = nullptr;
    err_t trypost_full = ERR_OK;
    TickType_t waited = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        sys_init();
        sys_mbox_t mbox = {};
        ASSERT_EQ(ERR_OK, sys_mbox_new(&mbox, 2));
        TickType_t before = xTaskGetTickCount();
        empty_result = sys_arch_mbox_fetch(&mbox, &empty_message, 10);
        waited = xTaskGetTickCount() - before;
        static int a = 1, b = 2, c = 3;
        sys_mbox_post(&mbox, &a);
        EXPECT_EQ(ERR_OK, sys_mbox_trypost(&mbox, &b));
        trypost_full = sys_mbox_trypost(&mbox, &c);
        full_result = sys_arch_mbox_fetch(&mbox, &first, 10);
        forever_result = sys_arch_mbox_fetch(&mbox, &second, 0);
        EXPECT_EQ(SYS_ARCH_TIMEOUT, sys_arch_mbox_fetch(&mbox, nullptr, 1));  // c never went in
    }));
    EXPECT_EQ(SYS_ARCH_TIMEOUT, empty_result);
    EXPECT_EQ(nullptr, empty_message);
    EXPECT_EQ(10u, waited);
    EXPECT_EQ(ERR_MEM, trypost_full);
    EXPECT_EQ(1u, full_result);
    EXPECT_EQ(1u, forever_result);
    EXPECT_EQ(1, *static_cast<int*>(first));
    EXPECT_EQ(2, *static_cast<int*>(second));
}

TEST_F(LwipPort, ProtectionNestsInOneThreadAndHoldsOffAnother) {
    static bool other_inside;
    other_inside = false;
    bool inside_while_held = true;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        sys_init();
        sys_prot_t outer = sys_arch_protect();
        sys_prot_t inner = sys_arch_protect();
        vexa_sim::spawn(
            "other",
            [] {
                sys_prot_t value = sys_arch_protect();
                other_inside = true;
                sys_arch_unprotect(value);
            },
            20);
        vexa_delay_tick(5);
        sys_arch_unprotect(inner);
        vexa_delay_tick(5);
        inside_while_held = other_inside;
        sys_arch_unprotect(outer);
        vexa_delay_tick(1);
    }));
    EXPECT_FALSE(inside_while_held);
    EXPECT_TRUE(other_inside);
}

TEST_F(LwipPort, SecondInitCrashes) {
    EXPECT_EXIT(
        {
            core_test::expect_report_at_halt("[twice] ", "vexa_check failed", true);
            vexa_sim::spawn("twice", [] {
                sys_init();
                sys_init();
            });
            vexa_sim::run_for(10);
        },
        vexa_test::halted(), "REPORT MATCHES");
}

// What the tcpip thread did, recorded from inside it.
struct TcpipSeen {
    bool done = false;
    char callback_thread[16] = {};
    int timer_fires = 0;
    uint32_t first_fire_tick = 0;
};
TcpipSeen seen;

void on_timer(void*) {
    if (seen.timer_fires++ == 0) seen.first_fire_tick = xTaskGetTickCount();
    if (seen.timer_fires < 3) sys_timeout(100, on_timer, nullptr);
}

TEST_F(LwipPort, TcpipThreadRunsCallbacksAndTimersInVirtualTime) {
    seen = TcpipSeen{};
    uint32_t started_at = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        tcpip_init([](void*) { seen.done = true; }, nullptr);
        started_at = xTaskGetTickCount();
        tcpip_callback(
            [](void*) {
                strncpy(seen.callback_thread, pcTaskGetName(nullptr), sizeof(seen.callback_thread) - 1);
                sys_timeout(100, on_timer, nullptr);
            },
            nullptr);
    }));
    ASSERT_TRUE(vexa_sim::run_until([] { return seen.timer_fires == 3; }, 1000));
    EXPECT_TRUE(seen.done);
    EXPECT_STREQ("LwipWorker", seen.callback_thread);
    EXPECT_GE(seen.first_fire_tick - started_at, 100u);
    EXPECT_LE(seen.first_fire_tick - started_at, 102u);
}

TEST_F(LwipPort, CoreLockCheckCrashesOutsideTheLock) {
    EXPECT_EXIT(
        {
            core_test::expect_report_at_halt("[outsider] ", "vexa_check failed", true);
            vexa_sim::spawn("outsider", [] {
                tcpip_init(nullptr, nullptr);
                vexa_delay_tick(5);
                LOCK_TCPIP_CORE();
                sys_check_core_locking();  // holder: fine
                UNLOCK_TCPIP_CORE();
                sys_check_core_locking();  // not held: a broken contract
            });
            vexa_sim::run_for(100);
        },
        vexa_test::halted(), "REPORT MATCHES");
}

}  // namespace
