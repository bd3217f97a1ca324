// Device information as its callers meet it: the 26 pairs from a known boot record, version record and
// network-processor facts, and what a silent or unsteady network processor leaves in them.
#include "vexa_hal_info.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/record.h"
#include "core_test_support.h"
#include "nwp_test_support.h"
#include "version.h"
#include "vexa_nwp.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace {

VexaHalInfo917Mbr mbr_image;

struct Pair {
    std::string key;
    std::string value;
    bool last;
    bool operator==(const Pair&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pair& p) {
    return os << p.key << "=" << p.value << (p.last ? " (last)" : "");
}

void collect(const char* key, const char* value, bool last, void* context) {
    VexaSimHostScope host;
    static_cast<std::vector<Pair>*>(context)->push_back({key, value, last});
}

}  // namespace

// The boot record as the test sets it; the flash mapping is not what is under test here.
extern "C" void vexa_hal_info_read_mbr(VexaHalInfo917Mbr* mbr) {
    *mbr = mbr_image;
}

namespace {

class HalInfo : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&mbr_image, 0, sizeof mbr_image);
        nwp_test::boot();
        vexa_nwp::set_firmware_version({0x0B, 0x0E, 2, 13, 4, 7, 1, 0x1234});
        vexa_nwp::set_station_mac({{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}});
        vexa_nwp::set_ble_address({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    }

    // Boots the network processor and publishes record "wifi", as the Wi-Fi service does.
    void nwp_up() {
        nwp_test::init();
        wifi_ready();
    }
    void wifi_ready() {
        ASSERT_TRUE(vexa_sim::run_task([] { vexa_record_create("wifi", &mbr_image); }));
    }

    std::vector<Pair> get(char sep = '_') {
        std::vector<Pair> pairs;
        EXPECT_TRUE(vexa_sim::run_task([&] { vexa_hal_info_get(collect, sep, &pairs); }, 60000));
        return pairs;
    }

    std::string value(const std::vector<Pair>& pairs, const std::string& key) {
        for (const Pair& p : pairs) {
            if (p.key == key) return p.value;
        }
        ADD_FAILURE() << "no pair " << key;
        return "";
    }
};

bool logged(const std::string& line) {
    return core_test::LogCapture::instance().text().find(line) != std::string::npos;
}

std::string text(int n) {
    return std::to_string(n);
}

TEST_F(HalInfo, GoldenListFromAKnownBootRecordAndNwp) {
    mbr_image.bytes[337] = 0xC0;  // nwp secure boot, nwp anti roll back
    mbr_image.bytes[338] = 0x05;  // nwp signature, m4 signature; not m4 anti roll back
    mbr_image.bytes[343] = 0x04;  // nwp encryption mode 2
    mbr_image.bytes[345] = 0x20;  // m4 encrypt; not m4 secure boot
    mbr_image.bytes[351] = 0x10;  // nwp debug closed
    mbr_image.bytes[354] = 0x04;  // m4 debug closed, access from the nwp open
    mbr_image.bytes[357] = 0x10;  // m4 encryption mode 1
    mbr_image.bytes[404] = 0xA7;
    nwp_up();
    const Version* v = version_get();
    const std::vector<Pair> expected = {
        {"sl_firmware_commit", version_get_githash(v), false},
        {"sl_firmware_commit_dirty", version_get_dirty_flag(v) ? "true" : "false", false},
        {"sl_firmware_branch", version_get_gitbranch(v), false},
        {"sl_firmware_version", version_get_version(v), false},
        {"sl_firmware_builddate", version_get_builddate(v), false},
        {"sl_firmware_target", text(version_get_target(v)), false},
        {"sl_firmware_api_major", "0", false},
        {"sl_firmware_api_minor", "0", false},
        {"sl_firmware_origin_fork", version_get_firmware_origin(v), false},
        {"sl_firmware_origin_git", version_get_git_origin(v), false},
        {"sl_wifi_mac", "01:02:03:04:05:06", false},
        {"sl_ble_mac", "06:05:04:03:02:01", false},
        {"sl_nwp_firmware", "be.2.13.4.7.1.52", false},
        {"sl_nwp_antirollback", "true", false},
        {"sl_nwp_signature", "true", false},
        {"sl_nwp_encrypt", "xts", false},
        {"sl_nwp_secureboot", "true", false},
        {"sl_m4_antirollback", "false", false},
        {"sl_m4_signature", "true", false},
        {"sl_m4_encrypt", "true", false},
        {"sl_m4_secureboot", "false", false},
        {"sl_m4_encryptionmode", "ctr", false},
        {"sl_m4_accessfromtass", "true", false},
        {"sl_m4_debug", "false", false},
        {"sl_nwp_debug", "false", false},
        {"sl_mbr_variant", "a7", true},
    };
    EXPECT_EQ(get(), expected);
    EXPECT_FALSE(logged("Failed to get NWP info"));
}

