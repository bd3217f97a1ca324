// The key-value store on the NVM service: reads with offsets and short buffers, a full store, keys whose
// hashes collide (one of them a prefix of the other), the map saved once per burst but at once for a new
// key, a power cut swept across a new key's put, the boot's repair of stale entries, and migration 1.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "FreeRTOS.h"
#include "KeyValueStoreManagerImpl.h"
#include "PlatformManagerImpl.h"
#include "SilabsConfig.h"
#include "core/check.h"
#include "core/record.h"
#include "matter_nvm_test_support.h"
#include "matter_test_support.h"
#include "nvm.h"
#include "nvm3_sim.h"
#include "task.h"
#include "vexa_chip_flash.h"
#include "vexa_sim.h"

namespace {

using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;
using matter_test::exists;
using matter_test::nvm;
using matter_test::object;
using matter_test::put_object;

constexpr uint32_t kMap = SilabsConfig::kConfigKey_KvsStringKeyMap;
constexpr uint32_t kFirstSlot = SilabsConfig::kConfigKey_KvsFirstKeySlot;
constexpr CHIP_ERROR kNotFound = CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;

// Writes of the key map as the NVM service sees them.
int map_writes = 0;
uint64_t last_map_write_ms = 0;

}  // namespace

extern "C" bool __real_nvm_write(Nvm* nvm, uint32_t key, const void* data, size_t len);
extern "C" bool __wrap_nvm_write(Nvm* nvm, uint32_t key, const void* data, size_t len) {
    if (key == kMap) {
        ++map_writes;
        last_map_write_ms = vexa_sim::now_ms();
    }
    return __real_nvm_write(nvm, key, data, len);
}

namespace {

// While armed, the cleanup's existence check of the first slot lets another thread delete and then
// re-put that slot's key around it: the delete before the check, the put after it.
bool race_armed = false;
volatile bool race_delete_may_run = false;
volatile bool race_put_may_run = false;

}  // namespace

extern "C" bool __real_nvm_exists(Nvm* nvm, uint32_t key, size_t* size);
extern "C" bool __wrap_nvm_exists(Nvm* nvm, uint32_t key, size_t* size) {
    if (!race_armed || key != kFirstSlot || strcmp(pcTaskGetName(nullptr), "KvsKeyMapCleanupTask") != 0) {
        return __real_nvm_exists(nvm, key, size);
    }
    race_armed = false;
    race_delete_may_run = true;
    vTaskDelay(50);
    const bool found = __real_nvm_exists(nvm, key, size);
    race_put_may_run = true;
    vTaskDelay(50);
    return found;
}

