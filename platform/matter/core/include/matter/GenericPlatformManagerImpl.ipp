#pragma once

// Definitions of GenericPlatformManagerImpl; included once by the platform's manager, which then
// instantiates the template for itself.

#include <stdlib.h>

#include "matter/CodeUtils.h"
#include "matter/ConfigurationManager.h"
#include "matter/ConnectivityManager.h"
#include "matter/Entropy.h"
#include "matter/GenericPlatformManagerImpl.h"
#include "matter/PlatformManager.h"
#include "matter/UDPEndPointManager.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl<ImplClass>::_InitChipStack() {
    RegisterCHIPLayerErrorFormatter();

    CHIP_ERROR err = InitEntropy();
    if (!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "Entropy initialization failed: %lx", err.Format());
        return err;
    }
    err = SystemLayer().Init();
    if (!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "SystemLayer initialization failed: %lx", err.Format());
        return err;
    }
    err = ConfigurationMgr().Init();
    if (!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "Configuration Manager initialization failed: %lx", err.Format());
        return err;
    }
    err = UDPEndPointManager()->Init(SystemLayer());
    if (!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "UDP initialization failed: %lx", err.Format());
        return err;
    }
    err = ConnectivityMgr().Init();
    if (!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "Connectivity Manager initialization failed: %lx", err.Format());
        return err;
    }
    return CHIP_NO_ERROR;
}

template <class ImplClass>
void GenericPlatformManagerImpl<ImplClass>::_Shutdown() {
    UDPEndPointManager()->Shutdown();
    SystemLayer().Shutdown();
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl<ImplClass>::_AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
    for (AppEventHandler* entry = mAppEventHandlerList; entry != nullptr; entry = entry->Next) {
        if (entry->Handler == handler && entry->Arg == arg) return CHIP_NO_ERROR;
    }
    auto* entry = static_cast<AppEventHandler*>(malloc(sizeof(AppEventHandler)));
    VerifyOrReturnError(entry != nullptr, CHIP_ERROR_NO_MEMORY);
    *entry = AppEventHandler{mAppEventHandlerList, handler, arg};
    mAppEventHandlerList = entry;
    return CHIP_NO_ERROR;
}

template <class ImplClass>
void GenericPlatformManagerImpl<ImplClass>::_RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) {
    for (AppEventHandler** link = &mAppEventHandlerList; *link != nullptr; link = &(*link)->Next) {
        AppEventHandler* entry = *link;
        if (entry->Handler == handler && entry->Arg == arg) {
            *link = entry->Next;
            free(entry);
            return;
        }
    }
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl<ImplClass>::_ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kCallWorkFunct;
    event.CallWorkFunct.WorkFunct = workFunct;
    event.CallWorkFunct.Arg = arg;
    const CHIP_ERROR err = Impl()->PostEvent(&event);
    if (!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "Failed to schedule work: %lx", err.Format());
    }
    return err;
}

template <class ImplClass>
void GenericPlatformManagerImpl<ImplClass>::_DispatchEvent(const ChipDeviceEvent* event) {
    switch (event->Type) {
        case DeviceEventType::kNoOp:
            break;
        case DeviceEventType::kCallWorkFunct:
            event->CallWorkFunct.WorkFunct(event->CallWorkFunct.Arg);
            break;
        case DeviceEventType::kChipLambdaEvent:
            event->LambdaEvent();
            break;
        default:
            DispatchEventToDeviceLayer(event);
            if (event->IsPublic()) DispatchEventToApplication(event);
            break;
    }
}

template <class ImplClass>
void GenericPlatformManagerImpl<ImplClass>::DispatchEventToDeviceLayer(const ChipDeviceEvent* event) {
    ConnectivityMgr().OnPlatformEvent(event);
}

template <class ImplClass>
void GenericPlatformManagerImpl<ImplClass>::DispatchEventToApplication(const ChipDeviceEvent* event) {
    // A handler may remove itself while it runs: the next one is read first.
    for (AppEventHandler* entry = mAppEventHandlerList; entry != nullptr;) {
        AppEventHandler* next = entry->Next;
        entry->Handler(event, entry->Arg);
        entry = next;
    }
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
