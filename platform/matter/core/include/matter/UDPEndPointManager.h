#pragma once

// The manager of the stack's UDP end points, bound to the system layer at stack start.

#include "matter/CHIPError.h"
#include "matter/SystemLayer.h"

namespace chip {
namespace Inet {

class UDPEndPointManager {
public:
    // Only once until Shutdown: INCORRECT_STATE otherwise.
    CHIP_ERROR Init(System::Layer& systemLayer);
    void Shutdown();
    System::Layer* SystemLayer() const { return mSystemLayer; }

private:
    System::Layer* mSystemLayer = nullptr;
};

}  // namespace Inet

namespace DeviceLayer {
Inet::UDPEndPointManager* UDPEndPointManager();
}  // namespace DeviceLayer

}  // namespace chip
