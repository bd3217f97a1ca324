// Every field of every frame the host sends on channel Matter at its boundaries, through the real link to
// the booted board (matter_link_board.h). Each row names what the device must do: answer with a frame of
// a given type and value, take the frame without an answer (what it set shows it), or drop it with one
// Error naming why. Every row is followed by a switch round trip, so a frame that broke the service
// would show.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matter/DeviceAttestationCredentialsProvider.h"
#include "matter/DeviceInstanceInfoProvider.h"
#include "matter_link_board.h"

namespace {

using namespace matter_link;

enum class Outcome {
    Answered,  // one frame back, of the row's type and value
    Taken,     // acted on, nothing sent back
    Dropped,   // nothing sent back, one Error naming why
};

struct Row {
    const char* name;
    std::vector<uint8_t> payload;
    Outcome outcome;
    std::optional<MatterFrameType> answer{};
    std::optional<uint8_t> value{};  // the answer's value, when it has one to check
    const char* error = nullptr;     // Dropped: in the Error line
    std::function<void()> before{};  // the state the row needs
    std::function<void()> after{};   // what the row must have changed
};

std::vector<uint8_t> bytes(const vexa_host::MatterFrameBytes& frame) {
    return {frame.begin(), frame.end()};
}

std::vector<uint8_t> typed(uint16_t type) {
    return bytes(vexa_host::encode_matter_frame(type));
}

// The frame with every byte from `from` on, the pad byte included, set to 0xFF.
std::vector<uint8_t> tail_all_ones(std::vector<uint8_t> frame, size_t from) {
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(from), frame.end(), 0xFF);
    return frame;
}

std::vector<uint8_t> with_value(uint16_t type, uint8_t value) {
    std::vector<uint8_t> frame = typed(type);
    frame[2] = value;
    return frame;
}

std::vector<uint8_t> resized(std::vector<uint8_t> frame, size_t size) {
    frame.resize(size, 0);
    return frame;
}

std::vector<uint8_t> init_frame(uint8_t number, std::string_view text, std::span<const uint8_t> cd) {
    return bytes(*vexa_host::encode_matter_initialization(number, text, cd));
}

const std::vector<uint8_t> kCd = {0x30, 0x81, 0xE8, 0x06};

// The frame with its cd_certificate_length written over.
std::vector<uint8_t> with_cd_length(uint16_t length) {
    std::vector<uint8_t> frame = init_frame(3, "rev-C", kCd);
    frame[23] = static_cast<uint8_t>(length);
    frame[24] = static_cast<uint8_t>(length >> 8);
    return frame;
}

size_t count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class MatterField : public MatterLink {
protected:
    void send_bytes(const std::vector<uint8_t>& payload) {
        ASSERT_EQ(host_.link.send(ChannelId::Matter, payload), payload.size());
    }

    // Sends the row's frame and checks what came of it; the service is still running afterwards.
    void check(const Row& row) {
        SCOPED_TRACE(row.name);
        if (row.before) row.before();
        events_.clear();
        LogCapture::instance().clear();
        send_bytes(row.payload);
        if (row.answer) {
            EXPECT_TRUE(run_until([this, &row] { return has(*row.answer); }, kAnswerMs));
        }
        // Long enough for an answer that should not come.
        run_for(300);
        const std::string log = LogCapture::instance().text();
        if (row.outcome == Outcome::Answered) {
            ASSERT_EQ(events_.size(), 1u);
            EXPECT_EQ(events_[0].type, *row.answer);
            if (row.value) {
                EXPECT_EQ(events_[0].value, *row.value);
            }
        } else {
            EXPECT_TRUE(events_.empty()) << int(events_[0].type);
        }
        const size_t errors = count(log, "[E][MatterSrv]");
        if (row.outcome == Outcome::Dropped) {
            EXPECT_EQ(errors, 1u) << core_test::escaped(log);
            EXPECT_NE(log.find(row.error), std::string::npos) << core_test::escaped(log);
        } else {
            EXPECT_EQ(errors, 0u) << core_test::escaped(log);
        }
        if (row.after) row.after();
        round_trip();
    }

    // The light switched away and back, each change reported once: the service still takes frames.
    void round_trip() {
        const bool on = light_on();
        for (const bool value : {!on, on}) {
            events_.clear();
            send(vexa_host::encode_matter_switch_state(value));
            ASSERT_TRUE(run_until([this] { return has(MatterFrameType::SwitchState); }, kAnswerMs));
            EXPECT_EQ(events_.size(), 1u);
            EXPECT_EQ(events_[0].value, value ? 1 : 0);
        }
        EXPECT_EQ(channel_->dropped(), 0u);
    }

    // StartUpOnOff of endpoint 1; nullopt when it is null.
    std::optional<uint8_t> start_up() {
        std::optional<uint8_t> value;
        locked([&] {
            chip::app::AttributeStore* store = chip::app::AttributeStore::Instance();
            if (store->IsNull(kStartUpOnOff)) return;
            uint8_t raw = 0;
            EXPECT_EQ(store->Get(kStartUpOnOff, raw), CHIP_NO_ERROR);
            value = raw;
        });
        return value;
    }
};

