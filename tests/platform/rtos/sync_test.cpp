// Kernel objects: queues, semaphores, mutexes with priority inheritance, notifications, event groups
// (with the deferred interrupt path through "TimersSrv") and stream buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "death_test.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "vexa_sim.h"

namespace {

// Each test starts from a freshly powered-on simulator with the scheduler already running, so
// tasks spawned in the test body run as soon as the test advances time.
class Sync : public ::testing::Test {
protected:
    void SetUp() override {
        vexa_sim::power_on();
        vexa_sim::start_scheduler();
    }
};

// Returns a task's current priority, including any inherited one, by scanning a system-state
// snapshot sized from the task count at call time. A handle that isn't listed yields 99, a value
// no test expects, so a missing task fails its comparison.
UBaseType_t current_priority_of(TaskHandle_t task) {
    std::vector<TaskStatus_t> status(uxTaskGetNumberOfTasks());
    uxTaskGetSystemState(status.data(), status.size(), nullptr);
    for (const TaskStatus_t& s : status) {
        if (s.xHandle == task) {
            return s.uxCurrentPriority;
        }
    }
    return 99;
}

// ---- Queues ----

TEST_F(Sync, QueueCopiesItemsInOrderWithFrontAndOverwrite) {
    static StaticQueue_t storage;
    static uint32_t items[3];
    QueueHandle_t queue =
        xQueueCreateStatic(3, sizeof(uint32_t), reinterpret_cast<uint8_t*>(items), &storage);
    // The static create hands back the control block's own address as the handle.
    EXPECT_EQ(reinterpret_cast<QueueHandle_t>(&storage), queue);
    std::vector<uint32_t> got;
    BaseType_t full = pdPASS;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        uint32_t value = 1;
        xQueueSendToBack(queue, &value, 0);
        value = 2;
        xQueueSendToBack(queue, &value, 0);
        value = 0;
        // Sending to the front puts 0 ahead of 1 and 2, so the drain below yields 0, 1, 2. The
        // fourth send finds all three slots used and returns errQUEUE_FULL at once because its
        // wait is 0.
        xQueueSendToFront(queue, &value, 0);
        value = 9;
        full = xQueueSendToBack(queue, &value, 0);
        // Drains with zero wait until a receive fails on the empty queue.
        while (xQueueReceive(queue, &value, 0) == pdPASS) {
            got.push_back(value);
        }
    }));
    EXPECT_EQ(errQUEUE_FULL, full);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), got);

    static StaticQueue_t mailbox_storage;
    static uint32_t mailbox_item;
    QueueHandle_t mailbox =
        xQueueCreateStatic(1, sizeof(uint32_t), reinterpret_cast<uint8_t*>(&mailbox_item), &mailbox_storage);
    uint32_t last = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        for (uint32_t value = 1; value <= 3; value++) {
            // On a one-item queue each overwrite replaces the stored item, so only 3 remains and
            // the count stays 1.
            xQueueOverwrite(mailbox, &value);
        }
        // Peek copies without removing, which is why one message is still waiting afterwards.
        xQueuePeek(mailbox, &last, 0);
    }));
    EXPECT_EQ(3U, last);
    EXPECT_EQ(1U, uxQueueMessagesWaiting(mailbox));
}

TEST_F(Sync, QueueWaitsTimeOutAfterTheirTicks) {
    static StaticQueue_t storage;
    static uint8_t items[1];
    QueueHandle_t queue = xQueueCreateStatic(1, 1, items, &storage);
    struct Result {
        BaseType_t result;
        TickType_t waited;
    };
    Result receive{};
    Result send{};
    ASSERT_TRUE(vexa_sim::run_task([&] {
        uint8_t byte = 0;
        TickType_t start = xTaskGetTickCount();
        // On the empty queue the receive blocks for exactly its 25 ticks and then reports
        // errQUEUE_EMPTY. The tick difference shows the timeout is neither cut short nor extended.
        receive.result = xQueueReceive(queue, &byte, 25);
        receive.waited = xTaskGetTickCount() - start;
        // Fills the single slot, so the next send must wait its full 40 ticks and fail.
        xQueueSend(queue, &byte, 0);
        start = xTaskGetTickCount();
        send.result = xQueueSend(queue, &byte, 40);
        send.waited = xTaskGetTickCount() - start;
    }));
    EXPECT_EQ(errQUEUE_EMPTY, receive.result);
    EXPECT_EQ(25U, receive.waited);
    EXPECT_EQ(errQUEUE_FULL, send.result);
    EXPECT_EQ(40U, send.waited);
}