namespace {

std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

uint16_t hash(const char* key) {
    uint16_t value = 0;
    EXPECT_TRUE(vexa_sim::run_task([&] { value = KeyValueStoreManagerImpl::hashKvsKeyString(key); }));
    return value;
}

uint16_t map_entry(size_t slot) {
    const std::vector<uint8_t> map = object(kMap);
    EXPECT_EQ(map.size(), 510u);
    return map.size() == 510 ? uint16_t(map[2 * slot] | map[2 * slot + 1] << 8) : 0;
}

CHIP_ERROR put(const std::string& key, const std::string& value) {
    CHIP_ERROR err = CHIP_ERROR_INTERNAL;
    EXPECT_TRUE(matter_test::with_stack_lock(
        [&] { err = KeyValueStoreMgr().Put(key.c_str(), value.data(), value.size()); }, 600000));
    return err;
}

// The value, or the error as text.
std::string get(const std::string& key, size_t size = 64, size_t offset = 0) {
    std::string result;
    EXPECT_TRUE(matter_test::with_stack_lock([&] {
        std::vector<char> buf(size + 1, 0);
        size_t read = 0;
        const CHIP_ERROR err = KeyValueStoreMgr().Get(key.c_str(), buf.data(), size, &read, offset);
        result = err.IsSuccess()
                     ? std::string(buf.data(), read)
                     : "error " + std::to_string(err.AsInteger()) + ": " + std::string(buf.data(), read);
    }));
    return result;
}

std::string error(CHIP_ERROR err, const std::string& read = "") {
    return "error " + std::to_string(err.AsInteger()) + ": " + read;
}

CHIP_ERROR erase(const std::string& key) {
    CHIP_ERROR err = CHIP_ERROR_INTERNAL;
    EXPECT_TRUE(matter_test::with_stack_lock([&] { err = KeyValueStoreMgr().Delete(key.c_str()); }));
    return err;
}

// Whether the store's cleanup thread still exists. A count of all tasks would also count the ones of
// earlier steps that the kernel has yet to delete, as many as the schedule leaves.
bool cleanup_running() {
    std::array<TaskStatus_t, 32> tasks{};
    const UBaseType_t count = uxTaskGetSystemState(tasks.data(), tasks.size(), nullptr);
    return std::any_of(tasks.begin(), tasks.begin() + count, [](const TaskStatus_t& task) {
        return std::string_view(task.pcTaskName) == "KvsKeyMapCleanupTask";
    });
}

// A device restart as the store sees it: the NVM reopened from flash and the store started again (the
// map reloaded, the cleanup pass run).
void restart_store() {
    ASSERT_EQ(nvm3_sim::reboot(), ECODE_NVM3_OK);
    CHIP_ERROR err = CHIP_ERROR_INTERNAL;
    ASSERT_TRUE(vexa_sim::run_task([&] { err = KeyValueStoreMgrImpl().Init(); }));
    ASSERT_EQ(err, CHIP_NO_ERROR);
    // Until the cleanup thread has ended.
    ASSERT_TRUE(vexa_sim::run_until([] { return !cleanup_running(); }, 1000));
}

class KeyValueStore : public ::testing::Test {
protected:
    void SetUp() override {
        matter_test::boot();
        ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
        vexa_sim::run_for(100);
    }
};

TEST_F(KeyValueStore, ReadsWholeInPartsAndFromAnOffset) {
    ASSERT_EQ(put("g/userlbl/1", "living room"), CHIP_NO_ERROR);
    EXPECT_EQ(object(kFirstSlot), bytes("g/userlbl/1living room"));
    EXPECT_EQ(map_entry(0), hash("g/userlbl/1"));
    EXPECT_EQ(get("g/userlbl/1"), "living room");
    EXPECT_EQ(get("g/userlbl/1", 6), error(CHIP_ERROR_BUFFER_TOO_SMALL, "living"));
    EXPECT_EQ(get("g/userlbl/1", 64, 7), "room");
    EXPECT_EQ(get("g/userlbl/1", 2, 7), error(CHIP_ERROR_BUFFER_TOO_SMALL, "ro"));
    EXPECT_EQ(get("g/userlbl/1", 64, 11), "");
    EXPECT_EQ(get("g/userlbl/1", 64, 12), error(CHIP_ERROR_INVALID_ARGUMENT));
    CHIP_ERROR presence = CHIP_ERROR_INTERNAL;
    ASSERT_TRUE(
        matter_test::with_stack_lock([&] { presence = KeyValueStoreMgr().Get("g/userlbl/1", nullptr, 0); }));
    EXPECT_EQ(presence, CHIP_NO_ERROR);

    ASSERT_EQ(put("g/userlbl/1", "hall"), CHIP_NO_ERROR);
    EXPECT_EQ(get("g/userlbl/1"), "hall");
    ASSERT_EQ(put("empty", ""), CHIP_NO_ERROR);
    EXPECT_EQ(get("empty"), "");
    EXPECT_EQ(erase("g/userlbl/1"), CHIP_NO_ERROR);
    EXPECT_EQ(get("g/userlbl/1"), error(kNotFound));
    EXPECT_EQ(erase("g/userlbl/1"), kNotFound);
    EXPECT_EQ(get("never"), error(kNotFound));

    CHIP_ERROR results[3];
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        char buf[4];
        results[0] = KeyValueStoreMgr().Get(nullptr, buf, sizeof(buf));
        results[1] = KeyValueStoreMgr().Put(nullptr, buf, sizeof(buf));
        results[2] = KeyValueStoreMgr().Delete(nullptr);
    }));
    for (const CHIP_ERROR& result : results) EXPECT_EQ(result, CHIP_ERROR_INVALID_ARGUMENT);
}

