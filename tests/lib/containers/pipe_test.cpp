#include "pipe.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/thread.h"
#include "events_test_support.h"

namespace {

core_test::FirmwareChecks checks;

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        checks = {};
        core_test::boot_with_reaper();
    }

    void TearDown() override { EXPECT_STREQ(checks.failed(), ""); }
};

// Runs body in a thread while `peer` runs in a second one; both are joined.
bool run_pair(std::function<void()> body, std::function<void()> peer) {
    return core_test::run_thread([&] {
        VexaThread* other = core_test::start_thread("Peer", &peer);
        body();
        core_test::join_and_free(other);
    });
}

TEST_F(PipeTest, ReceiveWaitsUntilTheWholeLengthHasArrived) {
    char got[11] = {};
    size_t received = 0;
    uint32_t took = 0;
    PipeSideBundle pipe = {};
    ASSERT_TRUE(run_pair(
        [&] {
            pipe = pipe_alloc(64, 1);
            pipe_send(pipe.bobs_side, "abcd", 4);
            uint32_t start = vexa_get_tick();
            received = pipe_receive(pipe.alices_side, got, 10);
            took = vexa_get_tick() - start;
            pipe_free(pipe.alices_side);
        },
        [&] {
            vexa_delay_tick(30);
            pipe_send(pipe.bobs_side, "efghij", 6);
            pipe_free(pipe.bobs_side);
        }));
    EXPECT_EQ(received, 10U);
    EXPECT_STREQ(got, "abcdefghij");
    EXPECT_GE(took, 30U);
    EXPECT_LE(took, 31U);
}

TEST_F(PipeTest, AfterThePeerIsFreedEverySentByteArrivesThenReceiveReturnsShortWithinACheckPeriod) {
    char got[32] = {};
    size_t received = 0;
    uint32_t took = 0;
    PipeState state_after = PipeStateOpen;
    ASSERT_TRUE(core_test::run_thread([&] {
        PipeSideBundle pipe = pipe_alloc(64, 1);
        checks(pipe_state(pipe.alices_side) == PipeStateOpen, "open before the free");
        pipe_send(pipe.bobs_side, "twenty bytes of text", 20);
        pipe_free(pipe.bobs_side);
        state_after = pipe_state(pipe.alices_side);
        uint32_t start = vexa_get_tick();
        received = pipe_receive(pipe.alices_side, got, sizeof(got));
        took = vexa_get_tick() - start;
        pipe_free(pipe.alices_side);
    }));
    EXPECT_EQ(state_after, PipeStateBroken);
    EXPECT_EQ(received, 20U);
    EXPECT_STREQ(got, "twenty bytes of text");
    EXPECT_LE(took, 100U);
}

TEST_F(PipeTest, SenderBlockedOnAFullBufferReturnsWithinACheckPeriodOfTheReaderGoing) {
    size_t sent = 0;
    uint32_t returned_at = 0;
    uint32_t freed_at = 0;
    size_t sent_after_break = 1;
    PipeSideBundle pipe = {};
    ASSERT_TRUE(run_pair(
        [&] {
            pipe = pipe_alloc(16, 1);
            char data[40];
            memset(data, 'x', sizeof(data));
            sent = pipe_send(pipe.alices_side, data, sizeof(data));
            returned_at = vexa_get_tick();
            // Nobody can read what a broken pipe would take: nothing more is sent.
            sent_after_break = pipe_send(pipe.alices_side, data, 1);
            pipe_free(pipe.alices_side);
        },
        [&] {
            vexa_delay_tick(30);
            pipe_free(pipe.bobs_side);
            freed_at = vexa_get_tick();
        }));
    EXPECT_EQ(sent, 16U);
    EXPECT_GE(returned_at, freed_at);
    EXPECT_LE(returned_at, freed_at + 100U);
    EXPECT_EQ(sent_after_break, 0U);
}

TEST_F(PipeTest, FreeingBothSidesInEitherOrderFromTwoThreadsReleasesEverything) {
    for (bool alice_first : {true, false}) {
        SCOPED_TRACE(alice_first);
        long delta = -1;
        ASSERT_TRUE(core_test::run_thread([&] {
            size_t before = memmgr_get_free_heap();
            PipeSideBundle pipe = pipe_alloc_ex({32, 1}, {100, 4});
            // Each side sends into the buffer sized by the other's receive settings.
            checks(
                pipe_spaces_available(pipe.alices_side) == 100 && pipe_spaces_available(pipe.bobs_side) == 32,
                "buffer sizes");
            pipe_send(pipe.alices_side, "abc", 3);
            checks(pipe_bytes_available(pipe.bobs_side) == 3, "bytes waiting");
            static PipeSide* first;
            first = alice_first ? pipe.alices_side : pipe.bobs_side;
            std::function<void()> free_first = [] { pipe_free(first); };
            core_test::join_and_free(core_test::start_thread("Freer", &free_first));
            pipe_free(alice_first ? pipe.bobs_side : pipe.alices_side);
            delta = static_cast<long>(before) - static_cast<long>(memmgr_get_free_heap());
        }));
        EXPECT_EQ(delta, 0);
    }
}

