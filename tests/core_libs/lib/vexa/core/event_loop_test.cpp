#include "core/event_loop.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/event_loop_timer.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "events_test_support.h"

namespace {

// What the callbacks did, in order; written by firmware code, read by the test afterwards.
struct Trace {
    char text[512];
    size_t size;

    void add(const char* word) {
        size_t length = strlen(word);
        if (size + length + 1 < sizeof(text)) {
            if (size) {
                text[size++] = ' ';
            }
            memcpy(text + size, word, length);
            size += length;
            text[size] = '\0';
        }
    }
    std::string str() const { return std::string(text, size); }
};

Trace trace;
core_test::FirmwareChecks checks;

void trace_event(VexaEventLoopObject, void* context) {
    trace.add(static_cast<const char*>(context));
}

void trace_pending(void* context) {
    trace.add(static_cast<const char*>(context));
}

void trace_custom(uint32_t events, void*) {
    char word[32];
    snprintf(word, sizeof(word), "custom:%lx", static_cast<unsigned long>(events));
    trace.add(word);
}

void stop_loop(void* context) {
    trace.add("stop");
    vexa_event_loop_stop(static_cast<VexaEventLoop*>(context));
}

// A one-shot timer that stops the loop after delay, so a test sees everything the loop did first.
VexaEventLoopTimer* stop_after(VexaEventLoop* loop, uint32_t delay) {
    VexaEventLoopTimer* timer =
        vexa_event_loop_timer_alloc(loop, stop_loop, VexaEventLoopTimerTypeOnce, loop);
    vexa_event_loop_timer_start(timer, delay);
    return timer;
}

// A queue whose level subscription takes one message per call.
struct Draining {
    VexaMessageQueue* queue;
    const char* name;
};

void take_one(VexaEventLoopObject object, void* context) {
    Draining* draining = static_cast<Draining*>(context);
    uint32_t message;
    vexa_message_queue_get(static_cast<VexaMessageQueue*>(object), &message, 0);
    trace.add(draining->name);
}

VexaMessageQueue* queue_with(uint32_t count) {
    VexaMessageQueue* queue = vexa_message_queue_alloc(8, sizeof(uint32_t));
    for (uint32_t i = 0; i < count; i++) {
        checks(vexa_message_queue_put(queue, &i, 0) == VexaStatusOk, "put");
    }
    return queue;
}

class EventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        trace = {};
        checks = {};
        core_test::boot_with_reaper();
    }

    void TearDown() override { EXPECT_STREQ(checks.failed(), ""); }

    // Runs body in a VexaThread and checks that the firmware heap is back where it was afterwards.
    void run(std::function<void()> body) {
        ASSERT_TRUE(core_test::run_thread([&] {
            size_t before = memmgr_get_free_heap();
            body();
            heap_delta = static_cast<long>(before) - static_cast<long>(memmgr_get_free_heap());
        }));
        EXPECT_EQ(heap_delta, 0);
    }

    long heap_delta = -1;
};

TEST_F(EventLoopTest, OneWakeUpServesEventThenTimerRequestsThenPendingThenCustomThenFiresATimer) {
    run([] {
        VexaEventLoop* loop = vexa_event_loop_alloc();
        VexaMessageQueue* queue = queue_with(1);
        Draining draining = {queue, "event"};
        // All four wake-up causes are raised before the loop runs, so they arrive in one wake-up.
        vexa_event_loop_subscribe_message_queue(loop, queue, VexaEventLoopEventIn, take_one, &draining);
        VexaEventLoopTimer* timer = stop_after(loop, 0);
        vexa_event_loop_pend_callback(loop, trace_pending, const_cast<char*>("pending"));
        vexa_event_loop_set_custom_event_callback(loop, trace_custom, nullptr);
        vexa_event_loop_set_custom_event(loop, 0x5);
        checks(!vexa_event_loop_timer_is_running(timer), "timer not running before the run");

        vexa_event_loop_run(loop);

        vexa_event_loop_timer_free(timer);
        vexa_event_loop_unsubscribe(loop, queue);
        vexa_event_loop_free(loop);
        vexa_message_queue_free(queue);
    });
    EXPECT_EQ(trace.str(), "event pending custom:5 stop");
}

