#include "matter_srv.h"

#include <string.h>

#include <atomic>
#include <functional>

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
#include "core/mutex.h"
#include "core/record.h"
#include "core/thread.h"
#include "ids.h"
#include "matter/CHIPMem.h"
#include "matter/CommissionableDataProvider.h"
#include "matter/DeviceAttestationCredentialsProvider.h"
#include "matter/DeviceInfoProvider.h"
#include "matter/DeviceInstanceInfoProvider.h"
#include "matter/PlatformManager.h"
#include "matter/SystemLayer.h"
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
constexpr System::Clock::Milliseconds32 kDnssdRetry{100};
constexpr System::Clock::Milliseconds32 kResetRetry{100};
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

void startup_mode_set(uint8_t mode) {
    app::AttributeStore* store = app::AttributeStore::Instance();
    if (store == nullptr) return;
    const app::ConcreteAttributePath path(kLightEndpoint, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id);
    const CHIP_ERROR err =
        mode <= uint8_t(OnOff::StartUpOnOffEnum::kToggle) ? store->Set(path, mode) : store->SetNull(path);
    if (!err.IsSuccess())
        vexa_log_print_format(VexaLogLevelError, kTag, "StartUpOnOff not set: 0x%lx", err.Format());
}

// The light as the host asked. A light that could not be switched (its value could not be stored) is
// reported as it really is, so the host's light never shows what the device does not.
void switch_light(MatterSrv* srv, bool on) {
    const OnOffServer::Status status = OnOffServer::Instance()->setOnOffValue(
        kLightEndpoint, on ? OnOff::Commands::On::Id : OnOff::Commands::Off::Id, false);
    if (status == OnOffServer::Status::Success) return;
    vexa_log_print_format(VexaLogLevelError, kTag, "Light not switched %s: status 0x%x", on ? "on" : "off",
                          unsigned(status));
    matter_send_current_state(srv);
}

// Opens the window, then answers with the codes to enter in it.
void commission(MatterSrv* srv) {
    const CHIP_ERROR err = Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(
        kCommissioningWindow, CommissioningWindowAdvertisement::kAllSupported);
    if (!err.IsSuccess())
        vexa_log_print_format(VexaLogLevelError, kTag, "Commissioning window not opened: 0x%lx",
                              err.Format());
    MatterIntercomFrame frame;
    matter_frame_pairing_codes(&frame);
    matter_send_frame(srv, &frame);
}

void send_fabric_count(MatterSrv* srv, uint8_t count) {
    MatterIntercomFrame frame = make_frame(MatterIntercomFrameTypeFabricCountUpdate);
    frame.fabric_count.fabric_count = count;
    matter_send_frame(srv, &frame);
}

// The server, its observers and the host's view of it: the start's second half, and a start again
// after a factory reset that left the stack stopped, where the light the service kept meanwhile
// (light, else nullptr) is the host's word and goes on in the started stack.
CHIP_ERROR start_server(MatterSrv* srv, const bool* light = nullptr) {
    Server& server = Server::GetInstance();
    ReturnErrorOnFailure(server.Init(srv->m_server_init_params));
    // User labels persist with the rest of the stack's data.
    DeviceLayer::QMX::GetDeviceInfoProvider()->SetStorageDelegate(&server.GetPersistentStorage());
    ReturnErrorOnFailure(server.GetFabricTable().AddFabricDelegate(&srv->m_fabric_delegate));
    if (light != nullptr) switch_light(srv, *light);
    // What the stack changed while it started (StartUpOnOff applied to the light) is in the one
    // SwitchState of the start.
    matter_send_current_state(srv);
    srv->m_reporting.store(true);
    matter_send_fabric_count_update(srv);
    const MatterIntercomFrame ready = make_frame(MatterIntercomFrameTypeBackendReady);
    matter_send_frame(srv, &ready);
    return CHIP_NO_ERROR;
}

// What the host asked for and the stack has not done yet. The host's last word wins: a newer SwitchState
// or SwitchStartupMode replaces the waiting one, and Commission frames wait as one. One piece of
// scheduled work takes them all, so a host that sends faster than the stack works takes at most one
// entry of the stack's queue, and what the stack posts for itself always finds room. A Reset makes
// the light's value and start-up mode asked before it moot (it erases both), and what the host asks
// after it waits until the stack has started again on the emptied storage.
struct HostRequests {
    bool reset = false;
    bool start = false;  // Initialization while the stack is stopped
    bool has_switch = false;
    bool switch_on = false;
    bool has_startup = false;
    uint8_t startup_mode = 0;
    bool commission = false;
    bool posted = false;     // the work is in the stack's queue
    bool resetting = false;  // a reset runs
    bool light_known = false;
    bool light_before_reset = false;
};
HostRequests requests;
VexaMutex* requests_lock = nullptr;

