#include "matter/transport/MessageCounter.h"

#include "matter/CHIPCryptoPAL.h"
#include "matter/CodeUtils.h"

namespace chip {

CHIP_ERROR RandomInitialMessageCounter(uint32_t& value) {
    uint32_t random = 0;
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&random), sizeof(random)));
    value = (random & 0x0FFFFFFFu) + 1;
    return CHIP_NO_ERROR;
}

CHIP_ERROR LocalSessionMessageCounter::Init() {
    mExhausted = false;
    return RandomInitialMessageCounter(mNext);
}

CHIP_ERROR LocalSessionMessageCounter::AdvanceAndConsume(uint32_t& counter) {
    VerifyOrReturnError(!mExhausted, CHIP_ERROR_INCORRECT_STATE);
    counter = mNext;
    if (mNext == UINT32_MAX) {
        mExhausted = true;
    } else {
        ++mNext;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR PersistedGlobalMessageCounter::Init(PersistentStorageDelegate& storage) {
    mStorage = &storage;
    uint32_t start = 0;
    const CHIP_ERROR err = ReadStoredCounter(storage, kStorageKey, start);
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        ReturnErrorOnFailure(RandomInitialMessageCounter(start));
    } else {
        ReturnErrorOnFailure(err);
    }
    ReturnErrorOnFailure(StoreLimit(start + kEpoch));
    mNext = start;
    return CHIP_NO_ERROR;
}

CHIP_ERROR PersistedGlobalMessageCounter::StoreLimit(uint32_t limit) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(WriteStoredCounter(*mStorage, kStorageKey, limit));
    mLimit = limit;
    return CHIP_NO_ERROR;
}

CHIP_ERROR PersistedGlobalMessageCounter::AdvanceAndConsume(uint32_t& counter) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    if (mNext == mLimit) ReturnErrorOnFailure(StoreLimit(mLimit + kEpoch));
    counter = mNext++;
    return CHIP_NO_ERROR;
}

bool PeerMessageCounter::IsDuplicateEncrypted(uint32_t counter) const {
    if (!mSynchronized || counter > mMax) return false;
    const uint32_t behind = mMax - counter;
    if (behind == 0 || behind > kWindowSize) return true;
    return InWindowSeen(behind);
}

void PeerMessageCounter::CommitEncrypted(uint32_t counter) {
    if (!mSynchronized) {
        Restart(counter);
    } else if (counter > mMax) {
        Advance(counter);
    } else {
        mBitmap |= 1u << (mMax - counter - 1);
    }
}

bool PeerMessageCounter::IsDuplicateUnencrypted(uint32_t counter) const {
    if (!mSynchronized) return false;
    const uint32_t ahead = counter - mMax;
    if (ahead == 0) return true;
    if (ahead < 0x80000000u) return false;
    const uint32_t behind = mMax - counter;
    return behind <= kWindowSize && InWindowSeen(behind);
}

void PeerMessageCounter::CommitUnencrypted(uint32_t counter) {
    const uint32_t ahead = counter - mMax;
    const uint32_t behind = mMax - counter;
    if (!mSynchronized || (ahead >= 0x80000000u && behind > kWindowSize)) {
        Restart(counter);
    } else if (ahead < 0x80000000u) {
        Advance(counter);
    } else {
        mBitmap |= 1u << (behind - 1);
    }
}

void PeerMessageCounter::Advance(uint32_t counter) {
    const uint32_t shift = counter - mMax;
    // The old maximum moves to bit shift - 1; whatever falls past bit 31 leaves the window.
    mBitmap = shift >= kWindowSize ? 0 : mBitmap << shift;
    if (shift <= kWindowSize) mBitmap |= 1u << (shift - 1);
    mMax = counter;
}

void PeerMessageCounter::Restart(uint32_t counter) {
    mSynchronized = true;
    mMax = counter;
    mBitmap = 0;
}

}  // namespace chip