TEST_F(Sync, QueueResetEmptiesAndReleasesABlockedSender) {
    static StaticQueue_t storage;
    static uint8_t items[2];
    QueueHandle_t queue = xQueueCreateStatic(2, 1, items, &storage);
    BaseType_t late_send = pdFAIL;
    vexa_sim::spawn("sender", [&] {
        uint8_t byte = 1;
        xQueueSend(queue, &byte, 0);
        xQueueSend(queue, &byte, 0);
        // The first two sends fill both slots, so this one blocks with no time limit until room
        // appears.
        late_send = xQueueSend(queue, &byte, portMAX_DELAY);
    });
    // Two ticks let the sender fill the queue and block on its third send.
    vexa_sim::run_for(2);
    EXPECT_EQ(0U, uxQueueSpacesAvailable(queue));
    // Reset empties the queue and releases the blocked sender. Its send then lands in the emptied
    // queue, which is why exactly one message remains.
    EXPECT_EQ(pdPASS, xQueueReset(queue));
    vexa_sim::run_for(1);
    EXPECT_EQ(pdPASS, late_send);
    EXPECT_EQ(1U, uxQueueMessagesWaiting(queue));
}

// ---- Semaphores ----

TEST_F(Sync, SemaphoresCountGivesUpToTheirMaximum) {
    static StaticSemaphore_t binary_storage;
    static StaticSemaphore_t counting_storage;
    SemaphoreHandle_t binary = xSemaphoreCreateBinaryStatic(&binary_storage);
    SemaphoreHandle_t counting = xSemaphoreCreateCountingStatic(3, 1, &counting_storage);
    std::vector<BaseType_t> results;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        results.push_back(xSemaphoreTake(binary, 0));  // created empty
        results.push_back(xSemaphoreGive(binary));
        results.push_back(xSemaphoreGive(binary));  // already given
        results.push_back(xSemaphoreTake(binary, 0));
        // The counting semaphore starts at 1 with a maximum of 3. Two gives reach 3, and the third
        // give is refused.
        results.push_back(xSemaphoreGive(counting));
        results.push_back(xSemaphoreGive(counting));
        results.push_back(xSemaphoreGive(counting));  // above the maximum
    }));
    EXPECT_EQ((std::vector<BaseType_t>{pdFAIL, pdPASS, pdFAIL, pdPASS, pdPASS, pdPASS, pdFAIL}), results);
    EXPECT_EQ(3U, uxSemaphoreGetCount(counting));
}

// ---- Mutexes ----

TEST_F(Sync, MutexHolderInheritsTheWaitersPriority) {
    static StaticSemaphore_t storage;
    SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&storage);
    bool release = false;
    bool urgent_got_it = false;
    // Low (priority 5) takes the mutex and polls once per tick until the test sets release. It
    // then gives the mutex and suspends itself, so its priority can still be read afterwards.
    TaskHandle_t low = vexa_sim::spawn(
        "low",
        [&] {
            xSemaphoreTake(mutex, portMAX_DELAY);
            while (!release) {
                vTaskDelay(1);
            }
            xSemaphoreGive(mutex);
            vTaskSuspend(nullptr);
        },
        5);
    // One tick lets low take the mutex before the urgent task exists.
    vexa_sim::run_for(1);
    EXPECT_EQ(low, xSemaphoreGetMutexHolder(mutex));
    // Urgent (priority 20) blocks on the held mutex, which is what lifts the holder's priority.
    vexa_sim::spawn(
        "urgent",
        [&] {
            urgent_got_it = xSemaphoreTake(mutex, portMAX_DELAY) == pdPASS;
            xSemaphoreGive(mutex);
        },
        20);
    vexa_sim::run_for(2);
    // The snapshot and uxTaskPriorityGet both report the inherited 20, not low's base 5.
    EXPECT_EQ(20U, current_priority_of(low));
    EXPECT_EQ(20U, uxTaskPriorityGet(low));
    release = true;
    // Within these ticks low sees release, gives the mutex and drops back to 5. Urgent then takes
    // the mutex and gives it again, leaving it without a holder.
    vexa_sim::run_for(3);
    EXPECT_TRUE(urgent_got_it);
    EXPECT_EQ(5U, current_priority_of(low));
    EXPECT_EQ(nullptr, xSemaphoreGetMutexHolder(mutex));
}

TEST_F(Sync, InheritedPriorityIsDroppedWhenTheWaiterTimesOut) {
    static StaticSemaphore_t storage;
    SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&storage);
    TaskHandle_t low = vexa_sim::spawn(
        "low",
        [&] {
            xSemaphoreTake(mutex, portMAX_DELAY);
            vTaskSuspend(nullptr);
        },
        5);
    vexa_sim::run_for(1);
    BaseType_t taken = pdPASS;
    // Impatient (priority 20) waits at most 10 ticks for the mutex low keeps holding.
    vexa_sim::spawn(
        "impatient", [&] { taken = xSemaphoreTake(mutex, 10); }, 20);
    // Five ticks into the 10-tick wait, low still runs at the waiter's priority.
    vexa_sim::run_for(5);
    EXPECT_EQ(20U, current_priority_of(low));
    // By tick 15 the wait has expired. Low returns to 5 even though it still holds the mutex.
    vexa_sim::run_for(10);
    EXPECT_EQ(pdFAIL, taken);
    EXPECT_EQ(5U, current_priority_of(low));
}

