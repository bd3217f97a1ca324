// The core library as a whole, the way the firmware uses it: an "Init" thread starts three services
// and becomes the reaper; the services meet through a record holding a pubsub, forward into their
// event loops, run timers, and one of them talks to a worker thread over a pipe that is the worker's
// stdio; an interrupt sets an event flag and a custom event. Everything is checked from the outside:
// the log byte for byte, the thread list, the heap, and finally the crash report of a broken check.

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "core/check.h"
#include "core/event_flag.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/thread.h"
#include "core/thread_list.h"
#include "core_test_support.h"
#include "death_test.h"
#include "pipe.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace {

constexpr uint32_t kInterruptFlag = 0x4;
constexpr uint32_t kCustomMessage = 0x1;
constexpr uint32_t kCustomInterrupt = 0x2;
constexpr uint32_t kInterruptAt = 320;

#define LOG(tag, ...) vexa_log_print_format(VexaLogLevelInfo, tag, __VA_ARGS__)

// What the firmware leaves for the test to check.
struct System {
    VexaEventFlag* flag;    // set by the interrupt, waited on by A
    VexaEventLoop* c_loop;  // gets the interrupt's custom event
    int broken_calls;
};

System sys;

[[noreturn]] void park() {
    for (;;) {
        vexa_thread_suspend(vexa_thread_get_current_id());
    }
}

// A: creates the record after a while, publishes three numbers, then waits for the interrupt.
int32_t service_a(void*) {
    LOG("A", "start");
    sys.flag = vexa_event_flag_alloc();
    vexa_delay_tick(50);
    VexaPubSub* pubsub = vexa_pubsub_alloc();
    vexa_record_create("x", pubsub);
    LOG("A", "created x");
    for (int value = 1; value <= 3; value++) {
        vexa_delay_tick(20);
        LOG("A", "publish %d", value);
        vexa_pubsub_publish(pubsub, &value);
    }
    uint32_t flags = vexa_event_flag_wait(sys.flag, kInterruptFlag, VexaFlagWaitAny, VexaWaitForever);
    LOG("A", "flag %lx", static_cast<unsigned long>(flags));
    park();
}

// B: forwards what A publishes into its queue, and runs a periodic and a one-shot timer.
struct ServiceB {
    VexaMessageQueue* queue;
    VexaEventLoopTimer* periodic;
    uint32_t start;
    int ticks;
};

ServiceB b;

void b_forward(const void* message, void*) {
    vexa_check(vexa_message_queue_put(b.queue, message, 0) == VexaStatusOk);
}

void b_on_message(VexaEventLoopObject, void*) {
    int value = 0;
    vexa_check(vexa_message_queue_get(b.queue, &value, 0) == VexaStatusOk);
    LOG("B", "got %d", value);
    if (value == 3) {
        // Holds the loop up past two periods of its periodic timer.
        vexa_delay_tick(150);
    }
}

void b_on_periodic(void*) {
    LOG("B", "tick %lu", static_cast<unsigned long>(vexa_get_tick() - b.start));
    if (++b.ticks == 3) {
        vexa_event_loop_timer_stop(b.periodic);
    }
}

void b_on_once(void*) {
    LOG("B", "once %lu", static_cast<unsigned long>(vexa_get_tick() - b.start));
}

int32_t service_b(void*) {
    LOG("B", "open x");
    VexaPubSub* pubsub = static_cast<VexaPubSub*>(vexa_record_open("x"));
    LOG("B", "opened x");
    VexaEventLoop* loop = vexa_event_loop_alloc();
    b.queue = vexa_message_queue_alloc(4, sizeof(int));
    vexa_event_loop_subscribe_message_queue(loop, b.queue, VexaEventLoopEventIn, b_on_message, nullptr);
    vexa_pubsub_subscribe(pubsub, b_forward, nullptr);
    b.periodic = vexa_event_loop_timer_alloc(loop, b_on_periodic, VexaEventLoopTimerTypePeriodic, nullptr);
    VexaEventLoopTimer* once =
        vexa_event_loop_timer_alloc(loop, b_on_once, VexaEventLoopTimerTypeOnce, nullptr);
    b.start = vexa_get_tick();
    vexa_event_loop_timer_start(b.periodic, 100);
    vexa_event_loop_timer_start(once, 250);
    vexa_event_loop_run(loop);
    park();
}

