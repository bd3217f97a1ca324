// The protocol document's example frames against the host library: each is a valid frame of the channel
// it names, the host's encoders build exactly the bytes of every host-to-device example, and the
// host's decoders read every device-to-host example as the text around it says. An example added to
// the document without a row here, or a row whose example is gone, fails too.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "intercom_host_backup.h"
#include "intercom_host_ble.h"
#include "intercom_host_cli.h"
#include "intercom_host_frame.h"
#include "intercom_host_info.h"
#include "intercom_host_matter.h"
#include "intercom_host_panel.h"
#include "intercom_host_tls.h"
#include "intercom_host_wifi.h"
#include "intercom_host_wifi_data.h"
#include "protocol_doc_frames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace vexa_host;

using protocol_doc::DocFrame;

std::vector<DocFrame> read_doc_frames() {
    return protocol_doc::read_doc_frames(VEXA_PROTOCOL_DOC);
}

Bytes bytes(std::span<const std::uint8_t> span) {
    return Bytes(span.begin(), span.end());
}

// What each example must be: the host's own encoding of the message (host to device), or a check of
// what the host's decoder makes of it (device to host).
using Check = std::function<void(const Bytes& payload)>;

Check is(Bytes expected) {
    return [expected](const Bytes& payload) { EXPECT_EQ(payload, expected); };
}

