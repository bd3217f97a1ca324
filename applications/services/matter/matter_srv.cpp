#include "matter_srv.h"

#include <string.h>

#include <atomic>

#include "CommissionableDataProviderImpl.h"
#include "ConfigurationManagerImpl.h"
#include "DeviceInfoProviderImpl.h"
#include "DeviceInstanceInfoProviderImpl.h"
#include "DiagnosticDataProviderImpl.h"
#include "OnOffServer.h"
#include "QMXDACProvider.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "ids.h"
#include "matter/CHIPMem.h"
#include "matter/CommissionableDataProvider.h"
#include "matter/DeviceAttestationCredentialsProvider.h"
#include "matter/DeviceInfoProvider.h"
#include "matter/DeviceInstanceInfoProvider.h"
#include "matter/PlatformManager.h"
#include "matter/data_model/AttributeStore.h"
#include "matter_frame.h"
#include "matter_pairing_codes.h"

namespace {

using namespace chip;
using namespace chip::app::Clusters;

constexpr const char* kTag = "MatterSrv";
constexpr EndpointId kLightEndpoint = 1;
constexpr uint32_t kInitializationTimeoutMs = 5000;
constexpr System::Clock::Seconds32 kCommissioningWindow{900};
constexpr uint8_t kSecureSessionPase = 1;
constexpr Color kIdentifyColor = {0x00, 0xAA, 0xFF, 0xFF};  // orange

// Used by the callbacks that get no context of their own: Identify's, the fabric delegate's and the
// post-change hook.
MatterSrv* matter_global_srv = nullptr;

MatterIntercomFrame make_frame(MatterIntercomFrameType type) {
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.type = type;
    return frame;
}

void send_commission_status(MatterSrv* srv, MatterCommissioningStatus status) {
    MatterIntercomFrame frame = make_frame(MatterIntercomFrameTypeCommissionStatus);
    frame.commission_status.status = status;
    matter_send_frame(srv, &frame);
}

// Scheduled work: the frame's value travels in the work's argument.
void switch_state_work(intptr_t on) {
    OnOffServer::Instance()->setOnOffValue(
        kLightEndpoint, on != 0 ? OnOff::Commands::On::Id : OnOff::Commands::Off::Id, false);
}

void startup_mode_work(intptr_t mode) {
    app::AttributeStore* store = app::AttributeStore::Instance();
    if (store == nullptr) return;
    const app::ConcreteAttributePath path(kLightEndpoint, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id);
    const CHIP_ERROR err = mode <= uint8_t(OnOff::StartUpOnOffEnum::kToggle) ? store->Set(path, uint8_t(mode))
                                                                             : store->SetNull(path);
    if (!err.IsSuccess())
        vexa_log_print_format(VexaLogLevelError, kTag, "StartUpOnOff not set: 0x%lx", err.Format());
}

// Opens the window, then answers with the codes to enter in it. On the Matter thread, so the link's
// receive thread never waits for the stack.
void commission_work(intptr_t arg) {
    auto* srv = reinterpret_cast<MatterSrv*>(arg);
    const CHIP_ERROR err = Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(
        kCommissioningWindow, CommissioningWindowAdvertisement::kAllSupported);
    if (!err.IsSuccess())
        vexa_log_print_format(VexaLogLevelError, kTag, "Commissioning window not opened: 0x%lx",
                              err.Format());
    MatterIntercomFrame frame;
    matter_frame_pairing_codes(&frame);
    matter_send_frame(srv, &frame);
}

void reset_work(intptr_t) {
    Server::ScheduleFactoryReset();
}

// A host may send faster than the stack takes its frames. At most this many of them wait in the
// stack's 64-entry queue, so that what the stack posts for itself meanwhile (the factory reset's steps,
// the DNS-SD restart, which must not fail) always finds room; the rest are dropped with an error.
constexpr uint32_t kMaxWaitingHostFrames = 16;
std::atomic<uint32_t> waiting_host_frames{0};

template <DeviceLayer::AsyncWorkFunct Work>
void host_work(intptr_t arg) {
    waiting_host_frames.fetch_sub(1);
    Work(arg);
}

template <DeviceLayer::AsyncWorkFunct Work>
void schedule(const MatterIntercomFrame* frame, intptr_t arg) {
    const uint32_t waiting = waiting_host_frames.fetch_add(1);
    if (waiting >= kMaxWaitingHostFrames) {
        waiting_host_frames.fetch_sub(1);
        vexa_log_print_format(VexaLogLevelError, kTag,
                              "Dropped frame 0x%x: %lu host frames wait for the stack", unsigned(frame->type),
                              static_cast<unsigned long>(waiting));
        return;
    }
    // A full event queue loses the request; the platform logs it.
    if (!DeviceLayer::PlatformMgr().ScheduleWork(host_work<Work>, arg).IsSuccess())
        waiting_host_frames.fetch_sub(1);
}

}  // namespace

