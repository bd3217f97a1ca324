// Every field of every message the host can send, at its boundary values (0, 1, the largest, one past
// it, all ones, a length one short and one long, NaN and its kin for floats, enums past their last
// value), each sent once through the real link to the booted board, with the network processor's model
// behind the Wi-Fi service. Each row names what the device must
// do: answer, drop it with one Warn, ignore it, or (for the link's own framing) end the link as
// designed. Every row that keeps the link up is followed by a shell round trip, so a drop that broke
// the device would show.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../applications/services/input/panel_pins_test_support.h"
#include "../../applications/services/status_lights/light_test_support.h"
#include "../services_board.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "input.h"
#include "intercom.h"
#include "intercom_host_backup.h"
#include "intercom_host_cli.h"
#include "intercom_host_frame.h"
#include "intercom_host_panel.h"
#include "intercom_host_tls.h"
#include "intercom_host_wifi.h"
#include "intercom_test_board.h"
#include "status_lights.h"
#include "vexa_chip_costs.h"
#include "vexa_nwp.h"
#include "vexa_sim.h"
#include "wifi.h"

namespace {

using core_test::LogCapture;
using vexa_host::ChannelId;
using vexa_host::FrameBytes;
using vexa_host::WifiRequestType;
using vexa_host::WifiSecurityMode;
using vexa_host::WifiStatus;

constexpr const char* kPrompt = "917>: ";
constexpr std::array<uint8_t, 6> kStationMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
// A network whose name and passphrase fill their request fields, without a NUL.
const std::string kLongSsid(32, 'S');
const std::string kLongPassphrase(64, 'p');

enum class Outcome {
    Answered,  // taken and acted on
    Warned,    // dropped with one Warn
    Ignored,   // dropped without a word, as the protocol says
    LinkDown,  // the link ends with a framing error, as it must on a corrupt frame
};

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::Answered:
            return "answered";
        case Outcome::Warned:
            return "warned";
        case Outcome::Ignored:
            return "ignored";
        case Outcome::LinkDown:
            return "link down";
    }
    return "?";
}

size_t count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

FrameBytes frame(uint8_t channel, std::vector<uint8_t> payload) {
    FrameBytes bytes{};
    vexa_host::encode_frame(bytes, channel, payload);
    return bytes;
}

void set_crc(FrameBytes& bytes, uint16_t crc) {
    bytes[vexa_host::kCheckOffset] = static_cast<uint8_t>(crc);
    bytes[vexa_host::kCheckOffset + 1] = static_cast<uint8_t>(crc >> 8);
}

// The CRC over a stated length, whether or not the length fits.
void fix_crc(FrameBytes& bytes) {
    const size_t covered =
        vexa_host::kHeaderSize + std::min(vexa_host::stated_length(bytes), vexa_host::kMaxPayload);
    set_crc(bytes, vexa_host::crc16({bytes.data(), covered}));
}

