// Configuration store, manager and migrations over the NVM service: encodings and their errors, the key
// rule, the manager's own answers, the factory reset's scope and the migrations by stored counter.
#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConfigurationManagerImpl.h"
#include "KeyValueStoreManagerImpl.h"
#include "MigrationManager.h"
#include "SilabsConfig.h"
#include "core/check.h"
#include "core/record.h"
#include "matter_nvm_test_support.h"
#include "matter_test_support.h"
#include "nvm.h"
#include "vexa_sim.h"

namespace {

using chip::DeviceLayer::ConfigurationMgrImpl;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;
using chip::DeviceLayer::Silabs::MigrationManager;
using matter_test::exists;
using matter_test::nvm;
using matter_test::object;
using matter_test::put_object;

template <typename F>
auto in_task(F f) {
    decltype(f()) result{};
    EXPECT_TRUE(vexa_sim::run_task([&] { result = f(); }));
    return result;
}

std::vector<uint8_t> u32(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

class ConfigStore : public ::testing::Test {
protected:
    void SetUp() override {
        matter_test::boot();
        ASSERT_EQ(in_task([] { return SilabsConfig::Init(); }), CHIP_NO_ERROR);
    }
};

constexpr uint32_t kKey = SilabsConfig::kConfigKey_CountryCode;

TEST_F(ConfigStore, StringsRoundTripWithRoomForTheTerminator) {
    struct Case {
        const char* written;
        size_t length;  // as passed to the three-argument write
        std::vector<uint8_t> stored;
    };
    const Case cases[] = {
        {"abc", 3, {'a', 'b', 'c'}},
        {"abcdef", 2, {'a', 'b'}},
        // An explicit length of 0 is the empty string, stored as its terminator.
        {"abc", 0, {0}},
        {"", 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.written) + "/" + std::to_string(c.length));
        ASSERT_EQ(in_task([&] { return SilabsConfig::WriteConfigValueStr(kKey, c.written, c.length); }),
                  CHIP_NO_ERROR);
        EXPECT_EQ(object(kKey), c.stored);
        const size_t expected = c.stored == std::vector<uint8_t>{0} ? 0 : c.stored.size();
        char buf[16];
        memset(buf, 'x', sizeof(buf));
        size_t outLen = 99;
        EXPECT_EQ(in_task([&] { return SilabsConfig::ReadConfigValueStr(kKey, buf, sizeof(buf), outLen); }),
                  CHIP_NO_ERROR);
        EXPECT_EQ(std::string(buf), std::string(c.written, expected));
        EXPECT_EQ(outLen, expected);
        outLen = 99;
        EXPECT_EQ(in_task([&] { return SilabsConfig::ReadConfigValueStr(kKey, nullptr, 0, outLen); }),
                  CHIP_NO_ERROR);
        EXPECT_EQ(outLen, expected);
        // A buffer exactly as long as the stored bytes leaves no room for the terminator.
        EXPECT_EQ(
            in_task([&] { return SilabsConfig::ReadConfigValueStr(kKey, buf, c.stored.size(), outLen); }),
            CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(outLen, 0u);
    }
    // The two-argument form is the one that means "its own length".
    ASSERT_EQ(in_task([] { return ConfigurationMgrImpl().WriteConfigValueStr(kKey, "XY"); }), CHIP_NO_ERROR);
    EXPECT_EQ(object(kKey), (std::vector<uint8_t>{'X', 'Y'}));
    ASSERT_EQ(in_task([] { return SilabsConfig::WriteConfigValueStr(kKey, nullptr, 5); }), CHIP_NO_ERROR);
    EXPECT_EQ(object(kKey), (std::vector<uint8_t>{'X', 'Y'}));
    // A zero-length object is no string.
    put_object(kKey, {});
    size_t outLen = 99;
    char buf[4];
    EXPECT_EQ(in_task([&] { return SilabsConfig::ReadConfigValueStr(kKey, buf, sizeof(buf), outLen); }),
              CHIP_ERROR_INVALID_STRING_LENGTH);
}

TEST_F(ConfigStore, ScalarsHaveTheirExactSize) {
    constexpr uint32_t k = SilabsConfig::kConfigKey_BootCount;
    ASSERT_EQ(in_task([] { return SilabsConfig::WriteConfigValue(k, true); }), CHIP_NO_ERROR);
    EXPECT_EQ(object(k), (std::vector<uint8_t>{1}));
    ASSERT_EQ(in_task([] { return SilabsConfig::WriteConfigValue(k, uint16_t{0x1234}); }), CHIP_NO_ERROR);
    EXPECT_EQ(object(k), (std::vector<uint8_t>{0x34, 0x12}));
    uint32_t value32 = 7;
    EXPECT_EQ(in_task([&] { return SilabsConfig::ReadConfigValue(k, value32); }),
              CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(value32, 7u);
    ASSERT_EQ(in_task([] { return SilabsConfig::WriteConfigValue(k, uint64_t{0x0102030405060708}); }),
              CHIP_NO_ERROR);
    EXPECT_EQ(object(k), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    uint64_t value64 = 0;
    EXPECT_EQ(in_task([&] { return SilabsConfig::ReadConfigValue(k, value64); }), CHIP_NO_ERROR);
    EXPECT_EQ(value64, 0x0102030405060708u);
    bool flag = false;
    EXPECT_EQ(
        in_task([&] { return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_FailSafeArmed, flag); }),
        CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
}

TEST_F(ConfigStore, BinaryReadsFromAnOffset) {
    put_object(kKey, {1, 2, 3, 4, 5});
    struct Case {
        size_t bufSize;
        size_t offset;
        CHIP_ERROR result;
        std::vector<uint8_t> read;
    };
    const Case cases[] = {
        {8, 0, CHIP_NO_ERROR, {1, 2, 3, 4, 5}},
        {3, 0, CHIP_ERROR_BUFFER_TOO_SMALL, {1, 2, 3}},
        {2, 2, CHIP_ERROR_BUFFER_TOO_SMALL, {3, 4}},
        {8, 3, CHIP_NO_ERROR, {4, 5}},
        {8, 5, CHIP_NO_ERROR, {}},
        // Beyond the value: refused before anything is read.
        {8, 6, CHIP_ERROR_INVALID_ARGUMENT, {}},
        {8, SIZE_MAX, CHIP_ERROR_INVALID_ARGUMENT, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bufSize) + "@" + std::to_string(c.offset));
        std::vector<uint8_t> buf(8, 0xEE);
        size_t outLen = 99;
        EXPECT_EQ(in_task([&] {
                      return SilabsConfig::ReadConfigValueBin(kKey, buf.data(), c.bufSize, outLen, c.offset);
                  }),
                  c.result);
        EXPECT_EQ(outLen, c.read.size());
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + c.read.size()), c.read);
        EXPECT_EQ(buf[c.read.size()], 0xEE);
    }
    size_t outLen = 99;
    EXPECT_EQ(in_task([&] { return SilabsConfig::ReadConfigValueBin(kKey, nullptr, 0, outLen); }),
              CHIP_NO_ERROR);
    EXPECT_EQ(outLen, 0u);
    EXPECT_EQ(in_task([] { return SilabsConfig::WriteConfigValueBin(kKey, nullptr, 1); }),
              CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(in_task([] { return SilabsConfig::WriteConfigValueBin(kKey, nullptr, 0); }), CHIP_NO_ERROR);
    EXPECT_EQ(object(kKey), std::vector<uint8_t>{});
    EXPECT_TRUE(exists(kKey));
}

TEST_F(ConfigStore, KeysOutsideTheMatterRangesAreRefused) {
    struct Case {
        uint32_t key;
        bool valid;
    };
    const Case cases[] = {{0x0000, true},   {0x1234, true},   {0xFFFF, true},
                          {0x10000, false}, {0x871FF, false}, {0x87200, true},
                          {0x876FF, true},  {0x87700, false}, {0x10001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(SilabsConfig::ValidConfigKey(c.key), c.valid);
        uint32_t value = 0;
        size_t outLen = 0;
        char text[4];
        const CHIP_ERROR read = in_task([&] { return SilabsConfig::ReadConfigValue(c.key, value); });
        const CHIP_ERROR write = in_task([&] { return SilabsConfig::WriteConfigValue(c.key, uint32_t{5}); });
        const CHIP_ERROR writeStr =
            in_task([&] { return SilabsConfig::WriteConfigValueStr(c.key, "ab", 2); });
        const CHIP_ERROR readStr =
            in_task([&] { return SilabsConfig::ReadConfigValueStr(c.key, text, sizeof(text), outLen); });
        if (c.valid) {
            EXPECT_EQ(read, CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
            EXPECT_EQ(write, CHIP_NO_ERROR);
            EXPECT_EQ(writeStr, CHIP_NO_ERROR);
            EXPECT_EQ(readStr, CHIP_NO_ERROR);
            ASSERT_EQ(in_task([&] { return SilabsConfig::ClearConfigValue(c.key); }), CHIP_NO_ERROR);
        } else {
            EXPECT_EQ(read, CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
            EXPECT_EQ(write, CHIP_ERROR_INVALID_ARGUMENT);
            EXPECT_EQ(writeStr, CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
            EXPECT_EQ(readStr, CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
        }
        EXPECT_FALSE(exists(c.key));
    }
    // Clearing what is not there is no error.
    EXPECT_EQ(in_task([] { return SilabsConfig::ClearConfigValue(0x87300); }), CHIP_NO_ERROR);
}

TEST_F(ConfigStore, TheManagersOwnAnswers) {
    uint32_t value = 99;
    char text[4];
    uint8_t mac[6];
    EXPECT_EQ(in_task([&] { return ConfigurationMgrImpl().GetSoftwareVersion(value); }), CHIP_NO_ERROR);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(in_task([&] { return ConfigurationMgrImpl().GetSoftwareVersionString(text, sizeof(text)); }),
              CHIP_NO_ERROR);
    EXPECT_STREQ(text, "3");
    EXPECT_EQ(in_task([&] { return ConfigurationMgrImpl().GetBootReason(value); }), CHIP_NO_ERROR);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(in_task([&] { return ConfigurationMgrImpl().GetPrimaryWiFiMACAddress(mac); }),
              CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
    EXPECT_TRUE(ConfigurationMgrImpl().CanFactoryReset());

    value = 99;
    EXPECT_EQ(in_task([&] { return ConfigurationMgrImpl().GetTotalOperationalHours(value); }), CHIP_NO_ERROR);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(in_task([] { return ConfigurationMgrImpl().StoreTotalOperationalHours(12); }), CHIP_NO_ERROR);
    EXPECT_EQ(in_task([&] { return ConfigurationMgrImpl().GetTotalOperationalHours(value); }), CHIP_NO_ERROR);
    EXPECT_EQ(value, 12u);
    EXPECT_EQ(object(SilabsConfig::kConfigKey_TotalOperationalHours), u32(12));

    // Persisted values are counter objects by the key's low byte.
    EXPECT_EQ(in_task([&] { return ConfigurationMgrImpl().ReadPersistedStorageValue(0x1205, value); }),
              CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    EXPECT_EQ(in_task([] { return ConfigurationMgrImpl().WritePersistedStorageValue(0x1205, 41); }),
              CHIP_NO_ERROR);
    EXPECT_EQ(in_task([] {
                  uint32_t counter = 0;
                  return nvm_read_counter(nvm(), 0x87405, &counter) && counter == 41;
              }),
              true);
    EXPECT_EQ(in_task([&] { return ConfigurationMgrImpl().ReadPersistedStorageValue(0x05, value); }),
              CHIP_NO_ERROR);
    EXPECT_EQ(value, 41u);
}

// The stack start with the real manager: the unique id, then the boot count; a factory reset clears the
// configuration range and the key-value store and keeps the rest.
class ConfigManagerStack : public ::testing::Test {
protected:
    void SetUp() override {
        matter_test::boot();
        chip::DeviceLayer::SetConfigurationMgr(&ConfigurationMgrImpl());
    }
};

TEST_F(ConfigManagerStack, StartCountsTheBootAndKeepsTheUniqueId) {
    // Migrated already: on a store without the counter, migration 2 would take the count away.
    put_object(SilabsConfig::kConfigKey_MigrationCounter, u32(4));
    put_object(SilabsConfig::kConfigKey_BootCount, u32(41));
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    EXPECT_EQ(object(SilabsConfig::kConfigKey_BootCount), u32(42));
    const std::vector<uint8_t> uniqueId = object(SilabsConfig::kConfigKey_UniqueId);
    ASSERT_EQ(uniqueId.size(), 16u);
    for (uint8_t c : uniqueId) EXPECT_TRUE(isxdigit(c) && !islower(c)) << c;
    // A second start of the manager (as the next boot does) counts again and keeps the id.
    ASSERT_EQ(in_task([] { return ConfigurationMgrImpl().Init(); }), CHIP_NO_ERROR);
    EXPECT_EQ(object(SilabsConfig::kConfigKey_BootCount), u32(43));
    EXPECT_EQ(object(SilabsConfig::kConfigKey_UniqueId), uniqueId);
    // An unreadable count starts again from 0.
    put_object(SilabsConfig::kConfigKey_BootCount, {1, 2});
    ASSERT_EQ(in_task([] { return ConfigurationMgrImpl().Init(); }), CHIP_NO_ERROR);
    EXPECT_EQ(object(SilabsConfig::kConfigKey_BootCount), u32(1));
}

TEST_F(ConfigManagerStack, FactoryResetKeepsFactoryDataCountersAndTheMigrationCounter) {
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    const std::vector<uint32_t> kept = {SilabsConfig::kConfigKey_SerialNum,
                                        SilabsConfig::kConfigKey_HardwareVersion,
                                        SilabsConfig::kMaxConfigKey_MatterFactory,
                                        0x87323,
                                        0x87400,
                                        SilabsConfig::kConfigKey_MigrationCounter,
                                        0x10001};
    const std::vector<uint32_t> cleared = {
        0x87300, SilabsConfig::kConfigKey_FailSafeArmed, SilabsConfig::kConfigKey_UniqueId,
        SilabsConfig::kConfigKey_BootCount, SilabsConfig::kConfigKey_TotalOperationalHours};
    for (uint32_t key : kept) put_object(key, {7});
    for (uint32_t key : cleared) put_object(key, {7});
    ASSERT_TRUE(matter_test::with_stack_lock([] {
        vexa_check(KeyValueStoreMgr().Put("f/1/n", "noc", 3).IsSuccess());
        ConfigurationMgrImpl().InitiateFactoryReset();
    }));
    vexa_sim::run_for(100);
    EXPECT_TRUE(matter_test::log_holds("Performing factory reset"));
    for (uint32_t key : kept) EXPECT_EQ(object(key), std::vector<uint8_t>{7}) << std::hex << key;
    for (uint32_t key : cleared) EXPECT_FALSE(exists(key)) << std::hex << key;
    EXPECT_FALSE(exists(SilabsConfig::kConfigKey_KvsStringKeyMap));
    EXPECT_FALSE(exists(SilabsConfig::kConfigKey_KvsFirstKeySlot));
    CHIP_ERROR get = CHIP_NO_ERROR;
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        char value[4];
        get = KeyValueStoreMgr().Get("f/1/n", value, sizeof(value));
    }));
    EXPECT_EQ(get, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    // The next boot counts from the start again.
    ASSERT_EQ(in_task([] { return ConfigurationMgrImpl().Init(); }), CHIP_NO_ERROR);
    EXPECT_EQ(object(SilabsConfig::kConfigKey_BootCount), u32(1));
}

// Each migration's source and what it becomes. Migration 2 moves what once sat at the boot count and
// the seven keys after it; migration 3 then moves the old counters there.
struct MigrationCase {
    const char* name;
    std::vector<uint8_t> counter;  // empty: none stored
    std::vector<int> ran;
    uint32_t stored_after;
};

class Migrations : public ConfigStore, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(Migrations, RunOnceAboveTheStoredCounter) {
    const MigrationCase& c = GetParam();
    if (!c.counter.empty()) put_object(SilabsConfig::kConfigKey_MigrationCounter, c.counter);
    for (uint32_t i = 0; i < 8; ++i) put_object(SilabsConfig::kConfigKey_BootCount + i, u32(100 + i));
    put_object(0x87400, u32(200));
    put_object(0x87401, u32(201));
    put_object(0x87308, {0x34, 0x12});

    EXPECT_EQ(in_task([] { return MigrationManager::applyMigrations(); }), CHIP_NO_ERROR);
    EXPECT_EQ(object(SilabsConfig::kConfigKey_MigrationCounter), u32(c.stored_after));

    auto ran = [&](int n) { return std::find(c.ran.begin(), c.ran.end(), n) != c.ran.end(); };
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(object(SilabsConfig::kConfigKey_Creds_KeyId + i),
                  ran(2) ? u32(100 + i) : std::vector<uint8_t>{});
    }
    EXPECT_EQ(object(SilabsConfig::kConfigKey_BootCount), ran(3)   ? u32(200)
                                                          : ran(2) ? std::vector<uint8_t>{}
                                                                   : u32(100));
    EXPECT_EQ(object(SilabsConfig::kConfigKey_TotalOperationalHours), ran(3)   ? u32(201)
                                                                      : ran(2) ? std::vector<uint8_t>{}
                                                                               : u32(101));
    EXPECT_EQ(exists(0x87400), !ran(3));
    EXPECT_EQ(exists(0x87401), !ran(3));
    const std::vector<uint8_t> moved = {0x34, 0x12};
    EXPECT_EQ(object(SilabsConfig::kConfigKey_HardwareVersion), ran(4) ? moved : std::vector<uint8_t>());
    EXPECT_EQ(exists(0x87308), !ran(4));
}

INSTANTIATE_TEST_SUITE_P(Counter, Migrations,
                         ::testing::Values(MigrationCase{"None", {}, {1, 2, 3, 4}, 4},
                                           MigrationCase{"Zero", u32(0), {1, 2, 3, 4}, 4},
                                           MigrationCase{"Two", u32(2), {3, 4}, 4},
                                           MigrationCase{"Four", u32(4), {}, 4},
                                           MigrationCase{"Seven", u32(7), {}, 7},
                                           // An unreadable counter counts as none.
                                           MigrationCase{"WrongSize", {2, 0}, {1, 2, 3, 4}, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigStore, AValueOfTheWrongWidthIsNotMoved) {
    put_object(0x87308, {1, 2, 3, 4});
    EXPECT_EQ(in_task([] {
                  return MigrationManager::MigrateUint16(0x87308, SilabsConfig::kConfigKey_HardwareVersion);
              }),
              CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(object(0x87308), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_FALSE(exists(SilabsConfig::kConfigKey_HardwareVersion));
    EXPECT_EQ(in_task([] { return MigrationManager::MigrateUint32(0x87330, 0x87331); }), CHIP_NO_ERROR);
    EXPECT_FALSE(exists(0x87331));
}

}  // namespace