MatterSrv::MatterSrv()
    : m_identify(kLightEndpoint, matter_start_blinking, matter_stop_blinking,
                 app::Clusters::Identify::IdentifyTypeEnum::kVisibleIndicator) {
    m_status_lights = static_cast<StatusLights*>(vexa_record_open("status_lights"));
    m_initialization_received = vexa_semaphore_alloc(1, 0);
}

CHIP_ERROR MatterSrv::init() {
    ReturnErrorOnFailure(Platform::MemoryInit());
    // The device layer reaches the platform's configuration and diagnostics through what is installed.
    DeviceLayer::SetConfigurationMgr(&DeviceLayer::ConfigurationMgrImpl());
    DeviceLayer::SetDiagnosticDataProvider(&DeviceLayer::GetDiagnosticDataProviderImpl());
    ReturnErrorOnFailure(DeviceLayer::PlatformMgr().InitChipStack());

    DeviceLayer::PlatformMgr().LockChipStack();
    // Every step from here runs under the lock; the ones that fail give it back.
    const auto fail = [](CHIP_ERROR err) {
        DeviceLayer::PlatformMgr().UnlockChipStack();
        return err;
    };
    auto* intercom = static_cast<Intercom*>(vexa_record_open("intercom"));
    // Returns once the link has synced, so the wait below starts when the host has seen the channel.
    m_intercom_ch = intercom_channel_open(intercom, IntercomChannelIdMatter, matter_handle_frame, this);
    if (vexa_semaphore_acquire(m_initialization_received, vexa_ms_to_ticks(kInitializationTimeoutMs)) !=
        VexaStatusOk)
        return fail(CHIP_ERROR_TIMEOUT);

    DeviceLayer::SetDeviceInfoProvider(DeviceLayer::QMX::GetDeviceInfoProvider());
    DeviceLayer::SetDeviceInstanceInfoProvider(DeviceLayer::QMX::GetDeviceInstanceInfoProvider());
    DeviceLayer::SetCommissionableDataProvider(DeviceLayer::QMX::GetCommissionableDataProvider());
    Credentials::SetDeviceAttestationCredentialsProvider(
        Credentials::QMX::GetDeviceAttestationCredentialsProvider());

    CHIP_ERROR err = m_server_init_params.InitializeStaticResourcesBeforeServerInit();
    if (!err.IsSuccess()) return fail(err);
    Server& server = Server::GetInstance();
    err = server.Init(m_server_init_params);
    if (!err.IsSuccess()) return fail(err);
    // User labels persist with the rest of the stack's data.
    DeviceLayer::QMX::GetDeviceInfoProvider()->SetStorageDelegate(&server.GetPersistentStorage());
    err = DeviceLayer::PlatformMgr().AddEventHandler(matter_device_event, reinterpret_cast<intptr_t>(this));
    if (!err.IsSuccess()) return fail(err);
    err = server.GetFabricTable().AddFabricDelegate(&m_fabric_delegate);
    if (!err.IsSuccess()) return fail(err);

    matter_send_current_state(this);
    matter_send_fabric_count_update(this);
    const MatterIntercomFrame ready = make_frame(MatterIntercomFrameTypeBackendReady);
    matter_send_frame(this, &ready);
    DeviceLayer::PlatformMgr().UnlockChipStack();
    return CHIP_NO_ERROR;
}

extern "C" int32_t matter_srv(void*) {
    auto* srv = new MatterSrv();
    matter_global_srv = srv;
    const CHIP_ERROR err = srv->init();
    if (!err.IsSuccess()) {
        vexa_log_print_format(VexaLogLevelError, kTag, "Failed to start: 0x%lx", err.Format());
        vexa_thread_suspend(vexa_thread_get_current_id());
    }
    DeviceLayer::PlatformMgr().RunEventLoop();
    return 0;
}