TEST_F(Sync, InheritanceCarriesAlongAChainOfHolders) {
    static StaticSemaphore_t first_storage;
    static StaticSemaphore_t second_storage;
    SemaphoreHandle_t first = xSemaphoreCreateMutexStatic(&first_storage);
    SemaphoreHandle_t second = xSemaphoreCreateMutexStatic(&second_storage);
    // Builds a chain: bottom (3) holds second, middle (8) holds first and then blocks on second,
    // and top (25) blocks on first.
    TaskHandle_t bottom = vexa_sim::spawn(
        "bottom",
        [&] {
            xSemaphoreTake(second, portMAX_DELAY);
            vTaskSuspend(nullptr);
        },
        3);
    vexa_sim::run_for(1);
    TaskHandle_t middle = vexa_sim::spawn(
        "middle",
        [&] {
            xSemaphoreTake(first, portMAX_DELAY);
            xSemaphoreTake(second, portMAX_DELAY);
        },
        8);
    vexa_sim::run_for(1);
    vexa_sim::spawn(
        "top", [&] { xSemaphoreTake(first, portMAX_DELAY); }, 25);
    vexa_sim::run_for(1);
    // Top's 25 passes to middle, and because middle is itself waiting on second, it passes on to
    // bottom as well.
    EXPECT_EQ(25U, current_priority_of(middle));
    EXPECT_EQ(25U, current_priority_of(bottom));
}

TEST_F(Sync, RecursiveMutexNestsAndOnlyTheHolderGives) {
    static StaticSemaphore_t storage;
    SemaphoreHandle_t mutex = xSemaphoreCreateRecursiveMutexStatic(&storage);
    std::vector<BaseType_t> owner_results;
    BaseType_t stranger_give = pdPASS;
    BaseType_t stranger_take = pdPASS;
    // The owner's second take succeeds at once with zero wait because it already holds the mutex.
    // Two gives are therefore needed to free it, and a third give fails.
    vexa_sim::spawn("owner", [&] {
        owner_results.push_back(xSemaphoreTakeRecursive(mutex, portMAX_DELAY));
        owner_results.push_back(xSemaphoreTakeRecursive(mutex, 0));
        vTaskDelay(5);
        owner_results.push_back(xSemaphoreGiveRecursive(mutex));
        vTaskDelay(5);
        owner_results.push_back(xSemaphoreGiveRecursive(mutex));
        owner_results.push_back(xSemaphoreGiveRecursive(mutex));  // no longer held
    });
    vexa_sim::run_for(1);
    // The stranger starts while the owner holds the mutex. Its give is refused because it is not
    // the holder, and its 3-tick take expires before the owner's first give at tick 5.
    vexa_sim::spawn("stranger", [&] {
        stranger_give = xSemaphoreGiveRecursive(mutex);
        stranger_take = xSemaphoreTakeRecursive(mutex, 3);
    });
    vexa_sim::run_for(20);
    EXPECT_EQ(pdFAIL, stranger_give);
    EXPECT_EQ(pdFAIL, stranger_take);  // still held once after 3 ticks
    EXPECT_EQ((std::vector<BaseType_t>{pdPASS, pdPASS, pdPASS, pdPASS, pdFAIL}), owner_results);
}

TEST_F(Sync, GivingAMutexNobodyHoldsFails) {
    static StaticSemaphore_t storage;
    SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&storage);
    BaseType_t given = pdPASS;
    // A new mutex is available, so giving it with no holder is refused rather than raising its
    // count.
    ASSERT_TRUE(vexa_sim::run_task([&] { given = xSemaphoreGive(mutex); }));
    EXPECT_EQ(pdFAIL, given);
}

