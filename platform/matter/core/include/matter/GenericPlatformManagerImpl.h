#pragma once

// The part of a platform manager that every platform shares: the stack's start order, the list of
// application event handlers, scheduled work and the dispatch of events. A platform's manager derives
// from it with itself as ImplClass; the definitions are in GenericPlatformManagerImpl.ipp, which the
// platform instantiates.

#include <stdint.h>

#include "matter/CHIPDeviceEvent.h"
#include "matter/CHIPError.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
class GenericPlatformManagerImpl {
protected:
    struct AppEventHandler {
        AppEventHandler* Next;
        EventHandlerFunct Handler;
        intptr_t Arg;
    };

    // Error formatters, entropy, system layer, configuration manager, UDP end points, connectivity
    // manager, in that order; the first failure is logged and returned.
    CHIP_ERROR _InitChipStack();
    void _Shutdown();
    // NO_MEMORY when the handler's record cannot be allocated; a pair already listed is no error.
    CHIP_ERROR _AddEventHandler(EventHandlerFunct handler, intptr_t arg);
    void _RemoveEventHandler(EventHandlerFunct handler, intptr_t arg);
    CHIP_ERROR _ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg);
    void _DispatchEvent(const ChipDeviceEvent* event);

    void DispatchEventToDeviceLayer(const ChipDeviceEvent* event);
    void DispatchEventToApplication(const ChipDeviceEvent* event);

    AppEventHandler* mAppEventHandlerList = nullptr;
    bool mMsgLayerWasActive = false;

private:
    ImplClass* Impl() { return static_cast<ImplClass*>(this); }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