void host_requests_work(intptr_t arg);

// With requests_lock held.
void post_requests(MatterSrv* srv) {
    const HostRequests& r = requests;
    if (r.posted || r.resetting) return;
    if (!r.reset && !r.start && !r.has_switch && !r.has_startup && !r.commission) return;
    requests.posted = DeviceLayer::PlatformMgr()
                          .ScheduleWork(host_requests_work, reinterpret_cast<intptr_t>(srv))
                          .IsSuccess();
    // The requests stay; the next host frame, or the end of a reset, posts them again.
    if (!requests.posted)
        vexa_log_print_format(VexaLogLevelError, kTag, "Host requests wait: the stack's event queue is full");
}

// False, with fn not run, when the lock was not had within wait.
bool with_requests(const std::function<void(HostRequests&)>& fn, VexaWait wait = VexaWaitForever) {
    const VexaStatus locked = vexa_mutex_acquire(requests_lock, wait);
    if (locked == VexaStatusErrorTimeout) return false;
    vexa_check(locked == VexaStatusOk);
    fn(requests);
    vexa_check(vexa_mutex_release(requests_lock) == VexaStatusOk);
    return true;
}

void factory_reset_done(intptr_t arg) {
    auto* srv = reinterpret_cast<MatterSrv*>(arg);
    bool known = false, before = false;
    with_requests([&](HostRequests& r) {
        known = r.light_known;
        before = r.light_before_reset;
    });
    if (Server::GetInstance().IsInitialized()) {
        // The light came back at its default without passing the post-change hook.
        bool on = false;
        if (OnOffServer::Instance()->getOnOffValue(kLightEndpoint, &on) == OnOffServer::Status::Success &&
            (!known || on != before))
            matter_send_state_update(srv, on);
    } else {
        srv->m_reporting.store(false);
        srv->m_stopped.store(true);
        vexa_log_print_format(VexaLogLevelError, kTag,
                              "Stack stopped after the factory reset; Initialization starts it again");
        // The light needs no stack: the service keeps it from here on, at the default a reset leaves.
        srv->m_light_kept = false;
        if (known && before) matter_send_state_update(srv, false);
    }
    with_requests([&](HostRequests& r) {
        r.resetting = false;
        post_requests(srv);
    });
}

// A Reset waits for room in the stack's event queue: set from its first refusal until it is scheduled.
// Matter thread only.
bool reset_waiting = false;

// The factory reset, in the Matter thread. A queue too full to take it is worked through by this very
// thread, and a timer needs no room in it, so the reset is tried again shortly; only a timer that
// cannot start either leaves it undone, and the host hears that its fabrics stay.
void schedule_reset(MatterSrv* srv) {
    if (Server::ScheduleFactoryReset(factory_reset_done, reinterpret_cast<intptr_t>(srv)).IsSuccess()) {
        reset_waiting = false;
        return;
    }
    const CHIP_ERROR err = DeviceLayer::SystemLayer().StartTimer(
        kResetRetry, [](System::Layer*, void* context) { schedule_reset(static_cast<MatterSrv*>(context)); },
        srv);
    if (err.IsSuccess()) {
        if (!reset_waiting)
            vexa_log_print_format(VexaLogLevelWarn, kTag, "Reset waits: the stack's event queue is full");
        reset_waiting = true;
        return;
    }
    reset_waiting = false;
    vexa_log_print_format(VexaLogLevelError, kTag, "Reset not done: 0x%lx; the fabrics stay", err.Format());
    matter_send_fabric_count_update(srv);
    with_requests([&](HostRequests& r) {
        r.resetting = false;
        post_requests(srv);
    });
}

