// The Matter channel's frames as bytes, the checks of host frames before the service reads them, and
// the manual code's hyphenation.
#include "matter_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "intercom_host_matter.h"
#include "vexa_sim.h"

namespace {

using core_test::LogCapture;
using Bytes = std::vector<uint8_t>;

struct Field {
    size_t offset;
    Bytes bytes;
};

Bytes text_bytes(const char* text) {
    return Bytes(text, text + strlen(text));
}

Bytes pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// Each type built through the struct, against the bytes the wire carries: the type little-endian at 0,
// the fields at their offsets, every other byte 0.
TEST(MatterFrame, EveryTypeHasItsBytesAtTheirOffsets) {
    const Bytes cd = pattern(MATTER_CD_CERTIFICATE_SIZE);
    struct Case {
        const char* name;
        std::function<void(MatterIntercomFrame&)> build;
        std::vector<Field> fields;
    };
    const Case cases[] = {
        {"Initialization",
         [&](MatterIntercomFrame& f) {
             f.type = MatterIntercomFrameTypeInitialization;
             f.initialization.hardware_version_num = 0xA7;
             strcpy(f.initialization.hardware_version_str, "rev-19-characters-x");
             f.initialization.cd_certificate_length = 0x01FE;
             memcpy(f.initialization.cd_certificate, cd.data(), cd.size());
         },
         {{0, {0x01, 0x01, 0xA7}}, {3, text_bytes("rev-19-characters-x")}, {23, {0xFE, 0x01}}, {25, cd}}},
        {"BackendReady",
         [](MatterIntercomFrame& f) { f.type = MatterIntercomFrameTypeBackendReady; },
         {{0, {0x02, 0x01}}}},
        {"SwitchState",
         [](MatterIntercomFrame& f) {
             f.type = MatterIntercomFrameTypeSwitchState;
             f.switch_state.value = true;
         },
         {{0, {0x03, 0x01, 0x01}}}},
        {"SwitchStartupMode",
         [](MatterIntercomFrame& f) {
             f.type = MatterIntercomFrameTypeSwitchStartupMode;
             f.startup.mode = 2;
         },
         {{0, {0x04, 0x01, 0x02}}}},
        {"Reset", [](MatterIntercomFrame& f) { f.type = MatterIntercomFrameTypeReset; }, {{0, {0x05, 0x01}}}},
        {"Commission",
         [](MatterIntercomFrame& f) { f.type = MatterIntercomFrameTypeCommission; },
         {{0, {0x06, 0x01}}}},
        {"PairingCodes",
         [](MatterIntercomFrame& f) {
             f.type = MatterIntercomFrameTypePairingCodes;
             strcpy(f.codes.qr_code, "MT:-24J0AFN00KA0648G00");
             strcpy(f.codes.manual_code, "3497-011-2332");
         },
         {{0, {0x07, 0x01}}, {2, text_bytes("MT:-24J0AFN00KA0648G00")}, {258, text_bytes("3497-011-2332")}}},
        {"CommissionStatus",
         [](MatterIntercomFrame& f) {
             f.type = MatterIntercomFrameTypeCommissionStatus;
             f.commission_status.status = MatterCommissioningStatusFailed;
         },
         {{0, {0x08, 0x01, 0x03}}}},
        {"FabricCountUpdate",
         [](MatterIntercomFrame& f) {
             f.type = MatterIntercomFrameTypeFabricCountUpdate;
             f.fabric_count.fabric_count = 5;
         },
         {{0, {0x09, 0x01, 0x05}}}},
    };
    for (const Case& c : cases) {
        MatterIntercomFrame frame;
        memset(&frame, 0, sizeof(frame));
        c.build(frame);
        Bytes expected(MATTER_INTERCOM_FRAME_SIZE, 0);
        for (const Field& field : c.fields)
            std::copy(field.bytes.begin(), field.bytes.end(), expected.begin() + field.offset);
        const auto* raw = reinterpret_cast<const uint8_t*>(&frame);
        EXPECT_EQ(Bytes(raw, raw + sizeof(frame)), expected) << c.name;
    }
}

// The host library's codec, written apart from these structs, reads what they write and writes what
// they read.
TEST(MatterFrame, TheHostsCodecAgreesWithTheFrameLayout) {
    Bytes cd = pattern(MATTER_CD_CERTIFICATE_SIZE);
    const auto initialization = vexa_host::encode_matter_initialization(0x42, "hw-4.2", cd);
    ASSERT_TRUE(initialization.has_value());
    const auto* init = reinterpret_cast<const MatterIntercomFrame*>(initialization->data());
    EXPECT_EQ(init->type, MatterIntercomFrameTypeInitialization);
    EXPECT_EQ(init->initialization.hardware_version_num, 0x42);
    EXPECT_STREQ(init->initialization.hardware_version_str, "hw-4.2");
    // The assertion binds a reference to what it compares, so the packed field is copied first.
    EXPECT_EQ(uint16_t{init->initialization.cd_certificate_length}, MATTER_CD_CERTIFICATE_SIZE);
    EXPECT_EQ(Bytes(init->initialization.cd_certificate, init->initialization.cd_certificate + 512), cd);

    const auto startup = vexa_host::encode_matter_startup_mode(1);
    const auto* mode = reinterpret_cast<const MatterIntercomFrame*>(startup.data());
    EXPECT_EQ(mode->type, MatterIntercomFrameTypeSwitchStartupMode);
    EXPECT_EQ(mode->startup.mode, 1);
    const auto on = vexa_host::encode_matter_switch_state(true);
    const auto* switch_on = reinterpret_cast<const MatterIntercomFrame*>(on.data());
    EXPECT_EQ(switch_on->type, MatterIntercomFrameTypeSwitchState);
    EXPECT_TRUE(matter_frame_switch_on(switch_on));
    for (MatterIntercomFrameType type : {MatterIntercomFrameTypeReset, MatterIntercomFrameTypeCommission}) {
        EXPECT_EQ(
            reinterpret_cast<const MatterIntercomFrame*>(vexa_host::encode_matter_frame(type).data())->type,
            type);
    }

    MatterIntercomFrame codes;
    memset(&codes, 0, sizeof(codes));
    codes.type = MatterIntercomFrameTypePairingCodes;
    strcpy(codes.codes.qr_code, "MT:-24J0AFN00KA0648G00");
    strcpy(codes.codes.manual_code, "34970112332");
    matter_hyphenate_manual_code(codes.codes.manual_code, sizeof(codes.codes.manual_code));
    const auto decoded =
        vexa_host::decode_matter_frame(std::span(reinterpret_cast<const uint8_t*>(&codes), sizeof(codes)));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->type, vexa_host::MatterFrameType::PairingCodes);
    EXPECT_EQ(decoded->qr_code, "MT:-24J0AFN00KA0648G00");
    EXPECT_EQ(decoded->manual_code, "3497-011-2332");

