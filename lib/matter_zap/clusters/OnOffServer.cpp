#include "OnOffServer.h"

#include <algorithm>

#include "callback.h"
#include "ids.h"
#include "matter/PlatformManager.h"

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using Protocols::InteractionModel::Status;
using Protocols::InteractionModel::StatusFromError;

namespace {

// OnWithTimedOff's OnOffControl: the command counts only while the light is on.
constexpr uint8_t kAcceptOnlyWhenOn = 0x01;
// OnTime and OffWaitTime count tenths of a second up to 0xFFFE.
constexpr uint16_t kMaxTime = 0xFFFE;
// OffWithEffect's effects: DelayedAllOff 0, DyingLight 1.
constexpr uint8_t kLastEffectIdentifier = 1;

ConcreteAttributePath Path(EndpointId endpoint, AttributeId attribute) {
    return ConcreteAttributePath(endpoint, OnOff::Id, attribute);
}

template <class T>
Status Get(EndpointId endpoint, AttributeId attribute, T& value) {
    AttributeStore* store = AttributeStore::Instance();
    if (store == nullptr) return Status::Failure;
    return StatusFromError(store->Get(Path(endpoint, attribute), value));
}

template <class T>
Status Set(EndpointId endpoint, AttributeId attribute, T value) {
    AttributeStore* store = AttributeStore::Instance();
    if (store == nullptr) return Status::Failure;
    return StatusFromError(store->Set(Path(endpoint, attribute), value));
}

}  // namespace

OnOffServer* OnOffServer::Instance() {
    static OnOffServer instance;
    return &instance;
}

Status OnOffServer::getOnOffValue(EndpointId endpoint, bool* currentOnOffValue) {
    bool value = false;
    const Status status = Get(endpoint, OnOff::Attributes::OnOff::Id, value);
    if (status == Status::Success) *currentOnOffValue = value;
    return status;
}

Status OnOffServer::setOnOffValue(EndpointId endpoint, CommandId command, bool) {
    bool current = false;
    Status status = Get(endpoint, OnOff::Attributes::OnOff::Id, current);
    if (status != Status::Success) return status;
    bool on;
    switch (command) {
        case OnOff::Commands::Off::Id:
            on = false;
            break;
        case OnOff::Commands::On::Id:
            on = true;
            break;
        case OnOff::Commands::Toggle::Id:
            on = !current;
            break;
        default:
            return Status::UnsupportedCommand;
    }
    // The Lighting feature: turning on ends a guarded off unless a timed on is running; turning off
    // ends a timed on and leaves the guard to count down.
    if (on) {
        uint16_t onTime = 0;
        if (Get(endpoint, OnOff::Attributes::OnTime::Id, onTime) == Status::Success && onTime == 0)
            Set<uint16_t>(endpoint, OnOff::Attributes::OffWaitTime::Id, 0);
        Set(endpoint, OnOff::Attributes::GlobalSceneControl::Id, true);
    } else {
        Set<uint16_t>(endpoint, OnOff::Attributes::OnTime::Id, 0);
    }
    // The store leaves an unchanged value alone, so the post-change hook sees changes only.
    status = Set(endpoint, OnOff::Attributes::OnOff::Id, on);
    UpdateCountdown(endpoint);
    return status;
}

void OnOffServer::initOnOffServer(EndpointId endpoint) {
    AttributeStore* store = AttributeStore::Instance();
    if (store == nullptr) return;
    const ConcreteAttributePath startUp = Path(endpoint, OnOff::Attributes::StartUpOnOff::Id);
    uint8_t mode = 0;
    if (store->IsNull(startUp) || !store->Get(startUp, mode).IsSuccess()) return;
    bool current = false;
    if (Get(endpoint, OnOff::Attributes::OnOff::Id, current) != Status::Success) return;
    bool on = current;
    switch (OnOff::StartUpOnOffEnum(mode)) {
        case OnOff::StartUpOnOffEnum::kOff:
            on = false;
            break;
        case OnOff::StartUpOnOffEnum::kOn:
            on = true;
            break;
        case OnOff::StartUpOnOffEnum::kToggle:
            on = !current;
            break;
    }
    Set(endpoint, OnOff::Attributes::OnOff::Id, on);
}