// C: told of A's messages by a custom event; owns a pipe to a worker whose stdio is the other side.
struct ServiceC {
    PipeSide* side;
    VexaThread* worker;
    char line[64];
    size_t line_size;
};

ServiceC c;

void c_forward(const void*, void*) {
    vexa_event_loop_set_custom_event(sys.c_loop, kCustomMessage);
}

void c_on_custom(uint32_t events, void*) {
    LOG("C", "custom %lx", static_cast<unsigned long>(events));
}

void c_on_data(PipeSide* side, void*) {
    char byte;
    while (pipe_bytes_available(side) > 0 && pipe_receive(side, &byte, 1) == 1) {
        if (byte != '\n') {
            if (c.line_size < sizeof(c.line) - 1) {
                c.line[c.line_size++] = byte;
            }
            continue;
        }
        c.line[c.line_size] = '\0';
        c.line_size = 0;
        LOG("C", "heard: %s", c.line);
        if (strcmp(c.line, "worker ready") == 0) {
            pipe_send(side, "ping\n", 5);
        }
    }
}

void c_on_broken(PipeSide* side, void*) {
    sys.broken_calls++;
    LOG("C", "pipe broken");
    pipe_detach_from_event_loop(side);
    pipe_free(side);
    vexa_thread_join(c.worker);
    LOG("C", "worker joined");
    vexa_thread_free(c.worker);
}

int32_t worker(void* context) {
    PipeSide* side = static_cast<PipeSide*>(context);
    pipe_install_as_stdio(side);
    printf("worker ready\n");
    char line[16] = {};
    for (size_t i = 0; i < sizeof(line) - 1; i++) {
        int ch = getchar();
        if (ch < 0 || ch == '\n') {
            break;
        }
        line[i] = static_cast<char>(ch);
    }
    printf("pong %s\n", line);
    // The side goes with this thread: stdio must not reach it afterwards.
    vexa_thread_set_stdout_callback(nullptr, nullptr);
    vexa_thread_set_stdin_callback(nullptr, nullptr);
    pipe_free(side);
    return 0;
}

void c_start_session(void*) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    c.side = pipe.alices_side;
    pipe_attach_to_event_loop(c.side, sys.c_loop);
    pipe_set_data_arrived_callback(c.side, c_on_data, 0);
    pipe_set_broken_callback(c.side, c_on_broken, VexaEventLoopEventFlagEdge);
    c.worker = vexa_thread_alloc_ex("Worker", 2048, worker, pipe.bobs_side);
    vexa_thread_set_priority(c.worker, VexaThreadPriorityLow);
    vexa_thread_start(c.worker);
}

int32_t service_c(void*) {
    LOG("C", "open x");
    VexaPubSub* pubsub = static_cast<VexaPubSub*>(vexa_record_open("x"));
    LOG("C", "opened x");
    sys.c_loop = vexa_event_loop_alloc();
    vexa_event_loop_set_custom_event_callback(sys.c_loop, c_on_custom, nullptr);
    vexa_pubsub_subscribe(pubsub, c_forward, nullptr);

    // The pipe session starts once the other services have set up, so that its heap balance can be seen.
    VexaEventLoopTimer* session =
        vexa_event_loop_timer_alloc(sys.c_loop, c_start_session, VexaEventLoopTimerTypeOnce, nullptr);
    vexa_event_loop_timer_start(session, 5);
    vexa_event_loop_run(sys.c_loop);
    park();
}

int32_t init(void*) {
    struct Service {
        const char* name;
        VexaThreadCallback body;
        VexaThreadPriority priority;
    };
    const Service services[] = {
        {"A", service_a, VexaThreadPriorityNormal},
        {"B", service_b, VexaThreadPriorityHigh},
        {"C", service_c, VexaThreadPriorityHighest},
    };
    for (const Service& service : services) {
        VexaThread* thread = vexa_thread_alloc_service(service.name, 4096, service.body, nullptr);
        vexa_thread_set_priority(thread, service.priority);
        vexa_thread_start(thread);
    }
    vexa_background();
    return 0;
}

void boot_system() {
    sys = {};
    b = {};
    c = {};
    core_test::boot(true, [] {
        VexaThread* thread = vexa_thread_alloc_ex("Init", 2048, init, nullptr);
        vexa_thread_set_priority(thread, VexaThreadPriorityInit);
        vexa_thread_start(thread);
    });
}

