#pragma once

// The Matter service "MatterSrv": the device's On/Off Light on endpoint 1 with the host's light behind
// it. It starts the stack's server, takes the host's Initialization on channel Matter, and then runs the
// platform's event loop in its own thread for good. Host frames are checked on the link's receive thread
// and handed to the Matter thread as scheduled work; everything else (the device events, the fabric
// delegate, the post-change hook, Identify's callbacks) runs on the Matter thread with the stack lock
// held.

#include <stdint.h>

#include <atomic>

#include "Identify.h"
#include "core/semaphore.h"
#include "intercom.h"
#include "matter/CHIPDeviceEvent.h"
#include "matter/CHIPError.h"
#include "matter/data_model/FabricTable.h"
#include "matter/server/Server.h"
#include "matter_protocol.h"
#include "status_lights.h"

extern "C" {
// The service entry: builds the service, starts it and runs the event loop; the thread is suspended for
// good when the start fails.
int32_t matter_srv(void* context);
}

// Tells the host of each fabric that goes, after the DNS-SD records have been put back without it.
class QmxFabricTableDelegate : public chip::FabricTable::Delegate {
public:
    void OnFabricRemoved(const chip::FabricTable& fabricTable, chip::FabricIndex fabricIndex) override;
};

class MatterSrv {
public:
    MatterSrv();
    MatterSrv(const MatterSrv&) = delete;
    MatterSrv& operator=(const MatterSrv&) = delete;

    // The start: the stack, channel Matter, up to 5000 ms for the host's Initialization (else
    // CHIP_ERROR_TIMEOUT), the providers and the server, then SwitchState, FabricCountUpdate and
    // BackendReady. The first error is returned. In the service thread.
    CHIP_ERROR init();
    // After a failed start: answers each Commission with the pairing codes, for good.
    void serve_after_failed_start();

    Intercom* m_intercom = nullptr;
    IntercomChannel* m_intercom_ch = nullptr;
    StatusLights* m_status_lights = nullptr;
    VexaSemaphore* m_initialization_received = nullptr;
    chip::CommonCaseDeviceServerInitParams m_server_init_params;
    QmxFabricTableDelegate m_fabric_delegate;
    ::Identify m_identify;
    // Whether an Initialization passed the frame checks; only the link's receive thread uses it.
    bool m_initialization_taken = false;
    // Given by a Commission after a failed start.
    VexaSemaphore* m_commission_after_failure = nullptr;
    // The start failed: only Commission is answered.
    std::atomic<bool> m_failed{false};
    // A factory reset left the stack stopped; the host's next Initialization starts it again.
    std::atomic<bool> m_stopped{false};
    // The light while the stack is stopped, as the host last set it; Matter thread only.
    bool m_light_kept = false;
    // OnOff changes go to the host; set once the start has sent the light's state.
    std::atomic<bool> m_reporting{false};
};

// Channel Matter's receiver, on the link's receive thread; context is the service.
void matter_handle_frame(const void* data, size_t size, void* context);

// Sends one frame within the link's bounded wait; a frame that could not be sent is logged.
void matter_send_frame(MatterSrv* srv, const MatterIntercomFrame* frame);
void matter_send_state_update(MatterSrv* srv, bool on);
// SwitchState with the OnOff value of endpoint 1, nothing when it cannot be read.
void matter_send_current_state(MatterSrv* srv);
void matter_send_fabric_count_update(MatterSrv* srv);

// The platform's events to the host: PASE established, the fail-safe's expiry, commissioning complete.
void matter_device_event(const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t arg);
// Puts the DNS-SD records back through the event loop; a full event queue posts it again shortly.
void matter_restart_dnssd();

// Identify on endpoint 1 on the status light: orange blinking while it runs.
void matter_start_blinking(::Identify* identify);
void matter_stop_blinking(::Identify* identify);