class Board : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        release_all_inputs();
        put_networks();
        intercom_test::boot_board();
        services_board::put_tls_key();
        ASSERT_TRUE(vexa_sim::run_task([this] { services_board::start(record_status, this, true); }));
        host_.attach(vexa_sim::now_ms());
        ASSERT_TRUE(run_until(
            [this] {
                return status_ == IntercomStatusOk && host_.link.peer_ready(ChannelId::Cli) &&
                       host_.link.peer_ready(ChannelId::StatusLights) &&
                       host_.link.peer_ready(ChannelId::Input) &&
                       host_.link.peer_ready(ChannelId::WifiControl) &&
                       host_.link.peer_ready(ChannelId::TlsCrypto) &&
                       host_.link.peer_ready(ChannelId::CryptoBackup);
            },
            3000));
        // Record "wifi" exists once the radio's start is over.
        ASSERT_TRUE(vexa_sim::run_task([] { vexa_record_open(RECORD_WIFI); }));
        session_.spawn();
        ASSERT_TRUE(shows(kPrompt));
    }

    static void put_networks() {
        sl_mac_address_t mac;
        memcpy(mac.octet, kStationMac.data(), sizeof mac.octet);
        vexa_nwp::set_station_mac(mac);
        vexa_nwp::AccessPoint home;
        home.ssid = "Home";
        home.bssid = {0x02, 0xAA, 0, 0, 0, 1};
        home.security = SL_WIFI_WPA2;
        home.passphrase = "correct horse";
        vexa_nwp::put_ap(home);
        vexa_nwp::AccessPoint full = home;
        full.ssid = kLongSsid;
        full.bssid[5] = 2;
        full.passphrase = kLongPassphrase;
        vexa_nwp::put_ap(full);
    }

    static void record_status(const void* value, void* context) {
        static_cast<Board*>(context)->status_ = *static_cast<const IntercomStatus*>(value);
    }

    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return intercom_test::run_until(host_, done, timeout_ms);
    }
    void run_for(uint32_t ms) { intercom_test::run_for(host_, ms); }
    bool shows(const std::string& text) {
        return run_until([&] { return screen_.find(text) != std::string::npos; }, 2000);
    }

    // Puts one frame on the wire as it stands, after whatever the host library still had to send, and
    // returns the log the device wrote while handling it.
    std::string send_raw(const FrameBytes& bytes) {
        EXPECT_TRUE(run_until([this] { return host_.link.pending_bytes() == 0; }, 1000));
        LogCapture::instance().clear();
        EXPECT_EQ(host_.transport.write(bytes), bytes.size());
        run_for(30);
        return LogCapture::instance().text();
    }

    // Checks what the device made of one row: Warned rows log exactly one Warn with `warn` in it, the
    // others none; after any row but LinkDown the link is Ok and the shell still answers.
    void expect(const std::string& name, Outcome outcome, const std::string& log,
                const char* warn = nullptr) {
        SCOPED_TRACE(name + " (" + outcome_name(outcome) + ")");
        const size_t warns = count(log, "[W][");
        if (outcome == Outcome::LinkDown) {
            EXPECT_EQ(status_, IntercomStatusErrorFraming) << core_test::escaped(log);
            EXPECT_NE(log.find("Corrupt frame received"), std::string::npos) << core_test::escaped(log);
            return;
        }
        if (outcome == Outcome::Warned) {
            EXPECT_EQ(warns, 1u) << core_test::escaped(log);
            if (warn) {
                EXPECT_NE(log.find(warn), std::string::npos) << core_test::escaped(log);
            }
        } else {
            EXPECT_EQ(warns, 0u) << core_test::escaped(log);
        }
        EXPECT_EQ(status_, IntercomStatusOk);
        screen_.clear();
        session_.send_keys(
            "\x03"
            "echo alive\r");
        EXPECT_TRUE(shows("alive\r\n")) << core_test::escaped(screen_);
    }

    intercom_test::Host host_;
    std::string screen_;
    vexa_host::CliSession session_{host_.link, [this](std::string_view text) { screen_.append(text); }};
    std::vector<vexa_host::InputEvent> events_;
    vexa_host::InputChannel input_{host_.link,
                                   [this](const vexa_host::InputEvent& e) { events_.push_back(e); }};
    vexa_host::StatusLightsChannel lights_{host_.link};
    std::vector<vexa_host::WifiResponse> wifi_answers_;
    vexa_host::WifiControlChannel wifi_{
        host_.link, [this](const vexa_host::WifiResponse& r) { wifi_answers_.push_back(r); }};
    vexa_host::TlsChannel tls_{host_.link};
    vexa_host::BackupChannel backup_{host_.link};
    IntercomStatus status_ = IntercomStatusUnknown;
};

// The frame itself: channel id, stated length, unused tail and check. A corrupt frame ends the link (the
// device has no way to find the next frame's start); everything else leaves it up. One board per row.
struct FrameRow {
    const char* name;
    uint8_t channel;
    std::vector<uint8_t> payload;
    uint16_t stated_size;  // written over the encoded length when force_size is set
    bool force_size;
    int crc;  // -1: correct; otherwise this value
    bool tail_all_ones;
    Outcome outcome;
    const char* warn;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const FrameRow& row, std::ostream* out) {
    *out << row.name;
}

class FrameField : public Board, public ::testing::WithParamInterface<FrameRow> {};

TEST_P(FrameField, DeviceHandlesTheMutatedFrameAsItsRowSays) {
    const FrameRow& row = GetParam();
    FrameBytes bytes = frame(row.channel, row.payload);
    if (row.tail_all_ones) {
        std::fill(bytes.begin() + vexa_host::kHeaderSize + row.payload.size(),
                  bytes.begin() + vexa_host::kCheckOffset, 0xFF);
    }
    if (row.force_size) {
        bytes[1] = static_cast<uint8_t>(row.stated_size);
        bytes[2] = static_cast<uint8_t>(row.stated_size >> 8);
    }
    fix_crc(bytes);
    if (row.crc >= 0) set_crc(bytes, static_cast<uint16_t>(row.crc));
    expect(row.name, row.outcome, send_raw(bytes), row.warn);
    if (row.outcome == Outcome::LinkDown) {
        // The link stays down and the device keeps running: no watchdog end, no crash.
        run_for(2000);
        EXPECT_EQ(status_, IntercomStatusErrorFraming);
    }
}