// A storage failure inside a lookup or an update never leaves the key twice: the put fails and says so,
// the get reads what the last successful put stored, and the delete takes every copy.
TEST_F(KeyValueStore, AFailedReadInALookupNeverWritesASecondCopyOfTheKey) {
    ASSERT_EQ(put("f/1/n", "first"), CHIP_NO_ERROR);
    const auto copies = [] {
        int n = 0;
        for (size_t slot = 0; slot < KeyValueStoreManagerImpl::kMaxEntries; ++slot)
            if (map_entry(slot) == hash("f/1/n")) ++n;
        return n;
    };
    std::string stored = "first";
    int round = 0;
    for (const nvm3_sim::Call call :
         {nvm3_sim::Call::GetObjectInfo, nvm3_sim::Call::ReadPartialData, nvm3_sim::Call::ReadData}) {
        SCOPED_TRACE(static_cast<int>(call));
        const std::string value = "update " + std::to_string(++round);
        nvm3_sim::fail_next(call, ECODE_NVM3_ERR_READ_FAILED);
        const CHIP_ERROR err = put("f/1/n", value);
        if (err.IsSuccess()) stored = value;
        EXPECT_EQ(copies(), 1);
        EXPECT_EQ(get("f/1/n"), stored);
        nvm3_sim::fail_next(call, ECODE_NVM3_ERR_READ_FAILED);
        const std::string read = get("f/1/n");
        EXPECT_TRUE(read == stored || read.rfind("error ", 0) == 0) << read;
    }
    EXPECT_EQ(erase("f/1/n"), CHIP_NO_ERROR);
    EXPECT_EQ(get("f/1/n"), error(kNotFound));
}

TEST_F(KeyValueStore, AFullStoreRefusesNewKeysAndStillUpdatesOldOnes) {
    CHIP_ERROR last = CHIP_NO_ERROR;
    ASSERT_TRUE(matter_test::with_stack_lock(
        [&] {
            for (int i = 0; i < 255 && last.IsSuccess(); ++i) {
                const std::string key = "k/" + std::to_string(i);
                last = KeyValueStoreMgr().Put(key.c_str(), "v", 1);
            }
        },
        600000));
    ASSERT_EQ(last, CHIP_NO_ERROR);
    const std::vector<uint8_t> map = object(kMap);
    EXPECT_EQ(put("k/new", "v"), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
    EXPECT_EQ(object(kMap), map);
    EXPECT_EQ(get("k/new"), error(kNotFound));
    EXPECT_EQ(put("k/254", "updated"), CHIP_NO_ERROR);
    EXPECT_EQ(get("k/254"), "updated");
    EXPECT_EQ(get("k/0"), "v");
    // A delete frees a slot for the next new key.
    EXPECT_EQ(erase("k/17"), CHIP_NO_ERROR);
    EXPECT_EQ(put("k/new", "w"), CHIP_NO_ERROR);
    EXPECT_EQ(object(kFirstSlot + 17), bytes("k/neww"));
}

TEST_F(KeyValueStore, KeysWhoseHashesCollideKeepTheirOwnSlots) {
    // Found offline: each pair has equal hashes, and in the second pair one key is the other plus the
    // first character of its value.
    ASSERT_EQ(hash("g/a/4"), hash("g/a/344"));
    ASSERT_EQ(hash("f/69/k"), hash("f/69/kI"));
    ASSERT_EQ(put("g/a/4", "four"), CHIP_NO_ERROR);
    ASSERT_EQ(put("g/a/344", "three-four-four"), CHIP_NO_ERROR);
    ASSERT_EQ(put("f/69/k", "Ivalue"), CHIP_NO_ERROR);
    // The longer key reads as absent rather than as the tail of the shorter key's value.
    EXPECT_EQ(get("f/69/kI"), error(kNotFound));
    ASSERT_EQ(put("f/69/kI", "other"), CHIP_NO_ERROR);
    EXPECT_EQ(get("g/a/4"), "four");
    EXPECT_EQ(get("g/a/344"), "three-four-four");
    EXPECT_EQ(get("f/69/k"), "Ivalue");
    EXPECT_EQ(get("f/69/kI"), "other");
    for (size_t slot = 0; slot < 4; ++slot) EXPECT_NE(map_entry(slot), 0) << slot;
    EXPECT_EQ(erase("g/a/4"), CHIP_NO_ERROR);
    EXPECT_EQ(get("g/a/344"), "three-four-four");
    EXPECT_EQ(get("g/a/4"), error(kNotFound));
}

// A new key's map is saved at once, a burst of deletes once 2000 ms after the last, and an update,
// which leaves the map as it was (a light toggled over and over), never.
TEST_F(KeyValueStore, TheMapIsSavedAtOnceForANewKeyOncePerBurstOfDeletesAndNeverForAnUpdate) {
    for (int i = 0; i < 10; ++i) ASSERT_EQ(put("k/" + std::to_string(i), "1"), CHIP_NO_ERROR);
    EXPECT_EQ(map_writes, 10);
    vexa_sim::run_for(3000);
    EXPECT_EQ(map_writes, 10);

    map_writes = 0;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(put(i % 2 ? "k/0" : "k/1", std::to_string(i)), CHIP_NO_ERROR);
    vexa_sim::run_for(3000);
    EXPECT_EQ(map_writes, 0);
    EXPECT_EQ(get("k/0"), "9");

    // Deletes wait for the timer; the map on flash lags until then.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(erase("k/" + std::to_string(i)), CHIP_NO_ERROR);
        vexa_sim::run_for(190);
    }
    const uint64_t tenth = matter_test::now_ms() - 190;
    EXPECT_EQ(map_writes, 0);
    EXPECT_NE(map_entry(0), 0);
    vexa_sim::run_for(1900);
    EXPECT_EQ(map_writes, 1);
    EXPECT_EQ(map_entry(0), 0);
    EXPECT_GE(last_map_write_ms - tenth, 2000u);
    EXPECT_LE(last_map_write_ms - tenth, 2010u);
    vexa_sim::run_for(5000);
    EXPECT_EQ(map_writes, 1);
}

