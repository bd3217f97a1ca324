// The connectivity manager: follows the Wi-Fi service's link state.

// The front end declares the class this header completes and defines its calls against it: whichever
// of the two is included first, the front end's class comes first and its calls last.
#ifndef QMX_CONNECTIVITY_MANAGER_IMPL_H
#include "matter/ConnectivityManager.h"
#endif

#ifndef QMX_CONNECTIVITY_MANAGER_IMPL_H
#define QMX_CONNECTIVITY_MANAGER_IMPL_H

#include <stdint.h>

#include "core/pubsub.h"
#include "matter/CHIPDeviceEvent.h"
#include "matter/CHIPError.h"
#include "matter/SystemLayer.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl final : public ConnectivityManager {
    friend class ConnectivityManager;

public:
    // The subscriber of record "wifi": message is the one-byte link state, context the manager. Runs
    // in the publishing thread with the hub's lock held and takes the stack lock, so Matter code that
    // holds the stack lock must not publish on "wifi".
    static void WifiEvent(const void* message, void* context);

    static ConnectivityManagerImpl sInstance;

private:
    // Opens records "network" and "wifi" (waiting for each) and subscribes to the link state. In the
    // thread that starts the stack.
    CHIP_ERROR _Init();
    void _OnPlatformEvent(const ChipDeviceEvent* event);
    // Event-loop work: the four events of a link change for the state at the time it runs.
    static void PostConnectivityEvents(intptr_t arg);
    static void OnRetry(System::Layer* layer, void* appState);

    VexaPubSub* mWifiPubSub = nullptr;
    VexaPubSubSubscription* mPubSubSub = nullptr;
    // True while the link state is Connected; written and read under the stack lock.
    bool mIsConnected = false;
    // A PostConnectivityEvents is queued: later changes only update mIsConnected, so the loop's queue
    // holds at most one set of link events however often the link changes while the loop is busy.
    bool mEventsPending = false;
    // The first of the set's events not yet posted: a full queue leaves the rest to a retry, so the
    // DNS-SD restart of every link change comes.
    uint8_t mNextEvent = 0;
};

inline ConnectivityManager& ConnectivityMgr() {
    return ConnectivityManagerImpl::sInstance;
}

inline ConnectivityManagerImpl& ConnectivityMgrImpl() {
    return ConnectivityManagerImpl::sInstance;
}

}  // namespace DeviceLayer
}  // namespace chip

#endif  // QMX_CONNECTIVITY_MANAGER_IMPL_H