TEST_F(EventLoopTest, LevelItemsThatStayReadyAreServedRoundRobinAndAnEmptiedOneIsDroppedUncalled) {
    run([] {
        VexaEventLoop* loop = vexa_event_loop_alloc();
        Draining a = {queue_with(3), "a"};
        Draining b = {queue_with(2), "b"};
        vexa_event_loop_subscribe_message_queue(loop, a.queue, VexaEventLoopEventIn, take_one, &a);
        vexa_event_loop_subscribe_message_queue(loop, b.queue, VexaEventLoopEventIn, take_one, &b);
        // c is queued as ready, but its message is gone by the time it is served.
        Draining c = {queue_with(1), "c"};
        vexa_event_loop_subscribe_message_queue(loop, c.queue, VexaEventLoopEventIn, take_one, &c);
        uint32_t message;
        checks(vexa_message_queue_get(c.queue, &message, 0) == VexaStatusOk, "take c's message");
        VexaEventLoopTimer* timer = stop_after(loop, 10);

        vexa_event_loop_run(loop);

        checks(vexa_message_queue_get_count(a.queue) == 0 && vexa_message_queue_get_count(b.queue) == 0,
               "a and b drained");
        vexa_event_loop_timer_free(timer);
        for (Draining* d : {&a, &b, &c}) {
            vexa_event_loop_unsubscribe(loop, d->queue);
            vexa_message_queue_free(d->queue);
        }
        vexa_event_loop_free(loop);
    });
    EXPECT_EQ(trace.str(), "a b a b a stop");
}

struct EdgeCase {
    VexaEventLoop* loop;
    VexaMessageQueue* queue;
    VexaEventLoopTimer* stop;
    int calls;
    uint32_t count_seen[4];
};

void edge_count(VexaEventLoopObject object, void* context) {
    EdgeCase* edge = static_cast<EdgeCase*>(context);
    if (edge->calls < 4) {
        edge->count_seen[edge->calls] = vexa_message_queue_get_count(static_cast<VexaMessageQueue*>(object));
    }
    edge->calls++;
}

void put_three(void* context) {
    EdgeCase* edge = static_cast<EdgeCase*>(context);
    for (uint32_t i = 0; i < 3; i++) {
        vexa_message_queue_put(edge->queue, &i, 0);
    }
}

void put_one_more(void* context) {
    EdgeCase* edge = static_cast<EdgeCase*>(context);
    uint32_t value = 9;
    vexa_message_queue_put(edge->queue, &value, 0);
    edge->stop = stop_after(edge->loop, 5);
}

TEST_F(EventLoopTest, EdgeSubscriptionIgnoresTheCurrentLevelAndIsCalledOncePerNotificationThatFoundItIdle) {
    EdgeCase edge = {};
    ASSERT_TRUE(core_test::run_thread([&] {
        edge.loop = vexa_event_loop_alloc();
        edge.queue = queue_with(1);
        vexa_event_loop_subscribe_message_queue(
            edge.loop, edge.queue, VexaEventLoopEventIn | VexaEventLoopEventFlagEdge, edge_count, &edge);
        // Three puts while the item is already waiting queue it once; a later put queues it again.
        vexa_event_loop_pend_callback(edge.loop, put_three, &edge);
        VexaEventLoopTimer* more =
            vexa_event_loop_timer_alloc(edge.loop, put_one_more, VexaEventLoopTimerTypeOnce, &edge);
        vexa_event_loop_timer_start(more, 20);

        vexa_event_loop_run(edge.loop);

        vexa_event_loop_timer_free(more);
        vexa_event_loop_timer_free(edge.stop);
        vexa_event_loop_unsubscribe(edge.loop, edge.queue);
        vexa_message_queue_free(edge.queue);
        vexa_event_loop_free(edge.loop);
    }));
    ASSERT_EQ(edge.calls, 2);
    EXPECT_EQ(edge.count_seen[0], 4U);
    EXPECT_EQ(edge.count_seen[1], 5U);
}

struct Unsubscriber {
    VexaEventLoop* loop;
    VexaMessageQueue* own;
    VexaMessageQueue* other;  // unsubscribed by this callback too, when set
    bool subscribed_inside;
};