void host_requests_work(intptr_t arg) {
    auto* srv = reinterpret_cast<MatterSrv*>(arg);
    HostRequests taken;
    with_requests([&](HostRequests& r) {
        r.posted = false;
        taken = r;
        if (r.reset) {
            // What came after the reset waits for its end.
            r.reset = false;
            r.resetting = true;
            taken.start = taken.has_switch = taken.has_startup = taken.commission = false;
        } else {
            r.start = r.has_switch = r.has_startup = r.commission = false;
        }
    });
    if (taken.reset) {
        bool on = false;
        const bool known =
            OnOffServer::Instance()->getOnOffValue(kLightEndpoint, &on) == OnOffServer::Status::Success;
        with_requests([&](HostRequests& r) {
            r.light_known = known;
            r.light_before_reset = on;
        });
        schedule_reset(srv);
        return;
    }
    if (taken.start && srv->m_stopped.load()) {
        const CHIP_ERROR err = start_server(srv, &srv->m_light_kept);
        if (err.IsSuccess()) {
            srv->m_stopped.store(false);
        } else {
            // The Initialization's answer without BackendReady: the light, and no fabric, as a
            // stopped stack has none.
            vexa_log_print_format(VexaLogLevelError, kTag, "Failed to start again: 0x%lx", err.Format());
            matter_send_state_update(srv, srv->m_light_kept);
            send_fabric_count(srv, 0);
        }
    }
    if (srv->m_stopped.load()) {
        // As the OnOff server does: a change comes back once, an equal value not at all.
        if (taken.has_switch && taken.switch_on != srv->m_light_kept) {
            srv->m_light_kept = taken.switch_on;
            matter_send_state_update(srv, taken.switch_on);
        }
        if (taken.has_startup)
            vexa_log_print_format(
                VexaLogLevelError, kTag,
                "StartUpOnOff not set: the stack is stopped; Initialization starts it again");
        // The codes do not need the stack; the window waits for it.
        if (taken.commission) {
            MatterIntercomFrame frame;
            matter_frame_pairing_codes(&frame);
            matter_send_frame(srv, &frame);
        }
        return;
    }
    if (taken.has_startup) startup_mode_set(taken.startup_mode);
    if (taken.has_switch) switch_light(srv, taken.switch_on);
    if (taken.commission) commission(srv);
}

// On the link's receive thread: the frame joins what waits for the stack. The lock is held only for
// such steps, each with at most one tick's wait for room in the stack's queue.
void take_request(MatterSrv* srv, const MatterIntercomFrame* frame) {
    const bool taken = with_requests(
        [&](HostRequests& r) {
            switch (frame->type) {
                case MatterIntercomFrameTypeInitialization:
                    r.start = true;
                    break;
                case MatterIntercomFrameTypeSwitchState:
                    r.has_switch = true;
                    r.switch_on = matter_frame_switch_on(frame);
                    break;
                case MatterIntercomFrameTypeSwitchStartupMode:
                    r.has_startup = true;
                    r.startup_mode = frame->startup.mode;
                    break;
                case MatterIntercomFrameTypeReset:
                    r.reset = true;
                    r.has_switch = r.has_startup = false;
                    break;
                case MatterIntercomFrameTypeCommission:
                    r.commission = true;
                    break;
                default:
                    break;
            }
            post_requests(srv);
        },
        INTERCOM_RX_WAIT_MS);
    // The protocol has no busy answer.
    if (!taken) intercom_rx_drop_busy(srv->m_intercom, IntercomChannelIdMatter);
}

}  // namespace

MatterSrv::MatterSrv()
    : m_identify(kLightEndpoint, matter_start_blinking, matter_stop_blinking,
                 app::Clusters::Identify::IdentifyTypeEnum::kVisibleIndicator) {
    m_status_lights = static_cast<StatusLights*>(vexa_record_open("status_lights"));
    m_initialization_received = vexa_semaphore_alloc(1, 0);
    m_commission_after_failure = vexa_semaphore_alloc(1, 0);
    if (requests_lock == nullptr) requests_lock = vexa_mutex_alloc(VexaMutexTypeNormal);
}

CHIP_ERROR MatterSrv::init() {
    ReturnErrorOnFailure(Platform::MemoryInit());
    // The device layer reaches the platform's configuration and diagnostics through what is installed.
    DeviceLayer::SetConfigurationMgr(&DeviceLayer::ConfigurationMgrImpl());
    DeviceLayer::SetDiagnosticDataProvider(&DeviceLayer::GetDiagnosticDataProviderImpl());
    ReturnErrorOnFailure(DeviceLayer::PlatformMgr().InitChipStack());

    // The providers read the key store only when asked, so the pairing codes can be made even when
    // the host's Initialization never comes.
    DeviceLayer::SetDeviceInfoProvider(DeviceLayer::QMX::GetDeviceInfoProvider());
    DeviceLayer::SetDeviceInstanceInfoProvider(DeviceLayer::QMX::GetDeviceInstanceInfoProvider());
    DeviceLayer::SetCommissionableDataProvider(DeviceLayer::QMX::GetCommissionableDataProvider());
    Credentials::SetDeviceAttestationCredentialsProvider(
        Credentials::QMX::GetDeviceAttestationCredentialsProvider());

    m_intercom = static_cast<Intercom*>(vexa_record_open("intercom"));
    // Returns once the link has synced, so the wait below starts when the host has seen the channel.
    m_intercom_ch = intercom_channel_open(m_intercom, IntercomChannelIdMatter, matter_handle_frame, this);
    // Without the stack lock: the Wi-Fi service takes it for each link change, and a host that joins
    // the network before it starts the light must be answered meanwhile.
    if (vexa_semaphore_acquire(m_initialization_received, vexa_ms_to_ticks(kInitializationTimeoutMs)) !=
        VexaStatusOk)
        return CHIP_ERROR_TIMEOUT;

    DeviceLayer::PlatformMgr().LockChipStack();
    CHIP_ERROR err = m_server_init_params.InitializeStaticResourcesBeforeServerInit();
    if (err.IsSuccess())
        err =
            DeviceLayer::PlatformMgr().AddEventHandler(matter_device_event, reinterpret_cast<intptr_t>(this));
    if (err.IsSuccess()) err = start_server(this);
    DeviceLayer::PlatformMgr().UnlockChipStack();
    return err;
}

