// The node's event log: numbers that rise across a restart of the device (a new log on the same
// storage) with one write per block of numbers, the lowest priority going first when the log is full,
// and nothing recorded when the next block cannot be reserved.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "matter/im/EventManagement.h"
#include "matter_test_support.h"
#include "transport_test_support.h"
#include "vexa_sim.h"

namespace {

using chip::app::ConcreteEventPath;
using chip::app::EventManagement;
using chip::app::EventNumber;
using chip::app::EventRecord;
using chip::app::PriorityLevel;

class EventLog : public ::testing::Test {
protected:
    void SetUp() override { matter_test::boot(); }

    // An event of cluster 0x0028 with one field, its id.
    static CHIP_ERROR log(EventManagement& events, chip::EventId id, PriorityLevel priority,
                          EventNumber& number) {
        return events.LogEvent(
            ConcreteEventPath(0, 0x0028, id), priority, chip::kUndefinedFabricIndex,
            [&](chip::TLV::TLVWriter& writer) { return writer.Put(chip::TLV::ContextTag(0), uint32_t(id)); },
            number);
    }

    // The ids of the events held, oldest first.
    static std::vector<chip::EventId> held(const EventManagement& events) {
        std::vector<chip::EventId> ids;
        EventRecord record;
        for (EventNumber from = 0; events.FirstFrom(from, record); from = record.number + 1)
            ids.push_back(record.path.mEventId);
        return ids;
    }

    transport_test::MemoryStorage storage;
};

TEST_F(EventLog, NumbersRiseAcrossARestartWithOneWritePerBlock) {
    EventNumber first = 0, last = 0, afterRestart = 0;
    int writesBefore = 0, writesAfter = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        auto events = std::make_unique<EventManagement>();
        ASSERT_EQ(events->Init(storage), CHIP_NO_ERROR);
        writesBefore = storage.writes;
        ASSERT_EQ(log(*events, 0, PriorityLevel::kInfo, first), CHIP_NO_ERROR);
        for (EventNumber i = 1; i < EventManagement::kEpoch + 3; ++i) {
            ASSERT_EQ(log(*events, 0, PriorityLevel::kInfo, last), CHIP_NO_ERROR);
            ASSERT_EQ(last, first + i);
        }
        writesAfter = storage.writes;
        // The device restarts: the log was RAM, the reservation is stored.
        auto restarted = std::make_unique<EventManagement>();
        ASSERT_EQ(restarted->Init(storage), CHIP_NO_ERROR);
        EXPECT_EQ(restarted->Count(), 0u);
        ASSERT_EQ(log(*restarted, 0, PriorityLevel::kInfo, afterRestart), CHIP_NO_ERROR);
    }));
    EXPECT_EQ(writesBefore, 1);
    EXPECT_EQ(writesAfter, 2);
    EXPECT_GT(afterRestart, last);
}

TEST_F(EventLog, AFullLogDropsTheOldestOfTheLowestPriorityHeld) {
    std::vector<chip::EventId> ids;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        auto events = std::make_unique<EventManagement>();
        ASSERT_EQ(events->Init(storage), CHIP_NO_ERROR);
        EventNumber number = 0;
        // A critical event first, then more info events than the log holds (ids 1, 2, ...).
        ASSERT_EQ(log(*events, 0, PriorityLevel::kCritical, number), CHIP_NO_ERROR);
        for (chip::EventId id = 1; id <= EventManagement::kMaxEvents + 2; ++id)
            ASSERT_EQ(log(*events, id, PriorityLevel::kInfo, number), CHIP_NO_ERROR);
        ids = held(*events);
    }));
    std::vector<chip::EventId> expected = {0};
    for (chip::EventId id = 4; id <= EventManagement::kMaxEvents + 2; ++id) expected.push_back(id);
    EXPECT_EQ(ids, expected);
}

TEST_F(EventLog, NothingIsRecordedWhenTheNextBlockCannotBeReserved) {
    ASSERT_TRUE(vexa_sim::run_task([&] {
        auto events = std::make_unique<EventManagement>();
        EventNumber number = 0;
        // Before Init there is nowhere to reserve numbers.
        EXPECT_EQ(log(*events, 0, PriorityLevel::kInfo, number), CHIP_ERROR_INCORRECT_STATE);
        storage.writes_fail = true;
        EXPECT_NE(events->Init(storage), CHIP_NO_ERROR);
        storage.writes_fail = false;
        ASSERT_EQ(events->Init(storage), CHIP_NO_ERROR);
        const EventNumber next = events->NextNumber();
        for (EventNumber i = 0; i < EventManagement::kEpoch; ++i)
            ASSERT_EQ(log(*events, 0, PriorityLevel::kInfo, number), CHIP_NO_ERROR);
        events->Clear();
        storage.writes_fail = true;
        EXPECT_NE(log(*events, 1, PriorityLevel::kInfo, number), CHIP_NO_ERROR);
        EXPECT_EQ(events->Count(), 0u);
        EXPECT_EQ(events->NextNumber(), next + EventManagement::kEpoch);
    }));
}

}  // namespace
