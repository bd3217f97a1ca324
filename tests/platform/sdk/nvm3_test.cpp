// The nvm3 stand-in's calls: results, what an error leaves untouched, exact capacity, the lock bracket,
// the network processor's part in opening and writing, and objects across a reboot.
#include <gtest/gtest.h>

#include <cstring>

#include "nvm3_test_support.h"

namespace {

using nvm3_test::locks;
using nvm3_test::pattern;
using nvm3_test::read_objects;
using nvm3_test::StoreTest;
using nvm3_test::write;

constexpr uint32_t kData = 0x10001;     // 150 bytes
constexpr uint32_t kCounter = 0x10002;  // 7
constexpr uint32_t kMissing = 0x10003;
constexpr size_t kDataSize = 150;

// Outputs a call may write; an error must leave them as they were.
struct Outputs {
    uint32_t type = 0xAAAAAAAA;
    size_t length = 0xBBBB;
    uint32_t value = 0xDDDDDDDD;
    uint8_t bytes[4100];
    Outputs() { std::memset(bytes, 0xCC, sizeof(bytes)); }
};

struct CallCase {
    const char* name;
    Ecode_t (*call)(Outputs& out);
    Ecode_t expected;
};

nvm3_Handle_t other_handle;
const uint8_t kBig[NVM3_MAX_OBJECT_SIZE + 1] = {};

const CallCase kCallCases[] = {
    {"OtherHandleIsAParameterError",
     [](Outputs& o) { return nvm3_readData(&other_handle, kData, o.bytes, 1); }, ECODE_NVM3_ERR_PARAMETER},
    {"KeyAboveTwentyBitsIsInvalid",
     [](Outputs& o) { return nvm3_getObjectInfo(nvm3_defaultHandle, 0x100000, &o.type, &o.length); },
     ECODE_NVM3_ERR_KEY_INVALID},
    {"WriteToKeyAboveTwentyBitsIsInvalid",
     [](Outputs&) { return nvm3_writeCounter(nvm3_defaultHandle, 0x100000, 1); }, ECODE_NVM3_ERR_KEY_INVALID},
    {"InfoOfAMissingKey",
     [](Outputs& o) { return nvm3_getObjectInfo(nvm3_defaultHandle, kMissing, &o.type, &o.length); },
     ECODE_NVM3_ERR_KEY_NOT_FOUND},
    {"InfoWithANullOutput",
     [](Outputs& o) { return nvm3_getObjectInfo(nvm3_defaultHandle, kData, nullptr, &o.length); },
     ECODE_NVM3_ERR_PARAMETER},
    {"ReadOfAMissingKey", [](Outputs& o) { return nvm3_readData(nvm3_defaultHandle, kMissing, o.bytes, 1); },
     ECODE_NVM3_ERR_KEY_NOT_FOUND},
    {"ReadDataOfACounter", [](Outputs& o) { return nvm3_readData(nvm3_defaultHandle, kCounter, o.bytes, 4); },
     ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA},
    {"ReadBeyondTheSize",
     [](Outputs& o) { return nvm3_readData(nvm3_defaultHandle, kData, o.bytes, kDataSize + 1); },
     ECODE_NVM3_ERR_READ_DATA_SIZE},
    {"ReadIntoNullWithALength", [](Outputs&) { return nvm3_readData(nvm3_defaultHandle, kData, nullptr, 4); },
     ECODE_NVM3_ERR_PARAMETER},
    {"PartialReadPastTheEnd",
     [](Outputs& o) { return nvm3_readPartialData(nvm3_defaultHandle, kData, o.bytes, 100, 51); },
     ECODE_NVM3_ERR_READ_DATA_SIZE},
    {"PartialReadWhoseEndOverflows",
     [](Outputs& o) { return nvm3_readPartialData(nvm3_defaultHandle, kData, o.bytes, SIZE_MAX, 2); },
     ECODE_NVM3_ERR_READ_DATA_SIZE},
    {"WriteOfMoreThanTheLargestObject",
     [](Outputs&) { return nvm3_writeData(nvm3_defaultHandle, kMissing, kBig, NVM3_MAX_OBJECT_SIZE + 1); },
     ECODE_NVM3_ERR_WRITE_DATA_SIZE},
    {"WriteOfNullWithALength",
     [](Outputs&) { return nvm3_writeData(nvm3_defaultHandle, kMissing, nullptr, 1); },
     ECODE_NVM3_ERR_PARAMETER},
    {"ReadCounterOfData", [](Outputs& o) { return nvm3_readCounter(nvm3_defaultHandle, kData, &o.value); },
     ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER},
    {"ReadCounterIntoNull", [](Outputs&) { return nvm3_readCounter(nvm3_defaultHandle, kCounter, nullptr); },
     ECODE_NVM3_ERR_PARAMETER},
    {"IncrementOfAMissingKeyCreatesNothing",
     [](Outputs& o) { return nvm3_incrementCounter(nvm3_defaultHandle, kMissing, &o.value); },
     ECODE_NVM3_ERR_KEY_NOT_FOUND},
    {"IncrementOfData", [](Outputs& o) { return nvm3_incrementCounter(nvm3_defaultHandle, kData, &o.value); },
     ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER},
    {"DeleteOfAMissingKey", [](Outputs&) { return nvm3_deleteObject(nvm3_defaultHandle, kMissing); },
     ECODE_NVM3_ERR_KEY_NOT_FOUND},
    {"EraseAllWithAnotherHandle", [](Outputs&) { return nvm3_eraseAll(&other_handle); },
     ECODE_NVM3_ERR_PARAMETER},
};

class CallTable : public StoreTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CallTable, ErrorLeavesOutputsAndFlashAsTheyWereInOneLockBracket) {
    ASSERT_EQ(write(kData, pattern(kDataSize, 1)), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_writeCounter(nvm3_defaultHandle, kCounter, 7), ECODE_NVM3_OK);
    const std::vector<uint8_t> image = area().snapshot();
    locks() = {};