const std::vector<uint8_t> kSpawn = {0x00};
const std::vector<uint8_t> kEvent = {0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Rows, FrameField,
    ::testing::Values(
        FrameRow{"channel_0_input_takes_nothing", 0, kEvent, 0, false, -1, false, Outcome::Warned,
                 "rx_callback==NULL"},
        FrameRow{"channel_5_not_opened", 5, kEvent, 0, false, -1, false, Outcome::Warned,
                 "rx_callback==NULL"},
        FrameRow{"channel_10_debug", 10, kEvent, 0, false, -1, false, Outcome::Warned, "rx_callback==NULL"},
        FrameRow{"channel_12_past_the_table", 12, kEvent, 0, false, -1, false, Outcome::Warned,
                 "no such channel"},
        FrameRow{"channel_all_ones", 0xFF, kEvent, 0, false, -1, false, Outcome::Warned, "no such channel"},
        FrameRow{"size_0", 4, {}, 0, false, -1, false, Outcome::Warned, "Empty message dropped"},
        FrameRow{"size_1019_largest", 4, std::vector<uint8_t>(1019, 0x81), 0, false, -1, false,
                 Outcome::Warned, "Malformed message dropped"},
        FrameRow{"size_1020_one_past", 4, kSpawn, 1020, true, -1, false, Outcome::LinkDown, nullptr},
        FrameRow{"size_all_ones", 4, kSpawn, 0xFFFF, true, -1, false, Outcome::LinkDown, nullptr},
        FrameRow{"size_one_long_of_payload", 4, kSpawn, 2, true, -1, false, Outcome::Warned,
                 "Malformed message dropped"},
        FrameRow{"check_0", 4, kSpawn, 0, false, 0, false, Outcome::LinkDown, nullptr},
        FrameRow{"check_all_ones", 4, kSpawn, 0, false, 0xFFFF, false, Outcome::LinkDown, nullptr},
        FrameRow{"unused_tail_all_ones",
                 3,
                 {1, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0},
                 0,
                 false,
                 -1,
                 true,
                 Outcome::Answered,
                 nullptr}),
    [](const ::testing::TestParamInfo<FrameRow>& info) { return std::string(info.param.name); });

// Channel Meta: the 2-byte {type, channel} announcement.
TEST_F(Board, MetaFieldsAtTheirBoundaries) {
    struct Row {
        const char* name;
        std::vector<uint8_t> payload;
        Outcome outcome;
        const char* warn;
    };
    const Row rows[] = {
        {"size_0", {}, Outcome::Warned, "Meta frame of 0 bytes dropped"},
        {"size_1", {0}, Outcome::Warned, "Meta frame of 1 bytes dropped"},
        {"size_3", {0, 4, 0}, Outcome::Warned, "Meta frame of 3 bytes dropped"},
        {"type_1_past_the_last", {1, 4}, Outcome::Ignored, nullptr},
        {"type_all_ones", {0xFF, 4}, Outcome::Ignored, nullptr},
        {"ready_channel_0", {0, 0}, Outcome::Ignored, nullptr},
        {"ready_channel_10_last", {0, 10}, Outcome::Ignored, nullptr},
        {"ready_channel_11_meta", {0, 11}, Outcome::Warned, "ChannelReady for channel 11 dropped"},
        {"ready_channel_12", {0, 12}, Outcome::Warned, "ChannelReady for channel 12 dropped"},
        {"ready_channel_all_ones", {0, 0xFF}, Outcome::Warned, "ChannelReady for channel 255 dropped"},
    };
    for (const Row& row : rows) {
        expect(row.name, row.outcome, send_raw(frame(11, row.payload)), row.warn);
    }
}

// Channel Cli: one status byte (type in bits 7-6, length in bits 5-0), then exactly length bytes.
TEST_F(Board, CliFieldsAtTheirBoundaries) {
    struct Row {
        const char* name;
        std::vector<uint8_t> payload;
        Outcome outcome;
        const char* warn;
    };
    std::vector<uint8_t> data_63(64, 0x01);  // keys the line editor takes no notice of
    data_63[0] = 0xBF;
    std::vector<uint8_t> data_64(65, 0x01);
    data_64[0] = 0xBF;
    std::vector<uint8_t> type_3_all_ones(64, 0xFF);
    const Row rows[] = {
        {"empty", {}, Outcome::Warned, "Empty message dropped"},
        {"spawn_length_1", {0x01, 'x'}, Outcome::Warned, "Malformed message dropped"},
        {"spawn_in_a_session", {0x00}, Outcome::Warned, "Spawn during a session ignored"},
        {"disconnect_length_1", {0x41, 'x'}, Outcome::Warned, "Malformed message dropped"},
        {"type_3", {0xC0}, Outcome::Warned, "Malformed message dropped"},
        {"type_3_all_ones", type_3_all_ones, Outcome::Warned, "Malformed message dropped"},
        {"data_length_0", {0x80}, Outcome::Answered, nullptr},
        {"data_length_1", {0x81, 0x01}, Outcome::Answered, nullptr},
        {"data_length_63_largest", data_63, Outcome::Answered, nullptr},
        {"data_one_past_the_largest", data_64, Outcome::Warned, "Malformed message dropped"},
        {"data_one_short", {0x83, 0x01, 0x01}, Outcome::Warned, "Malformed message dropped"},
        {"data_one_long", {0x81, 0x01, 0x01}, Outcome::Warned, "Malformed message dropped"},
    };
    for (const Row& row : rows) {
        expect(row.name, row.outcome, send_raw(frame(4, row.payload)), row.warn);
    }
    // The last rows were answered with a working session and no message the host could not decode.
    EXPECT_EQ(session_.malformed(), 0u);
}

