// The connectivity manager: follows the Wi-Fi service's link state.

// The front end declares the class this header completes and defines its calls against it: whichever
// of the two is included first, the front end's class comes first and its calls last.
#ifndef QMX_CONNECTIVITY_MANAGER_IMPL_H
#include "matter/ConnectivityManager.h"
#endif

#ifndef QMX_CONNECTIVITY_MANAGER_IMPL_H
#define QMX_CONNECTIVITY_MANAGER_IMPL_H

#include "matter/CHIPDeviceEvent.h"
#include "matter/CHIPError.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl final : public ConnectivityManager {
    friend class ConnectivityManager;

public:
    static ConnectivityManagerImpl sInstance;

private:
    CHIP_ERROR _Init();
    void _OnPlatformEvent(const ChipDeviceEvent* event);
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
