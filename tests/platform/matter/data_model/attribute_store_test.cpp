// The attribute store over the device's tables and the key-value store: defaults on a fresh store,
// non-volatile values across a restart of the store, bounds and forms of writes, the post-change hook
// and data versions only on a change, a stored value that no longer fits ignored, and a failed save.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "data_model_test_support.h"
#include "ids.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/im/StatusCode.h"
#include "matter_test_support.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;

struct HookCall {
    ConcreteAttributePath path;
    uint8_t type;
    uint16_t size;
    std::vector<uint8_t> value;
};
std::vector<HookCall> hook_calls;

}  // namespace

void MatterPostAttributeChangeCallback(const ConcreteAttributePath& path, uint8_t type, uint16_t size,
                                       uint8_t* value) {
    VexaSimHostScope host;
    hook_calls.push_back({path, type, size, std::vector<uint8_t>(value, value + size)});
}

namespace {

const ConcreteAttributePath kOnOff(1, OnOff::Id, OnOff::Attributes::OnOff::Id);
const ConcreteAttributePath kStartUpOnOff(1, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id);
const ConcreteAttributePath kOnTime(1, OnOff::Id, OnOff::Attributes::OnTime::Id);
const ConcreteAttributePath kNodeLabel(0, BasicInformation::Id, BasicInformation::Attributes::NodeLabel::Id);
const ConcreteAttributePath kLocalConfigDisabled(0, BasicInformation::Id,
                                                 BasicInformation::Attributes::LocalConfigDisabled::Id);
const ConcreteAttributePath kBreadcrumb(0, GeneralCommissioning::Id,
                                        GeneralCommissioning::Attributes::Breadcrumb::Id);

class Listener : public DataModel::ProviderChangeListener {
public:
    std::vector<AttributePathParams> dirty;
    void MarkDirty(const AttributePathParams& path) override {
        VexaSimHostScope host;
        dirty.push_back(path);
    }
};

class AttributeStoreTest : public data_model_test::StoreTest {
protected:
    void SetUp() override {
        hook_calls.clear();
        StoreTest::SetUp();
        Locked([&] { store.SetChangeListener(&listener); });
    }

    chip::PersistentStorageDelegate& Storage() override { return storage; }

    void Restart() {
        Locked([&] { store.Shutdown(); });
        StartStore();
        Locked([&] { store.SetChangeListener(&listener); });
    }

    template <class T>
    T Get(const ConcreteAttributePath& path) {
        T value{};
        CHIP_ERROR err = CHIP_ERROR_INTERNAL;
        Locked([&] { err = store.Get(path, value); });
        EXPECT_EQ(err, CHIP_NO_ERROR);
        return value;
    }

    template <class T>
    CHIP_ERROR Set(const ConcreteAttributePath& path, T value) {
        CHIP_ERROR err = CHIP_ERROR_INTERNAL;
        Locked([&] { err = store.Set(path, value); });
        return err;
    }

    std::string Label() {
        char text[40];
        MutableCharSpan span(text);
        CHIP_ERROR err = CHIP_ERROR_INTERNAL;
        Locked([&] { err = store.GetString(kNodeLabel, span); });
        EXPECT_EQ(err, CHIP_NO_ERROR);
        return std::string(span.data(), span.size());
    }

    DataVersion Version(const ConcreteClusterPath& path) {
        DataVersion version = 0;
        Locked([&] { EXPECT_TRUE(store.GetDataVersion(path, version)); });
        return version;
    }