TEST(SyncResetContext, MutexesWorkBeforeTheSchedulerStarts) {
    vexa_sim::power_on();
    static StaticSemaphore_t recursive_storage;
    static StaticSemaphore_t plain_storage;
    std::vector<BaseType_t> results;
    // Everything runs inside the callback passed to vexa_sim::reset, with the scheduler not
    // started and no task running.
    vexa_sim::reset([&] {
        SemaphoreHandle_t recursive = xSemaphoreCreateRecursiveMutexStatic(&recursive_storage);
        SemaphoreHandle_t plain = xSemaphoreCreateMutexStatic(&plain_storage);
        results.push_back(xSemaphoreTakeRecursive(recursive, 0));
        results.push_back(xSemaphoreTakeRecursive(recursive, 0));
        // With no task running, the holder reads as null even while the recursive mutex is taken
        // twice. The comparison result is stored as pdTRUE.
        results.push_back(xSemaphoreGetMutexHolder(recursive) == nullptr);
        results.push_back(xSemaphoreGiveRecursive(recursive));
        results.push_back(xSemaphoreGiveRecursive(recursive));
        results.push_back(xSemaphoreGiveRecursive(recursive));  // not held any more
        results.push_back(xSemaphoreTake(plain, 0));
        // The plain mutex is not recursive, so a second take fails at once with zero wait.
        results.push_back(xSemaphoreTake(plain, 0));  // already taken
        results.push_back(xSemaphoreGive(plain));
    });
    EXPECT_EQ(
        (std::vector<BaseType_t>{pdPASS, pdPASS, pdTRUE, pdPASS, pdPASS, pdFAIL, pdPASS, pdFAIL, pdPASS}),
        results);
}

TEST_F(Sync, MutexOfADeletedHolderStaysTakenWithoutAHolder) {
    static StaticSemaphore_t storage;
    SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&storage);
    // The holder (5) takes the mutex and suspends itself. The waiter (10) then blocks on it for at
    // most 20 ticks.
    TaskHandle_t holder = vexa_sim::spawn(
        "holder",
        [&] {
            xSemaphoreTake(mutex, portMAX_DELAY);
            vTaskSuspend(nullptr);
        },
        5);
    vexa_sim::run_for(1);
    BaseType_t taken = pdPASS;
    vexa_sim::spawn(
        "waiter", [&] { taken = xSemaphoreTake(mutex, 20); }, 10);
    vexa_sim::run_for(1);
    // Deleting the holder clears the holder field but does not release the mutex, so the waiter
    // never gets it.
    ASSERT_TRUE(vexa_sim::run_task([&] { vTaskDelete(holder); }));
    EXPECT_EQ(nullptr, xSemaphoreGetMutexHolder(mutex));
    // Thirty ticks outlast the waiter's 20-tick limit, so its take reports pdFAIL.
    vexa_sim::run_for(30);
    EXPECT_EQ(pdFAIL, taken);
}

TEST(SyncDeath, GivingAMutexHeldByAnotherTaskAsserts) {
    // With the threadsafe style the child process does its own power-on and scheduler start inside
    // the statement below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must end in the halted exit state and print a FreeRTOS assert message when a task
    // other than the holder gives the mutex.
    EXPECT_EXIT(
        {
            vexa_sim::power_on();
            vexa_sim::start_scheduler();
            static StaticSemaphore_t storage;
            static SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&storage);
            vexa_sim::spawn("holder", [] {
                xSemaphoreTake(mutex, portMAX_DELAY);
                vTaskSuspend(nullptr);
            });
            // Held first: the giver is as urgent as the holder, and a seed may run it first, when the
            // give is of a free mutex (refused, no assert).
            vexa_sim::run_until([] { return xSemaphoreGetMutexHolder(mutex) != nullptr; }, 100);
            vexa_sim::run_task([] { xSemaphoreGive(mutex); });
        },
        vexa_test::halted(), "FreeRTOS Assert");
}

TEST_F(Sync, MutexHolderIsVisibleFromAnInterrupt) {
    static StaticSemaphore_t storage;
    SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&storage);
    TaskHandle_t holder = vexa_sim::spawn("holder", [&] {
        xSemaphoreTake(mutex, portMAX_DELAY);
        vTaskSuspend(nullptr);
    });
    vexa_sim::run_for(1);
    TaskHandle_t seen = nullptr;
    // The interrupt-side query returns the handle of the task holding the mutex.
    ASSERT_TRUE(vexa_sim::run_isr([&] { seen = xSemaphoreGetMutexHolderFromISR(mutex); }));
    EXPECT_EQ(holder, seen);
}

// ---- Notifications ----

