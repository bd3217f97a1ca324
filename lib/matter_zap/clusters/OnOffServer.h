#pragma once

// The On/Off Light's OnOff cluster: Off, On and Toggle, the Lighting feature's commands (no scenes are
// kept, so the global scene is nothing to store or recall, and the effects are an immediate off), the
// timed on and the guarded off counting down in tenths of a second, and StartUpOnOff applied when the
// cluster starts. The attribute is written only when it changes, so the post-change hook sees real
// changes only. Stack lock held for every call.

#include <stdint.h>

#include "matter/SystemLayer.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/im/CommandHandler.h"
#include "matter/im/ConcreteCommandPath.h"
#include "matter/im/StatusCode.h"

namespace chip {
namespace app {
namespace Clusters {
namespace OnOff {

enum class StartUpOnOffEnum : uint8_t { kOff = 0, kOn = 1, kToggle = 2 };

}  // namespace OnOff
}  // namespace Clusters
}  // namespace app
}  // namespace chip

class OnOffServer {
public:
    using Status = chip::Protocols::InteractionModel::Status;

    static OnOffServer* Instance();

    Status getOnOffValue(chip::EndpointId endpoint, bool* currentOnOffValue);
    // command is Off, On or Toggle's id. initiatedByLevelChange is for a level control this device
    // lacks; it changes nothing here.
    Status setOnOffValue(chip::EndpointId endpoint, chip::CommandId command, bool initiatedByLevelChange);

    // The start of the cluster on endpoint: StartUpOnOff null keeps the stored OnOff, 0 turns it off, 1
    // on, 2 toggles it.
    void initOnOffServer(chip::EndpointId endpoint);
    // Stops the countdown of endpoint's timed on or guarded off.
    void shutdownOnOffServer(chip::EndpointId endpoint);

    // The command handlers: each answers the path.
    bool offCommand(chip::app::CommandHandler* handler, const chip::app::ConcreteCommandPath& path);
    bool onCommand(chip::app::CommandHandler* handler, const chip::app::ConcreteCommandPath& path);
    bool toggleCommand(chip::app::CommandHandler* handler, const chip::app::ConcreteCommandPath& path);
    bool offWithEffectCommand(chip::app::CommandHandler* handler, const chip::app::ConcreteCommandPath& path,
                              uint8_t effectIdentifier);
    bool onWithRecallGlobalSceneCommand(chip::app::CommandHandler* handler,
                                        const chip::app::ConcreteCommandPath& path);
    bool onWithTimedOffCommand(chip::app::CommandHandler* handler, const chip::app::ConcreteCommandPath& path,
                               uint8_t onOffControl, uint16_t onTime, uint16_t offWaitTime);

    // The countdown's step: OnTime and OffWaitTime are in tenths of a second.
    static constexpr uint32_t kTickMs = 100;

private:
    static constexpr chip::EndpointId kMaxEndpoints = 2;

    static void OnTick(chip::System::Layer* layer, void* context);
    void Tick(chip::EndpointId endpoint);
    // Arms endpoint's countdown when OnTime or OffWaitTime has time left, stops it otherwise.
    void UpdateCountdown(chip::EndpointId endpoint);
    void Answer(chip::app::CommandHandler* handler, const chip::app::ConcreteCommandPath& path,
                Status status);

    // The timers' contexts, one per endpoint.
    chip::EndpointId mEndpoints[kMaxEndpoints] = {0, 1};
};

// The cluster's start and stop on an endpoint, called by the attribute store's cluster init.
void emberAfOnOffClusterServerInitCallback(chip::EndpointId endpoint);
void MatterOnOffClusterServerShutdownCallback(chip::EndpointId endpoint);