    Outputs out;
    EXPECT_EQ(GetParam().call(out), GetParam().expected);
    EXPECT_EQ(locks().begins, 1);
    EXPECT_EQ(locks().ends, 1);
    EXPECT_EQ(locks().deepest, 1);
    const Outputs untouched;
    EXPECT_EQ(out.type, untouched.type);
    EXPECT_EQ(out.length, untouched.length);
    EXPECT_EQ(out.value, untouched.value);
    EXPECT_EQ(std::memcmp(out.bytes, untouched.bytes, sizeof(out.bytes)), 0);
    EXPECT_EQ(area().snapshot(), image);
}

INSTANTIATE_TEST_SUITE_P(Nvm3, CallTable, ::testing::ValuesIn(kCallCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, ObjectsKeepTheirKindSizeAndValueAcrossAReboot) {
    const std::vector<uint8_t> data = pattern(kDataSize, 3);
    ASSERT_EQ(write(kData, data), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, 0x87500, nullptr, 0), ECODE_NVM3_OK);  // empty is legal
    ASSERT_EQ(nvm3_writeCounter(nvm3_defaultHandle, kCounter, 0xFFFFFFFF), ECODE_NVM3_OK);
    uint32_t value = 1;
    ASSERT_EQ(nvm3_incrementCounter(nvm3_defaultHandle, kCounter, &value), ECODE_NVM3_OK);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(nvm3_incrementCounter(nvm3_defaultHandle, kCounter, nullptr), ECODE_NVM3_OK);
    // A write replaces the other kind.
    ASSERT_EQ(nvm3_writeCounter(nvm3_defaultHandle, 0x87400, 5), ECODE_NVM3_OK);
    ASSERT_EQ(write(0x87400, pattern(4, 9)), ECODE_NVM3_OK);
    ASSERT_EQ(write(0x10000, pattern(12, 0)), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_deleteObject(nvm3_defaultHandle, 0x10000), ECODE_NVM3_OK);

    const std::vector<uint32_t> keys{kData, 0x87500, kCounter, 0x87400, 0x10000};
    const nvm3_test::Objects before = read_objects(keys);
    ASSERT_EQ(before.size(), 4u);
    EXPECT_EQ(before.at(kData).bytes, data);
    EXPECT_EQ(before.at(0x87500).bytes.size(), 0u);
    EXPECT_EQ(before.at(kCounter), (nvm3_test::Object{NVM3_OBJECTTYPE_COUNTER, {1, 0, 0, 0}}));
    EXPECT_EQ(before.at(0x87400), (nvm3_test::Object{NVM3_OBJECTTYPE_DATA, pattern(4, 9)}));

    ASSERT_EQ(nvm3_sim::reboot(), ECODE_NVM3_OK);
    EXPECT_EQ(read_objects(keys), before);

    // Shorter and partial reads of a data object.
    uint8_t part[60];
    ASSERT_EQ(nvm3_readData(nvm3_defaultHandle, kData, part, 40), ECODE_NVM3_OK);
    EXPECT_TRUE(std::equal(part, part + 40, data.begin()));
    ASSERT_EQ(nvm3_readPartialData(nvm3_defaultHandle, kData, part, 90, 60), ECODE_NVM3_OK);
    EXPECT_TRUE(std::equal(part, part + 60, data.begin() + 90));
}