void raise_interrupt() {
    vexa_sim::run_for(kInterruptAt - vexa_sim::tick());
    ASSERT_TRUE(vexa_sim::run_isr([] {
        vexa_event_flag_set(sys.flag, kInterruptFlag);
        vexa_event_loop_set_custom_event(sys.c_loop, kCustomInterrupt);
    }));
}

std::string line(uint32_t tick, const char* tag, const char* text) {
    return std::to_string(tick) + " \x1b[0;32m[I][" + tag + "] \x1b[0m" + text + "\r\n";
}

std::set<std::string> thread_names() {
    std::set<std::string> names;
    EXPECT_TRUE(vexa_sim::run_task([&] {
        VexaThreadList* list = vexa_thread_list_alloc();
        vexa_thread_enumerate(list);
        for (size_t i = 0; i < vexa_thread_list_size(list); i++) {
            names.insert(vexa_thread_list_get_at(list, i)->name);
        }
        vexa_thread_list_free(list);
    }));
    return names;
}

size_t free_heap() {
    size_t free = 0;
    EXPECT_TRUE(vexa_sim::run_task([&] { free = memmgr_get_free_heap(); }));
    return free;
}

TEST(CoreSystemTest, ServicesMeetThroughARecordAndWorkTogetherOverLoopsTimersAPipeAndAnInterrupt) {
    boot_system();
    // Around C's pipe session (55 to 57) nothing else allocates: what it took it must have given back.
    vexa_sim::run_for(54);
    size_t before_session = free_heap();
    vexa_sim::run_for(60 - vexa_sim::tick());
    long session_heap_balance = static_cast<long>(before_session) - static_cast<long>(free_heap());
    raise_interrupt();
    vexa_sim::run_for(600 - kInterruptAt);

    std::string expected =
        line(0, "A", "start") + line(0, "B", "open x") + line(0, "C", "open x") +
        // C wakes first (more urgent) and subscribes first; B, subscribing last, is told first.
        line(50, "C", "opened x") + line(50, "B", "opened x") + line(50, "A", "created x") +
        line(55, "C", "heard: worker ready") + line(55, "C", "heard: pong ping") +
        line(55, "C", "pipe broken") + line(57, "C", "worker joined") + line(70, "A", "publish 1") +
        line(70, "B", "got 1") + line(70, "C", "custom 1") + line(90, "A", "publish 2") +
        line(90, "B", "got 2") + line(90, "C", "custom 1") + line(110, "A", "publish 3") +
        line(110, "B", "got 3") + line(110, "C", "custom 1") +
        // Held up until 260: one late tick, then the phase of the start again.
        line(260, "B", "tick 210") + line(300, "B", "once 250") + line(kInterruptAt, "C", "custom 2") +
        line(kInterruptAt, "A", "flag 4") + line(350, "B", "tick 300") + line(450, "B", "tick 400");
    EXPECT_EQ(core_test::escaped(core_test::LogCapture::instance().text()), core_test::escaped(expected));
    EXPECT_EQ(sys.broken_calls, 1);
    EXPECT_EQ(session_heap_balance, 0);

    // The worker is gone; the services, "Init" and the kernel's own tasks remain.
    std::set<std::string> names = thread_names();
    names.erase("run_task");
    EXPECT_EQ(names, (std::set<std::string>{"(-_-)", "TimersSrv", "Init", "A", "B", "C"}));

    // Nothing leaks while the system idles along.
    size_t settled = free_heap();
    vexa_sim::run_for(1400);
    EXPECT_EQ(free_heap(), settled);
}

int32_t crasher(void*) {
    vexa_check(sys.broken_calls == 2);
    return 0;
}

TEST(CoreSystemTest, BrokenCheckInAThreadEndsInTheCrashReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            boot_system();
            raise_interrupt();
            vexa_sim::run_for(600 - kInterruptAt);
            core_test::LogCapture::instance().clear();
            core_test::LogCapture::instance().echo(true);
            core_test::expect_report_at_halt("[Crasher] ", "vexa_check failed", true);
            vexa_sim::run_task(
                [] { vexa_thread_start(vexa_thread_alloc_ex("Crasher", 2048, crasher, nullptr)); });
            vexa_sim::run_for(100);
            exit(0);
        },
        vexa_test::halted(), "REPORT MATCHES");
}

}  // namespace