void matter_handle_frame(const void* data, size_t size, void* context) {
    vexa_check(context != nullptr);
    auto* srv = static_cast<MatterSrv*>(context);
    const MatterIntercomFrame* frame = matter_frame_accept(data, size, &srv->m_initialization_taken);
    if (frame == nullptr) return;
    switch (frame->type) {
        case MatterIntercomFrameTypeInitialization: {
            vexa_log_print_format(VexaLogLevelDebug, kTag, "Initialization frame");
            const MatterIntercomInitializationFrame& init = frame->initialization;
            Credentials::QMX::GetDeviceAttestationCredentialsProvider()->SetCertificationDeclaration(
                init.cd_certificate, init.cd_certificate_length);
            char version[MATTER_HARDWARE_VERSION_STR_SIZE];
            memcpy(version, init.hardware_version_str, sizeof(version));
            version[sizeof(version) - 1] = '\0';
            DeviceLayer::QMX::GetDeviceInstanceInfoProvider()->SetHardwareVersion(init.hardware_version_num,
                                                                                  version);
            vexa_check(vexa_semaphore_release(srv->m_initialization_received) == VexaStatusOk);
            break;
        }
        case MatterIntercomFrameTypeSwitchState:
            vexa_log_print_format(VexaLogLevelDebug, kTag, "SwitchState frame");
            schedule<switch_state_work>(frame, matter_frame_switch_on(frame) ? 1 : 0);
            break;
        case MatterIntercomFrameTypeSwitchStartupMode:
            vexa_log_print_format(VexaLogLevelDebug, kTag, "SwitchStartupMode frame");
            schedule<startup_mode_work>(frame, frame->startup.mode);
            break;
        case MatterIntercomFrameTypeReset:
            vexa_log_print_format(VexaLogLevelDebug, kTag, "Reset frame");
            schedule<reset_work>(frame, 0);
            break;
        case MatterIntercomFrameTypeCommission:
            vexa_log_print_format(VexaLogLevelDebug, kTag, "Commission frame");
            schedule<commission_work>(frame, reinterpret_cast<intptr_t>(srv));
            break;
        default:
            break;
    }
}

void matter_send_frame(MatterSrv* srv, const MatterIntercomFrame* frame) {
    vexa_check(srv != nullptr && srv->m_intercom_ch != nullptr);
    (void)matter_frame_send(srv->m_intercom_ch, frame);
}

void matter_send_state_update(MatterSrv* srv, bool on) {
    MatterIntercomFrame frame = make_frame(MatterIntercomFrameTypeSwitchState);
    frame.switch_state.value = on;
    matter_send_frame(srv, &frame);
}

void matter_send_current_state(MatterSrv* srv) {
    bool on = false;
    if (OnOffServer::Instance()->getOnOffValue(kLightEndpoint, &on) == OnOffServer::Status::Success)
        matter_send_state_update(srv, on);
}

void matter_send_fabric_count_update(MatterSrv* srv) {
    MatterIntercomFrame frame = make_frame(MatterIntercomFrameTypeFabricCountUpdate);
    frame.fabric_count.fabric_count = Server::GetInstance().GetFabricTable().FabricCount();
    matter_send_frame(srv, &frame);
}

void matter_device_event(const DeviceLayer::ChipDeviceEvent* event, intptr_t arg) {
    auto* srv = reinterpret_cast<MatterSrv*>(arg);
    switch (event->Type) {
        case DeviceLayer::DeviceEventType::kSecureSessionEstablished:
            if (event->SecureSessionEstablished.SecureSessionType != kSecureSessionPase) break;
            vexa_log_print_format(VexaLogLevelDebug, kTag, "PASE established");
            send_commission_status(srv, MatterCommissioningStatusStarted);
            break;
        case DeviceLayer::DeviceEventType::kFailSafeTimerExpired:
            vexa_log_print_format(VexaLogLevelDebug, kTag, "Fail-safe expired");
            send_commission_status(srv, MatterCommissioningStatusFailed);
            break;
        case DeviceLayer::DeviceEventType::kCommissioningComplete:
            vexa_log_print_format(VexaLogLevelDebug, kTag, "Commissioning complete");
            matter_restart_dnssd();
            send_commission_status(srv, MatterCommissioningStatusComplete);
            matter_send_fabric_count_update(srv);
            break;
        default:
            break;
    }
}

void matter_restart_dnssd() {
    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kDnssdRestartNeeded;
    DeviceLayer::PlatformMgr().PostEventOrDie(&event);
}

void QmxFabricTableDelegate::OnFabricRemoved(const FabricTable&, FabricIndex) {
    matter_restart_dnssd();
    matter_send_fabric_count_update(matter_global_srv);
}

void MatterPostAttributeChangeCallback(const app::ConcreteAttributePath& path, uint8_t, uint16_t size,
                                       uint8_t* value) {
    MatterSrv* srv = matter_global_srv;
    if (srv == nullptr || srv->m_intercom_ch == nullptr) return;
    if (path.mClusterId != OnOff::Id || path.mAttributeId != OnOff::Attributes::OnOff::Id) return;
    if (size < 1 || value == nullptr) return;
    matter_send_state_update(srv, value[0] != 0);
}

void matter_start_blinking(::Identify* identify) {
    vexa_assert(identify != nullptr);
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetBlink, kIdentifyColor);
}

void matter_stop_blinking(::Identify* identify) {
    vexa_assert(identify != nullptr);
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetOff, kIdentifyColor);
}