void unsubscribe_in_callback(VexaEventLoopObject, void* context) {
    Unsubscriber* u = static_cast<Unsubscriber*>(context);
    trace.add("self");
    vexa_event_loop_unsubscribe(u->loop, u->own);
    if (u->other) {
        vexa_event_loop_unsubscribe(u->loop, u->other);
    }
    u->subscribed_inside = vexa_event_loop_is_subscribed(u->loop, u->own);
}

TEST_F(EventLoopTest, UnsubscribingFromItsOwnCallbackFreesTheItemAfterwardsAndDropsAnotherWaitingItem) {
    Unsubscriber u = {};
    run([&] {
        u.loop = vexa_event_loop_alloc();
        u.own = queue_with(2);
        u.other = queue_with(1);
        vexa_event_loop_subscribe_message_queue(u.loop, u.own, VexaEventLoopEventIn, unsubscribe_in_callback,
                                                &u);
        vexa_event_loop_subscribe_message_queue(u.loop, u.other, VexaEventLoopEventIn, trace_event,
                                                const_cast<char*>("other"));
        VexaEventLoopTimer* timer = stop_after(u.loop, 10);

        vexa_event_loop_run(u.loop);

        // The level was still true after the callback; being unsubscribed, it was not served again.
        checks(!vexa_event_loop_is_subscribed(u.loop, u.own), "own unsubscribed after the run");
        vexa_event_loop_timer_free(timer);
        vexa_message_queue_free(u.own);
        vexa_message_queue_free(u.other);
        vexa_event_loop_free(u.loop);
    });
    EXPECT_FALSE(u.subscribed_inside);
    EXPECT_EQ(trace.str(), "self stop");
}

struct OnceCase {
    VexaEventLoop* loop;
    VexaSemaphore* semaphore;
    int calls;
    bool subscribed_inside;
};

void once_callback(VexaEventLoopObject, void* context) {
    OnceCase* once = static_cast<OnceCase*>(context);
    once->calls++;
    once->subscribed_inside = vexa_event_loop_is_subscribed(once->loop, once->semaphore);
}

void release_again(void* context) {
    vexa_semaphore_release(static_cast<OnceCase*>(context)->semaphore);
}

TEST_F(EventLoopTest, OnceSubscriptionIsGoneBeforeItsOnlyCallAndCanBeMadeAgain) {
    for (VexaEventLoopEvent flags : {0U, static_cast<unsigned>(VexaEventLoopEventFlagEdge)}) {
        SCOPED_TRACE(flags);
        OnceCase once = {};
        run([&] {
            once.loop = vexa_event_loop_alloc();
            once.semaphore = vexa_semaphore_alloc(3, 0);
            vexa_event_loop_subscribe_semaphore(once.loop, once.semaphore,
                                                VexaEventLoopEventIn | VexaEventLoopEventFlagOnce | flags,
                                                once_callback, &once);
            vexa_semaphore_release(once.semaphore);
            vexa_event_loop_pend_callback(once.loop, release_again, &once);
            VexaEventLoopTimer* timer = stop_after(once.loop, 10);
            vexa_event_loop_run(once.loop);

            checks(!vexa_event_loop_is_subscribed(once.loop, once.semaphore), "once gone after the run");
            vexa_event_loop_subscribe_semaphore(once.loop, once.semaphore, VexaEventLoopEventIn,
                                                once_callback, &once);
            vexa_event_loop_unsubscribe(once.loop, once.semaphore);
            vexa_event_loop_timer_free(timer);
            vexa_semaphore_free(once.semaphore);
            vexa_event_loop_free(once.loop);
        });
        EXPECT_EQ(once.calls, 1);
        EXPECT_FALSE(once.subscribed_inside);
    }
}

void pend_second(void* context) {
    trace.add("first");
    vexa_event_loop_pend_callback(static_cast<VexaEventLoop*>(context), trace_pending,
                                  const_cast<char*>("second"));
}

TEST_F(EventLoopTest, PendingCallbackPendedByAPendingCallbackRunsInTheSamePass) {
    run([] {
        VexaEventLoop* loop = vexa_event_loop_alloc();
        vexa_event_loop_pend_callback(loop, pend_second, loop);
        // Custom events are served after the pending step of the same pass.
        vexa_event_loop_set_custom_event_callback(loop, trace_custom, nullptr);
        vexa_event_loop_set_custom_event(loop, 1);
        VexaEventLoopTimer* timer = stop_after(loop, 0);
        vexa_event_loop_run(loop);
        vexa_event_loop_timer_free(timer);
        vexa_event_loop_free(loop);
    });
    EXPECT_EQ(trace.str(), "first second custom:1 stop");
}

