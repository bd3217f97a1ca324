// The access control list: who is granted what on which path (PASE as the commissioning administrator,
// CASE node and CAT subjects, privileges implying the lower ones, targets by endpoint, cluster and
// device type, fabrics kept apart), the checks on written entries, and the entries across a restart of
// the store and the removal of their fabric.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "data_model_test_support.h"
#include "fabric_test_support.h"
#include "ids.h"
#include "matter/data_model/AccessControl.h"
#include "matter/im/StatusCode.h"

namespace {

using namespace chip;
using Access::AccessControl;
using Access::AuthMode;
using Access::Entry;
using Access::Privilege;
using Access::RequestPath;
using Access::RequestType;
using Access::SubjectDescriptor;
using Access::Target;

constexpr ClusterId kOnOff = app::Clusters::OnOff::Id;
constexpr ClusterId kDescriptor = app::Clusters::Descriptor::Id;
constexpr ClusterId kAcl = app::Clusters::AccessControl::Id;
constexpr NodeId kCat = 0xFFFFFFFDABCD0002;

Entry MakeEntry(Privilege privilege, std::vector<NodeId> subjects, std::vector<Target> targets = {},
                AuthMode authMode = AuthMode::kCase) {
    Entry entry;
    entry.privilege = privilege;
    entry.authMode = authMode;
    for (NodeId subject : subjects) entry.subjects[entry.subjectCount++] = subject;
    for (const Target& target : targets) entry.targets[entry.targetCount++] = target;
    return entry;
}

SubjectDescriptor CaseSubject(FabricIndex fabric, NodeId node, uint32_t cat = 0) {
    SubjectDescriptor subject;
    subject.fabricIndex = fabric;
    subject.authMode = AuthMode::kCase;
    subject.subject = node;
    subject.cats[0] = cat;
    return subject;
}

class AccessControlTest : public data_model_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        Locked([&] {
            ASSERT_EQ(fabrics.Init(&storage), CHIP_NO_ERROR);
            ASSERT_EQ(acl.Init(storage, fabrics), CHIP_NO_ERROR);
        });
    }
    void TearDown() override {
        Locked([&] {
            acl.Shutdown();
            fabrics.Shutdown();
        });
    }

    chip::PersistentStorageDelegate& Storage() override { return storage; }

    CHIP_ERROR Replace(FabricIndex fabric, const std::vector<Entry>& entries) {
        CHIP_ERROR err = CHIP_ERROR_INTERNAL;
        Locked([&] {
            err = acl.ReplaceEntries(fabric, std::span<const Entry>(entries.data(), entries.size()));
        });
        return err;
    }

    std::vector<Entry> Entries(FabricIndex fabric) {
        std::vector<Entry> entries;
        Locked([&] {
            VexaSimHostScope host;
            Entry entry;
            for (size_t i = 0; acl.ReadEntry(fabric, i, entry).IsSuccess(); ++i) entries.push_back(entry);
        });
        return entries;
    }

    // A restart of the store: the fabric table and the list loaded again from storage.
    void Restart() {
        Locked([&] {
            acl.Shutdown();
            fabrics.Shutdown();
            ASSERT_EQ(fabrics.Init(&storage), CHIP_NO_ERROR);
            ASSERT_EQ(acl.Init(storage, fabrics), CHIP_NO_ERROR);
        });
    }

    FabricIndex Commission(NodeId node) {
        FabricIndex index = kUndefinedFabricIndex;
        Locked([&] {
            VexaSimHostScope host;
            fabric_test::Controller controller;
            controller.Init(0xFAB0 + node);
            index = fabric_test::CommitFabric(fabrics, controller, node, fabric_test::Bytes(16, 0x4A));
        });
        return index;
    }

    data_model_test::CountingStorage storage;
    FabricTable fabrics;
    AccessControl acl;
};