    struct Report {
        MatterIntercomFrameType type;
        uint8_t value;
    };
    for (const Report& report :
         {Report{MatterIntercomFrameTypeBackendReady, 0}, Report{MatterIntercomFrameTypeSwitchState, 1},
          Report{MatterIntercomFrameTypeCommissionStatus, MatterCommissioningStatusStarted},
          Report{MatterIntercomFrameTypeFabricCountUpdate, 3}}) {
        MatterIntercomFrame frame;
        memset(&frame, 0, sizeof(frame));
        frame.type = report.type;
        frame.frame_of_any_type[0] = report.value;
        const auto event = vexa_host::decode_matter_frame(
            std::span(reinterpret_cast<const uint8_t*>(&frame), sizeof(frame)));
        ASSERT_TRUE(event.has_value()) << report.type;
        EXPECT_EQ(static_cast<uint16_t>(event->type), report.type);
        EXPECT_EQ(event->value, report.value);
    }
}

class MatterFrameAccept : public ::testing::Test {
protected:
    void SetUp() override {
        core_test::boot();
        LogCapture::instance().clear();
    }

    // The check on a buffer of exactly size bytes (the sanitizer sees any read past it).
    const MatterIntercomFrame* accept(const Bytes& bytes) {
        const MatterIntercomFrame* result = nullptr;
        Bytes exact(bytes);
        const void* data = exact.data();
        EXPECT_TRUE(vexa_sim::run_task([&] { result = matter_frame_accept(data, exact.size(), &taken_); }));
        if (result != nullptr) {
            EXPECT_EQ(static_cast<const void*>(result), data);
        }
        return result;
    }

    static Bytes frame(uint16_t type, unsigned cd_length = 0) {
        Bytes bytes(MATTER_INTERCOM_FRAME_SIZE, 0);
        bytes[0] = static_cast<uint8_t>(type);
        bytes[1] = static_cast<uint8_t>(type >> 8);
        bytes[23] = static_cast<uint8_t>(cd_length);
        bytes[24] = static_cast<uint8_t>(cd_length >> 8);
        return bytes;
    }

    bool taken_ = false;
};

// A frame of any other size is dropped before a byte of it is read; its first bytes may even look like
// an Initialization.
TEST_F(MatterFrameAccept, FramesOfAnotherSizeAreDroppedUnread) {
    for (size_t size : {size_t{1}, size_t{2}, size_t{24}, size_t{537}, size_t{539}, size_t{1019}}) {
        Bytes bytes = frame(MatterIntercomFrameTypeInitialization, 7);
        bytes.resize(size, 0);
        LogCapture::instance().clear();
        EXPECT_EQ(accept(bytes), nullptr) << size;
        EXPECT_NE(LogCapture::instance().text().find("Dropped frame of " + std::to_string(size) +
                                                     " bytes (538 expected)"),
                  std::string::npos)
            << LogCapture::instance().text();
    }
    EXPECT_FALSE(taken_);
}

