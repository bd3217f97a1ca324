#pragma once

// Message counters: what a sender stamps on each message and what a receiver remembers of a peer's to
// turn away duplicates and replays.

#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/PersistentStorageDelegate.h"

namespace chip {

// A fresh counter starts at a random value in [1, 2^28], which leaves most of the range for use.
CHIP_ERROR RandomInitialMessageCounter(uint32_t& value);

class MessageCounter {
public:
    virtual ~MessageCounter() = default;
    // The counter for the next message; an error leaves nothing taken.
    virtual CHIP_ERROR AdvanceAndConsume(uint32_t& counter) = 0;
};

// A secure session's own counter. It never wraps: once spent, the session can send no more and has to
// be established again.
class LocalSessionMessageCounter : public MessageCounter {
public:
    CHIP_ERROR Init();
    // For tests and known-answer vectors.
    void SetCounter(uint32_t next) {
        mNext = next;
        mExhausted = false;
    }
    CHIP_ERROR AdvanceAndConsume(uint32_t& counter) override;

private:
    uint32_t mNext = 1;
    bool mExhausted = false;
};

// The counter of unsecured messages, shared by every unsecured peer. It rolls over, and it survives a
// restart: the store holds a limit that no counter handed out has reached, raised by kEpoch before
// the limit is used, so a restart resumes above every counter already sent at the cost of one write
// per kEpoch messages.
class PersistedGlobalMessageCounter : public MessageCounter {
public:
    static constexpr uint32_t kEpoch = 1000;
    // The store's key, within its 32 characters.
    static constexpr const char kStorageKey[] = "g/umc";

    // Starts from the stored limit, or from a random value the first time, and raises the stored limit
    // before the first counter is handed out; the store's error when it cannot.
    CHIP_ERROR Init(PersistentStorageDelegate& storage);
    CHIP_ERROR AdvanceAndConsume(uint32_t& counter) override;
    uint32_t Peek() const { return mNext; }

private:
    CHIP_ERROR StoreLimit(uint32_t limit);

    PersistentStorageDelegate* mStorage = nullptr;
    uint32_t mNext = 0;
    uint32_t mLimit = 0;
};

// What a receiver knows of a peer's counters: the largest seen and which of the 32 before it were seen.
class PeerMessageCounter {
public:
    static constexpr uint32_t kWindowSize = 32;

    // Secure unicast counters never wrap: anything at or below the window's start is a duplicate.
    bool IsDuplicateEncrypted(uint32_t counter) const;
    void CommitEncrypted(uint32_t counter);

    // Unsecured counters roll over and a peer that restarts picks a new start: a counter more than the
    // window behind starts the record afresh instead of being refused.
    bool IsDuplicateUnencrypted(uint32_t counter) const;
    void CommitUnencrypted(uint32_t counter);

    bool IsSynchronized() const { return mSynchronized; }
    uint32_t GetMax() const { return mMax; }

private:
    bool InWindowSeen(uint32_t behind) const { return (mBitmap & (1u << (behind - 1))) != 0; }
    void Advance(uint32_t counter);
    void Restart(uint32_t counter);

    bool mSynchronized = false;
    uint32_t mMax = 0;
    // Bit i: counter mMax - 1 - i was seen.
    uint32_t mBitmap = 0;
};

}  // namespace chip
