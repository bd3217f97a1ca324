#include "matter/im/EventManagement.h"

#include <string.h>

#include "matter/CodeUtils.h"
#include "matter/Logging.h"
#include "matter/SystemClock.h"

namespace chip {
namespace app {

EventManagement& EventManagement::GetInstance() {
    static EventManagement instance;
    return instance;
}

CHIP_ERROR EventManagement::Init(PersistentStorageDelegate& storage) {
    mStorage = &storage;
    EventNumber start = 1;
    const CHIP_ERROR err = ReadStoredCounter(storage, kStorageKey, start);
    if (err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) ReturnErrorOnFailure(err);
    // After a factory reset the store is empty while this run has numbered events already.
    if (start < mNext) start = mNext;
    ReturnErrorOnFailure(Reserve(start + kEpoch));
    mNext = start;
    return CHIP_NO_ERROR;
}

void EventManagement::Shutdown() {
    mStorage = nullptr;
    mListener = nullptr;
}

CHIP_ERROR EventManagement::Reserve(EventNumber limit) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(WriteStoredCounter(*mStorage, kStorageKey, limit));
    mLimit = limit;
    return CHIP_NO_ERROR;
}

void EventManagement::Evict() {
    size_t victim = 0;
    for (size_t i = 1; i < mCount; ++i) {
        if (mSlots[i].record.priority < mSlots[victim].record.priority) victim = i;
    }
    for (size_t i = victim; i + 1 < mCount; ++i) {
        const size_t length = mSlots[i + 1].record.fields.size();
        mSlots[i].record = mSlots[i + 1].record;
        memcpy(mSlots[i].fields, mSlots[i + 1].fields, length);
        mSlots[i].record.fields = ByteSpan(mSlots[i].fields, length);
    }
    --mCount;
}

void EventManagement::NotRecorded(const ConcreteEventPath& path, CHIP_ERROR err) {
    ChipLogError(InteractionModel, "Event 0x%04x of cluster 0x%04x not recorded: 0x%lx",
                 unsigned(path.mEventId), unsigned(path.mClusterId), err.Format());
}

CHIP_ERROR EventManagement::Record(const ConcreteEventPath& path, PriorityLevel priority,
                                   FabricIndex fabricIndex, ByteSpan fields, EventNumber& number) {
    if (mStorage == nullptr) {
        NotRecorded(path, CHIP_ERROR_INCORRECT_STATE);
        return CHIP_ERROR_INCORRECT_STATE;
    }
    if (mNext >= mLimit) {
        const CHIP_ERROR err = Reserve(mNext + kEpoch);
        if (!err.IsSuccess()) {
            NotRecorded(path, err);
            return err;
        }
    }
    if (mCount == kMaxEvents) Evict();
    Slot& slot = mSlots[mCount++];
    if (!fields.empty()) memcpy(slot.fields, fields.data(), fields.size());
    slot.record.number = mNext++;
    slot.record.path = path;
    slot.record.priority = priority;
    slot.record.fabricIndex = fabricIndex;
    slot.record.systemTimestampMs = uint64_t(System::SystemClock().GetMonotonicTimestamp().count());
    slot.record.fields = ByteSpan(slot.fields, fields.size());
    number = slot.record.number;
    ChipLogProgress(InteractionModel, "Event %lu: endpoint %u cluster 0x%04x event 0x%02x",
                    static_cast<unsigned long>(number), unsigned(path.mEndpointId), unsigned(path.mClusterId),
                    unsigned(path.mEventId));
    if (mListener != nullptr) mListener->OnEventLogged(slot.record);
    return CHIP_NO_ERROR;
}

bool EventManagement::FirstFrom(EventNumber min, EventRecord& out) const {
    for (size_t i = 0; i < mCount; ++i) {
        if (mSlots[i].record.number >= min) {
            out = mSlots[i].record;
            return true;
        }
    }
    return false;
}

}  // namespace app
}  // namespace chip
