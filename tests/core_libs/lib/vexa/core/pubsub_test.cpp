#include "core/pubsub.h"

#include <gtest/gtest.h>

#include <string>

#include "FreeRTOS.h"
#include "events_test_support.h"
#include "task.h"

namespace {

struct Seen {
    std::string order;
    const void* message;
    TaskHandle_t task;
};

Seen seen;

void subscriber(const void* message, void* context) {
    seen.order += static_cast<const char*>(context);
    seen.message = message;
    seen.task = xTaskGetCurrentTaskHandle();
}

class PubSubTest : public ::testing::Test {
protected:
    void SetUp() override {
        seen = {};
        seen.order.reserve(64);
        core_test::boot();
    }
};

TEST_F(PubSubTest, PublishCallsNewestSubscriberFirstInThePublishersTask) {
    int message = 7;
    TaskHandle_t publisher = nullptr;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        publisher = xTaskGetCurrentTaskHandle();
        VexaPubSub* pubsub = vexa_pubsub_alloc();
        // Nobody listening: nothing happens.
        vexa_pubsub_publish(pubsub, &message);
        VexaPubSubSubscription* a = vexa_pubsub_subscribe(pubsub, subscriber, const_cast<char*>("A"));
        VexaPubSubSubscription* b = vexa_pubsub_subscribe(pubsub, subscriber, const_cast<char*>("B"));
        VexaPubSubSubscription* c = vexa_pubsub_subscribe(pubsub, subscriber, const_cast<char*>("C"));
        vexa_pubsub_publish(pubsub, &message);
        seen.order += "|";
        vexa_pubsub_unsubscribe(pubsub, b);
        vexa_pubsub_publish(pubsub, &message);
        vexa_pubsub_unsubscribe(pubsub, c);
        vexa_pubsub_unsubscribe(pubsub, a);
        vexa_pubsub_publish(pubsub, &message);
    }));
    EXPECT_EQ(seen.order, "CBA|CA");
    EXPECT_EQ(seen.message, &message);
    EXPECT_EQ(seen.task, publisher);
}

const core_test::CrashCase kPubSubBreaches[] = {
    {"UnsubscribeAHandleOfAnotherHub",
     [] {
         VexaPubSub* one = vexa_pubsub_alloc();
         VexaPubSubSubscription* handle = vexa_pubsub_subscribe(one, subscriber, nullptr);
         vexa_pubsub_unsubscribe(vexa_pubsub_alloc(), handle);
     },
     "vexa_check failed"},
    {"UnsubscribeTwice",
     [] {
         VexaPubSub* pubsub = vexa_pubsub_alloc();
         VexaPubSubSubscription* handle = vexa_pubsub_subscribe(pubsub, subscriber, nullptr);
         vexa_pubsub_unsubscribe(pubsub, handle);
         vexa_pubsub_unsubscribe(pubsub, handle);
     },
     "vexa_check failed"},
    {"SubscribeWithoutCallback", [] { vexa_pubsub_subscribe(vexa_pubsub_alloc(), nullptr, nullptr); },
     "vexa_check failed"},
    {"PublishWithoutHub", [] { vexa_pubsub_publish(nullptr, nullptr); }, "vexa_check failed"},
};

class PubSubBreachTest : public ::testing::TestWithParam<core_test::CrashCase> {};

TEST_P(PubSubBreachTest, Crashes) {
    core_test::expect_crash(GetParam().body, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Contracts, PubSubBreachTest, ::testing::ValuesIn(kPubSubBreaches),
                         core_test::crash_case_name);

}  // namespace