TEST_F(HalInfo, AnNwpThatNeverAnswersLeavesItsThreeValuesUnknownAndLogsOnce) {
    // Record "wifi" exists but the network processor never came up.
    wifi_ready();
    const std::vector<Pair> pairs = get();
    ASSERT_EQ(pairs.size(), 26u);
    EXPECT_EQ(pairs[10].value, "unknown");
    EXPECT_EQ(pairs[11].value, "unknown");
    EXPECT_EQ(pairs[12].value, "unknown");
    EXPECT_EQ(vexa_nwp::calls_of("sl_wifi_get_firmware_version").size(), 10u);
    const std::string log = core_test::LogCapture::instance().text();
    const size_t at = log.find("Failed to get NWP info");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to get NWP info", at + 1), std::string::npos) << log;
    EXPECT_NE(log.find("VexaHalInfo"), std::string::npos) << log;
}

TEST_F(HalInfo, AnswersFromEarlierAttemptsAreKept) {
    nwp_up();
    // Every attempt after the first gets no further than the version; the first got only the version.
    vexa_nwp::fail_next("rsi_bt_get_local_device_address", 10);
    std::vector<Pair> pairs = get();
    EXPECT_EQ(value(pairs, "sl_nwp_firmware"), "be.2.13.4.7.1.52");
    EXPECT_EQ(value(pairs, "sl_ble_mac"), "unknown");
    EXPECT_EQ(value(pairs, "sl_wifi_mac"), "unknown");
    EXPECT_TRUE(logged("Failed to get NWP info"));

    // The version fails in the first nine attempts and the tenth gets everything.
    core_test::LogCapture::instance().clear();
    vexa_nwp::fail_next("sl_wifi_get_firmware_version", 9);
    pairs = get();
    EXPECT_EQ(value(pairs, "sl_nwp_firmware"), "be.2.13.4.7.1.52");
    EXPECT_EQ(value(pairs, "sl_ble_mac"), "06:05:04:03:02:01");
    EXPECT_FALSE(logged("Failed to get NWP info"));
}

TEST_F(HalInfo, BootRecordFieldsDecodeAsTheirBitsSay) {
    struct Case {
        uint16_t byte;
        uint8_t value;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    const std::vector<Case> cases = {
        {354, 0x14, {{"sl_m4_accessfromtass", "false"}, {"sl_m4_debug", "false"}}},
        {354, 0xEB, {{"sl_m4_accessfromtass", "true"}, {"sl_m4_debug", "true"}}},
        {343, 0x06, {{"sl_nwp_encrypt", "unknown"}}},
        {343, 0xF9, {{"sl_nwp_encrypt", "none"}}},
        {357, 0x30, {{"sl_m4_encryptionmode", "unknown"}}},
        {357, 0x20, {{"sl_m4_encryptionmode", "xts"}}},
        {404, 0x0A, {{"sl_mbr_variant", "0a"}}},
        {351, 0xEF, {{"sl_nwp_debug", "true"}}},
        {345, 0x10, {{"sl_m4_secureboot", "true"}, {"sl_m4_encrypt", "false"}}},
        {338,
         0x02,
         {{"sl_m4_antirollback", "true"}, {"sl_nwp_signature", "false"}, {"sl_m4_signature", "false"}}},
        {337, 0x3F, {{"sl_nwp_secureboot", "false"}, {"sl_nwp_antirollback", "false"}}},
    };
    nwp_up();
    for (const Case& c : cases) {
        memset(&mbr_image, 0, sizeof mbr_image);
        mbr_image.bytes[c.byte] = c.value;
        const std::vector<Pair> pairs = get();
        for (const auto& [key, expected] : c.expected) {
            EXPECT_EQ(value(pairs, key), expected) << "byte " << c.byte << " = " << int(c.value);
        }
    }
}

TEST_F(HalInfo, OtherSeparatorsJoinTheSameParts) {
    nwp_up();
    std::vector<Pair> pairs = get('.');
    ASSERT_EQ(pairs.size(), 26u);
    EXPECT_EQ(pairs[0].key, "sl.firmware.commit.hash");
    EXPECT_EQ(pairs[1].key, "sl.firmware.commit.dirty");
    EXPECT_EQ(pairs[2].key, "sl.firmware.branch.name");
    EXPECT_EQ(pairs[25].key, "sl.mbr.variant");
    pairs = get('/');
    EXPECT_EQ(pairs[0].key, "sl/firmware/commit");
    EXPECT_EQ(pairs[2].key, "sl/firmware/branch");
    EXPECT_EQ(pairs[22].key, "sl/m4/accessfromtass");
}

}  // namespace