TEST_F(AccessControlTest, GrantsOnlyWhatAnEntryOfTheSubjectsFabricGivesOnThePath) {
    ASSERT_EQ(Replace(1, {MakeEntry(Privilege::kAdminister, {0x1111}),
                          MakeEntry(Privilege::kOperate, {0x2222}), MakeEntry(Privilege::kManage, {kCat}),
                          MakeEntry(Privilege::kView, {0x3333, 0x5555},
                                    {Target{std::nullopt, EndpointId(1), std::nullopt},
                                     Target{kDescriptor, std::nullopt, DeviceTypeId(0x0016)}})}),
              CHIP_NO_ERROR);
    ASSERT_EQ(Replace(2, {MakeEntry(Privilege::kAdminister, {0x4444})}), CHIP_NO_ERROR);

    SubjectDescriptor pase;
    pase.authMode = AuthMode::kPase;
    pase.subject = 0;
    struct Row {
        const char* what;
        SubjectDescriptor subject;
        ClusterId cluster;
        EndpointId endpoint;
        Privilege privilege;
        bool granted;
    };
    const Row cases[] = {
        {"PASE administers before any fabric", pase, kAcl, 0, Privilege::kAdminister, true},
        {"the admin writes the ACL", CaseSubject(1, 0x1111), kAcl, 0, Privilege::kAdminister, true},
        {"Administer implies Operate", CaseSubject(1, 0x1111), kOnOff, 1, Privilege::kOperate, true},
        {"Administer implies ProxyView", CaseSubject(1, 0x1111), kOnOff, 1, Privilege::kProxyView, true},
        {"an operator toggles", CaseSubject(1, 0x2222), kOnOff, 1, Privilege::kOperate, true},
        {"Operate implies View", CaseSubject(1, 0x2222), kDescriptor, 0, Privilege::kView, true},
        {"an operator cannot administer", CaseSubject(1, 0x2222), kAcl, 0, Privilege::kAdminister, false},
        {"an operator cannot manage", CaseSubject(1, 0x2222), kOnOff, 1, Privilege::kManage, false},
        {"a CAT of the entry's version", CaseSubject(1, 0x7777, 0xABCD0002), kOnOff, 1, Privilege::kManage,
         true},
        {"a CAT of a later version", CaseSubject(1, 0x7777, 0xABCD0005), kOnOff, 1, Privilege::kOperate,
         true},
        {"a CAT of an earlier version", CaseSubject(1, 0x7777, 0xABCD0001), kOnOff, 1, Privilege::kView,
         false},
        {"another CAT identifier", CaseSubject(1, 0x7777, 0xABCE0002), kOnOff, 1, Privilege::kView, false},
        {"a node id equal to the CAT's low half", CaseSubject(1, 0xABCD0002), kOnOff, 1, Privilege::kView,
         false},
        {"the endpoint target", CaseSubject(1, 0x3333), kOnOff, 1, Privilege::kView, true},
        {"outside the endpoint target", CaseSubject(1, 0x3333), kAcl, 0, Privilege::kView, false},
        {"the cluster and device type target", CaseSubject(1, 0x5555), kDescriptor, 0, Privilege::kView,
         true},
        {"View grants no ProxyView", CaseSubject(1, 0x3333), kOnOff, 1, Privilege::kProxyView, false},
        {"View grants no Operate", CaseSubject(1, 0x3333), kOnOff, 1, Privilege::kOperate, false},
        {"an unknown node", CaseSubject(1, 0x9999), kOnOff, 1, Privilege::kView, false},
        {"another fabric's admin", CaseSubject(1, 0x4444), kOnOff, 1, Privilege::kView, false},
        {"the admin on its own fabric", CaseSubject(2, 0x4444), kAcl, 0, Privilege::kAdminister, true},
        {"fabric 1's admin on fabric 2", CaseSubject(2, 0x1111), kOnOff, 1, Privilege::kView, false},
        {"no session", SubjectDescriptor(), kOnOff, 1, Privilege::kView, false},
    };
    for (const Row& c : cases) {
        CHIP_ERROR err = CHIP_ERROR_INTERNAL;
        Locked([&] {
            err = acl.Check(c.subject,
                            RequestPath{c.cluster, c.endpoint, RequestType::kAttributeReadRequest, 0},
                            c.privilege);
        });
        EXPECT_EQ(err, c.granted ? CHIP_NO_ERROR : CHIP_ERROR_ACCESS_DENIED) << c.what;
    }
}

