// The board of the system tests that reach every service behind the link: the shell, the status light,
// Wi-Fi over the network processor's model, the crypto servers and, when asked, the panel's input, with
// the start-up hooks of the shell and the key-store backup and the "Init" thread's reaper.
#pragma once

#include <vector>

#include "cli_commands.h"
#include "cli_intercom.h"
#include "core/thread.h"
#include "crypto_backup.h"
#include "input.h"
#include "intercom_test_board.h"
#include "network.h"
#include "primitive_test_support.h"
#include "sl_mbedtls.h"
#include "status_lights.h"
#include "tls_crypto_server.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_pwm.h"
#include "vexa_hal_random.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_serial_control.h"
#include "vexa_storage.h"
#include "wifi.h"

namespace services_board {

// From the test thread, before the services start: TLS key slot 0 holds a key (slot 1 nothing), so
// that sign requests are answered.
inline void put_tls_key() {
    vexa_storage::KeyStoreImage image;
    image.add(vexa_storage::Partition::Main, 8, 0x10, std::vector<uint8_t>(32, 0x42));
    vexa_storage::Images images = vexa_storage::Storage::erased();
    images.nwp_flash = image.bytes();
    vexa_storage::Storage::restore(images);
}

// The service threads a test may hold.
struct Threads {
    VexaThread* cli = nullptr;
    VexaThread* input = nullptr;
    VexaThread* lights = nullptr;
    VexaThread* wifi = nullptr;
    VexaThread* tls = nullptr;
};

// In a task on the booted core: the HAL's parts the services use, the services and the hooks, with the
// link's status subscribed with on_status.
inline Threads start(VexaStateCallback on_status, void* context, bool with_input) {
    Threads threads;
    vexa_hal_serial_control_init();
    vexa_hal_interrupt_init();
    vexa_hal_resources_init();
    vexa_hal_pwm_init();
    threads.cli = intercom_test::start_service("CliIntercomSrv", 2048, cli_intercom_srv);
    intercom_test::start_link_services(on_status, context);
    if (with_input) threads.input = intercom_test::start_service("InputSrv", 1024, input_srv);
    threads.lights = intercom_test::start_service("StatusLightsSrv", 1024, status_lights_srv);
    vexa_hal_random_init();
    network_on_system_start();
    threads.wifi = intercom_test::start_service("WifiSrv", 4096, wifi_srv);
    sl_mbedtls_init();
    threads.tls = intercom_test::start_service("TlsCryptoServer", 1024, tls_crypto_server_init);
    intercom_test::start_hook(cli_on_system_start, 576);
    intercom_test::start_hook(crypto_backup_server_init, 1024);
    core_test::start_reaper();
    return threads;
}

}  // namespace services_board