TEST_F(Sync, PendingNotificationReturnsAtOnceAndExitClearAppliesAfterTheRead) {
    struct Wait {
        BaseType_t result;
        uint32_t value;
        TickType_t waited;
    };
    std::vector<Wait> waits;
    // The waiter suspends itself first, so the notification sent below arrives while it isn't
    // waiting and stays pending.
    TaskHandle_t waiter = vexa_sim::spawn("waiter", [&] {
        vTaskSuspend(nullptr);
        for (int i = 0; i < 2; i++) {
            Wait wait{};
            TickType_t start = xTaskGetTickCount();
            // First pass: 0x21 is pending, so the entry clear is skipped and the wait returns at
            // once with 0x21; the exit clear of 0x1F then leaves 0x20. Second pass: nothing is
            // pending, so the entry clear zeroes the value and the zero-tick wait returns pdFALSE
            // with 0.
            wait.result = xTaskNotifyWaitIndexed(2, 0xFFFFFFFF /* entry: only when none pending */, 0x1F,
                                                 &wait.value, i == 0 ? 100 : 0);
            wait.waited = xTaskGetTickCount() - start;
            waits.push_back(wait);
        }
        vTaskSuspend(nullptr);
    });
    vexa_sim::run_for(1);
    ASSERT_TRUE(vexa_sim::run_task([&] {
        xTaskNotifyIndexed(waiter, 2, 0x21, eSetBits);  // the waiter is not waiting: pending
        vTaskResume(waiter);
    }));
    vexa_sim::run_for(1);
    ASSERT_EQ(2U, waits.size());
    EXPECT_EQ(pdTRUE, waits[0].result);
    EXPECT_EQ(0x21U, waits[0].value);  // read before the exit clear
    EXPECT_EQ(0U, waits[0].waited);
    EXPECT_EQ(pdFALSE, waits[1].result);  // nothing pending, no wait
    EXPECT_EQ(0U, waits[1].value);        // entry clear: nothing was pending
    uint32_t value = 0xFFFF;
    // eSetBits on the value the second wait zeroed gives 0x40. The eNoAction query reads it back
    // without changing it.
    ASSERT_TRUE(vexa_sim::run_task([&] {
        xTaskNotifyIndexed(waiter, 2, 0x40, eSetBits);
        xTaskNotifyAndQueryIndexed(waiter, 2, 0, eNoAction, &value);
    }));
    EXPECT_EQ(0x40U, value);
}

TEST_F(Sync, NotifyActionsAndIndexesAreIndependent) {
    uint32_t wait2 = 0;
    BaseType_t woken2 = pdFALSE;
    // The waiter (priority 20) blocks on notification index 2 for up to 50 ticks.
    TaskHandle_t waiter = vexa_sim::spawn(
        "waiter",
        [&] {
            woken2 = xTaskNotifyWaitIndexed(2, 0, 0, &wait2, 50);
            vTaskSuspend(nullptr);
        },
        20);
    vexa_sim::run_for(1);
    struct Step {
        UBaseType_t index;
        uint32_t value;
        eNotifyAction action;
        BaseType_t result;
        uint32_t after;
    };
    // Each row notifies one index and reads it back with an eNoAction query. On index 1, 0x3 | 0x4
    // = 0x7, the increment gives 0x8 and the overwrite gives 0x55. The no-overwrite send is
    // refused, while index 0 has nothing pending and accepts it.
    const Step steps[] = {
        {1, 0x3, eSetBits, pdPASS, 0x3},
        {1, 0x4, eSetBits, pdPASS, 0x7},
        {1, 0, eIncrement, pdPASS, 0x8},
        {1, 0x55, eSetValueWithOverwrite, pdPASS, 0x55},
        {1, 0x66, eSetValueWithoutOverwrite, pdFAIL, 0x55},  // still pending
        {0, 0x99, eSetValueWithoutOverwrite, pdPASS, 0x99},
    };
    for (const Step& step : steps) {
        BaseType_t result = xTaskNotifyIndexed(waiter, step.index, step.value, step.action);
        uint32_t now = 0;
        xTaskNotifyAndQueryIndexed(waiter, step.index, 0, eNoAction, &now);
        EXPECT_EQ(step.result, result);
        EXPECT_EQ(step.after, now);
    }
    vexa_sim::run_for(10);
    EXPECT_EQ(eBlocked, eTaskGetState(waiter));  // index 1 and 0 do not wake a wait on 2
    // Index 1 is pending, so the first state clear succeeds and the second finds nothing to clear.
    EXPECT_EQ(pdPASS, xTaskNotifyStateClearIndexed(waiter, 1));
    EXPECT_EQ(pdFAIL, xTaskNotifyStateClearIndexed(waiter, 1));
    // Each value clear returns the value as it was before clearing: 0x55 with a full mask, then 0.
    // A zero mask leaves the value unchanged.
    EXPECT_EQ(0x55U, ulTaskNotifyValueClearIndexed(waiter, 1, 0xFFFFFFFF));
    EXPECT_EQ(0U, ulTaskNotifyValueClearIndexed(waiter, 1, 0));
    // Only a notification on index 2 ends the wait, which delivers 0x10.
    xTaskNotifyIndexed(waiter, 2, 0x10, eSetBits);
    vexa_sim::run_for(1);
    EXPECT_EQ(pdTRUE, woken2);
    EXPECT_EQ(0x10U, wait2);
}