TEST_F(KeyValueStore, ErasePartitionEmptiesTheStoreUntilTheNextChange) {
    ASSERT_EQ(put("a", "1"), CHIP_NO_ERROR);
    ASSERT_EQ(put("b", "1"), CHIP_NO_ERROR);
    ASSERT_EQ(erase("b"), CHIP_NO_ERROR);  // a save is pending
    ASSERT_TRUE(matter_test::with_stack_lock([] { KeyValueStoreMgrImpl().ErasePartition(); }, 60000));
    vexa_sim::run_for(3000);
    EXPECT_TRUE(object(kMap).empty());
    EXPECT_TRUE(object(kFirstSlot).empty());
    EXPECT_EQ(get("a"), error(kNotFound));
    ASSERT_EQ(put("b", "1"), CHIP_NO_ERROR);
    EXPECT_EQ(map_entry(0), hash("b"));
}

// Cut points across a new key's put: after the restart the key is absent or whole, the other keys are
// as they were, and the next new key never takes the cut key's slot while the key is there. Every byte
// of the length and record writes is tried; the map's own write is one nvm3 record, whose atomicity at
// every byte the store's own sweeps prove, so it is sampled.
TEST_F(KeyValueStore, ADeletedKeyLeavesNothingInNvm3) {
    ASSERT_EQ(put("g/fidx", "index"), CHIP_NO_ERROR);
    const auto stats = [] {
        nvm3_sim::Stats now{};
        EXPECT_TRUE(vexa_sim::run_task([&] { now = nvm3_sim::stats(); }));
        return now;
    };
    const nvm3_sim::Stats before = stats();
    ASSERT_EQ(put("f/1/n", "certificate"), CHIP_NO_ERROR);
    EXPECT_GT(stats().object_count, before.object_count);
    ASSERT_EQ(erase("f/1/n"), CHIP_NO_ERROR);
    vexa_sim::run_for(5000);
    const nvm3_sim::Stats after = stats();
    EXPECT_EQ(after.object_count, before.object_count);
    EXPECT_EQ(after.live_bytes, before.live_bytes);
    EXPECT_EQ(get("g/fidx"), "index");
}

