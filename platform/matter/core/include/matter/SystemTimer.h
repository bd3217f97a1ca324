#pragma once

// The parts of a system layer's timers: a callback record, a list ordered by expiry and a fixed pool
// of nodes. Not thread-safe: the layer's callers hold the stack lock.

#include <stddef.h>
#include <stdint.h>

#include <new>

#include "matter/SystemLayer.h"

namespace chip {
namespace System {

class TimerData {
public:
    TimerData() = default;
    TimerData(Layer* layer, TimerCompleteCallback onComplete, void* appState)
        : mLayer(layer), mOnComplete(onComplete), mAppState(appState) {}

    Layer* GetLayer() const { return mLayer; }
    TimerCompleteCallback GetOnComplete() const { return mOnComplete; }
    void* GetAppState() const { return mAppState; }
    bool Matches(TimerCompleteCallback onComplete, void* appState) const {
        return mOnComplete == onComplete && mAppState == appState;
    }
    void Invoke() const {
        if (mOnComplete != nullptr) mOnComplete(mLayer, mAppState);
    }

private:
    Layer* mLayer = nullptr;
    TimerCompleteCallback mOnComplete = nullptr;
    void* mAppState = nullptr;
};

class TimerList {
public:
    class Node {
    public:
        Node(Layer* layer, Clock::Timestamp awakenTime, TimerCompleteCallback onComplete, void* appState)
            : mAwakenTime(awakenTime), mCallback(layer, onComplete, appState) {}
        Clock::Timestamp AwakenTime() const { return mAwakenTime; }
        const TimerData& GetCallback() const { return mCallback; }

    private:
        friend class TimerList;
        Clock::Timestamp mAwakenTime;
        TimerData mCallback;
        Node* mNextTimer = nullptr;
    };

    // Inserts before the first node that awakens later, so equal times keep their order of insertion.
    // Returns the earliest node afterwards.
    Node* Add(Node* node);
    // Unlinks node if present; returns the earliest node afterwards.
    Node* Remove(Node* node);
    // Unlinks and returns the first node matching (callback, state); nullptr when none.
    Node* Remove(TimerCompleteCallback onComplete, void* appState);
    Node* PopEarliest();
    // Pops the earliest node only when it awakens before t.
    Node* PopIfEarlier(Clock::Timestamp t);
    Node* Earliest() const { return mEarliestTimer; }
    bool Empty() const { return mEarliestTimer == nullptr; }
    // The matching node's awaken time minus now; 0 when it is due or absent.
    Clock::Timeout GetRemainingTime(TimerCompleteCallback onComplete, void* appState) const;

private:
    Node* mEarliestTimer = nullptr;
};

// Counts of a pool, for the statistics.
struct PoolStats {
    size_t inUse;
    size_t highWatermark;
};

// N nodes without allocation.
template <class T, size_t N>
class ObjectPool {
public:
    ObjectPool() = default;
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    template <class... Args>
    T* CreateObject(Args&&... args) {
        for (size_t i = 0; i < N; ++i) {
            if (!mUsed[i]) {
                mUsed[i] = true;
                ++mInUse;
                if (mInUse > mHighWatermark) mHighWatermark = mInUse;
                return new (&mStorage[i * sizeof(T)]) T(static_cast<Args&&>(args)...);
            }
        }
        return nullptr;
    }

    void ReleaseObject(T* object) {
        const size_t index = (reinterpret_cast<unsigned char*>(object) - mStorage) / sizeof(T);
        object->~T();
        mUsed[index] = false;
        --mInUse;
    }

    size_t Allocated() const { return mInUse; }
    PoolStats Stats() const { return {mInUse, mHighWatermark}; }

private:
    alignas(T) unsigned char mStorage[N * sizeof(T)];
    bool mUsed[N] = {};
    size_t mInUse = 0;
    size_t mHighWatermark = 0;
};

// The pool of a system layer's timers and scheduled work.
template <class T = TimerList::Node, size_t N = 32>
class TimerPool {
public:
    static constexpr size_t kCapacity = N;

    T* Create(Layer& layer, Clock::Timestamp awakenTime, TimerCompleteCallback onComplete, void* appState) {
        return mPool.CreateObject(&layer, awakenTime, onComplete, appState);
    }
    void Release(T* node) { mPool.ReleaseObject(node); }
    // Releases node and runs its callback, in that order, so the callback may start it again.
    void Invoke(T* node) {
        const TimerData callback = node->GetCallback();
        Release(node);
        callback.Invoke();
    }
    size_t InUse() const { return mPool.Allocated(); }
    PoolStats Stats() const { return mPool.Stats(); }

private:
    ObjectPool<T, N> mPool;
};

}  // namespace System
}  // namespace chip