void MatterSrv::serve_after_failed_start() {
    m_failed.store(true);
    // Only Commission is answered now: the codes, for a window that cannot open.
    for (;;) {
        vexa_check(vexa_semaphore_acquire(m_commission_after_failure, VexaWaitForever) == VexaStatusOk);
        MatterIntercomFrame frame;
        DeviceLayer::PlatformMgr().LockChipStack();
        matter_frame_pairing_codes(&frame);
        DeviceLayer::PlatformMgr().UnlockChipStack();
        matter_send_frame(this, &frame);
    }
}

extern "C" int32_t matter_srv(void*) {
    auto* srv = new MatterSrv();
    matter_global_srv = srv;
    const CHIP_ERROR err = srv->init();
    if (!err.IsSuccess()) {
        vexa_log_print_format(VexaLogLevelError, kTag, "Failed to start: 0x%lx", err.Format());
        if (srv->m_intercom_ch != nullptr) srv->serve_after_failed_start();
        vexa_thread_suspend(vexa_thread_get_current_id());
    }
    DeviceLayer::PlatformMgr().RunEventLoop();
    return 0;
}

void matter_handle_frame(const void* data, size_t size, void* context) {
    vexa_check(context != nullptr);
    auto* srv = static_cast<MatterSrv*>(context);
    // A stopped stack takes an Initialization again, to start once more.
    if (srv->m_stopped.load() && !srv->m_failed.load()) srv->m_initialization_taken = false;
    const MatterIntercomFrame* frame = matter_frame_accept(data, size, &srv->m_initialization_taken);
    if (frame == nullptr) return;
    static const char* const kNames[] = {"Initialization",    "",      "SwitchState",
                                         "SwitchStartupMode", "Reset", "Commission"};
    const char* name = kNames[frame->type - MatterIntercomFrameTypeInitialization];
    vexa_log_print_format(VexaLogLevelDebug, kTag, "%s frame", name);
    if (srv->m_failed.load()) {
        // Nothing runs the stack's queue after a failed start.
        if (frame->type == MatterIntercomFrameTypeCommission) {
            (void)vexa_semaphore_release(srv->m_commission_after_failure);  // one answer per waiting burst
        } else {
            vexa_log_print_format(VexaLogLevelError, kTag, "%s not taken: the service did not start", name);
        }
        return;
    }
    if (frame->type == MatterIntercomFrameTypeInitialization && !srv->m_stopped.load()) {
        const MatterIntercomInitializationFrame& init = frame->initialization;
        Credentials::QMX::GetDeviceAttestationCredentialsProvider()->SetCertificationDeclaration(
            init.cd_certificate, init.cd_certificate_length);
        char version[MATTER_HARDWARE_VERSION_STR_SIZE];
        memcpy(version, init.hardware_version_str, sizeof(version));
        version[sizeof(version) - 1] = '\0';
        DeviceLayer::QMX::GetDeviceInstanceInfoProvider()->SetHardwareVersion(init.hardware_version_num,
                                                                              version);
        vexa_check(vexa_semaphore_release(srv->m_initialization_received) == VexaStatusOk);
        return;
    }
    take_request(srv, frame);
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
    send_fabric_count(srv, Server::GetInstance().GetFabricTable().FabricCount());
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
    if (DeviceLayer::PlatformMgr().PostEvent(&event).IsSuccess()) return;
    // A full queue: once the loop has worked through some of it. The device must be advertised again.
    const CHIP_ERROR err = DeviceLayer::SystemLayer().StartTimer(
        kDnssdRetry, [](System::Layer*, void*) { matter_restart_dnssd(); }, nullptr);
    if (!err.IsSuccess())
        vexa_log_print_format(VexaLogLevelError, kTag, "DNS-SD restart lost: 0x%lx", err.Format());
}

void QmxFabricTableDelegate::OnFabricRemoved(const FabricTable&, FabricIndex) {
    matter_restart_dnssd();
    matter_send_fabric_count_update(matter_global_srv);
}

void MatterPostAttributeChangeCallback(const app::ConcreteAttributePath& path, uint8_t, uint16_t size,
                                       uint8_t* value) {
    MatterSrv* srv = matter_global_srv;
    // Changes before the start's own SwitchState are in it.
    if (srv == nullptr || srv->m_intercom_ch == nullptr || !srv->m_reporting.load()) return;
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