// The running service: every type, the frame's size, and the fields of each frame it takes.
TEST_F(MatterField, FramesOfTheRunningServiceAtTheirBoundaries) {
    power_up();
    start_service();
    constexpr auto kVersion = "Other side is using a different Intercom protocol version";
    constexpr auto kSwitch = MatterFrameType::SwitchState;
    constexpr uint16_t kStartup = 0x104;
    const auto start_up_is = [this](std::optional<uint8_t> expected) {
        return [this, expected] { EXPECT_EQ(start_up(), expected); };
    };
    const auto one_fabric = [] { add_fabrics(1); };
    const auto no_fabric = [] {
        locked([] { EXPECT_EQ(chip::Server::GetInstance().GetFabricTable().FabricCount(), 0); });
    };
    const std::vector<uint8_t> switch_on = bytes(vexa_host::encode_matter_switch_state(true));
    const std::vector<uint8_t> reset = typed(0x105);
    const Row rows[] = {
        {"size_1", {0x03}, Outcome::Dropped, {}, {}, "Dropped frame of 1 bytes (538 expected)"},
        {"size_537_one_short",
         resized(switch_on, 537),
         Outcome::Dropped,
         {},
         {},
         "Dropped frame of 537 bytes"},
        {"size_539_one_long",
         resized(switch_on, 539),
         Outcome::Dropped,
         {},
         {},
         "Dropped frame of 539 bytes"},
        {"size_1019_largest",
         resized(switch_on, 1019),
         Outcome::Dropped,
         {},
         {},
         "Dropped frame of 1019 bytes"},
        {"type_0", typed(0), Outcome::Dropped, {}, {}, kVersion},
        {"type_0x100_base", typed(0x100), Outcome::Dropped, {}, {}, kVersion},
        {"type_0x102_backend_ready", typed(0x102), Outcome::Dropped, {}, {}, kVersion},
        {"type_0x107_pairing_codes", typed(0x107), Outcome::Dropped, {}, {}, kVersion},
        {"type_0x108_commission_status", with_value(0x108, 2), Outcome::Dropped, {}, {}, kVersion},
        {"type_0x109_fabric_count_update", with_value(0x109, 1), Outcome::Dropped, {}, {}, kVersion},
        {"type_0x10a_past_the_last", typed(0x10A), Outcome::Dropped, {}, {}, kVersion},
        {"type_0x0301_switch_state_big_endian", with_value(0x0301, 1), Outcome::Dropped, {}, {}, kVersion},
        {"type_0xffff", tail_all_ones(typed(0xFFFF), 2), Outcome::Dropped, {}, {}, kVersion},
        {"initialization_again",
         init_frame(4, "rev-D", kCd),
         Outcome::Dropped,
         {},
         {},
         "Dropped repeated Initialization (one per boot)"},
        {"initialization_again_cd_length_0xffff",
         with_cd_length(0xFFFF),
         Outcome::Dropped,
         {},
         {},
         "cd_certificate_length 65535 (at most 512)"},
        // The light is off: a value equal to it changes nothing and sends nothing.
        {"switch_state_0_as_the_light", with_value(0x103, 0), Outcome::Taken},
        {"switch_state_1", with_value(0x103, 1), Outcome::Answered, kSwitch, 1},
        {"switch_state_1_as_the_light", with_value(0x103, 1), Outcome::Taken},
        {"switch_state_0", with_value(0x103, 0), Outcome::Answered, kSwitch, 0},
        {"switch_state_2_is_on", with_value(0x103, 2), Outcome::Answered, kSwitch, 1},
        {"switch_state_0_tail_all_ones", tail_all_ones(with_value(0x103, 0), 3), Outcome::Answered, kSwitch,
         0},
        {"switch_state_0xff_is_on", with_value(0x103, 0xFF), Outcome::Answered, kSwitch, 1},
        {"startup_mode_0_off", with_value(kStartup, 0), Outcome::Taken, {}, {}, {}, {}, start_up_is(0)},
        {"startup_mode_3_past_the_last",
         with_value(kStartup, 3),
         Outcome::Taken,
         {},
         {},
         {},
         {},
         start_up_is(std::nullopt)},
        {"startup_mode_1_on", with_value(kStartup, 1), Outcome::Taken, {}, {}, {}, {}, start_up_is(1)},
        {"startup_mode_0xff_null",
         with_value(kStartup, 0xFF),
         Outcome::Taken,
         {},
         {},
         {},
         {},
         start_up_is(std::nullopt)},
        {"startup_mode_2_toggle", with_value(kStartup, 2), Outcome::Taken, {}, {}, {}, {}, start_up_is(2)},
        {"startup_mode_0_tail_all_ones",
         tail_all_ones(with_value(kStartup, 0), 3),
         Outcome::Taken,
         {},
         {},
         {},
         {},
         start_up_is(0)},
        // The light is on: the reset turns it off and says so.
        {"reset_without_fabrics", reset, Outcome::Answered, kSwitch, 0, {}, {}, no_fabric},
        {"reset_one_fabric",
         reset,
         Outcome::Answered,
         MatterFrameType::FabricCountUpdate,
         0,
         {},
         one_fabric,
         no_fabric},
        {"reset_tail_all_ones",
         tail_all_ones(reset, 2),
         Outcome::Answered,
         MatterFrameType::FabricCountUpdate,
         0,
         {},
         one_fabric,
         no_fabric},
    };
    for (const Row& row : rows) check(row);
}