// Channel StatusLights: exactly 12 bytes, {8-byte union, id, 3 padding}; RunPreset {preset, b, g, r, a},
// SetBrightness {float32}.
TEST_F(Board, StatusLightsFieldsAtTheirBoundaries) {
    auto preset = [](uint8_t preset_id, uint8_t b, uint8_t g, uint8_t r, uint8_t pad = 0) {
        return std::vector<uint8_t>{preset_id, b, g, r, 255, pad, pad, pad, 0, pad, pad, pad};
    };
    auto brightness = [](uint32_t bits) {
        std::vector<uint8_t> bytes(12, 0);
        memcpy(bytes.data(), &bits, 4);
        bytes[8] = 1;
        return bytes;
    };
    auto bits = [](float value) { return std::bit_cast<uint32_t>(value); };
    struct Row {
        const char* name;
        std::vector<uint8_t> payload;
        Outcome outcome;
        const char* warn;
        Rgb light;  // after the row
    };
    std::vector<uint8_t> id_2 = preset(1, 0, 0, 255);
    id_2[8] = 2;
    std::vector<uint8_t> id_all_ones = preset(1, 0, 0, 255);
    id_all_ones[8] = 0xFF;
    const Rgb red{255, 0, 0};
    const Row rows[] = {
        {"red_to_start_from", preset(1, 0, 0, 255), Outcome::Answered, nullptr, red},
        {"size_0", {}, Outcome::Warned, "Dropped frame of 0 bytes", red},
        {"size_11_one_short", std::vector<uint8_t>(11, 0), Outcome::Warned, "Dropped frame of 11 bytes", red},
        {"size_13_one_long", std::vector<uint8_t>(13, 0), Outcome::Warned, "Dropped frame of 13 bytes", red},
        {"size_all_ones_of_the_channel", std::vector<uint8_t>(64, 0xFF), Outcome::Warned,
         "Dropped frame of 64 bytes", red},
        {"id_2_past_the_last", id_2, Outcome::Warned, "Dropped command with id 2", red},
        {"id_all_ones", id_all_ones, Outcome::Warned, "Dropped command with id 255", red},
        {"preset_5_past_the_last", preset(5, 0, 0, 0), Outcome::Warned, "Dropped RunPreset with preset 5",
         red},
        {"preset_all_ones", preset(0xFF, 0, 0, 0), Outcome::Warned, "Dropped RunPreset with preset 255", red},
        {"colour_all_ones_padding_all_ones", preset(1, 255, 255, 255, 0xFF), Outcome::Answered, nullptr,
         Rgb{255, 255, 255}},
        {"colour_0", preset(1, 0, 0, 0), Outcome::Answered, nullptr, Rgb{0, 0, 0}},
        {"colour_1", preset(1, 1, 1, 1), Outcome::Answered, nullptr, Rgb{1, 1, 1}},
        {"brightness_nan", brightness(bits(std::numeric_limits<float>::quiet_NaN())), Outcome::Warned,
         "Dropped SetBrightness", Rgb{1, 1, 1}},
        {"brightness_signalling_nan", brightness(0x7F800001u), Outcome::Warned, "Dropped SetBrightness",
         Rgb{1, 1, 1}},
        {"brightness_all_ones", brightness(0xFFFFFFFFu), Outcome::Warned, "Dropped SetBrightness",
         Rgb{1, 1, 1}},
        {"brightness_infinity", brightness(bits(std::numeric_limits<float>::infinity())), Outcome::Warned,
         "Dropped SetBrightness", Rgb{1, 1, 1}},
        {"brightness_one_past_1", brightness(bits(1.0f) + 1), Outcome::Warned, "Dropped SetBrightness",
         Rgb{1, 1, 1}},
        {"brightness_smallest_negative", brightness(0x80000001u), Outcome::Warned, "Dropped SetBrightness",
         Rgb{1, 1, 1}},
        {"white_again", preset(1, 255, 255, 255), Outcome::Answered, nullptr, Rgb{255, 255, 255}},
        {"brightness_0", brightness(bits(0.0f)), Outcome::Answered, nullptr, Rgb{0, 0, 0}},
        {"brightness_negative_0", brightness(bits(-0.0f)), Outcome::Answered, nullptr, Rgb{0, 0, 0}},
        {"brightness_smallest_positive", brightness(1u), Outcome::Answered, nullptr, Rgb{0, 0, 0}},
        {"brightness_1", brightness(bits(1.0f)), Outcome::Answered, nullptr, Rgb{255, 255, 255}},
        {"preset_0_off", preset(0, 255, 255, 255), Outcome::Answered, nullptr, Rgb{0, 0, 0}},
    };
    for (const Row& row : rows) {
        expect(row.name, row.outcome, send_raw(frame(3, row.payload)), row.warn);
        EXPECT_EQ(light(), row.light) << row.name;
    }
}

