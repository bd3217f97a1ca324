#pragma once

// The system layer of the device: timers and scheduled work share a fixed pool of 32 nodes; armed
// timers wait in one list sorted by expiry, whose head is the event loop's single deadline. Every timer
// call but GetRemainingTime and IsTimerActive asserts that the caller holds the stack lock.

#include "matter/SystemLayer.h"
#include "matter/SystemTimer.h"

namespace chip {
namespace System {

class LayerImplVexa : public Layer {
public:
    static constexpr size_t kTimerPoolSize = 32;

    LayerImplVexa() = default;
    // Only Uninitialized or Shutdown and with no node in use; anything else ends the program.
    ~LayerImplVexa() override;

    // INCORRECT_STATE unless Uninitialized.
    CHIP_ERROR Init() override;
    // Initialized becomes Uninitialized; timers stay armed.
    void Shutdown() override;
    bool IsInitialized() const override { return mLayerState.IsInitialized(); }

    // INCORRECT_STATE when not initialised, NO_MEMORY when the pool is exhausted.
    CHIP_ERROR StartTimer(Clock::Timeout aDelay, TimerCompleteCallback aComplete, void* aAppState) override;
    // INVALID_ARGUMENT for a delay of 0.
    CHIP_ERROR ExtendTimerTo(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                             void* aAppState) override;
    bool IsTimerActive(TimerCompleteCallback aComplete, void* aAppState) override;
    Clock::Timeout GetRemainingTime(TimerCompleteCallback aComplete, void* aAppState) override;
    void CancelTimer(TimerCompleteCallback aComplete, void* aAppState) override;
    // Holds a pool node until the loop runs the work; a refused post gives the node back.
    CHIP_ERROR ScheduleWork(TimerCompleteCallback aComplete, void* aAppState) override;

    // Runs the timers due within the next millisecond, at most 32 per pass, then sets the next
    // deadline. The event loop calls it when its deadline has passed.
    CHIP_ERROR HandlePlatformTimer();
    CHIP_ERROR StartPlatformTimer(Clock::Timeout aDelay);

    PoolStats TimerPoolStats() const { return mTimerPool.Stats(); }

private:
    TimerPool<TimerList::Node, kTimerPoolSize> mTimerPool;
    TimerList mTimerList;
    // While a callback runs, HandlePlatformTimer sets the deadline itself afterwards.
    bool mHandlingTimerComplete = false;
    ObjectLifeCycle mLayerState;
};

// The device's layer, made on first use.
LayerImplVexa& SystemLayerImpl();

}  // namespace System
}  // namespace chip