void set_custom_from_interrupt(void* context) {
    VexaEventLoop* loop = static_cast<VexaEventLoop*>(context);
    vexa_sim::run_isr([loop] {
        vexa_event_loop_set_custom_event(loop, 0x100);
        vexa_event_loop_set_custom_event(loop, 0x001);
    });
}

void set_callback_late(void* context) {
    vexa_event_loop_set_custom_event_callback(static_cast<VexaEventLoop*>(context), trace_custom, nullptr);
}

TEST_F(EventLoopTest, CustomEventsGatherUntilACallbackIsSetAndZeroStillWakesTheLoop) {
    run([] {
        VexaEventLoop* loop = vexa_event_loop_alloc();
        // Gathered without a callback: nothing is delivered until one is set, then all at once.
        vexa_event_loop_set_custom_event(loop, 0x2);
        vexa_event_loop_set_custom_event(loop, 0x8);
        VexaEventLoopTimer* late =
            vexa_event_loop_timer_alloc(loop, set_callback_late, VexaEventLoopTimerTypeOnce, loop);
        vexa_event_loop_timer_start(late, 5);
        VexaEventLoopTimer* isr =
            vexa_event_loop_timer_alloc(loop, set_custom_from_interrupt, VexaEventLoopTimerTypeOnce, loop);
        vexa_event_loop_timer_start(isr, 10);
        VexaEventLoopTimer* stop = stop_after(loop, 20);
        vexa_event_loop_run(loop);

        // A second run sees an empty word as an event too.
        vexa_event_loop_set_custom_event(loop, 0);
        vexa_event_loop_timer_start(stop, 5);
        vexa_event_loop_run(loop);

        for (VexaEventLoopTimer* timer : {late, isr, stop}) {
            vexa_event_loop_timer_free(timer);
        }
        vexa_event_loop_free(loop);
    });
    EXPECT_EQ(trace.str(), "custom:a custom:101 stop custom:0 stop");
}

TEST_F(EventLoopTest, StopDropsTheRestOfItsWakeUpAndFreeLogsOnlyBitsRaisedAfterIt) {
    run([] {
        vexa_log_set_level(VexaLogLevelDebug);
        VexaEventLoop* loop = vexa_event_loop_alloc();
        vexa_event_loop_pend_callback(loop, trace_pending, const_cast<char*>("pending"));
        vexa_event_loop_set_custom_event_callback(loop, trace_custom, nullptr);
        vexa_event_loop_stop(loop);
        vexa_event_loop_run(loop);

        vexa_event_loop_set_custom_event(loop, 0x40);
        // The pending entry is dropped unrun.
        vexa_event_loop_free(loop);
    });
    EXPECT_EQ(trace.str(), "");
    EXPECT_NE(core_test::LogCapture::instance().text().find(
                  "[VexaEventLoop] \x1b[0mSome events were not processed: 0x10\r\n"),
              std::string::npos)
        << core_test::LogCapture::instance().text();
}

TEST_F(EventLoopTest, RunAgainServesWhatWasQueuedWhenTheLoopStopped) {
    run([] {
        VexaEventLoop* loop = vexa_event_loop_alloc();
        Draining draining = {queue_with(1), "event"};
        vexa_event_loop_subscribe_message_queue(loop, draining.queue, VexaEventLoopEventIn, take_one,
                                                &draining);
        vexa_event_loop_pend_callback(loop, trace_pending, const_cast<char*>("pending"));
        vexa_event_loop_set_custom_event_callback(loop, trace_custom, nullptr);
        vexa_event_loop_set_custom_event(loop, 0x3);
        VexaEventLoopTimer* timer =
            vexa_event_loop_timer_alloc(loop, stop_loop, VexaEventLoopTimerTypeOnce, loop);
        vexa_event_loop_timer_start(timer, 1);
        vexa_event_loop_stop(loop);
        vexa_event_loop_run(loop);
        trace.add("|");
        checks(!vexa_event_loop_timer_is_running(timer), "timer not running before the run");

        vexa_event_loop_run(loop);

        vexa_event_loop_timer_free(timer);
        vexa_event_loop_unsubscribe(loop, draining.queue);
        vexa_message_queue_free(draining.queue);
        vexa_event_loop_free(loop);
    });
    EXPECT_EQ(trace.str(), "| event pending custom:3 stop");
}