TEST_F(Sync, NotifyTakeCountsGives) {
    std::vector<uint32_t> takes;
    TaskHandle_t taker = vexa_sim::spawn("taker", [&] {
        // The 5-tick delay lets all three gives be counted before the first take.
        vTaskDelay(5);
        // Take with pdFALSE returns 3 and decrements to 2. Take with pdTRUE returns 2 and zeroes
        // the count. The last take waits 3 ticks and returns 0.
        takes.push_back(ulTaskNotifyTake(pdFALSE, 0));
        takes.push_back(ulTaskNotifyTake(pdTRUE, 0));
        takes.push_back(ulTaskNotifyTake(pdTRUE, 3));
    });
    ASSERT_TRUE(vexa_sim::run_task([&] {
        for (int i = 0; i < 3; i++) {
            xTaskNotifyGive(taker);
        }
    }));
    vexa_sim::run_for(20);
    EXPECT_EQ((std::vector<uint32_t>{3, 2, 0}), takes);
}

// ---- Event groups ----

TEST_F(Sync, EventGroupWaitsForAnyOrAllAndClearsOnExit) {
    static StaticEventGroup_t storage;
    EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
    EXPECT_EQ(reinterpret_cast<EventGroupHandle_t>(&storage), group);
    EventBits_t any_result = 0;
    EventBits_t all_result = 0;
    // "any" (20) waits for either of 0x3 and clears both on exit. "all" (21) waits for both 0x1
    // and 0x4 and clears nothing.
    vexa_sim::spawn(
        "any", [&] { any_result = xEventGroupWaitBits(group, 0x3, pdTRUE, pdFALSE, portMAX_DELAY); }, 20);
    vexa_sim::spawn(
        "all", [&] { all_result = xEventGroupWaitBits(group, 0x5, pdFALSE, pdTRUE, portMAX_DELAY); }, 21);
    vexa_sim::run_for(1);
    EventBits_t after_first = 0;
    EventBits_t after_second = 0;
    ASSERT_TRUE(vexa_sim::run_task(
        [&] {
            after_first = xEventGroupSetBits(group, 0x1);   // "any" wakes and clears 0x3
            after_second = xEventGroupSetBits(group, 0x5);  // "all" wakes, no clear
        },
        1000, 1));
    EXPECT_EQ(0x1U, any_result);
    // SetBits returns the bits as they stand after woken waiters have applied their exit clears,
    // hence 0 after "any" cleared 0x1.
    EXPECT_EQ(0x0U, after_first);
    EXPECT_EQ(0x5U, all_result);
    EXPECT_EQ(0x5U, after_second);
    // ClearBits returns the bits before clearing, 0x5, which leaves 0x1.
    EXPECT_EQ(0x5U, xEventGroupClearBits(group, 0x4));
    EXPECT_EQ(0x1U, xEventGroupGetBits(group));
}

TEST_F(Sync, EventGroupTimeoutReturnsTheBitsThenWithoutClearing) {
    static StaticEventGroup_t storage;
    EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
    EventBits_t result = 0;
    TickType_t waited = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        xEventGroupSetBits(group, 0x100);
        TickType_t start = xTaskGetTickCount();
        // Only 0x100 of the required 0x101 is set, so the wait expires after 30 ticks. It returns
        // the bits at that moment and skips the exit clear because the condition was never met.
        result = xEventGroupWaitBits(group, 0x101, pdTRUE, pdTRUE, 30);
        waited = xTaskGetTickCount() - start;
    }));
    EXPECT_EQ(0x100U, result);
    EXPECT_EQ(30U, waited);
    EXPECT_EQ(0x100U, xEventGroupGetBits(group));
}

TEST_F(Sync, EventGroupChangesFromAnInterruptWaitForTheTimerTask) {
    static StaticEventGroup_t storage;
    EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
    EventBits_t in_isr = 0xFF;
    EventBits_t after_isr = 0xFF;
    EventBits_t after_timer_task = 0;
    BaseType_t woken = pdFALSE;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        vexa_sim::run_isr([&] {
            // From an interrupt, the set is queued for the timer task rather than applied, so
            // reads right after it still see 0.
            EXPECT_EQ(pdPASS, xEventGroupSetBitsFromISR(group, 0x8, &woken));
            in_isr = xEventGroupGetBitsFromISR(group);
            // No portYIELD_FROM_ISR: the change waits until the timer task gets to run.
        });
        after_isr = xEventGroupGetBits(group);
        // One tick's delay lets the timer task run and apply the queued set.
        vTaskDelay(1);
        after_timer_task = xEventGroupGetBits(group);
    }));
    EXPECT_EQ(0U, in_isr);
    EXPECT_EQ(pdTRUE, woken);  // "TimersSrv" (30) outranks the task
    EXPECT_EQ(0U, after_isr);
    EXPECT_EQ(0x8U, after_timer_task);
}