TEST(KeyValueStorePowerCut, ANewKeyIsAbsentOrWholeAfterACutAtAnyByte) {
    matter_test::boot();
    ASSERT_EQ(matter_test::start_stack(false), CHIP_NO_ERROR);
    ASSERT_EQ(put("fabric/1", "old one"), CHIP_NO_ERROR);
    ASSERT_EQ(put("fabric/2", "old two"), CHIP_NO_ERROR);
    ASSERT_EQ(erase("fabric/1"), CHIP_NO_ERROR);
    ASSERT_EQ(put("fabric/3", "old three"), CHIP_NO_ERROR);

    vexa_chip::FlashRegion& area = vexa_chip::flash_nvm3_area();
    const std::vector<uint8_t> start = area.snapshot();
    area.reset_counters();
    ASSERT_EQ(put("acl/1", "new entry"), CHIP_NO_ERROR);
    const uint64_t total = area.counters().programmed_bytes;
    constexpr uint64_t kMapRecord = 524;
    ASSERT_GT(total, kMapRecord);

    const std::vector<std::string> keys = {"acl/1", "fabric/1", "fabric/2", "fabric/3", "acl/2"};
    auto values = [&] {
        std::vector<std::string> read;
        for (const std::string& key : keys) read.push_back(get(key));
        return read;
    };
    std::vector<uint64_t> cuts;
    for (uint64_t n = 0; n < total - kMapRecord + 16; ++n) cuts.push_back(n);
    for (uint64_t n = total - kMapRecord + 16; n + 2 < total; n += 32) cuts.push_back(n);
    cuts.insert(cuts.end(), {total - 2, total - 1, total});
    size_t absent = 0;
    for (const uint64_t n : cuts) {
        if (::testing::Test::HasFailure()) break;
        SCOPED_TRACE(::testing::Message() << "cut at " << n << " of " << total);
        area.load(start);
        restart_store();
        area.arm_power_cut(n);
        (void)put("acl/1", "new entry");
        restart_store();
        const std::vector<std::string> after = values();
        if (n == total) {
            EXPECT_EQ(after[0], "new entry");
        } else {
            EXPECT_TRUE(after[0] == "new entry" || after[0] == error(kNotFound)) << after[0];
        }
        if (after[0] != "new entry") ++absent;
        EXPECT_EQ(after[1], error(kNotFound));
        EXPECT_EQ(after[2], "old two");
        EXPECT_EQ(after[3], "old three");
        EXPECT_EQ(after[4], error(kNotFound));
        ASSERT_EQ(put("acl/2", "next"), CHIP_NO_ERROR);
        std::vector<std::string> expected = after;
        expected[4] = "next";
        EXPECT_EQ(values(), expected);
    }
    printf("cut points: %zu of %llu programmed bytes, key absent after %zu\n", cuts.size(),
           static_cast<unsigned long long>(total), absent);
}

// A store as an earlier boot left it: a map entry whose record is gone and a record written before key
// lengths were kept.
TEST(KeyValueStoreBoot, TheCleanupClearsStaleEntriesAndSavesTheMapOnce) {
    matter_test::boot();
    std::vector<uint8_t> map(510, 0);
    const uint16_t ghost = hash("ghost");
    const uint16_t legacy = hash("legacy");
    map[10] = uint8_t(ghost);
    map[11] = uint8_t(ghost >> 8);
    map[6] = uint8_t(legacy);
    map[7] = uint8_t(legacy >> 8);
    put_object(SilabsConfig::kConfigKey_MigrationCounter, {4, 0, 0, 0});
    put_object(kMap, map);
    put_object(kFirstSlot + 3, bytes("legacyVALUE"));
    map_writes = 0;
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    vexa_sim::run_for(1000);
    EXPECT_EQ(map_writes, 1);
    EXPECT_EQ(map_entry(5), 0);
    EXPECT_EQ(map_entry(3), legacy);
    EXPECT_EQ(get("legacy"), "VALUE");
    EXPECT_EQ(get("ghost"), error(kNotFound));
    // Updating keeps the slot readable the old way.
    ASSERT_EQ(put("legacy", "NEW"), CHIP_NO_ERROR);
    EXPECT_EQ(get("legacy"), "NEW");
}