struct WakeCase {
    VexaEventLoop* loop;
    VexaSemaphore* semaphore;
    volatile bool served;
    bool served_when_isr_returned;
};

void take_semaphore(VexaEventLoopObject object, void* context) {
    WakeCase* wake = static_cast<WakeCase*>(context);
    vexa_semaphore_acquire(static_cast<VexaSemaphore*>(object), 0);
    wake->served = true;
    vexa_event_loop_stop(wake->loop);
}

TEST_F(EventLoopTest, ReleaseFromAnInterruptWakesAMoreUrgentLoopBeforeTheInterruptedThreadGoesOn) {
    WakeCase wake = {};
    run([&] {
        std::function<void()> loop_body = [&] {
            wake.loop = vexa_event_loop_alloc();
            vexa_event_loop_subscribe_semaphore(wake.loop, wake.semaphore, VexaEventLoopEventIn,
                                                take_semaphore, &wake);
            vexa_event_loop_run(wake.loop);
            vexa_event_loop_unsubscribe(wake.loop, wake.semaphore);
            vexa_event_loop_free(wake.loop);
        };
        wake.semaphore = vexa_semaphore_alloc(1, 0);
        VexaThread* owner = core_test::start_thread("Loop", &loop_body, VexaThreadPriorityHigh);
        vexa_delay_tick(5);
        checks(vexa_sim::run_isr([&] { vexa_semaphore_release(wake.semaphore); }), "interrupt ran");
        wake.served_when_isr_returned = wake.served;
        core_test::join_and_free(owner);
        vexa_semaphore_free(wake.semaphore);
    });
    EXPECT_TRUE(wake.served_when_isr_returned);
}

struct TickCase {
    uint32_t start;
    uint32_t at[5];
    int count;
    VexaEventLoop* loop;
};

void tick_callback(void* context) {
    TickCase* tick = static_cast<TickCase*>(context);
    tick->at[tick->count++] = vexa_get_tick() - tick->start;
    if (tick->count == 5) {
        vexa_event_loop_stop(tick->loop);
    }
}

void stall(void*) {
    vexa_delay_tick(35);
}

TEST_F(EventLoopTest, TickCatchesUpMissedIntervalsOnePerPass) {
    TickCase tick = {};
    run([&] {
        tick.loop = vexa_event_loop_alloc();
        tick.start = vexa_get_tick();
        vexa_event_loop_tick_set(tick.loop, 10, tick_callback, &tick);
        vexa_event_loop_pend_callback(tick.loop, stall, nullptr);
        vexa_event_loop_run(tick.loop);
        vexa_event_loop_free(tick.loop);
    });
    ASSERT_EQ(tick.count, 5);
    EXPECT_EQ(tick.at[0], 35U);
    EXPECT_EQ(tick.at[1], 35U);
    EXPECT_EQ(tick.at[2], 35U);
    EXPECT_EQ(tick.at[3], 40U);
    EXPECT_EQ(tick.at[4], 50U);
}

bool exit_handled;
bool custom_handled;

bool own_signal(uint32_t, void*, void*) {
    return false;
}

TEST_F(EventLoopTest, SignalCallbackStopsTheLoopOnExitOnlyAndIsRemovedWithTheLoop) {
    run([] {
        VexaThread* self = vexa_thread_get_current();
        VexaEventLoop* loop = vexa_event_loop_alloc();
        VexaThreadSignalCallback signal = vexa_thread_get_signal_callback(self);
        checks(signal != nullptr, "signal callback installed");

        custom_handled = signal(VexaSignalCustom, nullptr, loop);
        exit_handled = signal(VexaSignalExit, nullptr, loop);
        vexa_event_loop_pend_callback(loop, trace_pending, const_cast<char*>("pending"));
        vexa_event_loop_run(loop);
        vexa_event_loop_free(loop);
        checks(vexa_thread_get_signal_callback(self) == nullptr, "signal callback removed with the loop");

        // A thread's own signal callback is neither replaced nor removed by a loop.
        vexa_thread_set_signal_callback(self, own_signal, nullptr);
        loop = vexa_event_loop_alloc();
        checks(vexa_thread_get_signal_callback(self) == own_signal, "own signal callback kept by alloc");
        vexa_event_loop_free(loop);
        checks(vexa_thread_get_signal_callback(self) == own_signal, "own signal callback kept by free");
        vexa_thread_set_signal_callback(self, nullptr, nullptr);
    });
    EXPECT_TRUE(exit_handled);
    EXPECT_FALSE(custom_handled);
    EXPECT_EQ(trace.str(), "");
}