TEST_F(Sync, EventGroupFromInterruptFailsWhenThePendedCallQueueIsFull) {
    static StaticEventGroup_t storage;
    EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
    std::vector<BaseType_t> results;
    ASSERT_TRUE(vexa_sim::run_isr([&] {
        // Alternates a set of bit i with a clear of the bit set just before. The first ten calls
        // are accepted and the eleventh, the set of bit 10, is refused.
        for (int i = 0; i < 11; i++) {
            results.push_back(i % 2 == 0 ? xEventGroupSetBitsFromISR(group, 1U << i, nullptr)
                                         : xEventGroupClearBitsFromISR(group, 1U << (i - 1)));
        }
    }));
    ASSERT_EQ(11U, results.size());
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(pdPASS, results[i]) << i;
    }
    EXPECT_EQ(pdFAIL, results[10]);
    // One tick lets the timer task apply the accepted calls.
    vexa_sim::run_for(1);
    // Applied in order: each set was undone by the clear after it; bit 10 was never queued.
    EXPECT_EQ(0U, xEventGroupGetBits(group));
}

TEST(SyncDeath, EventGroupRejectsTheKernelsBits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vexa_sim::power_on();
            vexa_sim::start_scheduler();
            static StaticEventGroup_t storage;
            static EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
            vexa_sim::run_task([] { xEventGroupSetBits(group, 0x01000000); });
        },
        vexa_test::halted(), "FreeRTOS Assert");
}

// ---- Stream buffers ----

TEST_F(Sync, StreamBufferReaderWakesAtTheTriggerLevel) {
    static StaticStreamBuffer_t storage;
    static uint8_t ring[16 + 1];
    // The ring has one byte more than the 16-byte capacity, as the static create requires. Trigger
    // level 4 is how many bytes wake a blocked reader.
    StreamBufferHandle_t buffer = xStreamBufferCreateStatic(16, 4, ring, &storage);
    EXPECT_EQ(reinterpret_cast<StreamBufferHandle_t>(&storage), buffer);
    size_t received = 0;
    bool returned = false;
    TaskHandle_t reader = vexa_sim::spawn(
        "reader",
        [&] {
            uint8_t data[16];
            received = xStreamBufferReceive(buffer, data, sizeof(data), portMAX_DELAY);
            returned = true;
        },
        20);
    vexa_sim::run_for(1);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // Three bytes are below the trigger of 4, so the blocked reader stays blocked.
    ASSERT_TRUE(vexa_sim::run_task([&] { xStreamBufferSend(buffer, bytes, 3, 0); }));
    vexa_sim::run_for(5);
    EXPECT_FALSE(returned);
    EXPECT_EQ(eBlocked, eTaskGetState(reader));
    EXPECT_EQ(pdFAIL, xTaskNotifyStateClearIndexed(reader, 0));  // no notification slot was used
    // The fourth byte reaches the trigger. The reader (20) runs before run_task returns and
    // receives all 4 bytes.
    ASSERT_TRUE(vexa_sim::run_task([&] { xStreamBufferSend(buffer, bytes + 3, 1, 0); }));
    EXPECT_TRUE(returned);
    EXPECT_EQ(4U, received);
}

TEST_F(Sync, StreamBufferReceiveTakesWhatIsThereAndTimesOutWithLess) {
    static StaticStreamBuffer_t storage;
    static uint8_t ring[8 + 1];
    StreamBufferHandle_t buffer = xStreamBufferCreateStatic(8, 6, ring, &storage);
    size_t at_once = 0;
    size_t after_timeout = 99;
    size_t partial = 0;
    TickType_t waited = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        uint8_t data[8];
        xStreamBufferSend(buffer, "ab", 2, 0);
        // Bytes already present are returned at once, even though 2 is below the trigger of 6.
        at_once = xStreamBufferReceive(buffer, data, sizeof(data), portMAX_DELAY);
        TickType_t start = xTaskGetTickCount();
        // With the buffer empty, the receive waits its full 10 ticks and returns 0.
        after_timeout = xStreamBufferReceive(buffer, data, sizeof(data), 10);
        waited = xTaskGetTickCount() - start;
    }));
    EXPECT_EQ(2U, at_once);
    EXPECT_EQ(0U, after_timeout);
    EXPECT_EQ(10U, waited);
    // This reader waits up to 10 ticks. Three bytes stay below the trigger, but at timeout it
    // returns what is there.
    vexa_sim::spawn(
        "reader",
        [&] {
            uint8_t data[8];
            partial = xStreamBufferReceive(buffer, data, sizeof(data), 10);
        },
        20);
    vexa_sim::run_for(1);
    ASSERT_TRUE(vexa_sim::run_task([&] { xStreamBufferSend(buffer, "xyz", 3, 0); }));  // below the trigger
    vexa_sim::run_for(20);
    EXPECT_EQ(3U, partial);
}