void OnOffServer::shutdownOnOffServer(EndpointId endpoint) {
    if (endpoint >= kMaxEndpoints) return;
    DeviceLayer::SystemLayer().CancelTimer(OnTick, &mEndpoints[endpoint]);
}

void OnOffServer::Answer(CommandHandler* handler, const ConcreteCommandPath& path, Status status) {
    handler->AddStatus(path, status);
}

bool OnOffServer::offCommand(CommandHandler* handler, const ConcreteCommandPath& path) {
    Answer(handler, path, setOnOffValue(path.mEndpointId, OnOff::Commands::Off::Id, false));
    return true;
}

bool OnOffServer::onCommand(CommandHandler* handler, const ConcreteCommandPath& path) {
    Answer(handler, path, setOnOffValue(path.mEndpointId, OnOff::Commands::On::Id, false));
    return true;
}

bool OnOffServer::toggleCommand(CommandHandler* handler, const ConcreteCommandPath& path) {
    Answer(handler, path, setOnOffValue(path.mEndpointId, OnOff::Commands::Toggle::Id, false));
    return true;
}

bool OnOffServer::offWithEffectCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                                       uint8_t effectIdentifier) {
    const EndpointId endpoint = path.mEndpointId;
    if (effectIdentifier > kLastEffectIdentifier) {
        Answer(handler, path, Status::ConstraintError);
        return true;
    }
    bool globalSceneControl = false;
    Status status = Get(endpoint, OnOff::Attributes::GlobalSceneControl::Id, globalSceneControl);
    // No scenes are kept: the global scene's store is only the flag that one was taken.
    if (status == Status::Success && globalSceneControl)
        status = Set(endpoint, OnOff::Attributes::GlobalSceneControl::Id, false);
    if (status == Status::Success) status = setOnOffValue(endpoint, OnOff::Commands::Off::Id, false);
    Answer(handler, path, status);
    return true;
}

bool OnOffServer::onWithRecallGlobalSceneCommand(CommandHandler* handler, const ConcreteCommandPath& path) {
    const EndpointId endpoint = path.mEndpointId;
    bool globalSceneControl = true;
    Status status = Get(endpoint, OnOff::Attributes::GlobalSceneControl::Id, globalSceneControl);
    // Without a global scene taken by OffWithEffect there is nothing to recall: the command is dropped.
    if (status == Status::Success && !globalSceneControl)
        status = setOnOffValue(endpoint, OnOff::Commands::On::Id, false);
    Answer(handler, path, status);
    return true;
}

bool OnOffServer::onWithTimedOffCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                                        uint8_t onOffControl, uint16_t onTime, uint16_t offWaitTime) {
    const EndpointId endpoint = path.mEndpointId;
    if (onTime > kMaxTime || offWaitTime > kMaxTime) {
        Answer(handler, path, Status::ConstraintError);
        return true;
    }
    bool on = false;
    uint16_t currentOnTime = 0;
    uint16_t currentOffWait = 0;
    Status status = Get(endpoint, OnOff::Attributes::OnOff::Id, on);
    if (status == Status::Success) status = Get(endpoint, OnOff::Attributes::OnTime::Id, currentOnTime);
    if (status == Status::Success) status = Get(endpoint, OnOff::Attributes::OffWaitTime::Id, currentOffWait);
    if (status != Status::Success) {
        Answer(handler, path, status);
        return true;
    }
    if ((onOffControl & kAcceptOnlyWhenOn) != 0 && !on) {
        Answer(handler, path, Status::Success);
        return true;
    }
    if (!on && currentOffWait > 0) {
        // A guarded off: the light stays off, the guard can only get shorter.
        status = Set(endpoint, OnOff::Attributes::OffWaitTime::Id, std::min(currentOffWait, offWaitTime));
    } else {
        status = Set(endpoint, OnOff::Attributes::OnTime::Id, std::max(currentOnTime, onTime));
        if (status == Status::Success)
            status = Set(endpoint, OnOff::Attributes::OffWaitTime::Id, offWaitTime);
        if (status == Status::Success) status = Set(endpoint, OnOff::Attributes::OnOff::Id, true);
    }
    UpdateCountdown(endpoint);
    Answer(handler, path, status);
    return true;
}

