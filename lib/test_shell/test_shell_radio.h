/* The radio side the factory and test commands share: each command's device configuration for
 * sl_wifi_init or sl_net_init, built in one place from two bases (the BLE test commands' coexistence
 * set-up, and the Wi-Fi commands' common fields), the firmware-version line and the local address.
 * Thread context. */
#ifndef TEST_SHELL_RADIO_H
#define TEST_SHELL_RADIO_H

#include "core/string.h"
#include "sl_wifi_types.h"
#include "test_shell.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TestShellRadioBlePerTest = 0, /* the BLE base: client mode, Wi-Fi with BLE, WLAN radio to be disabled */
    TestShellRadioBleTest,        /* BLE only */
    TestShellRadioBleIbeacon,
    TestShellRadioBleUsartEcho,
    TestShellRadioWifiCalibration, /* transmit-test mode */
    TestShellRadioWifiRfTest,      /* transmit-test mode */
    TestShellRadioWifiClient,      /* wifi_cli_test's modes 0, 1, 2, 3 and 6 */
    TestShellRadioWifiAp,
    TestShellRadioWifiApSta,
    TestShellRadioWifiEnterprise,
    TestShellRadioWifiTransmitTest,
    TestShellRadioCount,
} TestShellRadio;

/* A status as printf's %lx takes it, for the commands' failure lines. */
static inline unsigned long test_shell_status_hex(sl_status_t status) {
    return (unsigned long)status;
}

/* The configuration of one command (or wifi_cli_test mode); radio must be below TestShellRadioCount. */
sl_wifi_device_configuration_t test_shell_radio_configuration(TestShellRadio radio);

/* "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d" with the record's fields, into msg. */
void test_shell_format_firmware_version(VexaString* msg, const sl_wifi_firmware_version_t* version);

/* Reads the local BLE address (least significant byte first) into address and its text
 * ("AA:BB:CC:DD:EE:FF", 18 bytes with the NUL) into text; the SDK's status, 0 for success (text is
 * then untouched). Needs the NWP up in a BLE mode. */
int32_t test_shell_read_local_address(uint8_t address[6], char text[18]);

/* Blocks until the boot's users of the network processor are done starting with it: the Wi-Fi service
 * has started it and the NVM store has opened on it (record "nvm", made after record "wifi"). A radio
 * test typed at once after power-on would otherwise reboot the NWP under their start. */
void test_shell_radio_wait_for_boot(void);

/* How the commands that boot the NWP themselves start it: waits for the boot (above), then
 * sl_wifi_init with the command's configuration (radio below TestShellRadioCount). The SDK's status,
 * 0 for success. The commands that go through the client interface's hooks (sl_net_init) wait first
 * themselves. */
sl_status_t test_shell_radio_init(TestShellRadio radio);

/* The Wi-Fi test commands' rate names with their SDK codes, ending with a row without text: the 21
 * names from "1" (0) to "MCS7_SG" (0x307), then, with_aliases, "802.11b_1", "802.11b_5.5", "802.11g"
 * and "802.11n". */
const TestShellOption* test_shell_wifi_rate_options(bool with_aliases);

#ifdef __cplusplus
}
#endif

#endif