// Commission opens the window of the provisioned setup, whose codes it answers with: without the test
// attestation set there is no setup to open it with.
TEST_F(MatterField, CommissionFramesAtTheirBoundaries) {
    MATTER_PROVISION_SKIP_WITHOUT_SET();
    power_up();
    start_service();
    // A window already open stays as it is (and says so): each row opens its own.
    const auto window_closed = [] {
        locked(
            [] { chip::Server::GetInstance().GetCommissioningWindowManager().CloseCommissioningWindow(); });
    };
    const std::vector<uint8_t> commission = typed(0x106);
    const Row rows[] = {
        {"commission", commission, Outcome::Answered, MatterFrameType::PairingCodes, {}, {}, window_closed},
        {"commission_tail_all_ones",
         tail_all_ones(commission, 2),
         Outcome::Answered,
         MatterFrameType::PairingCodes,
         {},
         {},
         window_closed},
    };
    for (const Row& row : rows) check(row);
}

// Initialization, the one frame per boot that starts the service: one board per row. A row the checks
// drop leaves the start waiting, and the host's next, well-formed Initialization starts it.
struct InitRow {
    const char* name;
    std::vector<uint8_t> payload;
    const char* error;  // nullptr: taken, the service starts
    uint16_t number = 3;
    std::string text = "rev-C";
    std::vector<uint8_t> cd = kCd;  // the stored declaration; empty: none
};

void PrintTo(const InitRow& row, std::ostream* out) {
    *out << row.name;
}

class InitializationField : public MatterField, public ::testing::WithParamInterface<InitRow> {};