TEST_F(PipeTest, StdioOfAThreadRunsOverItsSide) {
    std::string from_worker;
    ASSERT_TRUE(core_test::run_thread([&] {
        PipeSideBundle pipe = pipe_alloc(32, 1);
        static PipeSide* worker_side;
        worker_side = pipe.bobs_side;
        std::function<void()> worker = [] {
            pipe_install_as_stdio(worker_side);
            printf("hello %d\n", 42);
            char line[8] = {};
            for (size_t i = 0; i < sizeof(line) - 1; i++) {
                int c = getchar();
                if (c < 0 || c == '\n') {
                    break;
                }
                line[i] = static_cast<char>(c);
            }
            // More than the buffer holds: the writer waits for the reader.
            printf("got %s, then %s\n", line, "a line longer than the thirty-two bytes of the pipe");
            printf("no newline");
        };
        VexaThread* thread = core_test::start_thread("Worker", &worker);
        pipe_send(pipe.alices_side, "ok\n", 3);
        char buffer[128] = {};
        size_t total = 0;
        // The worker's last, unterminated line is flushed when it ends; then its side is freed.
        while (total < sizeof(buffer) - 1) {
            size_t n = pipe_receive(pipe.alices_side, buffer + total, 1);
            if (n == 0) {
                break;
            }
            total += n;
            if (total >= 10 && strcmp(buffer + total - 10, "no newline") == 0) {
                break;
            }
        }
        from_worker.assign(buffer, total);
        core_test::join_and_free(thread);
        pipe_free(pipe.bobs_side);
        pipe_free(pipe.alices_side);
    }));
    EXPECT_EQ(from_worker,
              "hello 42\ngot ok, then a line longer than the thirty-two bytes of the pipe\nno newline");
}

// Callbacks through an event loop.
struct Watch {
    VexaEventLoop* loop;
    PipeSide* side;
    int broken;
    int arrived;
    int freed;
    int detach_after;  // a level broken callback detaches the side after this many calls
    bool other_side_seen;
    std::string data;
};

void on_broken(PipeSide* side, void* context) {
    Watch* watch = static_cast<Watch*>(context);
    watch->broken++;
    watch->other_side_seen |= side != watch->side;
    if (watch->broken == watch->detach_after) {
        pipe_detach_from_event_loop(side);
    }
}

void on_arrived(PipeSide* side, void* context) {
    Watch* watch = static_cast<Watch*>(context);
    watch->arrived++;
    char byte;
    // One byte per call: a level subscription comes back while bytes remain.
    if (pipe_receive(side, &byte, 1) == 1) {
        watch->data += byte;
    }
}

void on_freed(PipeSide*, void* context) {
    static_cast<Watch*>(context)->freed++;
}

void stop_loop(void* context) {
    vexa_event_loop_stop(static_cast<VexaEventLoop*>(context));
}

// Runs a loop owning Alice's side with setup's callbacks while peer works on Bob's side; stops at 200.
void watch_pipe(Watch* watch, void (*setup)(Watch*), std::function<void(PipeSide* bob)> peer) {
    static PipeSide* bob;
    static std::function<void(PipeSide*)> peer_body;
    peer_body = peer;
    ASSERT_TRUE(core_test::run_thread([&] {
        PipeSideBundle pipe = pipe_alloc(8, 1);
        bob = pipe.bobs_side;
        watch->side = pipe.alices_side;
        watch->loop = vexa_event_loop_alloc();
        pipe_attach_to_event_loop(watch->side, watch->loop);
        pipe_set_callback_context(watch->side, watch);
        setup(watch);
        std::function<void()> body = [] { peer_body(bob); };
        VexaThread* thread = core_test::start_thread("Peer", &body, VexaThreadPriorityLow);
        VexaEventLoopTimer* stop =
            vexa_event_loop_timer_alloc(watch->loop, stop_loop, VexaEventLoopTimerTypeOnce, watch->loop);
        vexa_event_loop_timer_start(stop, 200);
        vexa_event_loop_run(watch->loop);
        vexa_event_loop_timer_free(stop);
        core_test::join_and_free(thread);
        if (watch->detach_after == 0) {
            pipe_detach_from_event_loop(watch->side);
        }
        vexa_event_loop_free(watch->loop);
        pipe_free(watch->side);
    }));
}

