// Message queue: the result rule in threads, interrupts and masked threads (which count as interrupt
// context here), copying in order, and reset.
#include "core/message_queue.h"

#include <gtest/gtest.h>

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

class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override { core_test::boot(); }
};

enum class Op { Put, PutNull, Get, Reset };

struct MessageQueueCase {
    const char* name;
    uint32_t prefill;  // messages already in the queue of 2
    Context context;
    Op op;
    VexaWait timeout;
    VexaStatus expected;
    uint32_t ticks;
    uint32_t count_after;
};

const MessageQueueCase kMessageQueueCases[] = {
    {"PutWithRoom", 0, Context::Thread, Op::Put, 0, VexaStatusOk, 0, 1},
    {"PutWhenFullWithoutWait", 2, Context::Thread, Op::Put, 0, VexaStatusErrorResource, 0, 2},
    {"PutWhenFullTimesOut", 2, Context::Thread, Op::Put, 5, VexaStatusErrorTimeout, 5, 2},
    {"PutNullMessage", 0, Context::Thread, Op::PutNull, 0, VexaStatusErrorParameter, 0, 0},
    {"PutInInterrupt", 1, Context::Isr, Op::Put, 0, VexaStatusOk, 0, 2},
    {"PutInInterruptWhenFull", 2, Context::Isr, Op::Put, 0, VexaStatusErrorResource, 0, 2},
    {"PutInInterruptWithTimeout", 0, Context::Isr, Op::Put, 5, VexaStatusErrorParameter, 0, 0},
    {"PutMaskedWithTimeout", 0, Context::Masked, Op::Put, 5, VexaStatusErrorParameter, 0, 0},
    {"PutMaskedWithoutWait", 0, Context::Masked, Op::Put, 0, VexaStatusOk, 0, 1},
    {"GetWhenEmptyWithoutWait", 0, Context::Thread, Op::Get, 0, VexaStatusErrorResource, 0, 0},
    {"GetWhenEmptyTimesOut", 0, Context::Thread, Op::Get, 8, VexaStatusErrorTimeout, 8, 0},
    {"GetInInterrupt", 2, Context::Isr, Op::Get, 0, VexaStatusOk, 0, 1},
    {"GetInInterruptWhenEmpty", 0, Context::Isr, Op::Get, 0, VexaStatusErrorResource, 0, 0},
    {"GetMaskedWithTimeout", 1, Context::Masked, Op::Get, 1, VexaStatusErrorParameter, 0, 1},
    {"Reset", 2, Context::Thread, Op::Reset, 0, VexaStatusOk, 0, 0},
    {"ResetInInterrupt", 2, Context::Isr, Op::Reset, 0, VexaStatusErrorISR, 0, 2},
    {"ResetMasked", 2, Context::Masked, Op::Reset, 0, VexaStatusErrorISR, 0, 2},
};

class MessageQueueTable : public MessageQueueTest, public ::testing::WithParamInterface<MessageQueueCase> {};

TEST_P(MessageQueueTable, ResultTimeTakenAndCount) {
    const MessageQueueCase& c = GetParam();
    VexaStatus status = VexaStatusReserved;
    uint32_t ticks = UINT32_MAX;
    uint32_t count = UINT32_MAX;
    uint32_t space = UINT32_MAX;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaMessageQueue* queue = vexa_message_queue_alloc(2, sizeof(uint32_t));
        for (uint32_t i = 0; i < c.prefill; i++) {
            vexa_message_queue_put(queue, &i, 0);
        }
        uint32_t message = 7;
        ticks = ticks_taken([&] {
            run_in(c.context, [&] {
                switch (c.op) {
                    case Op::Put:
                        status = vexa_message_queue_put(queue, &message, c.timeout);
                        break;
                    case Op::PutNull:
                        status = vexa_message_queue_put(queue, nullptr, c.timeout);
                        break;
                    case Op::Get:
                        status = vexa_message_queue_get(queue, &message, c.timeout);
                        break;
                    case Op::Reset:
                        status = vexa_message_queue_reset(queue);
                        break;
                }
            });
        });
        count = vexa_message_queue_get_count(queue);
        space = vexa_message_queue_get_space(queue);
        vexa_message_queue_free(queue);
    }));
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(ticks, c.ticks);
    EXPECT_EQ(count, c.count_after);
    EXPECT_EQ(space, 2 - c.count_after);
}