TEST(KeyValueStoreBoot, TheCleanupNeverClearsAnEntryThatADeleteAndPutJustReused) {
    matter_test::boot();
    std::vector<uint8_t> map(510, 0);
    const uint16_t first = hash("first");
    map[0] = uint8_t(first);
    map[1] = uint8_t(first >> 8);
    put_object(SilabsConfig::kConfigKey_MigrationCounter, {4, 0, 0, 0});
    put_object(kMap, map);
    put_object(kFirstSlot, bytes("first1"));
    race_armed = true;
    vexa_sim::spawn("Racer", [] {
        while (!race_delete_may_run) vTaskDelay(1);
        chip::DeviceLayer::PlatformMgr().LockChipStack();
        vexa_check(KeyValueStoreMgr().Delete("first").IsSuccess());
        chip::DeviceLayer::PlatformMgr().UnlockChipStack();
        while (!race_put_may_run) vTaskDelay(1);
        chip::DeviceLayer::PlatformMgr().LockChipStack();
        vexa_check(KeyValueStoreMgr().Put("second", "2", 1).IsSuccess());
        chip::DeviceLayer::PlatformMgr().UnlockChipStack();
    });
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    vexa_sim::run_for(1000);
    ASSERT_TRUE(race_put_may_run);
    EXPECT_EQ(object(kFirstSlot), bytes("second2"));
    EXPECT_EQ(get("second"), "2");
    EXPECT_EQ(get("first"), error(kNotFound));
    vexa_sim::run_for(3000);
    EXPECT_EQ(map_entry(0), hash("second"));
}

std::vector<uint8_t> old_map(const std::vector<std::pair<size_t, std::string>>& entries, size_t size = 3960) {
    std::vector<uint8_t> map(size, 0);
    for (const auto& [slot, key] : entries) memcpy(map.data() + slot * 33, key.c_str(), key.size() + 1);
    return map;
}

TEST(KeyValueStoreMigration, TheOldMapsSlotsGetTheirKeys) {
    matter_test::boot();
    put_object(kMap, old_map({{0, "f/1/n"},
                              {2, "g/gk"},
                              {4, "gone"},
                              {5, "counter"},
                              {119, "l/abcdefghijklmnopqrstuvwxyz0123"}}));
    put_object(kFirstSlot + 0, bytes("NOC"));
    put_object(kFirstSlot + 1, bytes("orphan"));
    put_object(kFirstSlot + 2, bytes("KEYS"));
    put_object(kFirstSlot + 119, bytes("last"));
    // A slot that cannot be read as data.
    ASSERT_TRUE(vexa_sim::run_task([] { vexa_check(nvm_write_counter(nvm(), kFirstSlot + 5, 9)); }));
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    vexa_sim::run_for(1000);

    EXPECT_EQ(object(SilabsConfig::kConfigKey_MigrationCounter), (std::vector<uint8_t>{4, 0, 0, 0}));
    EXPECT_EQ(object(kFirstSlot + 0), bytes("f/1/nNOC"));
    EXPECT_EQ(object(kFirstSlot + 2), bytes("g/gkKEYS"));
    EXPECT_EQ(object(kFirstSlot + 1), bytes("orphan"));
    EXPECT_EQ(map_entry(0), hash("f/1/n"));
    EXPECT_EQ(map_entry(1), 0);
    EXPECT_EQ(map_entry(2), hash("g/gk"));
    EXPECT_EQ(map_entry(4), 0);
    EXPECT_EQ(map_entry(5), 0);
    EXPECT_EQ(map_entry(119), hash("l/abcdefghijklmnopqrstuvwxyz0123"));
    EXPECT_EQ(get("f/1/n"), "NOC");
    EXPECT_EQ(get("g/gk"), "KEYS");
    EXPECT_EQ(get("l/abcdefghijklmnopqrstuvwxyz0123"), "last");
    EXPECT_EQ(get("counter"), error(kNotFound));
    uint32_t counter = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] { vexa_check(nvm_read_counter(nvm(), kFirstSlot + 5, &counter)); }));
    EXPECT_EQ(counter, 9u);
    // New keys go to the free slots.
    ASSERT_EQ(put("n", "1"), CHIP_NO_ERROR);
    EXPECT_EQ(object(kFirstSlot + 1), bytes("n1"));
}