TEST_F(StoreTest, CapacityIsExactAndADeleteMakesRoom) {
    // Four largest objects (4104-byte records) and one whose record takes the last 4048 bytes.
    for (uint32_t key = 0; key < 4; ++key)
        ASSERT_EQ(write(key, pattern(NVM3_MAX_OBJECT_SIZE, 1)), ECODE_NVM3_OK);
    ASSERT_EQ(write(10, pattern(4036, 2)), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_sim::stats().live_bytes, nvm3_sim::kCapacity);

    const std::vector<uint8_t> image = area().snapshot();
    EXPECT_EQ(write(10, pattern(4040, 2)), ECODE_NVM3_ERR_STORAGE_FULL);
    EXPECT_EQ(nvm3_writeData(nvm3_defaultHandle, 11, nullptr, 0), ECODE_NVM3_ERR_STORAGE_FULL);
    EXPECT_EQ(nvm3_writeCounter(nvm3_defaultHandle, 11, 0), ECODE_NVM3_ERR_STORAGE_FULL);
    EXPECT_EQ(area().snapshot(), image);

    // Same-size replaces still fit, through compactions.
    for (int round = 0; round < 6; ++round)
        ASSERT_EQ(write(round % 4, pattern(NVM3_MAX_OBJECT_SIZE, 3)), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_deleteObject(nvm3_defaultHandle, 2), ECODE_NVM3_OK);
    EXPECT_EQ(write(10, pattern(4040, 2)), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_writeCounter(nvm3_defaultHandle, 11, 0), ECODE_NVM3_OK);

    ASSERT_EQ(nvm3_sim::reboot(), ECODE_NVM3_OK);
    const nvm3_test::Objects objects = read_objects({0, 1, 2, 3, 10, 11});
    EXPECT_EQ(objects.size(), 5u);
    EXPECT_EQ(objects.at(10).bytes, pattern(4040, 2));
    EXPECT_EQ(objects.at(3).bytes, pattern(NVM3_MAX_OBJECT_SIZE, 3));
}

TEST(Nvm3Open, EveryCallBeforeTheOpenAndAnOpenWithoutTheNwp) {
    nwp_test::boot();
    uint32_t value = 3;
    EXPECT_EQ(nvm3_readCounter(nvm3_defaultHandle, 1, &value), ECODE_NVM3_ERR_NOT_OPENED);
    EXPECT_EQ(nvm3_writeCounter(nvm3_defaultHandle, 1, 1), ECODE_NVM3_ERR_NOT_OPENED);
    EXPECT_EQ(nvm3_eraseAll(nvm3_defaultHandle), ECODE_NVM3_ERR_NOT_OPENED);
    EXPECT_EQ(nvm3_readCounter(&other_handle, 1, &value), ECODE_NVM3_ERR_PARAMETER);
    EXPECT_EQ(value, 3u);

    EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_ERR_READ_FAILED);
    nwp_test::init();
    nvm3_sim::fail_next(nvm3_sim::Call::InitDefault, ECODE_NVM3_ERR_READ_FAILED);
    EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_ERR_READ_FAILED);
    EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    EXPECT_EQ(locks().begins, 8);
    EXPECT_EQ(locks().ends, 8);
    EXPECT_EQ(locks().deepest, 1);
}

TEST_F(StoreTest, WithTheNwpOffReadsWorkAndWritesFailChangingNothing) {
    ASSERT_EQ(write(kData, pattern(kDataSize, 1)), ECODE_NVM3_OK);
    ASSERT_EQ(nwp_test::call([] { return sl_wifi_deinit(); }), SL_STATUS_OK);
    const std::vector<uint8_t> image = area().snapshot();
    EXPECT_EQ(write(kData, pattern(kDataSize, 2)), ECODE_NVM3_ERR_WRITE_FAILED);
    EXPECT_EQ(nvm3_deleteObject(nvm3_defaultHandle, kData), ECODE_NVM3_ERR_WRITE_FAILED);
    EXPECT_EQ(nvm3_eraseAll(nvm3_defaultHandle), ECODE_NVM3_ERR_ERASE_FAILED);
    EXPECT_EQ(area().snapshot(), image);
    EXPECT_EQ(read_objects({kData}).at(kData).bytes, pattern(kDataSize, 1));

    nwp_test::init();
    EXPECT_EQ(write(kData, pattern(kDataSize, 2)), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_sim::stats().compactions, 1u);  // the first write only: a refused command closes nothing
}

TEST_F(StoreTest, AScriptedFailureAnswersOnceAndTouchesNothing) {
    nvm3_sim::fail_next(nvm3_sim::Call::WriteData, ECODE_NVM3_ERR_WRITE_FAILED);
    EXPECT_EQ(write(kData, pattern(8, 1)), ECODE_NVM3_ERR_WRITE_FAILED);
    EXPECT_EQ(read_objects({kData}).size(), 0u);
    EXPECT_EQ(write(kData, pattern(8, 1)), ECODE_NVM3_OK);
}

TEST_F(StoreTest, LayoutOfTheFirstRecordAndItsBank) {
    ASSERT_EQ(write(0x12345, {0xAB}), ECODE_NVM3_OK);
    const std::vector<uint8_t> image = area().snapshot();
    // Bank 0 header: "BNK1", generation 1; the record's tag, length and complement follow.
    const std::vector<uint8_t> head(image.begin(), image.begin() + 9);
    EXPECT_EQ(head, (std::vector<uint8_t>{'B', 'N', 'K', '1', 1, 0, 0, 0, 0}));
    const std::vector<uint8_t> record(image.begin() + 16, image.begin() + 25);
    EXPECT_EQ(record, (std::vector<uint8_t>{0x45, 0x23, 0x01, 0xA5, 1, 0, 0xFE, 0xFF, 0xAB}));
    EXPECT_EQ(image[16 + 13], 0xFF);  // the padding is never programmed
    EXPECT_EQ(image[0x5000], 0xFF);
}

}  // namespace