const std::map<std::string, Check>& examples() {
    static const std::map<std::string, Check> table = {
        {"Meta ChannelReady Cli", is({kMetaChannelReady, static_cast<std::uint8_t>(ChannelId::Cli)})},
        {"Input button Ok pressed",
         [](const Bytes& p) {
             const auto event = decode_input_event(p);
             ASSERT_TRUE(event);
             EXPECT_EQ(event->device, InputDevice::Button);
             EXPECT_EQ(event->button, InputButton::Ok);
             EXPECT_EQ(event->action, InputAction::Press);
         }},
        {"Input encoder turned back two steps",
         [](const Bytes& p) {
             const auto event = decode_input_event(p);
             ASSERT_TRUE(event);
             EXPECT_EQ(event->device, InputDevice::Encoder);
             EXPECT_EQ(event->encoder_delta, -2);
         }},
        {"Input switch at Apps",
         [](const Bytes& p) {
             const auto event = decode_input_event(p);
             ASSERT_TRUE(event);
             EXPECT_EQ(event->device, InputDevice::Switch);
             EXPECT_EQ(event->position, InputSwitchPosition::Apps);
         }},
        {"Wifi Init request", is(bytes(encode_wifi_request(WifiRequestType::Init)))},
        {"Wifi Connect request",
         is(bytes(*encode_wifi_connect("SimNet", "simulated-air", WifiSecurityMode::Wpa2)))},
        {"Wifi Init response",
         [](const Bytes& p) {
             const auto response = decode_wifi_response(p);
             ASSERT_TRUE(response);
             EXPECT_EQ(response->type, WifiRequestType::Init);
             EXPECT_EQ(response->status, WifiStatus::Ok);
             EXPECT_EQ(response->hw_address,
                       (std::array<std::uint8_t, 6>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
         }},
        {"Wifi Connect response AuthenticationFailed",
         [](const Bytes& p) {
             const auto response = decode_wifi_response(p);
             ASSERT_TRUE(response);
             EXPECT_EQ(response->type, WifiRequestType::Connect);
             EXPECT_EQ(response->status, WifiStatus::AuthenticationFailed);
         }},
        {"Wifi Scan response",
         [](const Bytes& p) {
             const auto response = decode_wifi_response(p);
             ASSERT_TRUE(response);
             ASSERT_EQ(response->scan.size(), 2u);
             EXPECT_EQ(response->scan[0].ssid, "SimNet");
             EXPECT_EQ(response->scan[0].security, WifiSecurityMode::Wpa2);
             EXPECT_EQ(response->scan[0].rssi, 40);
             EXPECT_EQ(response->scan[1].ssid, "SimNet-Open");
             EXPECT_EQ(response->scan[1].security, WifiSecurityMode::Open);
             EXPECT_EQ(response->scan[1].rssi, 45);
         }},
        {"Wifi link report Connected",
         [](const Bytes& p) {
             const auto response = decode_wifi_response(p);
             ASSERT_TRUE(response);
             EXPECT_EQ(response->type, WifiRequestType::BackendInfo);
             EXPECT_EQ(response->report.state, WifiBackendState::Connected);
             EXPECT_EQ(response->report.bssid,
                       (std::array<std::uint8_t, 6>{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01}));
             EXPECT_EQ(response->report.rssi, -40);
             EXPECT_EQ(response->report.channel, 6);
         }},
        {"WifiData ARP request from the host",
         [](const Bytes& p) {
             ASSERT_GE(p.size(), 14u);
             EXPECT_LE(p.size(), kWifiDataHostFrameMax);
             EXPECT_EQ(p[12], 0x08);
             EXPECT_EQ(p[13], 0x06);
             // The device's frames of this size come back whole through the host's reassembly.
             Bytes whole;
             WifiDataReassembler reassembler(
                 [&](std::span<const std::uint8_t> frame) { whole = bytes(frame); });
             reassembler.push(p);
             EXPECT_EQ(whole, p);
         }},
        {"StatusLights RunPreset Blink orange",
         is(bytes(encode_run_preset(StatusLightsPreset::Blink, {255, 165, 0, 255})))},
        {"StatusLights SetBrightness 0.5", is(bytes(encode_set_brightness(0.5f)))},
        {"Cli Spawn", is(cli_encode_control(CliMessageType::Spawn))},
        {"Cli Data help CR", is(cli_encode_data("help\r").at(0))},
        {"Cli Disconnect", is(cli_encode_control(CliMessageType::Disconnect))},
        {"Ble system Init request", is(encode_ble_frame(ble_system_request(BleSystemCommand::Init)))},
        {"Ble GetStatus response",
         [](const Bytes& p) {
             const auto frame = decode_ble_frame(p);
             ASSERT_TRUE(frame);
             EXPECT_EQ(frame->type, BleFrameType::Response);
             EXPECT_EQ(frame->command, static_cast<std::uint8_t>(BleSystemCommand::GetStatus));
             const auto state = decode_ble_state(frame->data);
             ASSERT_TRUE(state);
             EXPECT_EQ(state->status, BleStatus::Advertising);
             EXPECT_EQ(state->address_text(), "02:11:22:33:44:66");
         }},
        {"Ble service Init Battery level and status",
         is(encode_ble_frame(ble_service_request(BleServiceId::Battery, BleServiceCommand::Init,
                                                 encode_ble_pack({{0, {57}}, {1, {1, 2, 3}}}))))},
        {"Ble service Update NordicUart Tx hi",
         is(encode_ble_frame(
             ble_service_request(BleServiceId::NordicUart, BleServiceCommand::Update, encode_ble_pack({{1, {'h', 'i'}}}))))},
        {"Ble service Update from the phone NordicUart Rx Hi",
         [](const Bytes& p) {
             const auto frame = decode_ble_frame(p);
             ASSERT_TRUE(frame);
             EXPECT_EQ(std::tuple(frame->source, frame->type, frame->command, frame->service_index),
                       std::tuple(BleSource::Service, BleFrameType::Request,
                                  static_cast<std::uint8_t>(BleServiceCommand::Update),
                                  static_cast<std::uint16_t>(BleServiceId::NordicUart)));
             EXPECT_EQ(decode_ble_pack(frame->data), (std::vector<BleCharValue>{{0, {'H', 'i'}}}));
         }},
        {"CryptoBackup Read request", is(encode_backup_event(backup_request(BackupCmd::Read)))},
        // The device reads a request's head and no more: the host's whole event begins with these bytes.
        {"CryptoBackup NwpInit request of its head alone",
         [](const Bytes& p) {
             const Bytes whole = encode_backup_event(backup_request(BackupCmd::NwpInit));
             EXPECT_EQ(p, Bytes(whole.begin(), whole.begin() + 12));
         }},
        {"CryptoBackup Ask answer",
         [](const Bytes& p) {
             const auto event = decode_backup_event(p);
             ASSERT_TRUE(event);
             EXPECT_EQ(event->cmd, static_cast<std::uint32_t>(BackupCmd::Ask));
         }},
        {"TlsCrypto CertRequest slot 0",
         is(encode_tls_message({static_cast<std::uint32_t>(TlsMessageType::CertRequest), 0, {}, {}}))},
        {"TlsCrypto Error answer",
         [](const Bytes& p) {
             const auto message = decode_tls_message(p);
             ASSERT_TRUE(message);
             EXPECT_EQ(message->type, static_cast<std::uint32_t>(TlsMessageType::Error));
             EXPECT_TRUE(message->data.empty());
         }},
        {"Matter SwitchState on", is(bytes(encode_matter_switch_state(true)))},
        {"Matter BackendReady",
         [](const Bytes& p) {
             const auto event = decode_matter_frame(p);
             ASSERT_TRUE(event);
             EXPECT_EQ(event->type, MatterFrameType::BackendReady);
         }},
        {"Matter CommissionStatus Started",
         [](const Bytes& p) {
             const auto event = decode_matter_frame(p);
             ASSERT_TRUE(event);
             EXPECT_EQ(event->type, MatterFrameType::CommissionStatus);
             EXPECT_EQ(event->value, static_cast<std::uint8_t>(MatterCommissioningStatus::Started));
         }},
        {"SlInfo record sl_firmware_version",
         [](const Bytes& p) {
             const auto record = decode_sl_info(p);
             ASSERT_TRUE(record);
             EXPECT_EQ(record->key, "sl_firmware_version");
             EXPECT_EQ(record->value, "0.1.0");
             EXPECT_FALSE(record->is_last);
         }},
        {"Debug text hi", is({'h', 'i'})},
    };
    return table;
}

TEST(ProtocolDocument, EveryExampleIsAValidFrameOfTheChannelItNames) {
    const std::vector<DocFrame> frames = read_doc_frames();
    std::set<std::uint8_t> channels;
    for (const DocFrame& doc : frames) {
        SCOPED_TRACE(doc.title + " (line " + std::to_string(doc.line) + ")");
        ASSERT_EQ(doc.header.size(), kHeaderSize);
        ASSERT_EQ(doc.check.size(), 2u);
        EXPECT_EQ(doc.header[1] | doc.header[2] << 8, static_cast<int>(doc.payload.size()))
            << "the length field is not the payload's length";
        FrameBytes frame;
        encode_frame(frame, doc.header[0], doc.payload);
        EXPECT_EQ(frame[kCheckOffset], doc.check[0]);
        EXPECT_EQ(frame[kCheckOffset + 1], doc.check[1]);
        DecodedFrame decoded;
        frame[kCheckOffset] = doc.check[0];
        frame[kCheckOffset + 1] = doc.check[1];
        EXPECT_EQ(decode_frame(frame, decoded), DecodeResult::Ok);
        EXPECT_EQ(doc.title.substr(0, doc.title.find(' ')), channel_name(doc.header[0]));
        channels.insert(doc.header[0]);
    }
    EXPECT_EQ(channels.size(), kChannelCount) << "a channel has no example";
}

TEST(ProtocolDocument, EveryExampleIsWhatTheHostLibraryBuildsOrReads) {
    std::set<std::string> documented;
    for (const DocFrame& doc : read_doc_frames()) {
        SCOPED_TRACE(doc.title + " (line " + std::to_string(doc.line) + ")");
        EXPECT_TRUE(documented.insert(doc.title).second) << "two examples of this title";
        const auto row = examples().find(doc.title);
        if (row == examples().end()) {
            ADD_FAILURE() << "no check for this example";
            continue;
        }
        row->second(doc.payload);
    }
    for (const auto& [title, check] : examples()) {
        EXPECT_TRUE(documented.count(title)) << "the document no longer shows '" << title << "'";
    }
}

}  // namespace
