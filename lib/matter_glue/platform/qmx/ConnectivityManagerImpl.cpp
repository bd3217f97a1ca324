#include "ConnectivityManagerImpl.h"

#include "core/record.h"
#include "matter/Logging.h"
#include "matter/PlatformManager.h"
#include "matter/SystemLayer.h"
#include "network.h"
#include "wifi.h"

namespace chip {
namespace DeviceLayer {

ConnectivityManagerImpl ConnectivityManagerImpl::sInstance;

namespace {

// How soon events that a full queue refused are posted again.
constexpr System::Clock::Milliseconds32 kRetryDelay{100};

}  // namespace

CHIP_ERROR ConnectivityManagerImpl::_Init() {
    network_init_current_thread(static_cast<Network*>(vexa_record_open(RECORD_NETWORK)));
    mIsConnected = false;
    mWifiPubSub = static_cast<VexaPubSub*>(vexa_record_open(RECORD_WIFI));
    mPubSubSub = vexa_pubsub_subscribe(mWifiPubSub, WifiEvent, this);
    return CHIP_NO_ERROR;
}

void ConnectivityManagerImpl::_OnPlatformEvent(const ChipDeviceEvent* event) {
    ChipLogDetail(DeviceLayer, "Platform event of type %hu", event->Type);
}

void ConnectivityManagerImpl::WifiEvent(const void* message, void* context) {
    const WifiBackendState state = *static_cast<const WifiBackendState*>(message);
    ChipLogDetail(DeviceLayer, "ConnectivityManagerImpl::WifiEvent(%d)", state);
    auto* self = static_cast<ConnectivityManagerImpl*>(context);
    PlatformMgr().LockChipStack();
    const bool connected = state == WifiBackendStateConnected;
    // A set still being posted starts again for the new state.
    if (connected != self->mIsConnected) self->mNextEvent = 0;
    self->mIsConnected = connected;
    if (!self->mEventsPending) {
        // A refused post is logged by ScheduleWork; the timer posts the set once the loop runs, which
        // needs no room in its queue.
        self->mEventsPending = PlatformMgr()
                                   .ScheduleWork(PostConnectivityEvents, reinterpret_cast<intptr_t>(self))
                                   .IsSuccess() ||
                               SystemLayer().StartTimer(kRetryDelay, OnRetry, self).IsSuccess();
    }
    PlatformMgr().UnlockChipStack();
}

void ConnectivityManagerImpl::OnRetry(System::Layer*, void* appState) {
    PostConnectivityEvents(reinterpret_cast<intptr_t>(appState));
}

void ConnectivityManagerImpl::PostConnectivityEvents(intptr_t arg) {
    auto* self = reinterpret_cast<ConnectivityManagerImpl*>(arg);
    const ConnectivityChange change = self->mIsConnected ? kConnectivity_Established : kConnectivity_Lost;

    ChipDeviceEvent events[4] = {};
    events[0].Type = DeviceEventType::kWiFiConnectivityChange;
    events[0].WiFiConnectivityChange.Result = change;
    events[1].Type = DeviceEventType::kInternetConnectivityChange;
    events[1].InternetConnectivityChange.IPv4 = kConnectivity_NoChange;
    events[1].InternetConnectivityChange.IPv6 = change;
    events[2].Type = DeviceEventType::kInterfaceIpAddressChanged;
    events[2].InterfaceIpAddressChanged.Type =
        self->mIsConnected ? InterfaceIpChangeType::kIpV6_Assigned : InterfaceIpChangeType::kIpV6_Lost;
    // The DNS-SD restart makes the stack advertise again on the new link.
    events[3].Type = DeviceEventType::kDnssdRestartNeeded;
    for (; self->mNextEvent < 4; ++self->mNextEvent) {
        const ChipDeviceEvent& event = events[self->mNextEvent];
        const CHIP_ERROR err = PlatformMgr().PostEvent(&event);
        if (!err.IsSuccess()) {
            ChipLogError(DeviceLayer, "Failed to post event %d: %lx", static_cast<int>(event.Type),
                         err.Format());
            // The rest, in order, once the queue has room.
            if (SystemLayer().StartTimer(kRetryDelay, OnRetry, self).IsSuccess()) return;
            break;
        }
    }
    self->mNextEvent = 0;
    self->mEventsPending = false;
}

}  // namespace DeviceLayer
}  // namespace chip