TEST(KeyValueStoreMigration, AnUnreadableOldMapErasesTheStore) {
    matter_test::boot();
    put_object(kMap, old_map({{0, "f/1/n"}}, 3961));
    put_object(kFirstSlot + 0, bytes("NOC"));
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    EXPECT_TRUE(matter_test::log_holds("Migration failed ! Kvs Key map could not be recovered 19"));
    EXPECT_TRUE(object(kMap).empty());
    EXPECT_TRUE(object(kFirstSlot).empty());
    EXPECT_EQ(get("f/1/n"), error(kNotFound));
}

// A power cut at any byte of the boot's migrations: the next boot finishes them, and no key or moved
// value is lost (a map already in today's format is never read as the old one again).
TEST(KeyValueStoreMigration, APowerCutAtAnyByteOfTheMigrationsLosesNothing) {
    matter_test::boot();
    put_object(kMap, old_map({{0, "f/1/n"}, {2, "g/gk"}}));
    put_object(kFirstSlot + 0, bytes("NOC"));
    put_object(kFirstSlot + 2, bytes("KEYS"));
    // Migration 3's sources: the boot count and hours as the counters they once were.
    const uint32_t counter0 = SilabsConfig::ConfigKey(SilabsConfig::kMatterCounter_KeyBase, 0);
    ASSERT_TRUE(vexa_sim::run_task([&] {
        vexa_check(nvm_write_counter(nvm(), counter0, 7));
        vexa_check(nvm_write_counter(nvm(), counter0 + 1, 12));
    }));
    vexa_chip::FlashRegion& area = vexa_chip::flash_nvm3_area();
    const std::vector<uint8_t> start = area.snapshot();
    // The stack once, for the lock the cleanup thread takes; then the store's start alone, as a boot runs
    // the migrations.
    ASSERT_EQ(matter_test::start_stack(false), CHIP_NO_ERROR);
    const auto start_store = [&] {
        ASSERT_TRUE(vexa_sim::run_task([] { (void)KeyValueStoreMgrImpl().Init(); }));
        ASSERT_TRUE(vexa_sim::run_until([] { return !cleanup_running(); }, 1000));
    };
    area.load(start);
    ASSERT_EQ(nvm3_sim::reboot(), ECODE_NVM3_OK);
    area.reset_counters();
    start_store();
    const uint64_t total = area.counters().programmed_bytes;
    ASSERT_GT(total, 0u);
    for (uint64_t n = 0; n <= total; ++n) {
        if (::testing::Test::HasFailure()) break;
        SCOPED_TRACE(::testing::Message() << "cut at " << n << " of " << total);
        area.load(start);
        ASSERT_EQ(nvm3_sim::reboot(), ECODE_NVM3_OK);
        area.arm_power_cut(n);
        start_store();
        ASSERT_EQ(nvm3_sim::reboot(), ECODE_NVM3_OK);
        start_store();
        EXPECT_EQ(object(SilabsConfig::kConfigKey_MigrationCounter), (std::vector<uint8_t>{4, 0, 0, 0}));
        EXPECT_EQ(get("f/1/n"), "NOC");
        EXPECT_EQ(get("g/gk"), "KEYS");
        EXPECT_EQ(object(SilabsConfig::kConfigKey_BootCount), (std::vector<uint8_t>{7, 0, 0, 0}));
        EXPECT_EQ(object(SilabsConfig::kConfigKey_TotalOperationalHours),
                  (std::vector<uint8_t>{12, 0, 0, 0}));
    }
    printf("migrations: %llu programmed bytes, each a cut point\n", static_cast<unsigned long long>(total));
}

}  // namespace
