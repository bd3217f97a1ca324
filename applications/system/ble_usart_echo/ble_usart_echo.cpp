#include "ble_usart_echo.h"

#include <stdio.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "core/string.h"
#include "core/thread.h"
#include "sl_wifi.h"
#include "test_shell.h"
#include "test_shell_instance.h"
#include "test_shell_radio.h"

namespace {

constexpr const char* kTag = "BLE_USART_Echo_App";
constexpr const char* kLocalName = "QMX_Usart_Echo";
constexpr size_t kRemoteNameSize = 31;

// The worker's thread flags.
enum : uint32_t {
    BLEUsartEchoEvtExit = 1,
    BLEUsartEchoEvtAdvReport = 2,
    BLEUsartEchoEvtConnected = 4,
    BLEUsartEchoEvtDisconnected = 8,
    BLEUsartEchoEvtPhyUpdateComplete = 16,
    BLEUsartEchoEvtConnUpdate = 32,
    BLEUsartEchoEvtDataLengthChange = 64,
    BLEUsartEchoEvtReceveRemoteFeatures = 128,
    BLEUsartEchoEvtMoreDataReq = 256,
    BLEUsartEchoEvtWrite = 512,
    BLEUsartEchoEvtDataTransmit = 1024,
    BLEUsartEchoEvtMtu = 2048,
    // A peer's long write: each part, then the execute.
    BLEUsartEchoEvtPrepareWrite = 4096,
    BLEUsartEchoEvtExecuteWrite = 8192,
    BLEUsartEchoEvtAll = 0x3FFF,
};

// A request the worker repeats (data length, 2M PHY) waits this long between attempts and is given up
// after kRetryLimit attempts, so a radio that keeps refusing cannot flood the shell.
constexpr uint32_t kRetryMs = 200;
constexpr uint32_t kPhyDelayMs = 500;
constexpr uint8_t kRetryLimit = 5;
constexpr uint32_t kBufferWaitMs = 100;  // for the stack's buffer of the next notification

constexpr uint16_t kMtu = 240;
constexpr uint16_t kDefaultMtu = 23;  // until an exchange
constexpr uint8_t kNotifyOverhead = 3;
// ATT: the requests of a long write and the errors a phone's stack knows for them.
constexpr uint8_t kOpPrepareWrite = 0x16;
constexpr uint8_t kOpExecuteWrite = 0x18;
constexpr uint8_t kAttWriteNotPermitted = 0x03;
constexpr uint8_t kAttInvalidOffset = 0x07;
constexpr uint8_t kAttInvalidLength = 0x0D;
constexpr uint8_t kFeatureDataLength = 0x20;  // byte 0 of the remote features
constexpr uint8_t kFeature2mPhy = 0x01;       // byte 1
constexpr uint16_t kUuidCharacteristic = 0x2803;
constexpr uint16_t kUuidClientConfiguration = 0x2902;

// The Nordic UART Service, in textual order.
constexpr uint8_t kServiceUuid[16] = {0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93,
                                      0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
constexpr uint8_t kReceiveUuid[16] = {0x6E, 0x40, 0x00, 0x02, 0xB5, 0xA3, 0xF3, 0x93,
                                      0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
constexpr uint8_t kTransmitUuid[16] = {0x6E, 0x40, 0x00, 0x03, 0xB5, 0xA3, 0xF3, 0x93,
                                       0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};

// Flags, then the complete local name.
constexpr uint8_t kAdvertiseData[19] = {0x02, 0x01, 0x06, 0x0F, 0x09, 'Q', 'M', 'X', '_', 'U',
                                        's',  'a',  'r',  't',  '_',  'E', 'c', 'h', 'o'};

}  // namespace

struct BLEUsartEchoApp {
    VexaString* msg;  // scratch text of the worker's lines above the prompt
    CliShell* shell;
    BLEUsartEchoState state;
    VexaThread* thread;          // the worker
    uint16_t ble_att1_val_hndl;  // the receive value, written by the peer
    uint16_t ble_att2_val_hndl;  // the transmit value, notified
    uint8_t device_found;
    uint8_t conn_params_updated;
    uint8_t remote_name[kRemoteNameSize];
    uint8_t remote_addr_type;
    uint8_t remote_dev_str_addr[18];
    uint8_t remote_dev_bd_addr[6];
    uint8_t str_remote_address[18];
    uint8_t remote_dev_address[6];  // the connected peer; every request goes to it
    // The last event of each kind, written by its callback before the flag is set.
    rsi_ble_event_phy_update_t app_phy_update_complete;
    rsi_ble_event_data_length_update_t data_length_update;
    rsi_ble_event_conn_update_t event_conn_update_complete;
    rsi_ble_event_remote_features_t remote_dev_feature;
    rsi_ble_event_write_t app_ble_write_event;
    rsi_ble_event_mtu_t app_ble_mtu_event;
    rsi_ble_event_prepare_write_t app_ble_prepare_event;
    rsi_ble_execute_write_t app_ble_execute_event;
    volatile bool exit;
    // The worker's own: the long write being prepared, in order from offset 0, and the error its
    // execute answers with (0 none): a part out of order or past the value is refused there, as ATT
    // validates the queue on the execute.
    uint8_t long_value[RSI_DEV_ATT_LEN];
    uint16_t long_length;
    uint8_t long_error;
    // The worker's own: attempts of the request being repeated on this link.
    uint8_t data_length_attempts;
    uint8_t phy_attempts;
};

namespace {

// The callbacks carry no context. Cleared before the app and its worker are freed.
TestShellInstance<BLEUsartEchoApp> ble_usart_echo_app_instance;
// The local address, as the SDK hands it back.
uint8_t ble_usart_echo_local_address[6];

#define BLE_USART_ECHO_NOTIFY(app, ...) test_shell_notify((app)->shell, (app)->msg, &(app)->exit, __VA_ARGS__)

void ble_usart_echo_motd(void*) {
    puts("\r\n+-----------------------------+\r");
    puts("| Welcome to BLE USART shell! |\r");
    puts("+-----------------------------+\r\n\r");
    printf("This application emulates an BLE USART named \"%s\" with the ability to connect to it.\r\n",
           kLocalName);
}

void ble_usart_echo_app_raise(BLEUsartEchoApp* app, uint32_t flags) {
    vexa_thread_flags_set(vexa_thread_get_id(app->thread), flags);
}

// Waits ms before the next attempt of a repeated request; false, with the flag left for the loop, when
// the stop or a disconnection came meanwhile.
bool ble_usart_echo_app_wait_to_retry(BLEUsartEchoApp* app, uint32_t ms) {
    const uint32_t flags = vexa_thread_flags_wait(BLEUsartEchoEvtExit | BLEUsartEchoEvtDisconnected,
                                                  VexaFlagWaitAny | VexaFlagNoClear, ms);
    return (flags & VexaFlagError) != 0 && !app->exit;
}

void ble_usart_echo_app_advertise(BLEUsartEchoApp* app) {
    int32_t status = rsi_ble_set_advertise_data(kAdvertiseData, sizeof kAdvertiseData);
    if (status == 0) status = rsi_ble_start_advertising();
    if (status == 0) {
        BLE_USART_ECHO_NOTIFY(app, "Start advertising ... Local Name : %s", kLocalName);
    } else {
        BLE_USART_ECHO_NOTIFY(app, "\x1b[31mFailed to start advertising, error code : 0x%08lx\x1b[0m",
                              (unsigned long)status);
    }
}

// The 2M PHY; a refusal other than "the peer lacks it" is tried again after the data-length line.
void ble_usart_echo_app_request_phy(BLEUsartEchoApp* app) {
    const int32_t status = rsi_ble_setphy(app->remote_dev_address, 2, 2, 0);
    if (status == 0) return;
    if (status == static_cast<int32_t>(SL_STATUS_SI91X_PHY_NOT_SUPPORTED_BY_PEER) ||
        ++app->phy_attempts >= kRetryLimit) {
        BLE_USART_ECHO_NOTIFY(app, "\x1b[31mFailed to set phy, error code : 0x%08lx\x1b[0m",
                              (unsigned long)status);
        return;
    }
    ble_usart_echo_app_raise(app, BLEUsartEchoEvtDataLengthChange);
}

bool ble_usart_echo_app_peer_has_2m(const BLEUsartEchoApp* app) {
    return (app->remote_dev_feature.remote_features[1] & kFeature2mPhy) != 0;
}

// Whether the peer has enabled notifications of the transmit value: the stack keeps its CCCD.
bool ble_usart_echo_app_peer_subscribed(const BLEUsartEchoApp* app) {
    rsi_ble_resp_local_att_value_t cccd{};
    if (rsi_ble_get_local_att_value(static_cast<uint16_t>(app->ble_att2_val_hndl + 1), &cccd) != 0)
        return false;
    return cccd.data_len >= 1 && (cccd.data[0] & 1) != 0;
}

void ble_usart_echo_app_reset_long_write(BLEUsartEchoApp* app) {
    app->long_length = 0;
    app->long_error = 0;
}

void ble_usart_echo_app_on_connected(BLEUsartEchoApp* app) {
    app->data_length_attempts = 0;
    app->phy_attempts = 0;
    BLE_USART_ECHO_NOTIFY(app, "Connected, str_remote_address : %s",
                          reinterpret_cast<const char*>(app->str_remote_address));
    int32_t status = rsi_ble_mtu_exchange_event(app->remote_dev_address, kMtu);
    if (status != 0) {
        BLE_USART_ECHO_NOTIFY(app, "\x1b[31mMTU request cmd failed with error code = 0x%08lx\x1b[0m",
                              (unsigned long)status);
    }
    if (app->conn_params_updated) return;
    status = rsi_ble_conn_params_update(app->remote_dev_address, 8, 8, 0, 2000);
    if (status != 0) {
        BLE_USART_ECHO_NOTIFY(app,
                              "\x1b[31mFailed to update connection parameters, error code : 0x%08lx\x1b[0m",
                              (unsigned long)status);
    }
}

void ble_usart_echo_app_on_disconnected(BLEUsartEchoApp* app) {
    BLE_USART_ECHO_NOTIFY(app, "Disconnected, str_remote_address : %s",
                          reinterpret_cast<const char*>(app->str_remote_address));
    app->device_found = 0;
    app->conn_params_updated = 0;
    ble_usart_echo_app_reset_long_write(app);
    ble_usart_echo_app_advertise(app);
}

void ble_usart_echo_app_on_remote_features(BLEUsartEchoApp* app) {
    const uint8_t* features = app->remote_dev_feature.remote_features;
    BLE_USART_ECHO_NOTIFY(app, "Feature received is 0x%x", features[0]);
    if ((features[0] & kFeatureDataLength) == 0) {
        if (ble_usart_echo_app_peer_has_2m(app)) ble_usart_echo_app_request_phy(app);
        return;
    }
    const int32_t status = rsi_ble_set_data_len(app->remote_dev_address, 251, 17040);
    if (status == 0) return;
    BLE_USART_ECHO_NOTIFY(app, "\x1b[31mFailed to set data length, error code : 0x%08lx\x1b[0m",
                          (unsigned long)status);
    if (++app->data_length_attempts < kRetryLimit && ble_usart_echo_app_wait_to_retry(app, kRetryMs)) {
        ble_usart_echo_app_raise(app, BLEUsartEchoEvtReceveRemoteFeatures);
    }
}

void ble_usart_echo_app_on_data_length(BLEUsartEchoApp* app) {
    const rsi_ble_event_data_length_update_t& update = app->data_length_update;
    BLE_USART_ECHO_NOTIFY(app, "Max_tx_octets: %d\r\nMax_tx_time: %d\r\nMax_rx_octets: %d\r\nMax_rx_time: %d",
                          update.MaxTxOctets, update.MaxTxTime, update.MaxRxOctets, update.MaxRxTime);
    if (ble_usart_echo_app_peer_has_2m(app) && ble_usart_echo_app_wait_to_retry(app, kPhyDelayMs)) {
        ble_usart_echo_app_request_phy(app);
    }
}

void ble_usart_echo_app_on_mtu(BLEUsartEchoApp* app) {
    BLE_USART_ECHO_NOTIFY(app, "MTU size received from remote device(%s) is %u",
                          reinterpret_cast<const char*>(app->str_remote_address),
                          app->app_ble_mtu_event.mtu_size);
    const int32_t status = rsi_ble_set_wo_resp_notify_buf_info(app->remote_dev_address, 1, 1);
    if (status == 0) {
        BLE_USART_ECHO_NOTIFY(
            app, "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d",
            1, 1);
    } else {
        BLE_USART_ECHO_NOTIFY(app,
                              "\x1b[31mFailed to set the buffer configuration mode, error: 0x%08lx\x1b[0m",
                              (unsigned long)status);
    }
}

void ble_usart_echo_app_print_received(BLEUsartEchoApp* app, const uint8_t* value, uint16_t length) {
    const char* text = reinterpret_cast<const char*>(value);
    BLE_USART_ECHO_NOTIFY(app, "Received data: %.*s", static_cast<int>(strnlen(text, length)), text);
}

// One notification; while the stack's buffers (one, as the echo sets them) are taken it waits for the
// more-data event that frees one, a bounded number of times.
int32_t ble_usart_echo_app_notify(BLEUsartEchoApp* app, const uint8_t* data, uint16_t length) {
    for (uint8_t attempt = 1;; attempt++) {
        const int32_t status =
            rsi_ble_notify_value(app->remote_dev_address, app->ble_att2_val_hndl, length, data);
        if (status != static_cast<int32_t>(SL_STATUS_SI91X_BLE_BUFFER_FULL) || attempt == kRetryLimit ||
            app->exit) {
            return status;
        }
        vexa_thread_flags_wait(BLEUsartEchoEvtMoreDataReq, VexaFlagWaitAny, kBufferWaitMs);
    }
}

// The value back on the transmit characteristic, in notifications of at most MTU-3 bytes each, as ATT
// carries them.
void ble_usart_echo_app_echo(BLEUsartEchoApp* app, const uint8_t* value, uint16_t length) {
    if (!ble_usart_echo_app_peer_subscribed(app)) return;
    const uint16_t mtu =
        app->app_ble_mtu_event.mtu_size >= kDefaultMtu ? app->app_ble_mtu_event.mtu_size : kDefaultMtu;
    const uint16_t chunk = static_cast<uint16_t>(mtu - kNotifyOverhead);
    for (uint16_t done = 0; done < length; done = static_cast<uint16_t>(done + chunk)) {
        const uint16_t part = length - done < chunk ? static_cast<uint16_t>(length - done) : chunk;
        const int32_t status = ble_usart_echo_app_notify(app, value + done, part);
        if (status != 0) {
            BLE_USART_ECHO_NOTIFY(app, "\x1b[31mFailed to notify, error code : 0x%08lx\x1b[0m",
                                  (unsigned long)status);
            return;
        }
    }
}

void ble_usart_echo_app_on_write(BLEUsartEchoApp* app) {
    const rsi_ble_event_write_t& write = app->app_ble_write_event;
    BLE_USART_ECHO_NOTIFY(app, "Received packet type = %u", write.pkt_type);
    const uint16_t handle = static_cast<uint16_t>(write.handle[0] | write.handle[1] << 8);
    // The length byte can say more than the value holds.
    const uint8_t length = write.length < RSI_DEV_ATT_LEN ? write.length : RSI_DEV_ATT_LEN;
    if (handle == app->ble_att1_val_hndl) ble_usart_echo_app_print_received(app, write.att_value, length);
    rsi_ble_gatt_write_response(app->remote_dev_address, 0);
    if (handle == app->ble_att1_val_hndl) ble_usart_echo_app_echo(app, write.att_value, length);
}

// One part of a long write: queued for the execute, which the peer sends after the last part. Only the
// receive value takes long writes.
void ble_usart_echo_app_on_prepare_write(BLEUsartEchoApp* app) {
    const rsi_ble_event_prepare_write_t& part = app->app_ble_prepare_event;
    const uint16_t handle = static_cast<uint16_t>(part.handle[0] | part.handle[1] << 8);
    const uint16_t offset = static_cast<uint16_t>(part.offset[0] | part.offset[1] << 8);
    const uint16_t length = part.length < RSI_DEV_ATT_LEN ? part.length : RSI_DEV_ATT_LEN;
    if (handle != app->ble_att1_val_hndl) {
        rsi_ble_att_error_response(app->remote_dev_address, handle, kOpPrepareWrite, kAttWriteNotPermitted);
        return;
    }
    if (app->long_error == 0 && offset != app->long_length) app->long_error = kAttInvalidOffset;
    if (app->long_error == 0 && app->long_length + length > RSI_DEV_ATT_LEN) {
        app->long_error = kAttInvalidLength;
    }
    if (app->long_error == 0) {
        memcpy(app->long_value + app->long_length, part.att_value, length);
        app->long_length = static_cast<uint16_t>(app->long_length + length);
    }
    // The prepare response gives the peer its part back.
    rsi_ble_gatt_write_response(app->remote_dev_address, 0);
}

// The execute: the whole value is received and echoed, or the queue's error refuses it; a cancel drops
// the queue. Either way the queue is empty afterwards.
void ble_usart_echo_app_on_execute_write(BLEUsartEchoApp* app) {
    const bool write = app->app_ble_execute_event.exeflag != 0;
    if (write && app->long_error != 0) {
        rsi_ble_att_error_response(app->remote_dev_address, app->ble_att1_val_hndl, kOpExecuteWrite,
                                   app->long_error);
        ble_usart_echo_app_reset_long_write(app);
        return;
    }
    // An execute with nothing queued (its parts refused) is only answered.
    const bool echo = write && app->long_length != 0;
    if (echo) ble_usart_echo_app_print_received(app, app->long_value, app->long_length);
    rsi_ble_gatt_write_response(app->remote_dev_address, 0);
    if (echo) ble_usart_echo_app_echo(app, app->long_value, app->long_length);
    ble_usart_echo_app_reset_long_write(app);
}

// The radio's bring-up; false when the NWP did not start, so there is nothing to serve.
bool ble_usart_echo_app_bring_up(BLEUsartEchoApp* app) {
    const sl_status_t status = test_shell_radio_init(TestShellRadioBleUsartEcho);
    if (status != SL_STATUS_OK) {
        BLE_USART_ECHO_NOTIFY(app, "\x1b[31mWi-Fi Initialization Failed, Error Code : 0x0x%08lx\x1b[0m",
                              (unsigned long)status);
        return false;
    }
    BLE_USART_ECHO_NOTIFY(app, "Wireless Initialization Success");

    sl_wifi_firmware_version_t version{};
    const sl_status_t version_status = sl_wifi_get_firmware_version(&version);
    if (version_status == SL_STATUS_OK) {
        test_shell_format_firmware_version(app->msg, &version);
        cli_shell_notification_print_or_give_up(app->shell, app->msg, &app->exit);
    } else {
        BLE_USART_ECHO_NOTIFY(app, "\x1b[31mFirmware version Failed, Error Code : 0x0x%08lx\x1b[0m",
                              (unsigned long)version_status);
    }

    char address[18];
    const int32_t address_status = test_shell_read_local_address(ble_usart_echo_local_address, address);
    if (address_status == 0) {
        BLE_USART_ECHO_NOTIFY(app, "Local device address %s", address);
    } else {
        BLE_USART_ECHO_NOTIFY(app, "\x1b[31mGet local device address failed = 0x%08lx\x1b[0m",
                              (unsigned long)address_status);
    }

    rsi_ble_gap_register_callbacks(
        ble_usart_echo_app_on_adv_report_event, ble_usart_echo_app_on_connect_event,
        ble_usart_echo_app_on_disconnect_event, NULL, ble_usart_echo_app_phy_update_complete_event,
        ble_usart_echo_app_data_length_change_event, ble_usart_echo_app_on_enhance_conn_status_event, NULL,
        ble_usart_echo_app_on_conn_update_complete_event, NULL);
    rsi_ble_gap_extended_register_callbacks(ble_usart_echo_app_simple_peripheral_on_remote_features_event,
                                            ble_usart_echo_app_more_data_req_event);
    rsi_ble_gatt_register_callbacks(
        NULL, NULL, NULL, NULL, NULL, NULL, NULL, ble_usart_echo_app_on_gatt_write_event,
        ble_usart_echo_app_on_prepare_write_event, ble_usart_echo_app_on_execute_write_event, NULL,
        ble_usart_echo_app_on_mtu_event, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    ble_usart_echo_app_add_simple_chat_serv(app);

    const int32_t name_status = rsi_bt_set_local_name(reinterpret_cast<const uint8_t*>(kLocalName));
    if (name_status != 0) {
        BLE_USART_ECHO_NOTIFY(app, "\x1b[31mFailed to set local name, error code : 0x%08lx\x1b[0m",
                              (unsigned long)name_status);
    }
    ble_usart_echo_app_advertise(app);
    return true;
}

int32_t ble_usart_echo_app_thread_callback(void* context) {
    BLEUsartEchoApp* app = static_cast<BLEUsartEchoApp*>(context);
    // Without the radio the worker only waits for the stop.
    const uint32_t wanted = ble_usart_echo_app_bring_up(app) ? BLEUsartEchoEvtAll : BLEUsartEchoEvtExit;
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Worker Start");
    while (!app->exit) {
        const uint32_t flags = vexa_thread_flags_wait(wanted, VexaFlagWaitAny, VexaWaitForever);
        if (flags & VexaFlagError) continue;
        if (flags & BLEUsartEchoEvtConnected) ble_usart_echo_app_on_connected(app);
        if (flags & BLEUsartEchoEvtDisconnected) ble_usart_echo_app_on_disconnected(app);
        if (flags & BLEUsartEchoEvtReceveRemoteFeatures) ble_usart_echo_app_on_remote_features(app);
        if (flags & BLEUsartEchoEvtDataLengthChange) ble_usart_echo_app_on_data_length(app);
        if (flags & BLEUsartEchoEvtPhyUpdateComplete) {
            BLE_USART_ECHO_NOTIFY(app, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x",
                                  app->app_phy_update_complete.TxPhy, app->app_phy_update_complete.RxPhy);
        }
        if (flags & BLEUsartEchoEvtConnUpdate) {
            const rsi_ble_event_conn_update_t& update = app->event_conn_update_complete;
            BLE_USART_ECHO_NOTIFY(
                app,
                "Connection parameters update completed \r\n Connection interval = %d, Latency = "
                "%d, Supervision Timeout = %d",
                update.conn_interval, update.conn_latency, update.timeout);
        }
        if (flags & BLEUsartEchoEvtMtu) ble_usart_echo_app_on_mtu(app);
        if (flags & BLEUsartEchoEvtWrite) ble_usart_echo_app_on_write(app);
        if (flags & BLEUsartEchoEvtPrepareWrite) ble_usart_echo_app_on_prepare_write(app);
        if (flags & BLEUsartEchoEvtExecuteWrite) ble_usart_echo_app_on_execute_write(app);
        if (flags & BLEUsartEchoEvtExit) break;
    }
    sl_wifi_deinit();
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Worker Stop");
    return 0;
}

void ble_usart_echo_app_copy_peer(BLEUsartEchoApp* app, const uint8_t address[6]) {
    memcpy(app->remote_dev_address, address, sizeof app->remote_dev_address);
    rsi_6byte_dev_address_to_ascii(app->str_remote_address, address);
}

constexpr TestShellSpec kSpec = {
    .prompt = "ble_usart",
    .motd = ble_usart_echo_motd,
    .order = TestShellStartAfterShell,
    .start = ble_usart_echo_app_start,
    .stop = ble_usart_echo_app_stop,
    .stop_without_app = false,
    .commands_without_context = false,
    .commands = NULL,
    .command_count = 0,
    .commands_after_failed_start = false,
};

}  // namespace

extern "C" {

void ble_usart_echo_command(PipeSide* pipe, VexaString*, void*) {
    test_shell_run(pipe, &kSpec);
}

void* ble_usart_echo_app_start(CliShell* shell) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Starting");
    BLEUsartEchoApp* app = new BLEUsartEchoApp{};
    app->msg = vexa_string_alloc();
    app->shell = shell;
    app->state = BLEUsartEchoStateIdle;
    ble_usart_echo_app_instance.publish(app);
    test_shell_thread_start(&app->thread, &app->exit, "BLEUssartEchoAppWorker", 2048,
                            ble_usart_echo_app_thread_callback, app);
    return app;
}

void ble_usart_echo_app_stop(void* app_handle) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Stopping");
    BLEUsartEchoApp* app = static_cast<BLEUsartEchoApp*>(app_handle);
    // No callback reaches the app from here on, even one the worker's shutdown of the NWP lets finish.
    ble_usart_echo_app_instance.clear();
    test_shell_thread_stop(&app->thread, &app->exit, BLEUsartEchoEvtExit);
    vexa_string_free(app->msg);
    delete app;
}

int32_t ble_usart_echo_app_add_simple_chat_serv(BLEUsartEchoApp* instance) {
    uuid_t uuid{};
    uuid.size = 16;
    ble_usart_echo_app_prepare_128bit_uuid(const_cast<uint8_t*>(kServiceUuid), &uuid);
    rsi_ble_resp_add_serv_t service{};
    rsi_ble_add_service(uuid, &service);
    const uint16_t start = service.start_handle;

    uint8_t value[RSI_DEV_ATT_LEN] = "qmx_ble_sampletest";
    uuid_t receive{};
    receive.size = 16;
    ble_usart_echo_app_prepare_128bit_uuid(const_cast<uint8_t*>(kReceiveUuid), &receive);
    const uint8_t receive_props = RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_WRITE;
    ble_usart_echo_app_add_char_serv_att(service.serv_handler, start + 1, receive_props, start + 2, receive);
    ble_usart_echo_app_add_char_val_att(service.serv_handler, start + 2, receive, receive_props, value,
                                        sizeof value, 1);
    instance->ble_att1_val_hndl = static_cast<uint16_t>(start + 2);

    uuid_t transmit{};
    transmit.size = 16;
    ble_usart_echo_app_prepare_128bit_uuid(const_cast<uint8_t*>(kTransmitUuid), &transmit);
    const uint8_t transmit_props = RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_NOTIFY;
    ble_usart_echo_app_add_char_serv_att(service.serv_handler, start + 3, transmit_props, start + 4,
                                         transmit);
    ble_usart_echo_app_add_char_val_att(service.serv_handler, start + 4, transmit, transmit_props, value,
                                        sizeof value, 0);
    instance->ble_att2_val_hndl = static_cast<uint16_t>(start + 4);
    return 0;
}

void ble_usart_echo_app_add_char_serv_att(void* serv_handler, uint16_t handle, uint8_t val_prop,
                                          uint16_t att_val_handle, uuid_t att_val_uuid) {
    rsi_ble_req_add_att_t request{};
    request.serv_handler = serv_handler;
    request.handle = handle;
    request.att_uuid.size = 2;
    request.att_uuid.val.val16 = kUuidCharacteristic;
    request.property = RSI_BLE_ATT_PROPERTY_READ;
    request.data[0] = val_prop;
    request.data[1] = 0;
    request.data[2] = static_cast<uint8_t>(att_val_handle);
    request.data[3] = static_cast<uint8_t>(att_val_handle >> 8);
    if (att_val_uuid.size == 16) {
        memcpy(&request.data[4], &att_val_uuid.val.val128, sizeof att_val_uuid.val.val128);
        request.data_len = 20;
    } else {
        request.data[4] = static_cast<uint8_t>(att_val_uuid.val.val16);
        request.data[5] = static_cast<uint8_t>(att_val_uuid.val.val16 >> 8);
        request.data_len = 6;
    }
    rsi_ble_add_attribute(&request);
}

void ble_usart_echo_app_add_char_val_att(void* serv_handler, uint16_t handle, uuid_t att_type_uuid,
                                         uint8_t val_prop, uint8_t* data, uint8_t data_len,
                                         uint8_t auth_read) {
    rsi_ble_req_add_att_t request{};
    request.serv_handler = serv_handler;
    request.handle = handle;
    request.config_bitmap = auth_read;
    request.att_uuid = att_type_uuid;
    request.property = val_prop;
    // data holds the whole value buffer; data_len says how much of it is the value.
    if (data != NULL) memcpy(request.data, data, RSI_DEV_ATT_LEN);
    request.data_len = data_len < RSI_DEV_ATT_LEN ? data_len : RSI_DEV_ATT_LEN;
    rsi_ble_add_attribute(&request);

    if ((val_prop & (RSI_BLE_ATT_PROPERTY_NOTIFY | RSI_BLE_ATT_PROPERTY_INDICATE)) == 0) return;
    rsi_ble_req_add_att_t cccd{};
    cccd.serv_handler = serv_handler;
    cccd.handle = static_cast<uint16_t>(handle + 1);
    cccd.att_uuid.size = 2;
    cccd.att_uuid.val.val16 = kUuidClientConfiguration;
    cccd.property = RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_WRITE;
    cccd.data_len = 2;
    rsi_ble_add_attribute(&cccd);
}

void ble_usart_echo_app_prepare_128bit_uuid(uint8_t* temp_service, uuid_t* temp_uuid) {
    const uint8_t* b = temp_service;
    uuid128_t& uuid = temp_uuid->val.val128;
    uuid.data1 = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    uuid.data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
    uuid.data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
    const uint8_t data4[8] = {b[9], b[8], b[11], b[10], b[15], b[14], b[13], b[12]};
    memcpy(uuid.data4, data4, sizeof data4);
}

// ---- SDK callbacks (the SDK's event thread): copy, then flag ----

void ble_usart_echo_app_on_connect_event(rsi_ble_event_conn_status_t* event) {
    ble_usart_echo_app_instance.with([&](BLEUsartEchoApp* app) {
        ble_usart_echo_app_copy_peer(app, event->dev_addr);
        ble_usart_echo_app_raise(app, BLEUsartEchoEvtConnected);
    });
}

void ble_usart_echo_app_on_enhance_conn_status_event(rsi_ble_event_enhance_conn_status_t* event) {
    ble_usart_echo_app_instance.with([&](BLEUsartEchoApp* app) {
        ble_usart_echo_app_copy_peer(app, event->dev_addr);
        ble_usart_echo_app_raise(app, BLEUsartEchoEvtConnected);
    });
}

void ble_usart_echo_app_on_disconnect_event(rsi_ble_event_disconnect_t* event, uint16_t) {
    ble_usart_echo_app_instance.with([&](BLEUsartEchoApp* app) {
        ble_usart_echo_app_copy_peer(app, event->dev_addr);
        ble_usart_echo_app_raise(app, BLEUsartEchoEvtDisconnected);
    });
}

void ble_usart_echo_app_on_adv_report_event(rsi_ble_event_adv_report_t* event) {
    ble_usart_echo_app_instance.with([&](BLEUsartEchoApp* app) {
        if (app->device_found == 1) return;
        // The extract writes up to the report's 31 bytes and a terminator; the app keeps 30 and its own.
        uint8_t name[RSI_BLE_MAX_ADV_DATA_LEN + 1] = {};
        const uint8_t length =
            event->adv_data_len < RSI_BLE_MAX_ADV_DATA_LEN ? event->adv_data_len : RSI_BLE_MAX_ADV_DATA_LEN;
        BT_LE_ADPacketExtract(name, event->adv_data, length);
        memset(app->remote_name, 0, sizeof app->remote_name);
        memcpy(app->remote_name, name,
               strnlen(reinterpret_cast<const char*>(name), sizeof app->remote_name - 1));
        app->remote_addr_type = event->dev_addr_type;
        memcpy(app->remote_dev_bd_addr, event->dev_addr, sizeof app->remote_dev_bd_addr);
        rsi_6byte_dev_address_to_ascii(app->remote_dev_str_addr, event->dev_addr);
        if (strcmp(reinterpret_cast<const char*>(app->remote_name), "Note10") == 0) {
            app->device_found = 1;
            ble_usart_echo_app_raise(app, BLEUsartEchoEvtAdvReport);
        }
    });
}

void ble_usart_echo_app_phy_update_complete_event(rsi_ble_event_phy_update_t* event) {
    ble_usart_echo_app_instance.with([&](BLEUsartEchoApp* app) {
        app->app_phy_update_complete = *event;
        ble_usart_echo_app_raise(app, BLEUsartEchoEvtPhyUpdateComplete);
    });
}

void ble_usart_echo_app_data_length_change_event(rsi_ble_event_data_length_update_t* event) {
    ble_usart_echo_app_instance.with([&](BLEUsartEchoApp* app) {
        app->data_length_update = *event;
        ble_usart_echo_app_raise(app, BLEUsartEchoEvtDataLengthChange);
    });
}

void ble_usart_echo_app_on_conn_update_complete_event(rsi_ble_event_conn_update_t* event, uint16_t) {
    ble_usart_echo_app_instance.with([&](BLEUsartEchoApp* app) {
        app->event_conn_update_complete = *event;
        memcpy(app->remote_dev_address, event->dev_addr, sizeof app->remote_dev_address);
        ble_usart_echo_app_raise(app, BLEUsartEchoEvtConnUpdate);
    });
}

void ble_usart_echo_app_simple_peripheral_on_remote_features_event(rsi_ble_event_remote_features_t* event) {
    ble_usart_echo_app_instance.with([&](BLEUsartEchoApp* app) {
        app->remote_dev_feature = *event;
        ble_usart_echo_app_raise(app, BLEUsartEchoEvtReceveRemoteFeatures);
    });
}

void ble_usart_echo_app_more_data_req_event(rsi_ble_event_le_dev_buf_ind_t*) {
    ble_usart_echo_app_instance.with(
        [&](BLEUsartEchoApp* app) { ble_usart_echo_app_raise(app, BLEUsartEchoEvtMoreDataReq); });
}

void ble_usart_echo_app_on_gatt_write_event(uint16_t, rsi_ble_event_write_t* event) {
    ble_usart_echo_app_instance.with([&](BLEUsartEchoApp* app) {
        memcpy(&app->app_ble_write_event, event, sizeof app->app_ble_write_event);
        ble_usart_echo_app_raise(app, BLEUsartEchoEvtWrite);
    });
}

void ble_usart_echo_app_on_mtu_event(rsi_ble_event_mtu_t* event) {
    ble_usart_echo_app_instance.with([&](BLEUsartEchoApp* app) {
        app->app_ble_mtu_event = *event;
        rsi_6byte_dev_address_to_ascii(app->str_remote_address, event->dev_addr);
        ble_usart_echo_app_raise(app, BLEUsartEchoEvtMtu);
    });
}

void ble_usart_echo_app_on_prepare_write_event(uint16_t, rsi_ble_event_prepare_write_t* event) {
    ble_usart_echo_app_instance.with([&](BLEUsartEchoApp* app) {
        app->app_ble_prepare_event = *event;
        ble_usart_echo_app_raise(app, BLEUsartEchoEvtPrepareWrite);
    });
}

void ble_usart_echo_app_on_execute_write_event(uint16_t, rsi_ble_execute_write_t* event) {
    ble_usart_echo_app_instance.with([&](BLEUsartEchoApp* app) {
        app->app_ble_execute_event = *event;
        ble_usart_echo_app_raise(app, BLEUsartEchoEvtExecuteWrite);
    });
}

}  // extern "C"
