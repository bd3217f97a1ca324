// Stream buffer: capacity, waiting writers and readers, the trigger level, interrupts, and reset while a
// reader is blocked.
#include "core/stream_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "FreeRTOS.h"
#include "core_test_support.h"
#include "primitive_test_support.h"
#include "task.h"
#include "vexa_sim.h"

namespace {

using core_test::Context;
using core_test::CrashCase;
using core_test::run_in;
using core_test::ticks_taken;

class StreamBufferTest : public ::testing::Test {
protected:
    void SetUp() override { core_test::boot(); }
};

enum class Op { Send, Receive };

// A buffer of 16 bytes with trigger level 4, holding `stored` bytes; no other task touches it.
struct StreamBufferCase {
    const char* name;
    size_t stored;
    Context context;
    Op op;
    size_t length;
    VexaWait timeout;
    size_t expected;
    uint32_t ticks;
};

const StreamBufferCase kStreamBufferCases[] = {
    {"SendFitsExactlyTheCapacity", 0, Context::Thread, Op::Send, 16, 0, 16, 0},
    {"SendBeyondTheCapacityWritesWhatFits", 0, Context::Thread, Op::Send, 17, 0, 16, 0},
    {"SendWaitsForRoomThenWritesWhatFits", 14, Context::Thread, Op::Send, 4, 10, 2, 10},
    {"SendToAFullBufferTimesOut", 16, Context::Thread, Op::Send, 1, 3, 0, 3},
    {"SendInInterruptWritesWhatFitsAtOnce", 14, Context::Isr, Op::Send, 5, 0, 2, 0},
    {"ReceiveTakesWhatIsThereAtOnce", 2, Context::Thread, Op::Receive, 8, 10, 2, 0},
    {"ReceiveFromEmptyWithoutWait", 0, Context::Thread, Op::Receive, 8, 0, 0, 0},
    {"ReceiveFromEmptyTimesOut", 0, Context::Thread, Op::Receive, 8, 10, 0, 10},
    {"ReceiveInInterrupt", 5, Context::Isr, Op::Receive, 3, 0, 3, 0},
    {"ReceiveInInterruptFromEmpty", 0, Context::Isr, Op::Receive, 3, 0, 0, 0},
};

class StreamBufferTable : public StreamBufferTest, public ::testing::WithParamInterface<StreamBufferCase> {};

TEST_P(StreamBufferTable, BytesMovedAndTimeTaken) {
    const StreamBufferCase& c = GetParam();
    size_t moved = SIZE_MAX;
    uint32_t ticks = UINT32_MAX;
    size_t available = SIZE_MAX;
    size_t spaces = SIZE_MAX;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaStreamBuffer* stream = vexa_stream_buffer_alloc(16, 4);
        uint8_t bytes[32] = {};
        vexa_stream_buffer_send(stream, bytes, c.stored, 0);
        ticks = ticks_taken([&] {
            run_in(c.context, [&] {
                moved = c.op == Op::Send ? vexa_stream_buffer_send(stream, bytes, c.length, c.timeout)
                                         : vexa_stream_buffer_receive(stream, bytes, c.length, c.timeout);
            });
        });
        available = vexa_stream_buffer_bytes_available(stream);
        spaces = vexa_stream_buffer_spaces_available(stream);
        vexa_stream_buffer_free(stream);
    }));
    EXPECT_EQ(moved, c.expected);
    EXPECT_EQ(ticks, c.ticks);
    size_t stored_after = c.op == Op::Send ? c.stored + c.expected : c.stored - c.expected;
    EXPECT_EQ(available, stored_after);
    EXPECT_EQ(spaces, 16 - stored_after);
}

INSTANTIATE_TEST_SUITE_P(StreamBuffer, StreamBufferTable, ::testing::ValuesIn(kStreamBufferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A blocked reader sleeps through three bytes and wakes on the fourth, with all four.
TEST_F(StreamBufferTest, BlockedReaderWakesAtTheTriggerLevel) {
    volatile size_t received = SIZE_MAX;
    size_t received_after_three = 0;
    uint8_t data[8] = {};
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaStreamBuffer* stream = vexa_stream_buffer_alloc(16, 4);
        vexa_sim::spawn(
            "Reader",
            [&, stream] { received = vexa_stream_buffer_receive(stream, data, sizeof(data), 1000); }, 20);
        vexa_stream_buffer_send(stream, "abc", 3, 0);
        vTaskDelay(5);
        received_after_three = received;
        vexa_stream_buffer_send(stream, "d", 1, 0);
        vTaskDelay(1);
    }));
    EXPECT_EQ(received_after_three, SIZE_MAX);
    EXPECT_EQ(received, 4u);
    EXPECT_EQ(std::memcmp(data, "abcd", 4), 0);
}

TEST_F(StreamBufferTest, ResetRefusesWhileAReaderIsBlockedAndEmptiesOtherwise) {
    VexaStatus blocked_reset = VexaStatusReserved;
    size_t available_after_refused = 0;
    VexaStatus idle_reset = VexaStatusReserved;
    size_t available_after_reset = SIZE_MAX;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaStreamBuffer* stream = vexa_stream_buffer_alloc(16, 8);
        vexa_stream_buffer_send(stream, "xy", 2, 0);
        // The reader drains the two bytes, then blocks for the next ones.
        vexa_sim::spawn(
            "Reader",
            [stream] {
                uint8_t data[16];
                vexa_stream_buffer_receive(stream, data, sizeof(data), 0);
                vexa_stream_buffer_receive(stream, data, sizeof(data), 50);
            },
            20);
        vexa_stream_buffer_send(stream, "z", 1, 0);
        blocked_reset = vexa_stream_buffer_reset(stream);
        available_after_refused = vexa_stream_buffer_bytes_available(stream);
        vTaskDelay(60);
        vexa_stream_buffer_send(stream, "w", 1, 0);
        idle_reset = vexa_stream_buffer_reset(stream);
        available_after_reset = vexa_stream_buffer_bytes_available(stream);
        vexa_stream_buffer_free(stream);
    }));
    EXPECT_EQ(blocked_reset, VexaStatusError);
    EXPECT_EQ(available_after_refused, 1u);
    EXPECT_EQ(idle_reset, VexaStatusOk);
    EXPECT_EQ(available_after_reset, 0u);
}

class StreamBufferCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(StreamBufferCrash, Crashes) {
    core_test::expect_crash(GetParam().body, GetParam().message);
}

const CrashCase kStreamBufferCrashCases[] = {
    {"SizeZero", [] { vexa_stream_buffer_alloc(0, 1); }, "vexa_check failed"},
    {"TriggerAboveSize", [] { vexa_stream_buffer_alloc(16, 17); }, "FreeRTOS Assert"},
    {"SendToNull", [] { vexa_stream_buffer_send(nullptr, "a", 1, 0); }, "vexa_check failed"},
    {"FreeNull", [] { vexa_stream_buffer_free(nullptr); }, "vexa_check failed"},
};

INSTANTIATE_TEST_SUITE_P(StreamBuffer, StreamBufferCrash, ::testing::ValuesIn(kStreamBufferCrashCases),
                         core_test::crash_case_name);

}  // namespace