    data_model_test::CountingStorage storage;
    Listener listener;
};

TEST_F(AttributeStoreTest, AFreshStoreHoldsEveryDefault) {
    EXPECT_EQ(Get<bool>(kOnOff), false);
    EXPECT_EQ(Get<uint8_t>(kStartUpOnOff), 0);
    Locked([&] { EXPECT_FALSE(store.IsNull(kStartUpOnOff)); });
    EXPECT_EQ(Get<bool>({1, OnOff::Id, OnOff::Attributes::GlobalSceneControl::Id}), true);
    EXPECT_EQ(Get<uint32_t>({1, OnOff::Id, Globals::Attributes::FeatureMap}), 1u);
    EXPECT_EQ(Get<uint16_t>({1, OnOff::Id, Globals::Attributes::ClusterRevision}), 6);
    EXPECT_EQ(Get<uint16_t>({1, Identify::Id, Globals::Attributes::ClusterRevision}), 5);
    EXPECT_EQ(Get<uint16_t>({0, BasicInformation::Id, Globals::Attributes::ClusterRevision}), 4);
    EXPECT_EQ(Get<uint64_t>(kBreadcrumb), 0u);
    EXPECT_EQ(Label(), "");
    EXPECT_NE(Version({1, OnOff::Id}), Version({1, Identify::Id}));
}

TEST_F(AttributeStoreTest, PathsTheTablesLackAndExternalAttributesAnswerTheirStatus) {
    struct Case {
        ConcreteAttributePath path;
        CHIP_ERROR status;
    };
    const Case cases[] = {
        {{2, OnOff::Id, 0}, CHIP_IM_GLOBAL_STATUS(UnsupportedEndpoint)},
        {{0, OnOff::Id, 0}, CHIP_IM_GLOBAL_STATUS(UnsupportedCluster)},
        {{1, OnOff::Id, 0x4004}, CHIP_IM_GLOBAL_STATUS(UnsupportedAttribute)},
        {{0, BasicInformation::Id, BasicInformation::Attributes::VendorID::Id},
         CHIP_IM_GLOBAL_STATUS(UnsupportedRead)},
    };
    for (const Case& c : cases) {
        uint8_t bytes[260];
        MutableByteSpan span(bytes);
        Locked([&] {
            EXPECT_EQ(store.Read(c.path, span), c.status);
            const uint8_t value[2] = {};
            EXPECT_EQ(store.Write(c.path, ByteSpan(value)), c.status == CHIP_IM_GLOBAL_STATUS(UnsupportedRead)
                                                                ? CHIP_IM_GLOBAL_STATUS(UnsupportedWrite)
                                                                : c.status);
        });
    }
}

TEST_F(AttributeStoreTest, NonVolatileValuesSurviveARestartOfTheStore) {
    EXPECT_EQ(Set(kOnOff, true), CHIP_NO_ERROR);
    EXPECT_EQ(Set(kLocalConfigDisabled, true), CHIP_NO_ERROR);
    EXPECT_EQ(Set<uint16_t>(kOnTime, 5), CHIP_NO_ERROR);
    Locked([&] {
        EXPECT_EQ(store.SetNull(kStartUpOnOff), CHIP_NO_ERROR);
        EXPECT_EQ(store.SetString(kNodeLabel, CharSpan("kitchen", 7)), CHIP_NO_ERROR);
    });

    Restart();
    EXPECT_EQ(Get<bool>(kOnOff), true);
    EXPECT_EQ(Get<bool>(kLocalConfigDisabled), true);
    Locked([&] { EXPECT_TRUE(store.IsNull(kStartUpOnOff)); });
    EXPECT_EQ(Label(), "kitchen");
    // Not kept across restarts.
    EXPECT_EQ(Get<uint16_t>(kOnTime), 0);
}

TEST_F(AttributeStoreTest, WritesOutsideAnAttributesBoundsOrFormAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        ConcreteAttributePath path;
        std::vector<uint8_t> value;
        CHIP_ERROR result;
    };
    const std::string tooLong(32, 'x');
    std::vector<uint8_t> longLabel = {33};
    longLabel.insert(longLabel.end(), 33, 'x');
    const Case cases[] = {
        {"StartUpOnOff above its maximum", kStartUpOnOff, {3}, CHIP_IM_GLOBAL_STATUS(ConstraintError)},
        {"StartUpOnOff far above", kStartUpOnOff, {0xFE}, CHIP_IM_GLOBAL_STATUS(ConstraintError)},
        {"a boolean of 2", kOnOff, {2}, CHIP_IM_GLOBAL_STATUS(ConstraintError)},
        {"null for what is not nullable", kOnOff, {0xFF}, CHIP_IM_GLOBAL_STATUS(ConstraintError)},
        {"a label of 33 characters", kNodeLabel, longLabel, CHIP_IM_GLOBAL_STATUS(ConstraintError)},
        {"a label shorter than its prefix says", kNodeLabel, {5, 'a', 'b'}, CHIP_ERROR_INVALID_ARGUMENT},
        {"a number of another size", kOnTime, {1, 0, 0}, CHIP_ERROR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Locked([&] { EXPECT_EQ(store.Write(c.path, ByteSpan(c.value.data(), c.value.size())), c.result); });
    }
    EXPECT_EQ(Get<uint8_t>(kStartUpOnOff), 0);
    EXPECT_EQ(Get<bool>(kOnOff), false);
    EXPECT_EQ(Label(), "");
    EXPECT_TRUE(hook_calls.empty());
    EXPECT_EQ(storage.writes, 0);

    // The bounds themselves and null are taken.
    EXPECT_EQ(Set<uint8_t>(kStartUpOnOff, 2), CHIP_NO_ERROR);
    Locked([&] {
        EXPECT_EQ(store.SetString(kNodeLabel, CharSpan(tooLong.data(), tooLong.size())), CHIP_NO_ERROR);
    });
    EXPECT_EQ(Label(), tooLong);
    Locked([&] { EXPECT_EQ(store.SetNull(kOnOff), CHIP_IM_GLOBAL_STATUS(ConstraintError)); });
}

TEST_F(AttributeStoreTest, TheHookAndANewDataVersionComeOncePerChangeAndNotForTheSameValue) {
    const DataVersion before = Version({1, OnOff::Id});
    EXPECT_EQ(Set(kOnOff, true), CHIP_NO_ERROR);
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0].path, kOnOff);
    EXPECT_EQ(hook_calls[0].type, uint8_t(AttributeType::kBoolean));
    EXPECT_EQ(hook_calls[0].value, std::vector<uint8_t>{1});
    EXPECT_EQ(Version({1, OnOff::Id}), before + 1);
    EXPECT_EQ(storage.writes, 1);

    EXPECT_EQ(Set(kOnOff, true), CHIP_NO_ERROR);
    EXPECT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(Version({1, OnOff::Id}), before + 1);
    EXPECT_EQ(storage.writes, 1);

    EXPECT_EQ(Set(kOnOff, false), CHIP_NO_ERROR);
    ASSERT_EQ(hook_calls.size(), 2u);
    EXPECT_EQ(hook_calls[1].value, std::vector<uint8_t>{0});
    EXPECT_EQ(Version({1, OnOff::Id}), before + 2);
    ASSERT_EQ(listener.dirty.size(), 2u);
    EXPECT_TRUE(listener.dirty[1].IsAttributePathSupersetOf(kOnOff));
    EXPECT_FALSE(listener.dirty[1].HasAttributeWildcard());

    // A volatile attribute changes without a save; an external change reported by a cluster server
    // bumps its cluster's version too.
    EXPECT_EQ(Set<uint16_t>(kOnTime, 7), CHIP_NO_ERROR);
    EXPECT_EQ(storage.writes, 2);
    const DataVersion descriptor = Version({0, Descriptor::Id});
    Locked([] {
        MatterReportingAttributeChangeCallback(0, Descriptor::Id, Descriptor::Attributes::PartsList::Id);
    });
    EXPECT_EQ(Version({0, Descriptor::Id}), descriptor + 1);
    EXPECT_EQ(hook_calls.size(), 3u);
    EXPECT_EQ(listener.dirty.size(), 4u);
}