TEST_F(Sync, StreamBufferWriterWaitsForRoomThenWritesWhatFits) {
    static StaticStreamBuffer_t storage;
    static uint8_t ring[8 + 1];
    // Capacity 8 with trigger level 1.
    StreamBufferHandle_t buffer = xStreamBufferCreateStatic(8, 1, ring, &storage);
    EXPECT_EQ(8U, xStreamBufferSpacesAvailable(buffer));
    size_t first = 0;
    size_t second = 0;
    size_t oversized = 0;
    BaseType_t reset_while_blocked = pdPASS;
    vexa_sim::spawn(
        "writer",
        [&] {
            first = xStreamBufferSend(buffer, "12345678", 8, 0);
            // Blocks until 4 bytes of room exist; room for fewer does not end the wait.
            second = xStreamBufferSend(buffer, "abcd", 4, portMAX_DELAY);  // needs room for 4
            // Ten bytes exceed the capacity of 8. After 5 ticks with the buffer still full, the
            // send returns 0.
            oversized = xStreamBufferSend(buffer, "0123456789", 10, 5);    // room for 8 never comes
        },
        20);
    vexa_sim::run_for(1);
    EXPECT_EQ(8U, first);
    // Reset is refused while the writer is blocked on the buffer.
    reset_while_blocked = xStreamBufferReset(buffer);
    ASSERT_TRUE(vexa_sim::run_task([&] {
        uint8_t data[3];
        xStreamBufferReceive(buffer, data, 3, 0);  // room for 3: not enough
    }));
    EXPECT_EQ(0U, second);
    ASSERT_TRUE(vexa_sim::run_task([&] {
        uint8_t data[1];
        // Reading one more byte leaves room for 4. The writer adds "abcd" to the 4 remaining
        // bytes, making the buffer full at 8.
        xStreamBufferReceive(buffer, data, 1, 0);
    }));
    vexa_sim::run_for(10);
    EXPECT_EQ(pdFAIL, reset_while_blocked);
    EXPECT_EQ(4U, second);
    EXPECT_EQ(0U, oversized);  // full: nothing fits after the wait
    EXPECT_EQ(8U, xStreamBufferBytesAvailable(buffer));
    // Once no task is blocked on the buffer, reset succeeds and empties it.
    EXPECT_EQ(pdPASS, xStreamBufferReset(buffer));
    EXPECT_EQ(0U, xStreamBufferBytesAvailable(buffer));
}

// ---- Interrupt variants ----

TEST_F(Sync, FromIsrCallsNeverBlock) {
    static StaticQueue_t queue_storage;
    static uint8_t items[1];
    static StaticSemaphore_t semaphore_storage;
    static StaticStreamBuffer_t stream_storage;
    static uint8_t ring[2 + 1];
    QueueHandle_t queue = xQueueCreateStatic(1, 1, items, &queue_storage);
    SemaphoreHandle_t semaphore = xSemaphoreCreateBinaryStatic(&semaphore_storage);
    StreamBufferHandle_t stream = xStreamBufferCreateStatic(2, 1, ring, &stream_storage);
    std::vector<long> results;
    BaseType_t woken = pdFALSE;
    TickType_t start = vexa_sim::tick();
    ASSERT_TRUE(vexa_sim::run_isr([&] {
        uint8_t byte = 1;
        uint8_t data[4];
        results.push_back(xQueueReceiveFromISR(queue, &byte, &woken));     // empty
        results.push_back(xQueueSendToBackFromISR(queue, &byte, &woken));  // room
        results.push_back(xQueueSendToBackFromISR(queue, &byte, &woken));  // full
        results.push_back(xSemaphoreTakeFromISR(semaphore, &woken));       // not given
        // Receiving from the empty stream returns 0. Sending 3 bytes into capacity 2 writes only
        // 2, and then the full buffer takes 0.
        results.push_back(static_cast<long>(xStreamBufferReceiveFromISR(stream, data, 4, &woken)));
        results.push_back(static_cast<long>(xStreamBufferSendFromISR(stream, "abc", 3, &woken)));
        results.push_back(static_cast<long>(xStreamBufferSendFromISR(stream, "d", 1, &woken)));
    }));
    EXPECT_EQ((std::vector<long>{pdFAIL, pdPASS, errQUEUE_FULL, pdFAIL, 0, 2, 0}), results);
    // No task waits on any of these objects, so woken stays pdFALSE, and the interrupt uses no
    // ticks.
    EXPECT_EQ(pdFALSE, woken);  // nobody was waiting
    EXPECT_EQ(start, vexa_sim::tick());
}

}  // namespace
