#pragma once

// The system layer: timers and deferred work for the stack, all run on the stack's event loop with the
// stack lock held. Callers of the timer calls hold the stack lock.

#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/LambdaBridge.h"
#include "matter/SystemClock.h"

namespace chip {
namespace System {

class Layer;

using TimerCompleteCallback = void (*)(Layer* aLayer, void* appState);

class Layer {
public:
    virtual ~Layer() = default;

    virtual CHIP_ERROR Init() = 0;
    virtual void Shutdown() = 0;
    virtual bool IsInitialized() const = 0;

    // Arms the timer (callback, appState) to fire after delay, replacing one already armed.
    virtual CHIP_ERROR StartTimer(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                                  void* aAppState) = 0;
    // Restarts the timer with delay only when it would fire sooner; never shortens it.
    virtual CHIP_ERROR ExtendTimerTo(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                                     void* aAppState) = 0;
    virtual bool IsTimerActive(TimerCompleteCallback aComplete, void* aAppState) = 0;
    // 0 when the timer is due or not armed.
    virtual Clock::Timeout GetRemainingTime(TimerCompleteCallback aComplete, void* aAppState) = 0;
    virtual void CancelTimer(TimerCompleteCallback aComplete, void* aAppState) = 0;
    // Runs (callback, appState) once on the event loop, as soon as the loop gets to it.
    virtual CHIP_ERROR ScheduleWork(TimerCompleteCallback aComplete, void* aAppState) = 0;
};

// Lifecycle of the layer and of other objects with an Init and a Shutdown.
class ObjectLifeCycle {
public:
    enum class State : uint8_t {
        Uninitialized = 0,
        Initializing = 1,
        Initialized = 2,
        ShuttingDown = 3,
        Shutdown = 4,
        Destroyed = 5,
    };

    bool IsInitialized() const { return mState == State::Initialized; }
    bool IsUninitialized() const { return mState == State::Uninitialized; }
    State GetState() const { return mState; }

    // Each step happens only from the state before it; the result says whether it did.
    bool SetInitializing() { return Transition(State::Uninitialized, State::Initializing); }
    bool SetInitialized() { return Transition(State::Initializing, State::Initialized); }
    bool SetShuttingDown() { return Transition(State::Initialized, State::ShuttingDown); }
    bool SetShutdown() { return Transition(State::ShuttingDown, State::Shutdown); }
    bool Reset() { return Transition(State::Initialized, State::Uninitialized); }
    bool Destroy() {
        if (mState != State::Uninitialized && mState != State::Shutdown) return false;
        mState = State::Destroyed;
        return true;
    }

private:
    bool Transition(State from, State to) {
        if (mState != from) return false;
        mState = to;
        return true;
    }
    State mState = State::Uninitialized;
};

// lwIP's error range ("LwIP Error 0x03000001"), registered by the layer's Init.
void RegisterLwIPErrorFormatter();

// How the system layer reaches the platform's event loop.
namespace PlatformEventing {
// Posts the bridge as an event; the post's error when the queue refuses it.
CHIP_ERROR ScheduleLambdaBridge(Layer& aLayer, LambdaBridge&& bridge);
// Sets the loop's single deadline to now + delay.
CHIP_ERROR StartTimer(Layer& aLayer, Clock::Timeout aTimeout);
}  // namespace PlatformEventing

}  // namespace System
}  // namespace chip