// Channel WifiControl: exactly 100 bytes, {type, ssid[34], passphrase[64], security mode}; the last
// three are read by Connect only. A request is answered with its type and a status, or dropped with a
// Warn; the air holds "Home" (WPA2, "correct horse") and a network whose name and passphrase fill their
// fields.
TEST_F(Board, WifiControlFieldsAtTheirBoundaries) {
    auto request = [](WifiRequestType type, uint8_t fill = 0) {
        std::vector<uint8_t> bytes(100, fill);
        bytes[0] = static_cast<uint8_t>(type);
        return bytes;
    };
    auto connect = [](const std::string& ssid, const std::string& passphrase, uint8_t security = 2) {
        const auto encoded = vexa_host::encode_wifi_connect(ssid, passphrase, WifiSecurityMode::Open);
        std::vector<uint8_t> bytes(encoded->begin(), encoded->end());
        bytes[99] = security;
        return bytes;
    };
    auto with = [](std::vector<uint8_t> bytes, size_t at, size_t count, uint8_t value) {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), count, value);
        return bytes;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> payload;
        std::optional<WifiStatus> answer;  // nullopt: dropped, nothing sent
        const char* warn;
    };
    const std::vector<uint8_t> init = request(WifiRequestType::Init);
    const Row rows[] = {
        {"size_0", {}, std::nullopt, "Dropped request of 0 bytes"},
        {"size_1", {0}, std::nullopt, "Dropped request of 1 bytes"},
        {"size_99_one_short", std::vector<uint8_t>(init.begin(), init.end() - 1), std::nullopt,
         "Dropped request of 99 bytes"},
        {"size_101_one_long", std::vector<uint8_t>(101, 0), std::nullopt, "Dropped request of 101 bytes"},
        {"size_1019_largest", std::vector<uint8_t>(1019, 0), std::nullopt, "Dropped request of 1019 bytes"},
        {"type_0_init", init, WifiStatus::Ok, nullptr},
        {"type_0_init_body_all_ones", request(WifiRequestType::Init, 0xFF), WifiStatus::Ok, nullptr},
        {"type_1_scan_body_all_ones", request(WifiRequestType::Scan, 0xFF), WifiStatus::Ok, nullptr},
        {"type_2_connect", connect("Home", "correct horse"), WifiStatus::Ok, nullptr},
        {"type_3_disconnect_body_all_ones", request(WifiRequestType::Disconnect, 0xFF), WifiStatus::Ok,
         nullptr},
        {"type_4_backend_info_from_the_host", request(WifiRequestType::BackendInfo), std::nullopt,
         "Dropped request of type 4"},
        {"type_5", with(init, 0, 1, 5), std::nullopt, "Dropped request of type 5"},
        {"type_all_ones", request(static_cast<WifiRequestType>(0xFF), 0xFF), std::nullopt,
         "Dropped request of type 255"},
        // The radio refuses an empty name and an empty passphrase before any join.
        {"ssid_0", connect("", "correct horse"), WifiStatus::Error, nullptr},
        {"ssid_1", connect("H", "correct horse"), WifiStatus::AccessPointNotFound, nullptr},
        {"ssid_all_ones", with(connect("", "correct horse"), 1, 34, 0xFF), WifiStatus::AccessPointNotFound,
         nullptr},
        {"ssid_and_passphrase_fill_their_fields", connect(kLongSsid + "SS", kLongPassphrase), WifiStatus::Ok,
         nullptr},
        {"type_3_disconnect", request(WifiRequestType::Disconnect), WifiStatus::Ok, nullptr},
        {"ssid_33_uses_32", connect(kLongSsid + "T", kLongPassphrase), WifiStatus::Ok, nullptr},
        {"type_3_disconnect_again", request(WifiRequestType::Disconnect), WifiStatus::Ok, nullptr},
        {"passphrase_0", connect("Home", ""), WifiStatus::Error, nullptr},
        {"passphrase_one_short", connect(kLongSsid, kLongPassphrase.substr(1)),
         WifiStatus::AuthenticationFailed, nullptr},
        {"passphrase_all_ones", with(connect("Home", ""), 35, 64, 0xFF), WifiStatus::AuthenticationFailed,
         nullptr},
        {"security_0_open_on_wpa2", connect("Home", "correct horse", 0), WifiStatus::AuthenticationFailed,
         nullptr},
        {"security_7_unsupported", connect("Home", "correct horse", 7), WifiStatus::AuthenticationFailed,
         nullptr},
        {"security_8_one_past", connect("Home", "correct horse", 8), WifiStatus::Error,
         "Connect with security mode 8 refused"},
        {"security_all_ones", connect("Home", "correct horse", 0xFF), WifiStatus::Error,
         "Connect with security mode 255 refused"},
    };
    for (const Row& row : rows) {
        const auto type = static_cast<WifiRequestType>(row.payload.empty() ? 0 : row.payload[0]);
        auto answered = [&]() -> const vexa_host::WifiResponse* {
            for (const auto& answer : wifi_answers_)
                if (answer.type == type) return &answer;
            return nullptr;
        };
        wifi_answers_.clear();
        send_raw(frame(1, row.payload));
        // A failed join takes three attempts, each as long as a scan of the band and a secured join with
        // a pause between; the rest is answered at once or never.
        const vexa_chip::Costs& costs = vexa_chip::costs();
        const uint32_t attempt_ms =
            (costs.wifi_scan_band_us + costs.wifi_join_us + costs.wifi_handshake_us) / 1000 + 250;
        run_until([&] { return answered() != nullptr; }, 3 * attempt_ms + 1000);
        const std::string log = LogCapture::instance().text();
        if (row.answer) {
            const vexa_host::WifiResponse* answer = answered();
            ASSERT_NE(answer, nullptr) << row.name;
            EXPECT_EQ(answer->status, *row.answer) << row.name;
            if (type == WifiRequestType::Init) {
                EXPECT_EQ(answer->hw_address, kStationMac) << row.name;
            }
            if (type == WifiRequestType::Scan) {
                EXPECT_EQ(answer->scan.size(), 2u) << row.name;
            }
        } else {
            EXPECT_EQ(answered(), nullptr) << row.name;
        }
        expect(row.name, row.warn ? Outcome::Warned : Outcome::Answered, log, row.warn);
    }
    EXPECT_EQ(wifi_.dropped(), 0u);
    EXPECT_EQ(LogCapture::instance().text().find("correct horse"), std::string::npos);
}