// The declaration's length is checked against its field; a dropped Initialization does not count as the
// boot's one, the first good one does, and a second is dropped. Other types pass whatever came before.
TEST_F(MatterFrameAccept, OneInitializationPerBootWithinItsField) {
    struct Step {
        uint16_t type;
        unsigned cd_length;
        bool accepted;
        const char* logged;  // nullptr: nothing logged
    };
    const Step steps[] = {
        {MatterIntercomFrameTypeCommission, 0xFFFF, true, nullptr},
        {MatterIntercomFrameTypeInitialization, 513, false,
         "Dropped Initialization with cd_certificate_length 513 (at most 512)"},
        {MatterIntercomFrameTypeInitialization, 0xFFFF, false,
         "Dropped Initialization with cd_certificate_length 65535 (at most 512)"},
        {MatterIntercomFrameTypeInitialization, 512, true, nullptr},
        {MatterIntercomFrameTypeInitialization, 0, false, "Dropped repeated Initialization (one per boot)"},
        {MatterIntercomFrameTypeSwitchState, 0, true, nullptr},
        {MatterIntercomFrameTypeSwitchStartupMode, 0, true, nullptr},
        {MatterIntercomFrameTypeReset, 0, true, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("type " + std::to_string(step.type) + ", length " + std::to_string(step.cd_length));
        LogCapture::instance().clear();
        EXPECT_EQ(accept(frame(step.type, step.cd_length)) != nullptr, step.accepted);
        const std::string log = LogCapture::instance().text();
        if (step.logged != nullptr) {
            EXPECT_NE(log.find(step.logged), std::string::npos) << log;
            EXPECT_NE(log.find("[E][MatterSrv]"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
    EXPECT_TRUE(taken_);
}

// The device's own types and unknown ones are dropped with the protocol mismatch.
TEST_F(MatterFrameAccept, TypesTheHostDoesNotSendAreDropped) {
    for (uint16_t type : {0x0000, 0x0100, 0x0102, 0x0107, 0x0108, 0x0109, 0x010A, 0x0201, 0xFFFF}) {
        LogCapture::instance().clear();
        EXPECT_EQ(accept(frame(type)), nullptr) << type;
        EXPECT_NE(LogCapture::instance().text().find(
                      "[E][MatterSrv] \x1b[0mOther side is using a different Intercom protocol version"),
                  std::string::npos)
            << type;
    }
}

TEST(MatterFrame, AnyNonZeroSwitchByteIsOn) {
    for (uint8_t value : {0, 1, 2, 0x80, 0xFF}) {
        Bytes bytes(MATTER_INTERCOM_FRAME_SIZE, 0);
        bytes[0] = 0x03;
        bytes[1] = 0x01;
        bytes[2] = value;
        EXPECT_EQ(matter_frame_switch_on(reinterpret_cast<const MatterIntercomFrame*>(bytes.data())),
                  value != 0)
            << unsigned{value};
    }
}

TEST(MatterManualCode, ElevenAndTwentyOneDigitsAreGroupedFourThreeInTurn) {
    struct Case {
        const char* code;
        const char* hyphenated;
    };
    const Case cases[] = {
        {"34970112332", "3497-011-2332"},
        {"749701123365521327694", "7497-011-2336-552-1327-694"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char buffer[MATTER_MANUAL_CODE_SIZE];
        memset(buffer, '#', sizeof(buffer));
        memcpy(buffer, c.code, strlen(c.code) + 1);
        matter_hyphenate_manual_code(buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, c.hyphenated) << c.code;
    }
}

const char* crash_code = nullptr;
size_t crash_size = 0;

void hyphenate_crash_case() {
    char buffer[64];
    memset(buffer, '1', sizeof(buffer));
    memcpy(buffer, crash_code, strlen(crash_code) + 1);
    matter_hyphenate_manual_code(buffer, crash_size);
}

TEST(MatterManualCodeDeathTest, OtherLengthsAndSmallBuffersAreBrokenContracts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* code;
        size_t size;
    };
    const Case cases[] = {
        {"1", 27},
        {"1234567890", 27},
        {"123456789012", 27},
        {"12345678901234567890", 27},
        {"1234567890123456789012", 27},
        {"34970112332", 26},
        {"", 26},
        {"12345678901234567890123456", 27},  // 26 digits: no text this function made
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.code + "\" in " + std::to_string(c.size));
        crash_code = c.code;
        crash_size = c.size;
        EXPECT_FIRMWARE_CRASH(hyphenate_crash_case(), "vexa_check failed");
    }
}

}  // namespace