void OnOffServer::OnTick(System::Layer*, void* context) {
    Instance()->Tick(*static_cast<EndpointId*>(context));
}

void OnOffServer::Tick(EndpointId endpoint) {
    bool on = false;
    uint16_t onTime = 0;
    uint16_t offWait = 0;
    if (Get(endpoint, OnOff::Attributes::OnOff::Id, on) != Status::Success ||
        Get(endpoint, OnOff::Attributes::OnTime::Id, onTime) != Status::Success ||
        Get(endpoint, OnOff::Attributes::OffWaitTime::Id, offWait) != Status::Success)
        return;
    if (on && onTime > 0) {
        --onTime;
        Set(endpoint, OnOff::Attributes::OnTime::Id, onTime);
        if (onTime == 0) {
            // The timed on is over: off, without a guard.
            Set<uint16_t>(endpoint, OnOff::Attributes::OffWaitTime::Id, 0);
            Set(endpoint, OnOff::Attributes::OnOff::Id, false);
        }
    } else if (!on && offWait > 0) {
        Set(endpoint, OnOff::Attributes::OffWaitTime::Id, uint16_t(offWait - 1));
    }
    UpdateCountdown(endpoint);
}

void OnOffServer::UpdateCountdown(EndpointId endpoint) {
    if (endpoint >= kMaxEndpoints) return;
    bool on = false;
    uint16_t onTime = 0;
    uint16_t offWait = 0;
    const bool running = Get(endpoint, OnOff::Attributes::OnOff::Id, on) == Status::Success &&
                         Get(endpoint, OnOff::Attributes::OnTime::Id, onTime) == Status::Success &&
                         Get(endpoint, OnOff::Attributes::OffWaitTime::Id, offWait) == Status::Success &&
                         ((on && onTime > 0) || (!on && offWait > 0));
    System::Layer& layer = DeviceLayer::SystemLayer();
    if (!running) {
        layer.CancelTimer(OnTick, &mEndpoints[endpoint]);
    } else if (!layer.IsTimerActive(OnTick, &mEndpoints[endpoint])) {
        layer.StartTimer(System::Clock::Milliseconds32(kTickMs), OnTick, &mEndpoints[endpoint]);
    }
}

void emberAfOnOffClusterServerInitCallback(EndpointId endpoint) {
    OnOffServer::Instance()->initOnOffServer(endpoint);
}

void MatterOnOffClusterServerShutdownCallback(EndpointId endpoint) {
    OnOffServer::Instance()->shutdownOnOffServer(endpoint);
}

bool emberAfOnOffClusterOffCallback(CommandHandler* handler, const ConcreteCommandPath& path,
                                    const OnOff::Commands::Off::DecodableType&) {
    return OnOffServer::Instance()->offCommand(handler, path);
}

bool emberAfOnOffClusterOnCallback(CommandHandler* handler, const ConcreteCommandPath& path,
                                   const OnOff::Commands::On::DecodableType&) {
    return OnOffServer::Instance()->onCommand(handler, path);
}

bool emberAfOnOffClusterToggleCallback(CommandHandler* handler, const ConcreteCommandPath& path,
                                       const OnOff::Commands::Toggle::DecodableType&) {
    return OnOffServer::Instance()->toggleCommand(handler, path);
}

bool emberAfOnOffClusterOffWithEffectCallback(CommandHandler* handler, const ConcreteCommandPath& path,
                                              const OnOff::Commands::OffWithEffect::DecodableType& request) {
    return OnOffServer::Instance()->offWithEffectCommand(handler, path, request.effectIdentifier);
}

bool emberAfOnOffClusterOnWithRecallGlobalSceneCallback(
    CommandHandler* handler, const ConcreteCommandPath& path,
    const OnOff::Commands::OnWithRecallGlobalScene::DecodableType&) {
    return OnOffServer::Instance()->onWithRecallGlobalSceneCommand(handler, path);
}

bool emberAfOnOffClusterOnWithTimedOffCallback(
    CommandHandler* handler, const ConcreteCommandPath& path,
    const OnOff::Commands::OnWithTimedOff::DecodableType& request) {
    return OnOffServer::Instance()->onWithTimedOffCommand(handler, path, request.onOffControl, request.onTime,
                                                          request.offWaitTime);
}
