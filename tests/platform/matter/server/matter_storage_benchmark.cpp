// Storage benchmark: what one fabric commissioned over PASE and completed over CASE takes in the
// key-value store and in nvm3 (the server on the real store, the board's NVM service underneath),
// what a restart of the server writes, and what a RemoveFabric leaves behind; and the sizes of the
// server and the stack's main static objects.
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <string>

#include "KeyValueStoreManagerImpl.h"
#include "attestation_test_support.h"
#include "ids.h"
#include "matter/KvsPersistentStorageDelegate.h"
#include "matter/PlatformManager.h"
#include "matter/data_model/AccessControl.h"
#include "matter/dnssd/Advertiser.h"
#include "matter/im/InteractionModelEngine.h"
#include "matter/server/Server.h"
#include "matter_test_support.h"
#include "nvm3_sim.h"
#include "server_test_support.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace {

using namespace chip;
using matter_test::with_stack_lock;

constexpr NodeId kDeviceNode = 0x00000000DEDE0001ull;
constexpr FabricId kFabricId = 0xFAB000000000001Dull;
constexpr ClusterId kOperationalCredentials = app::Clusters::OperationalCredentials::Id;

// The device's storage, with the writes and deletes it passes on noted per key.
class RecordingStorage final : public PersistentStorageDelegate {
public:
    std::map<std::string, uint16_t> written;  // the last size written
    std::map<std::string, int> deleted;
    int writes = 0;

    void Clear() {
        written.clear();
        deleted.clear();
        writes = 0;
    }

    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        return mKvs.SyncGetKeyValue(key, buffer, size);
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        const CHIP_ERROR err = mKvs.SyncSetKeyValue(key, value, size);
        VexaSimHostScope host;
        written[key] = size;
        ++writes;
        return err;
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        const CHIP_ERROR err = mKvs.SyncDeleteKeyValue(key);
        VexaSimHostScope host;
        if (err == CHIP_NO_ERROR) ++deleted[key];
        return err;
    }

private:
    DeviceLayer::KvsPersistentStorageDelegate mKvs;
};

transport_test::Node controller;
transport_test::Loopback device;
RecordingStorage storage;
server_test::PaseCommissionable commissionable;

nvm3_sim::Stats nvm3_stats() {
    nvm3_sim::Stats stats{};
    EXPECT_TRUE(with_stack_lock([&] {
        const nvm3_sim::Stats now = nvm3_sim::stats();
        VexaSimHostScope host;
        stats = now;
    }));
    return stats;
}

void print_nvm3(const char* when, const nvm3_sim::Stats& stats) {
    printf("nvm3 %-28s live %6zu bytes in %3zu objects (%5.1f%% of %zu), free in bank %zu\n", when,
           stats.live_bytes, stats.object_count,
           100.0 * double(stats.live_bytes) / double(nvm3_sim::kCapacity), nvm3_sim::kCapacity,
           stats.free_bytes);
}

void print_difference(const char* what, const nvm3_sim::Stats& from, const nvm3_sim::Stats& to) {
    printf("%s %zd nvm3 bytes in %zd objects\n", what, ssize_t(to.live_bytes) - ssize_t(from.live_bytes),
           ssize_t(to.object_count) - ssize_t(from.object_count));
}

void print_writes(const char* what) {
    size_t total = 0;
    printf("%s: %d writes to %zu keys\n", what, storage.writes, storage.written.size());
    for (const auto& [key, size] : storage.written) {
        printf("  %-24s %5u bytes\n", key.c_str(), size);
        total += size;
    }
    printf("  %-24s %5zu bytes\n", "total", total);
    for (const auto& [key, count] : storage.deleted) printf("  deleted %-16s x%d\n", key.c_str(), count);
}

// What the store still holds of the keys the commissioning wrote.
void print_left_behind(const std::map<std::string, uint16_t>& keys) {
    int left = 0;
    EXPECT_TRUE(with_stack_lock([&] {
        for (const auto& [key, size] : keys) {
            uint8_t buffer[1];
            uint16_t length = sizeof(buffer);
            const CHIP_ERROR err = storage.SyncGetKeyValue(key.c_str(), buffer, length);
            if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) continue;
            VexaSimHostScope host;
            printf("  left behind: %s\n", key.c_str());
            ++left;
        }
    }));
    printf("  %d of the commissioning's %zu keys left behind\n", left, keys.size());
}

CHIP_ERROR init_server() {
    ServerInitParams params;
    params.persistentStorageDelegate = &storage;
    params.transport = &device;
    params.accessChecker = &Access::GetAccessControl();
    CHIP_ERROR err = CHIP_ERROR_INTERNAL;
    EXPECT_TRUE(with_stack_lock([&] { err = Server::GetInstance().Init(params); }));
    return err;
}