// Contract breaches: each body runs in a VexaThread that owns `loop`.
std::function<void()> with_loop(void (*body)(VexaEventLoop* loop)) {
    return [body] { body(vexa_event_loop_alloc()); };
}

void nop_event(VexaEventLoopObject, void*) {}
void nop_pending(void*) {}

VexaEventLoop* foreign_loop;

// Runs fn in a second VexaThread, which does not own the loop.
void in_other_thread(void (*fn)(VexaEventLoop*), VexaEventLoop* loop) {
    static void (*other_fn)(VexaEventLoop*);
    static VexaEventLoop* other_loop;
    other_fn = fn;
    other_loop = loop;
    std::function<void()> body = [] { other_fn(other_loop); };
    core_test::join_and_free(core_test::start_thread("Other", &body));
}

const core_test::CrashCase kBreaches[] = {
    {"AllocInAKernelTaskThatIsNoVexaThread", with_loop([](VexaEventLoop*) {
         vexa_sim::spawn("Kernel task", [] { vexa_event_loop_alloc(); });
         vexa_delay_tick(10);
     }),
     "vexa_check failed"},
    {"RunWithoutLoop", with_loop([](VexaEventLoop*) { vexa_event_loop_run(nullptr); }), "vexa_check failed"},
    {"StopWithoutLoop", with_loop([](VexaEventLoop*) { vexa_event_loop_stop(nullptr); }),
     "vexa_check failed"},
    {"RunFromAnotherThread", with_loop([](VexaEventLoop* loop) {
         in_other_thread([](VexaEventLoop* l) { vexa_event_loop_run(l); }, loop);
     }),
     "vexa_check failed"},
    {"PendFromAnotherThread", with_loop([](VexaEventLoop* loop) {
         in_other_thread([](VexaEventLoop* l) { vexa_event_loop_pend_callback(l, nop_pending, nullptr); },
                         loop);
     }),
     "vexa_check failed"},
    {"SubscribeFromAnotherThread", with_loop([](VexaEventLoop* loop) {
         in_other_thread(
             [](VexaEventLoop* l) {
                 vexa_event_loop_subscribe_semaphore(l, vexa_semaphore_alloc(1, 0), VexaEventLoopEventIn,
                                                     nop_event, nullptr);
             },
             loop);
     }),
     "vexa_check failed"},
    {"TimerStartFromAnotherThread", with_loop([](VexaEventLoop* loop) {
         static VexaEventLoopTimer* timer;
         timer = vexa_event_loop_timer_alloc(loop, nop_pending, VexaEventLoopTimerTypeOnce, nullptr);
         in_other_thread([](VexaEventLoop*) { vexa_event_loop_timer_start(timer, 1); }, loop);
     }),
     "vexa_check failed"},
    {"PendFromAnInterrupt", with_loop([](VexaEventLoop* loop) {
         foreign_loop = loop;
         vexa_sim::run_isr([] { vexa_event_loop_pend_callback(foreign_loop, nop_pending, nullptr); });
     }),
     "vexa_check failed"},
    {"SubscribeWithoutCallback", with_loop([](VexaEventLoop* loop) {
         vexa_event_loop_subscribe_semaphore(loop, vexa_semaphore_alloc(1, 0), VexaEventLoopEventIn, nullptr,
                                             nullptr);
     }),
     "vexa_check failed"},
    {"SubscribeWithoutObject", with_loop([](VexaEventLoop* loop) {
         vexa_event_loop_subscribe_semaphore(loop, nullptr, VexaEventLoopEventIn, nop_event, nullptr);
     }),
     "vexa_check failed"},
    {"SubscribeTheSameObjectTwice", with_loop([](VexaEventLoop* loop) {
         VexaSemaphore* semaphore = vexa_semaphore_alloc(1, 0);
         vexa_event_loop_subscribe_semaphore(loop, semaphore, VexaEventLoopEventIn, nop_event, nullptr);
         vexa_event_loop_subscribe_semaphore(loop, semaphore, VexaEventLoopEventOut, nop_event, nullptr);
     }),
     "vexa_check failed"},
    {"SubscribeADirectionThatAnotherLoopHolds", with_loop([](VexaEventLoop* loop) {
         VexaSemaphore* semaphore = vexa_semaphore_alloc(1, 0);
         vexa_event_loop_subscribe_semaphore(loop, semaphore, VexaEventLoopEventIn, nop_event, nullptr);
         VexaEventLoop* second = vexa_event_loop_alloc();
         vexa_event_loop_subscribe_semaphore(second, semaphore, VexaEventLoopEventIn, nop_event, nullptr);
     }),
     "vexa_check failed"},
    {"SubscribeWithoutBaseEvent", with_loop([](VexaEventLoop* loop) {
         vexa_event_loop_subscribe_semaphore(loop, vexa_semaphore_alloc(1, 0), VexaEventLoopEventFlagEdge,
                                             nop_event, nullptr);
     }),
     "Fatal Error"},
    {"SubscribeForInAndOut", with_loop([](VexaEventLoop* loop) {
         vexa_event_loop_subscribe_semaphore(loop, vexa_semaphore_alloc(1, 0), VexaEventLoopEventMask,
                                             nop_event, nullptr);
     }),
     "Fatal Error"},
    {"LinkNotifyWithoutBaseEvent", with_loop([](VexaEventLoop*) {
         VexaEventLoopLink link = {};
         vexa_event_loop_link_notify(&link, VexaEventLoopEventFlagOnce);
     }),
     "Fatal Error"},
    {"UnsubscribeAnObjectTheLoopDoesNotHold",
     with_loop([](VexaEventLoop* loop) { vexa_event_loop_unsubscribe(loop, vexa_semaphore_alloc(1, 0)); }),
     "vexa_check failed"},
    {"FreeWhileItemsWait", with_loop([](VexaEventLoop* loop) {
         vexa_event_loop_subscribe_semaphore(loop, vexa_semaphore_alloc(1, 1), VexaEventLoopEventIn,
                                             nop_event, nullptr);
         vexa_event_loop_free(loop);
     }),
     "vexa_check failed"},
    {"FreeWithASubscriptionLeft", with_loop([](VexaEventLoop* loop) {
         vexa_event_loop_subscribe_semaphore(loop, vexa_semaphore_alloc(1, 0), VexaEventLoopEventIn,
                                             nop_event, nullptr);
         vexa_event_loop_free(loop);
     }),
     "vexa_check failed"},
    {"FreeWithATimerActive", with_loop([](VexaEventLoop* loop) {
         VexaEventLoopTimer* timer =
             vexa_event_loop_timer_alloc(loop, nop_pending, VexaEventLoopTimerTypeOnce, nullptr);
         vexa_event_loop_timer_start(timer, 100);
         vexa_event_loop_free(loop);
     }),
     "vexa_check failed"},
    {"FreeWhileRunning", with_loop([](VexaEventLoop* loop) {
         vexa_event_loop_pend_callback(
             loop, [](void* l) { vexa_event_loop_free(static_cast<VexaEventLoop*>(l)); }, loop);
         vexa_event_loop_run(loop);
     }),
     "vexa_check failed"},
    {"SetCustomCallbackWithoutCallback", with_loop([](VexaEventLoop* loop) {
         vexa_event_loop_set_custom_event_callback(loop, nullptr, nullptr);
     }),
     "vexa_check failed"},
};

class EventLoopBreachTest : public ::testing::TestWithParam<core_test::CrashCase> {};

TEST_P(EventLoopBreachTest, Crashes) {
    core_test::expect_thread_crash(GetParam().body, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Contracts, EventLoopBreachTest, ::testing::ValuesIn(kBreaches),
                         core_test::crash_case_name);

}  // namespace