// Channel WifiData: the payload is one Ethernet frame for the air, which the device hands to the radio
// without reading it; the radio takes 1 to 1514 bytes while the station is joined. A frame it refuses
// is dropped with one Warn naming the radio's reason; one it takes reaches the air byte for byte.
TEST_F(Board, WifiDataFramesAtTheirBoundaries) {
    const auto reached_air = [](const std::vector<uint8_t>& bytes, size_t since) {
        const std::vector<vexa_nwp::SentFrame> sent = vexa_nwp::sent_frames();
        for (size_t i = since; i < sent.size(); i++)
            if (sent[i].bytes == bytes) return true;
        return false;
    };
    auto ethernet = [](size_t size, uint8_t fill, uint16_t ether_type = 0x0800) {
        std::vector<uint8_t> bytes(size, fill);
        if (size >= 14) {
            bytes[12] = static_cast<uint8_t>(ether_type >> 8);
            bytes[13] = static_cast<uint8_t>(ether_type);
        }
        return bytes;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> payload;
        bool joined;
        bool to_air;
    };
    const Row rows[] = {
        {"before_the_join", ethernet(60, 0x11), false, false},
        {"size_0", {}, true, false},
        {"size_1", {0x42}, true, true},
        {"size_13_short_of_a_header", ethernet(13, 0x22), true, true},
        {"size_14_a_bare_header", ethernet(14, 0x33), true, true},
        {"size_60_the_minimum", ethernet(60, 0x44), true, true},
        {"ether_type_ipv6_from_the_host", ethernet(60, 0x55, 0x86DD), true, true},
        {"ether_type_all_ones", ethernet(60, 0x66, 0xFFFF), true, true},
        {"size_1019_largest_all_ones", std::vector<uint8_t>(1019, 0xFF), true, true},
    };
    bool joined = false;
    for (const Row& row : rows) {
        if (row.joined && !joined) {
            wifi_answers_.clear();
            const auto request =
                vexa_host::encode_wifi_connect("Home", "correct horse", WifiSecurityMode::Wpa2);
            ASSERT_TRUE(request.has_value());
            ASSERT_TRUE(wifi_.send(*request));
            ASSERT_TRUE(run_until([this] { return !wifi_answers_.empty(); }, 5000));
            ASSERT_EQ(wifi_answers_.back().status, WifiStatus::Ok);
            run_for(100);
            joined = true;
        }
        const size_t since = vexa_nwp::sent_frames().size();
        const std::string log = send_raw(frame(2, row.payload));
        EXPECT_EQ(reached_air(row.payload, since), row.to_air) << row.name;
        expect(row.name, row.to_air ? Outcome::Answered : Outcome::Warned, log, "Dropped packet (");
    }
}