TEST_F(AccessControlTest, RefusesInvalidEntriesAndKeepsTheListAsItWas) {
    Locked([&] { ASSERT_EQ(acl.CreateAdminEntry(1, 0x1111), CHIP_NO_ERROR); });
    const std::vector<Entry> before = Entries(1);
    constexpr CHIP_ERROR kConstraint = CHIP_IM_GLOBAL_STATUS(ConstraintError);
    constexpr CHIP_ERROR kExhausted = CHIP_IM_GLOBAL_STATUS(ResourceExhausted);
    const Entry valid = MakeEntry(Privilege::kView, {});
    struct Row {
        const char* what;
        std::vector<Entry> entries;
        CHIP_ERROR expected;
    };
    const Row cases[] = {
        {"a PASE entry", {MakeEntry(Privilege::kAdminister, {}, {}, AuthMode::kPase)}, kConstraint},
        {"no auth mode", {MakeEntry(Privilege::kView, {}, {}, AuthMode::kNone)}, kConstraint},
        {"an unknown privilege", {MakeEntry(Privilege(6), {0x1111})}, kConstraint},
        {"a group administering",
         {MakeEntry(Privilege::kAdminister, {1}, {}, AuthMode::kGroup)},
         kConstraint},
        {"a group id as a CASE subject", {MakeEntry(Privilege::kView, {0xFFFFFFFFFFFF0001})}, kConstraint},
        {"node id 0", {MakeEntry(Privilege::kView, {0})}, kConstraint},
        {"a CAT of version 0", {MakeEntry(Privilege::kView, {0xFFFFFFFDABCD0000})}, kConstraint},
        {"a node id as a group subject",
         {MakeEntry(Privilege::kView, {0x10000}, {}, AuthMode::kGroup)},
         kConstraint},
        {"an empty target", {MakeEntry(Privilege::kView, {}, {Target{}})}, kConstraint},
        {"endpoint and device type",
         {MakeEntry(Privilege::kView, {}, {Target{std::nullopt, EndpointId(1), DeviceTypeId(0x100)}})},
         kConstraint},
        {"a malformed cluster id",
         {MakeEntry(Privilege::kView, {}, {Target{ClusterId(0x8000), {}, {}}})},
         kConstraint},
        {"one invalid among valid ones", {valid, MakeEntry(Privilege::kView, {0}), valid}, kConstraint},
        {"more entries than a fabric holds", {valid, valid, valid, valid, valid}, kExhausted},
    };
    for (const Row& c : cases) {
        EXPECT_EQ(Replace(1, c.entries), c.expected) << c.what;
        EXPECT_EQ(Entries(1), before) << c.what;
    }

    storage.writes_fail = true;
    EXPECT_NE(Replace(1, {valid}), CHIP_NO_ERROR);
    EXPECT_EQ(Entries(1), before);
    storage.writes_fail = false;

    // The limits themselves are accepted, groups with a group id too.
    const Entry full =
        MakeEntry(Privilege::kOperate, {1, 2, kCat, 4},
                  {Target{kOnOff, {}, {}}, Target{{}, EndpointId(1), {}}, Target{{}, {}, 0x100}});
    EXPECT_EQ(Replace(1, {full, full, MakeEntry(Privilege::kOperate, {1}, {}, AuthMode::kGroup), valid}),
              CHIP_NO_ERROR);
    Locked([&] {
        EXPECT_EQ(acl.AppendEntry(1, valid), kExhausted);
        EXPECT_EQ(acl.CreateAdminEntry(1, 0x1111), CHIP_ERROR_NO_MEMORY);
        EXPECT_EQ(acl.CreateAdminEntry(2, 0xFFFFFFFFFFFF0001), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(acl.CreateAdminEntry(kUndefinedFabricIndex, 0x1111), CHIP_ERROR_INVALID_FABRIC_INDEX);
    });
}

TEST_F(AccessControlTest, EntriesSurviveARestartAndGoWithTheirFabric) {
    const FabricIndex first = Commission(0x1111);
    const FabricIndex second = Commission(0x2222);
    ASSERT_NE(first, kUndefinedFabricIndex);
    ASSERT_NE(second, kUndefinedFabricIndex);
    Locked([&] {
        ASSERT_EQ(acl.CreateAdminEntry(first, 0x1111), CHIP_NO_ERROR);
        ASSERT_EQ(acl.CreateAdminEntry(second, kCat), CHIP_NO_ERROR);
    });
    ASSERT_EQ(acl.GetEntryCount(first), 1u);
    Entry targeted = MakeEntry(Privilege::kView, {0x3333, kCat},
                               {Target{kOnOff, EndpointId(1), {}}, Target{{}, {}, DeviceTypeId(0x100)}});
    Locked([&] { ASSERT_EQ(acl.AppendEntry(first, targeted), CHIP_NO_ERROR); });
    const std::vector<Entry> firstEntries = Entries(first);
    const std::vector<Entry> secondEntries = Entries(second);
    ASSERT_EQ(firstEntries.size(), 2u);
    EXPECT_EQ(firstEntries[0], (Entry{first, Privilege::kAdminister, AuthMode::kCase, 1, {0x1111}, 0, {}}));
    targeted.fabricIndex = first;
    EXPECT_EQ(firstEntries[1], targeted);

    Restart();
    EXPECT_EQ(Entries(first), firstEntries);
    EXPECT_EQ(Entries(second), secondEntries);

    // A stored list that no longer parses is left out whole; the other fabric's loads.
    Locked([&] {
        const uint8_t garbage[] = {0x16, 0x15, 0x24, 0x01};
        char key[16];
        snprintf(key, sizeof(key), "acl/%x", second);
        ASSERT_EQ(storage.SyncSetKeyValue(key, garbage, sizeof(garbage)), CHIP_NO_ERROR);
    });
    Restart();
    EXPECT_EQ(Entries(first), firstEntries);
    EXPECT_TRUE(Entries(second).empty());

    Locked([&] { ASSERT_EQ(fabrics.Delete(first), CHIP_NO_ERROR); });
    EXPECT_TRUE(Entries(first).empty());
    Restart();
    EXPECT_TRUE(Entries(first).empty());
}

}  // namespace