// Without its flash the device still runs on the value (the light switches); only a restart would not
// find it, and the failed save says so.
TEST_F(AttributeStoreTest, AFailedSaveKeepsTheNewValueAndSaysItWasNotStored) {
    const DataVersion before = Version({1, OnOff::Id});
    storage.writes_fail = true;
    matter_test::clear_log();
    EXPECT_EQ(Set(kOnOff, true), CHIP_NO_ERROR);
    EXPECT_EQ(Get<bool>(kOnOff), true);
    EXPECT_EQ(Version({1, OnOff::Id}), before + 1);
    EXPECT_EQ(hook_calls.size(), 1u);
    EXPECT_TRUE(matter_test::log_holds("Attribute 0x0000 of cluster 0x0006 on endpoint 1 not stored: 0xac"));
    storage.writes_fail = false;
    Restart();
    EXPECT_EQ(Get<bool>(kOnOff), false);
}

TEST_F(AttributeStoreTest, StoredValuesThatNoLongerFitTheirAttributeAreIgnored) {
    struct Case {
        ConcreteAttributePath path;
        std::vector<uint8_t> stored;
    };
    const Case cases[] = {
        {kStartUpOnOff, {7}},
        {kOnOff, {1, 0}},
        {kLocalConfigDisabled, {2}},
        {kNodeLabel, {4, 'a'}},
    };
    for (const Case& c : cases) {
        char key[AttributeStore::kKeyLength + 1];
        AttributeStore::StorageKey(c.path, key);
        Locked([&] {
            ASSERT_EQ(storage.SyncSetKeyValue(key, c.stored.data(), uint16_t(c.stored.size())),
                      CHIP_NO_ERROR);
        });
    }
    matter_test::clear_log();
    Restart();
    EXPECT_EQ(Get<uint8_t>(kStartUpOnOff), 0);
    EXPECT_EQ(Get<bool>(kOnOff), false);
    EXPECT_EQ(Get<bool>(kLocalConfigDisabled), false);
    EXPECT_EQ(Label(), "");
    EXPECT_TRUE(
        matter_test::log_holds("Stored value of attribute 0x4003 of cluster 0x0006 on endpoint 1 ignored"));
}

TEST(AttributeStoreInit, EveryClusterIsInitialisedInTableOrder) {
    static std::vector<std::pair<EndpointId, ClusterId>> calls;
    matter_test::boot();
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    DeviceLayer::KvsPersistentStorageDelegate storage;
    AttributeStore store;
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        ASSERT_EQ(store.Init(GeneratedEndpoints(), storage,
                             [](EndpointId endpoint, ClusterId cluster) {
                                 VexaSimHostScope host;
                                 calls.emplace_back(endpoint, cluster);
                             }),
                  CHIP_NO_ERROR);
    }));
    const std::vector<std::pair<EndpointId, ClusterId>> expected = {
        {0, Descriptor::Id},
        {0, AccessControl::Id},
        {0, BasicInformation::Id},
        {0, GeneralCommissioning::Id},
        {0, GeneralDiagnostics::Id},
        {0, AdministratorCommissioning::Id},
        {0, OperationalCredentials::Id},
        {0, GroupKeyManagement::Id},
        {1, Identify::Id},
        {1, Groups::Id},
        {1, OnOff::Id},
        {1, Descriptor::Id},
    };
    EXPECT_EQ(calls, expected);
}

}  // namespace
