// The start the system tests of the link and the Wi-Fi service share: the HAL's parts both use, the
// link's services, the network stack's start-up hook and the Wi-Fi service over the network processor's
// model.
#pragma once

#include "core/state.h"
#include "core/thread.h"
#include "intercom_test_board.h"
#include "network.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_random.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_serial_control.h"
#include "wifi.h"

namespace wifi_board {

// In a task on the booted core: all of the above, on_status subscribed to the link's status; returns
// the Wi-Fi service's thread.
inline VexaThread* start(VexaStateCallback on_status, void* context) {
    vexa_hal_serial_control_init();
    vexa_hal_interrupt_init();
    vexa_hal_resources_init();
    vexa_hal_random_init();
    intercom_test::start_link_services(on_status, context);
    network_on_system_start();
    return intercom_test::start_service("WifiSrv", 4096, wifi_srv);
}

}  // namespace wifi_board