TEST_F(PipeTest, EdgeBrokenCallbackFiresExactlyOnceWhenThePeerGoes) {
    Watch watch = {};
    watch_pipe(
        &watch, [](Watch* w) { pipe_set_broken_callback(w->side, on_broken, VexaEventLoopEventFlagEdge); },
        [](PipeSide* bob) {
            vexa_delay_tick(20);
            pipe_free(bob);
        });
    EXPECT_EQ(watch.broken, 1);
    EXPECT_FALSE(watch.other_side_seen);
}

struct Survivor {
    VexaEventLoop* loop;
    int broken;
    // Every free byte of the heap, taken and filled with a pattern once the pipe is gone: whatever the
    // peer's free still touched of it would be garbage, not the zeros the heap leaves in freed blocks.
    void* fillers[256];
    size_t filler_count;
};

void fill_the_heap(Survivor* survivor) {
    while (survivor->filler_count < std::size(survivor->fillers) && memmgr_heap_get_max_free_block() > 16) {
        const size_t payload = memmgr_heap_get_max_free_block() - 8;
        void* filler = malloc(payload);
        memset(filler, 0xA5, payload);
        survivor->fillers[survivor->filler_count++] = filler;
    }
}

void free_on_broken(PipeSide* side, void* context) {
    Survivor* survivor = static_cast<Survivor*>(context);
    survivor->broken++;
    pipe_detach_from_event_loop(side);
    pipe_free(side);
    fill_the_heap(survivor);
    vexa_event_loop_stop(survivor->loop);
}

// The survivor's loop is more urgent than the thread that frees the other side, so it runs, and frees
// the rest of the pipe, the moment the break is signalled, while that free is still under way.
TEST_F(PipeTest, SurvivorMayFreeItsSideFromItsBrokenCallbackWhileThePeersFreeIsUnderWay) {
    Survivor survivor = {};
    long delta = -1;
    ASSERT_TRUE(core_test::run_thread([&] {
        size_t before = memmgr_get_free_heap();
        static PipeSide* peer;
        PipeSideBundle pipe = pipe_alloc(8, 1);
        peer = pipe.bobs_side;
        std::function<void()> loop_body = [&] {
            survivor.loop = vexa_event_loop_alloc();
            pipe_attach_to_event_loop(pipe.alices_side, survivor.loop);
            pipe_set_callback_context(pipe.alices_side, &survivor);
            pipe_set_broken_callback(pipe.alices_side, free_on_broken, VexaEventLoopEventFlagEdge);
            vexa_event_loop_run(survivor.loop);
            vexa_event_loop_free(survivor.loop);
        };
        VexaThread* owner = core_test::start_thread("Survivor", &loop_body, VexaThreadPriorityHigh);
        vexa_delay_tick(5);
        pipe_free(peer);
        for (size_t i = 0; i < survivor.filler_count; i++) free(survivor.fillers[i]);
        core_test::join_and_free(owner);
        delta = static_cast<long>(before) - static_cast<long>(memmgr_get_free_heap());
    }));
    EXPECT_EQ(survivor.broken, 1);
    EXPECT_GT(survivor.filler_count, 0u);
    EXPECT_EQ(delta, 0);
}

TEST_F(PipeTest, LevelBrokenCallbackKeepsFiringUntilTheSideIsDetached) {
    Watch watch = {};
    watch.detach_after = 5;
    watch_pipe(
        &watch, [](Watch* w) { pipe_set_broken_callback(w->side, on_broken, 0); },
        [](PipeSide* bob) { pipe_free(bob); });
    EXPECT_EQ(watch.broken, 5);
}

TEST_F(PipeTest, DataArrivedAndSpaceFreedCallbacksFollowTheBuffers) {
    Watch watch = {};
    watch_pipe(
        &watch,
        [](Watch* w) {
            pipe_set_data_arrived_callback(w->side, on_arrived, 0);
            // Fill Alice's sending buffer so the peer's reads free room.
            pipe_send(w->side, "12345678", 8);
            pipe_set_space_freed_callback(w->side, on_freed, VexaEventLoopEventFlagEdge);
        },
        [](PipeSide* bob) {
            pipe_send(bob, "hello", 5);
            vexa_delay_tick(10);
            char sink[8];
            pipe_receive(bob, sink, 3);
            vexa_delay_tick(10);
            pipe_receive(bob, sink, 5);
            pipe_free(bob);
        });
    EXPECT_EQ(watch.data, "hello");
    EXPECT_EQ(watch.arrived, 5);
    EXPECT_GE(watch.freed, 2);
}