INSTANTIATE_TEST_SUITE_P(MessageQueue, MessageQueueTable, ::testing::ValuesIn(kMessageQueueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageQueueTest, MessagesAreCopiedOutOldestFirstFromEveryContext) {
    struct Message {
        uint8_t bytes[5];
    };
    Message got[3] = {};
    uint32_t count[3] = {};
    uint32_t space[3] = {};
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaMessageQueue* queue = vexa_message_queue_alloc(4, sizeof(Message));
        Message message = {{1, 2, 3, 4, 5}};
        vexa_message_queue_put(queue, &message, 0);
        run_in(Context::Isr, [&] {
            Message second = {{6, 7, 8, 9, 10}};
            vexa_message_queue_put(queue, &second, 0);
        });
        message.bytes[0] = 11;  // the queue holds copies
        vexa_message_queue_put(queue, &message, 0);
        for (Context context : {Context::Thread, Context::Isr, Context::Masked}) {
            run_in(context, [&] {
                count[int(context)] = vexa_message_queue_get_count(queue);
                space[int(context)] = vexa_message_queue_get_space(queue);
                vexa_message_queue_get(queue, &got[int(context)], 0);
            });
        }
        vexa_message_queue_free(queue);
    }));
    EXPECT_EQ(got[0].bytes[0], 1);
    EXPECT_EQ(got[0].bytes[4], 5);
    EXPECT_EQ(got[1].bytes[0], 6);
    EXPECT_EQ(got[1].bytes[4], 10);
    EXPECT_EQ(got[2].bytes[0], 11);
    EXPECT_EQ(count[0], 3u);
    EXPECT_EQ(space[0], 1u);
    EXPECT_EQ(count[1], 2u);
    EXPECT_EQ(space[1], 2u);
    EXPECT_EQ(count[2], 1u);
    EXPECT_EQ(space[2], 3u);
}

// The put in the handler readies a more urgent reader, which runs as soon as the handler returns.
TEST_F(MessageQueueTest, PutInInterruptSwitchesToTheWokenReaderOnExit) {
    volatile bool reader_done = false;
    bool done_right_after_interrupt = false;
    uint32_t received = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaMessageQueue* queue = vexa_message_queue_alloc(1, sizeof(uint32_t));
        vexa_sim::spawn(
            "Reader",
            [&, queue] {
                vexa_message_queue_get(queue, &received, VexaWaitForever);
                reader_done = true;
            },
            20);
        vexa_sim::run_isr([queue] {
            uint32_t message = 42;
            vexa_message_queue_put(queue, &message, 0);
        });
        done_right_after_interrupt = reader_done;
    }));
    EXPECT_TRUE(done_right_after_interrupt);
    EXPECT_EQ(received, 42u);
}

class MessageQueueCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(MessageQueueCrash, Crashes) {
    core_test::expect_crash(GetParam().body, GetParam().message);
}

const CrashCase kMessageQueueCrashCases[] = {
    {"NoMessages", [] { vexa_message_queue_alloc(0, 4); }, "vexa_check failed"},
    {"EmptyMessages", [] { vexa_message_queue_alloc(4, 0); }, "vexa_check failed"},
    {"AllocInInterrupt", [] { vexa_sim::run_isr([] { vexa_message_queue_alloc(1, 4); }); },
     "vexa_check failed"},
    {"AllocMasked",
     [] {
         vexa_sim::set_primask(true);
         vexa_message_queue_alloc(1, 4);
     },
     "vexa_check failed"},
    {"FreeMasked",
     [] {
         VexaMessageQueue* queue = vexa_message_queue_alloc(1, 4);
         vexa_sim::set_primask(true);
         vexa_message_queue_free(queue);
     },
     "vexa_check failed"},
    {"PutNull",
     [] {
         uint32_t message = 0;
         vexa_message_queue_put(nullptr, &message, 0);
     },
     "vexa_check failed"},
};

INSTANTIATE_TEST_SUITE_P(MessageQueue, MessageQueueCrash, ::testing::ValuesIn(kMessageQueueCrashCases),
                         core_test::crash_case_name);

}  // namespace