TEST_P(InitializationField, DeviceHandlesTheMutatedInitializationAsItsRowSays) {
    const InitRow& row = GetParam();
    power_up();
    LogCapture::instance().clear();
    send_bytes(row.payload);
    if (row.error) {
        run_for(300);
        const std::string log = LogCapture::instance().text();
        EXPECT_EQ(count(log, "[E][MatterSrv]"), 1u) << core_test::escaped(log);
        EXPECT_NE(log.find(row.error), std::string::npos) << core_test::escaped(log);
        EXPECT_FALSE(has(MatterFrameType::BackendReady)) << "a dropped Initialization released the start";
        start_service();
    } else {
        ASSERT_TRUE(run_until([this] { return has(MatterFrameType::BackendReady); }, kAnswerMs));
        EXPECT_FALSE(logged("[E][MatterSrv]"));
    }
    uint16_t number = 0;
    char text[32] = {};
    std::vector<uint8_t> cd(1024);
    CHIP_ERROR cd_err = CHIP_NO_ERROR;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        chip::DeviceLayer::DeviceInstanceInfoProvider* info =
            chip::DeviceLayer::GetDeviceInstanceInfoProvider();
        EXPECT_EQ(info->GetHardwareVersion(number), CHIP_NO_ERROR);
        EXPECT_EQ(info->GetHardwareVersionString(text, sizeof text), CHIP_NO_ERROR);
        chip::MutableByteSpan span(cd.data(), cd.size());
        cd_err =
            chip::Credentials::GetDeviceAttestationCredentialsProvider()->GetCertificationDeclaration(span);
        cd.resize(cd_err == CHIP_NO_ERROR ? span.size() : 0);
    }));
    EXPECT_EQ(number, row.number);
    EXPECT_EQ(std::string(text), row.text);
    EXPECT_EQ(cd, row.cd);
    if (row.cd.empty()) {
        EXPECT_EQ(cd_err, CHIP_ERROR_CERT_NOT_FOUND);
    }
    round_trip();
}

std::vector<uint8_t> unterminated_text() {
    std::vector<uint8_t> frame = init_frame(3, "", kCd);
    std::fill_n(frame.begin() + 3, 20, 'T');
    return frame;
}

const std::vector<uint8_t> kCd512 = [] {
    std::vector<uint8_t> cd(512);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = static_cast<uint8_t>(i * 7 + 1);
    return cd;
}();

INSTANTIATE_TEST_SUITE_P(
    Rows, InitializationField,
    ::testing::Values(
        InitRow{"hardware_number_0", init_frame(0, "rev-C", kCd), nullptr, 0},
        InitRow{"hardware_number_0xff", init_frame(0xFF, "rev-C", kCd), nullptr, 0xFF},
        InitRow{"hardware_text_19_fills_the_field", init_frame(3, std::string(19, 'F'), kCd), nullptr, 3,
                std::string(19, 'F')},
        InitRow{"hardware_text_20_unterminated_keeps_19", unterminated_text(), nullptr, 3,
                std::string(19, 'T')},
        InitRow{"cd_length_0_stores_none", init_frame(3, "rev-C", {}), nullptr, 3, "rev-C", {}},
        InitRow{
            "cd_length_1", init_frame(3, "rev-C", std::vector<uint8_t>{0x30}), nullptr, 3, "rev-C", {0x30}},
        InitRow{"cd_length_512_fills_the_field", init_frame(3, "rev-C", kCd512), nullptr, 3, "rev-C", kCd512},
        InitRow{"cd_length_513_one_past", with_cd_length(513), "cd_certificate_length 513 (at most 512)"},
        InitRow{"cd_length_0xffff", with_cd_length(0xFFFF), "cd_certificate_length 65535 (at most 512)"},
        InitRow{"size_537_one_short", resized(init_frame(3, "rev-C", kCd), 537),
                "Dropped frame of 537 bytes (538 expected)"},
        InitRow{"size_539_one_long", resized(init_frame(3, "rev-C", kCd), 539),
                "Dropped frame of 539 bytes (538 expected)"}),
    [](const ::testing::TestParamInfo<InitRow>& info) { return std::string(info.param.name); });

}  // namespace