TEST_F(PipeTest, SettingACallbackAgainReplacesItAndNullOrADetachRemovesItsSubscription) {
    Watch watch = {};
    ASSERT_TRUE(core_test::run_thread([&] {
        PipeSideBundle pipe = pipe_alloc(8, 1);
        watch.side = pipe.alices_side;
        VexaEventLoop* loop = vexa_event_loop_alloc();
        pipe_attach_to_event_loop(pipe.alices_side, loop);
        pipe_set_callback_context(pipe.alices_side, &watch);
        pipe_set_broken_callback(pipe.alices_side, on_broken, 0);
        pipe_set_broken_callback(pipe.alices_side, on_broken, VexaEventLoopEventFlagEdge);
        pipe_set_data_arrived_callback(pipe.alices_side, on_arrived, 0);
        pipe_set_data_arrived_callback(pipe.alices_side, nullptr, 0);
        pipe_send(pipe.bobs_side, "x", 1);
        pipe_detach_from_event_loop(pipe.alices_side);
        // After a new attach nothing is subscribed until it is set again.
        pipe_attach_to_event_loop(pipe.alices_side, loop);
        pipe_free(pipe.bobs_side);
        pipe_set_broken_callback(pipe.alices_side, on_broken, 0);
        vexa_event_loop_pend_callback(loop, stop_loop, loop);
        vexa_event_loop_run(loop);
        pipe_detach_from_event_loop(pipe.alices_side);
        vexa_event_loop_free(loop);
        pipe_free(pipe.alices_side);
    }));
    EXPECT_EQ(watch.arrived, 0);
    // The level subscription made after the break is served once, in the pass that also stops the loop.
    EXPECT_EQ(watch.broken, 1);
}

// Contract breaches, each on a new pipe and loop of the crashing thread.
std::function<void()> with_pipe(void (*body)(PipeSideBundle pipe, VexaEventLoop* loop)) {
    return [body] { body(pipe_alloc(8, 1), vexa_event_loop_alloc()); };
}

void nop_side(PipeSide*, void*) {}

const core_test::CrashCase kPipeBreaches[] = {
    {"FreeAnAttachedSide", with_pipe([](PipeSideBundle pipe, VexaEventLoop* loop) {
         pipe_attach_to_event_loop(pipe.alices_side, loop);
         pipe_free(pipe.alices_side);
     }),
     "vexa_check failed"},
    {"AttachTwice", with_pipe([](PipeSideBundle pipe, VexaEventLoop* loop) {
         pipe_attach_to_event_loop(pipe.alices_side, loop);
         pipe_attach_to_event_loop(pipe.alices_side, loop);
     }),
     "vexa_check failed"},
    {"AttachWithoutLoop", with_pipe([](PipeSideBundle pipe, VexaEventLoop*) {
         pipe_attach_to_event_loop(pipe.alices_side, nullptr);
     }),
     "vexa_check failed"},
    {"DetachWhileDetached",
     with_pipe([](PipeSideBundle pipe, VexaEventLoop*) { pipe_detach_from_event_loop(pipe.bobs_side); }),
     "vexa_check failed"},
    {"SetACallbackWhileDetached", with_pipe([](PipeSideBundle pipe, VexaEventLoop*) {
         pipe_set_broken_callback(pipe.alices_side, nop_side, 0);
     }),
     "vexa_check failed"},
    {"EventWithABaseEvent", with_pipe([](PipeSideBundle pipe, VexaEventLoop* loop) {
         pipe_attach_to_event_loop(pipe.alices_side, loop);
         pipe_set_data_arrived_callback(pipe.alices_side, nop_side, VexaEventLoopEventIn);
     }),
     "vexa_check failed"},
    {"SendWithoutSide", with_pipe([](PipeSideBundle, VexaEventLoop*) { pipe_send(nullptr, "x", 1); }),
     "vexa_check failed"},
    {"StateWithoutSide", with_pipe([](PipeSideBundle, VexaEventLoop*) { pipe_state(nullptr); }),
     "vexa_check failed"},
};

class PipeBreachTest : public ::testing::TestWithParam<core_test::CrashCase> {};

TEST_P(PipeBreachTest, Crashes) {
    core_test::expect_thread_crash(GetParam().body, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Contracts, PipeBreachTest, ::testing::ValuesIn(kPipeBreaches),
                         core_test::crash_case_name);

}  // namespace
