#pragma once

// The device's network connectivity as the stack sees it. This front end forwards statically to the
// platform's ConnectivityManagerImpl.

#include "matter/CHIPDeviceEvent.h"
#include "matter/CHIPError.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl;
class ConnectivityManagerDelegate;

class ConnectivityManager {
public:
    CHIP_ERROR Init();
    void OnPlatformEvent(const ChipDeviceEvent* event);
    void SetDelegate(ConnectivityManagerDelegate* delegate) { mDelegate = delegate; }
    ConnectivityManagerDelegate* GetDelegate() const { return mDelegate; }

protected:
    ConnectivityManager() = default;
    ~ConnectivityManager() = default;

    ConnectivityManagerDelegate* mDelegate = nullptr;
};

ConnectivityManager& ConnectivityMgr();
ConnectivityManagerImpl& ConnectivityMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip

#include "ConnectivityManagerImpl.h"

namespace chip {
namespace DeviceLayer {

inline CHIP_ERROR ConnectivityManager::Init() {
    return static_cast<ConnectivityManagerImpl*>(this)->_Init();
}

inline void ConnectivityManager::OnPlatformEvent(const ChipDeviceEvent* event) {
    static_cast<ConnectivityManagerImpl*>(this)->_OnPlatformEvent(event);
}

}  // namespace DeviceLayer
}  // namespace chip