// Channel Input carries events from the device only: whatever the host sends on it is dropped by the
// link, and the panel's events still reach the host.
TEST_F(Board, InputFramesFromTheHostAreDroppedAndEventsStillFlow) {
    struct Row {
        const char* name;
        std::vector<uint8_t> payload;
    };
    const Row rows[] = {
        {"size_0", {}},
        {"size_4_an_event", {0, 0, 0, 0}},
        {"size_4_all_ones", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"size_1019_largest", std::vector<uint8_t>(1019, 0xFF)},
    };
    for (const Row& row : rows) {
        expect(row.name, Outcome::Warned, send_raw(frame(0, row.payload)), "rx_callback==NULL");
    }
    press(gpio_sw_ok);
    ASSERT_TRUE(run_until([this] { return !events_.empty(); }, 200));
    EXPECT_EQ(events_[0].device, vexa_host::InputDevice::Button);
    EXPECT_EQ(events_[0].action, vexa_host::InputAction::Press);
}

// Channel TlsCrypto: a 12-byte header (type, data_size, key slot, pad) and data_size bytes, at most 800.
// A size that disagrees with data_size is dropped with one Warn; types the device sends and unknown ones
// are ignored; sign and certificate requests are answered, with the bare error message where the slot
// holds nothing or does not exist.
TEST_F(Board, TlsCryptoFieldsAtTheirBoundaries) {
    using vexa_host::TlsMessageType;
    auto message = [](uint32_t type, uint32_t data_size, uint8_t slot, size_t data_bytes, uint8_t pad = 0) {
        vexa_host::TlsMessage m;
        m.type = type;
        m.key_slot = slot;
        m.pad = {pad, pad, pad};
        m.data.assign(data_bytes, 0x5A);
        std::vector<uint8_t> bytes = vexa_host::encode_tls_message(m);
        vexa_host::put_le32(&bytes[4], data_size);
        return bytes;
    };
    constexpr auto kSigned = static_cast<uint32_t>(TlsMessageType::SignResponse);
    constexpr auto kError = static_cast<uint32_t>(TlsMessageType::Error);
    struct Row {
        const char* name;
        std::vector<uint8_t> payload;
        std::optional<uint32_t> answer;  // the answer's type; nullopt: nothing sent
        const char* warn;
    };
    const Row rows[] = {
        {"size_1", {0}, std::nullopt, "Dropped request of 1 bytes"},
        {"size_11_short_of_the_header", std::vector<uint8_t>(11, 0), std::nullopt,
         "Dropped request of 11 bytes"},
        {"data_size_1_sign", message(0, 1, 0, 1), kSigned, nullptr},
        {"data_size_800_largest", message(0, 800, 0, 800), kSigned, nullptr},
        {"data_size_801_one_past", message(0, 801, 0, 801), std::nullopt, "data_size 801"},
        {"data_size_one_long_of_the_data", message(0, 11, 0, 10), std::nullopt, "data_size 11"},
        {"data_size_one_short_of_the_data", message(0, 9, 0, 10), std::nullopt, "data_size 9"},
        {"data_size_all_ones", message(0, 0xFFFFFFFF, 0, 0), std::nullopt, "data_size 4294967295"},
        {"type_1_sign_response_from_the_host", message(1, 4, 0, 4), std::nullopt, nullptr},
        {"type_2_cert_none_stored", message(2, 0, 0, 0), kError, nullptr},
        {"type_3_cert_response_from_the_host", message(3, 4, 0, 4), std::nullopt, nullptr},
        {"type_4_one_past", message(4, 0, 0, 0), std::nullopt, nullptr},
        {"type_all_ones", message(0xFFFFFFFF, 0, 0, 0), std::nullopt, nullptr},
        {"key_slot_1_empty", message(0, 4, 1, 4), kError, nullptr},
        {"key_slot_2_one_past", message(0, 4, 2, 4), kError, nullptr},
        {"key_slot_all_ones", message(2, 0, 0xFF, 0), kError, nullptr},
        {"pad_all_ones", message(0, 4, 0, 4, 0xFF), kSigned, nullptr},
    };
    for (const Row& row : rows) {
        tls_.received().clear();
        send_raw(frame(7, row.payload));
        run_until([&] { return !tls_.received().empty(); }, 500);
        const std::string log = LogCapture::instance().text();
        if (row.answer) {
            ASSERT_EQ(tls_.received().size(), 1u) << row.name;
            EXPECT_EQ(tls_.received()[0].type, *row.answer) << row.name;
        } else {
            EXPECT_TRUE(tls_.received().empty()) << row.name;
        }
        expect(row.name, row.warn ? Outcome::Warned : (row.answer ? Outcome::Answered : Outcome::Ignored),
               log, row.warn);
    }
    EXPECT_EQ(tls_.dropped(), 0u);
}