TEST(MatterStorageBenchmark, OneFabricInTheStoreAndInNvm3) {
    printf(
        "sizeof Server %zu, FabricTable %zu, SessionManager %zu, ExchangeManager %zu, "
        "CommissioningWindowManager %zu, CASEServer %zu, FailSafeContext %zu\n",
        sizeof(Server), sizeof(FabricTable), sizeof(SessionManager), sizeof(Messaging::ExchangeManager),
        sizeof(CommissioningWindowManager), sizeof(CASEServer), sizeof(FailSafeContext));
    printf(
        "sizeof AccessControl %zu, InteractionModelEngine %zu, ServiceAdvertiser %zu, "
        "KeyValueStoreManagerImpl %zu\n",
        sizeof(Access::AccessControl), sizeof(app::InteractionModelEngine), sizeof(Dnssd::ServiceAdvertiser),
        sizeof(DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl));

    matter_test::boot();
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    server_test::join(controller, device);
    static attestation_test::FakeAttestation attestation;
    ASSERT_EQ(attestation.dacKey.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
    ASSERT_TRUE(with_stack_lock([&] {
        ASSERT_EQ(transport_test::start_node(controller), CHIP_NO_ERROR);
        DeviceLayer::SetCommissionableDataProvider(&commissionable);
        Credentials::SetDeviceAttestationCredentialsProvider(&attestation);
    }));

    print_nvm3("before the server", nvm3_stats());
    ASSERT_EQ(init_server(), CHIP_NO_ERROR);
    print_writes("server start on an empty store");
    const nvm3_sim::Stats before = nvm3_stats();
    print_nvm3("before commissioning", before);

    storage.Clear();
    EXPECT_TRUE(with_stack_lock([] {
        EXPECT_EQ(Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(),
                  CHIP_NO_ERROR);
    }));
    SecureSession* pase = server_test::pase(controller, device.address);
    ASSERT_NE(pase, nullptr);
    fabric_test::Controller root;
    root.Init(kFabricId);
    server_test::CaseInitiator initiator;
    const FabricIndex index = server_test::add_fabric_over_pase(controller, pase, root, kDeviceNode);
    ASSERT_NE(index, kUndefinedFabricIndex);
    initiator.Init(root);
    SecureSession* commissioning = initiator.Establish(controller, device.address, kDeviceNode);
    ASSERT_NE(commissioning, nullptr);
    ASSERT_EQ(server_test::complete_commissioning(controller, commissioning), 0u);
    // Past the fail-safe's time: what stays is what was committed.
    vexa_sim::run_for(330000);
    const std::map<std::string, uint16_t> fabricKeys = storage.written;
    print_writes("commissioning of fabric 1 (PASE to CommissioningComplete)");
    const nvm3_sim::Stats commissionedStats = nvm3_stats();
    print_nvm3("after commissioning", commissionedStats);
    print_difference("fabric 1 takes", before, commissionedStats);

    // A restart of the server on the same store should write nothing of the fabric's again.
    storage.Clear();
    EXPECT_TRUE(with_stack_lock([] { Server::GetInstance().Shutdown(); }));
    ASSERT_EQ(init_server(), CHIP_NO_ERROR);
    print_writes("server restart with fabric 1");
    print_nvm3("after the restart", nvm3_stats());

    // RemoveFabric over a fresh CASE session on the fabric: the controller's old one went with the
    // restart.
    storage.Clear();
    EXPECT_TRUE(with_stack_lock([&] { controller.sessions.ExpireSession(*commissioning); }));
    SecureSession* operational = initiator.Establish(controller, device.address, kDeviceNode);
    ASSERT_NE(operational, nullptr);
    server_test::invoke_root(controller, operational, kOperationalCredentials, 0x0A,
                             [&](TLV::TLVWriter& w) { return w.Put(TLV::ContextTag(0), index); });
    vexa_sim::run_for(5000);
    uint8_t fabrics = 0xFF;
    EXPECT_TRUE(with_stack_lock([&] { fabrics = Server::GetInstance().GetFabricTable().FabricCount(); }));
    printf("RemoveFabric: %u fabrics left\n", fabrics);
    print_writes("RemoveFabric of fabric 1");
    const nvm3_sim::Stats removed = nvm3_stats();
    print_nvm3("after RemoveFabric", removed);
    print_difference("left behind against before commissioning:", before, removed);
    print_left_behind(fabricKeys);
    fflush(stdout);
}

}  // namespace
