#pragma once

// The node's event log: the events the clusters record (each with its path, priority, fields and the
// time since boot) under event numbers that rise for the life of the node, restarts included. The log
// holds the newest events in RAM; when it is full, the oldest event of the lowest priority held goes
// first, so a burst of Info events never pushes out StartUp or BootReason. Reads and subscriptions take
// events from here by number. Everything runs on the stack's thread with the stack lock held.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/PersistentStorageDelegate.h"
#include "matter/Span.h"
#include "matter/TLV.h"
#include "matter/im/ConcreteAttributePath.h"

namespace chip {
namespace app {

using EventNumber = uint64_t;

enum class PriorityLevel : uint8_t { kDebug = 0, kInfo = 1, kCritical = 2 };

// One recorded event. fields is the content of the event's data structure (its members, without the
// structure's own head and end).
struct EventRecord {
    EventNumber number = 0;
    ConcreteEventPath path;
    PriorityLevel priority = PriorityLevel::kInfo;
    // Set for a fabric-sensitive event: only that fabric's subjects are told of it.
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    uint64_t systemTimestampMs = 0;
    ByteSpan fields;
};

// Told of every event recorded, so that subscriptions that cover it report it.
class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void OnEventLogged(const EventRecord& event) = 0;
};

class EventManagement {
public:
    static constexpr size_t kMaxEvents = 12;
    static constexpr size_t kMaxFieldsLength = 160;
    // Numbers are reserved in the store this many at a time: one write per kEpoch events.
    static constexpr EventNumber kEpoch = 1000;
    static constexpr const char kStorageKey[] = "g/evn";

    static EventManagement& GetInstance();

    // Resumes numbering above every number handed out before (the stored reservation, or what this run
    // has handed out, whichever is higher) and reserves the next block; the store's error when it
    // cannot. The events already recorded stay: the log is RAM and outlives a restart of the stack.
    CHIP_ERROR Init(PersistentStorageDelegate& storage);
    void Shutdown();
    void SetListener(EventListener* listener) { mListener = listener; }

    // Records an event whose fields writeFields writes as members of the open structure. Returns its
    // number in number; INCORRECT_STATE before Init, BUFFER_TOO_SMALL for fields over
    // kMaxFieldsLength, the store's error when the next block cannot be reserved (nothing recorded).
    template <class F>
    CHIP_ERROR LogEvent(const ConcreteEventPath& path, PriorityLevel priority, FabricIndex fabricIndex,
                        F&& writeFields, EventNumber& number) {
        uint8_t buffer[kMaxFieldsLength + 2];
        TLV::TLVWriter writer;
        writer.Init(buffer, sizeof(buffer));
        TLV::TLVType outer;
        CHIP_ERROR err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
        if (err.IsSuccess()) err = writeFields(writer);
        if (err.IsSuccess()) err = writer.EndContainer(outer);
        if (!err.IsSuccess()) {
            NotRecorded(path, err);
            return err;
        }
        // The members sit between the structure's head byte and its end byte.
        return Record(path, priority, fabricIndex, ByteSpan(buffer + 1, writer.GetLengthWritten() - 2),
                      number);
    }

    // The oldest event held whose number is at least min; false when there is none.
    bool FirstFrom(EventNumber min, EventRecord& out) const;
    // The number the next event will get.
    EventNumber NextNumber() const { return mNext; }
    size_t Count() const { return mCount; }
    // Forgets every event (numbering goes on); for tests that start from an empty log.
    void Clear() { mCount = 0; }

private:
    struct Slot {
        EventRecord record;
        uint8_t fields[kMaxFieldsLength];
    };

    CHIP_ERROR Record(const ConcreteEventPath& path, PriorityLevel priority, FabricIndex fabricIndex,
                      ByteSpan fields, EventNumber& number);
    CHIP_ERROR Reserve(EventNumber limit);
    static void NotRecorded(const ConcreteEventPath& path, CHIP_ERROR err);
    void Evict();

    PersistentStorageDelegate* mStorage = nullptr;
    EventNumber mNext = 0;
    // The stored reservation: no number at or above it has been handed out.
    EventNumber mLimit = 0;
    EventListener* mListener = nullptr;
    // In number order, oldest first.
    Slot mSlots[kMaxEvents];
    size_t mCount = 0;
};

}  // namespace app
}  // namespace chip