// Channel CryptoBackup: the 12-byte head (cmd, address, data_size) and up to 512 data bytes. Every request
// is answered, none with a Warn: Error without a head or for a command the device does not take, Nack
// for a write outside its limits, Ask (and for a Read the 40 packets) otherwise.
TEST_F(Board, CryptoBackupFieldsAtTheirBoundaries) {
    using vexa_host::BackupCmd;
    auto event = [](uint32_t cmd, uint32_t address, uint32_t data_size, size_t frame_size = 524) {
        vexa_host::BackupEvent e;
        e.cmd = cmd;
        e.address = address;
        e.data_size = data_size;
        e.data.fill(0x3C);
        std::vector<uint8_t> bytes = vexa_host::encode_backup_event(e);
        bytes.resize(frame_size, 0x3C);
        return bytes;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> payload;
        BackupCmd answer;
    };
    const Row rows[] = {
        {"size_1", {0}, BackupCmd::Error},
        {"size_11_short_of_the_head", std::vector<uint8_t>(11, 0), BackupCmd::Error},
        {"size_12_read_head_alone", event(0, 0, 0, 12), BackupCmd::Ask},
        {"read_fields_all_ones", event(0, 0xFFFFFFFF, 0xFFFFFFFF), BackupCmd::Ask},
        {"write_data_size_0", event(1, 0x4E00, 0), BackupCmd::Nack},
        {"write_data_size_512_largest", event(1, 0x4E00, 512), BackupCmd::Ask},
        {"write_data_size_513_one_past", event(1, 0x4C00, 513), BackupCmd::Nack},
        {"write_data_size_all_ones", event(1, 0x4C00, 0xFFFFFFFF), BackupCmd::Nack},
        {"write_data_size_past_the_frame", event(1, 0x4C00, 100, 12 + 99), BackupCmd::Nack},
        {"write_address_0x4e01_ends_past_the_area", event(1, 0x4E01, 512), BackupCmd::Nack},
        {"write_address_all_ones", event(1, 0xFFFFFFFF, 1), BackupCmd::Nack},
        {"write_in_a_1019_byte_frame", event(1, 0x4C00, 512, 1019), BackupCmd::Ask},
        {"cmd_2_nwp_init_fields_all_ones", event(2, 0xFFFFFFFF, 0xFFFFFFFF), BackupCmd::Ask},
        {"cmd_3_nwp_deinit", event(3, 0, 0), BackupCmd::Ask},
        {"cmd_5_ask_from_the_host", event(5, 0, 0), BackupCmd::Error},
        {"cmd_6_nack_from_the_host", event(6, 0, 0), BackupCmd::Error},
        {"cmd_7_max", event(7, 0, 0), BackupCmd::Error},
        {"cmd_all_ones", event(0xFFFFFFFF, 0, 0), BackupCmd::Error},
        {"cmd_4_wipe", event(4, 0xFFFFFFFF, 0xFFFFFFFF), BackupCmd::Ask},
    };
    for (const Row& row : rows) {
        backup_.received().clear();
        const bool read = row.payload.size() >= 12 && row.payload[0] == 0 && row.payload[1] == 0 &&
                          row.payload[2] == 0 && row.payload[3] == 0;
        const size_t answers = read ? 1 + vexa_host::kBackupPackets : 1;
        send_raw(frame(6, row.payload));
        run_until([&] { return backup_.received().size() >= answers; }, 2000);
        // A worker still ending holds the next request back for a moment; nothing more may come.
        run_for(50);
        const std::string log = LogCapture::instance().text();
        ASSERT_EQ(backup_.received().size(), answers) << row.name;
        EXPECT_EQ(backup_.received()[0].cmd, static_cast<uint32_t>(row.answer)) << row.name;
        expect(row.name, Outcome::Answered, log);
    }
    EXPECT_EQ(backup_.dropped(), 0u);
}

}  // namespace
