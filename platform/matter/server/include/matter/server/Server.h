#pragma once

// The device's Matter server: one instance that owns the transport on the operational port, the
// session and exchange managers, the fabric table, the attribute store and the interaction model over
// it, the responders for PASE (through the commissioning window) and CASE, and the DNS-SD records.
// Init and every call run on the Matter thread with the stack lock held.

#include <stdint.h>

#include <span>

#include "matter/CHIPDeviceEvent.h"
#include "matter/CHIPError.h"
#include "matter/KvsPersistentStorageDelegate.h"
#include "matter/PersistentStorageDelegate.h"
#include "matter/data_model/AccessControl.h"
#include "matter/data_model/AccessControlCluster.h"
#include "matter/data_model/AdministratorCommissioningServer.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/data_model/BasicInformationServer.h"
#include "matter/data_model/CodegenDataModelProvider.h"
#include "matter/data_model/DescriptorServer.h"
#include "matter/data_model/FabricTable.h"
#include "matter/data_model/FailSafeContext.h"
#include "matter/data_model/GeneralCommissioningServer.h"
#include "matter/data_model/GeneralDiagnosticsServer.h"
#include "matter/data_model/GroupKeyManagementCluster.h"
#include "matter/data_model/OperationalCredentialsServer.h"
#include "matter/dnssd/Advertiser.h"
#include "matter/im/AccessControl.h"
#include "matter/im/InteractionModelEngine.h"
#include "matter/secure_channel/CASESession.h"
#include "matter/server/AdminCommissioningWindow.h"
#include "matter/server/CommissioningWindowManager.h"
#include "matter/transport/ExchangeMgr.h"
#include "matter/transport/SessionManager.h"
#include "matter/transport/UDPTransport.h"

// Defined by the device's generated data model: its fixed endpoint tables and the dispatch of the
// commands no registered handler takes.
namespace chip {
namespace app {
std::span<const EndpointMetadata> GeneratedEndpoints();
void DispatchSingleClusterCommand(const ConcreteCommandPath& path, TLV::TLVReader& reader,
                                  CommandHandler* handler);
}  // namespace app
}  // namespace chip
void emberAfClusterInitCallback(chip::EndpointId endpoint, chip::ClusterId cluster);

namespace chip {

inline constexpr uint16_t CHIP_PORT = 5540;
inline constexpr uint16_t CHIP_UDC_PORT = 5550;

class ServerInitParams {
public:
    uint16_t operationalServicePort = CHIP_PORT;
    // Kept for the callers that set it; the device takes no user-directed commissioning requests.
    uint16_t userDirectedCommissioningPort = CHIP_UDC_PORT;
    Inet::InterfaceId interfaceId = Inet::kAnyInterface;
    // Required: where the fabric table, counters and NV attributes live.
    PersistentStorageDelegate* persistentStorageDelegate = nullptr;
    // The privilege check for every path; null lets every path through (tests only). The device's is
    // the node's access-control list, Access::GetAccessControl(), which the server starts either way.
    Access::AccessChecker* accessChecker = nullptr;
    // Carries the messages in place of UDP on the operational port (tests); it must outlive the server.
    Transport::Base* transport = nullptr;
};

// The parameters with the device's own storage: the key-value store.
class CommonCaseDeviceServerInitParams : public ServerInitParams {
public:
    // The key-value store as the storage and the access-control list as the checker, where not set.
    CHIP_ERROR InitializeStaticResourcesBeforeServerInit();

private:
    DeviceLayer::KvsPersistentStorageDelegate mKvsStorage;
};

class Server : private CASEResponderDelegate, private FabricTable::Delegate {
public:
    static Server& GetInstance();

    // INCORRECT_STATE when running already, INVALID_ARGUMENT without storage; any layer's error stops
    // the start with what had started shut down again.
    CHIP_ERROR Init(const ServerInitParams& params);
    // Posts kServerShuttingDown, then stops everything Init started.
    void Shutdown();
    bool IsInitialized() const { return mInitialized; }

    // In the Matter thread: deletes every fabric (each removal is told to the fabric delegates),
    // announces the shutdown (kServerShuttingDown), erases the configuration and key-value data, and
    // starts the stack's RAM state afresh on the empty storage. The device does not reboot. done, when
    // given, runs in the Matter thread once all of that is over (IsInitialized then tells whether the
    // stack started again); an error means nothing was scheduled and done will not run.
    static CHIP_ERROR ScheduleFactoryReset(DeviceLayer::AsyncWorkFunct done = nullptr, intptr_t doneArg = 0);

    FabricTable& GetFabricTable() { return mFabrics; }
    CommissioningWindowManager& GetCommissioningWindowManager() { return mCommissioningWindowManager; }
    FailSafeContext& GetFailSafeContext() { return mFailSafeContext; }
    PersistentStorageDelegate& GetPersistentStorage() { return *mStorage; }
    SessionManager& GetSecureSessionManager() { return mSessions; }
    Messaging::ExchangeManager& GetExchangeManager() { return mExchanges; }
    uint16_t GetSecuredPort() const {
        return mParams.transport != nullptr ? mParams.operationalServicePort : mTransport.GetBoundPort();
    }

    // Puts the DNS-SD records back: the operational record of every fabric (a pending one too, which
    // CASE runs on before it is committed: AddNOC calls this once the fabric is in the table), and the
    // commissionable one while the window listens.
    void RefreshDnssd();

private:
    Server() = default;

    static void OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t self);
    static void AddOperationalServices(Dnssd::ServiceAdvertiser& advertiser, intptr_t self);
    static void DoFactoryReset(intptr_t);
    static void RestartAfterFactoryReset(intptr_t);
    static void FactoryResetDone(intptr_t);
    static void ExpireFabricSessions(intptr_t fabricIndex);
    // The stack's parts, on the storage as it is now: the fabric table and the access-control list,
    // then the services over them (the attribute store, the transport up, the clusters).
    CHIP_ERROR StartStack();
    void StopStack();
    CHIP_ERROR StartServices();
    void StopServices();

    // CASEResponderDelegate.
    CHIP_ERROR GetFabric(size_t position, CASEFabricInfo& out) override;
    CHIP_ERROR SignWithOperationalKey(FabricIndex fabricIndex, ByteSpan message,
                                      Crypto::P256ECDSASignature& signature) override;
    CHIP_ERROR ValidatePeerCertificateChain(FabricIndex fabricIndex, ByteSpan noc, ByteSpan icac,
                                            CASEPeerInfo& peer) override;

    // FabricTable::Delegate: a fabric's sessions and subscriptions end with it, and its record goes.
    void OnFabricRemoved(const FabricTable& table, FabricIndex fabricIndex) override;
    // A pending fabric is advertised at once: the commissioner looks up its record for CASE before it
    // completes.
    void OnFabricAdded(const FabricTable& table, FabricIndex fabricIndex) override;
    void OnFabricCommitted(const FabricTable& table, FabricIndex fabricIndex) override;
    // A new NOC can bring a new node id, and with it a new record.
    void OnFabricUpdated(const FabricTable& table, FabricIndex fabricIndex) override;

    ServerInitParams mParams;
    PersistentStorageDelegate* mStorage = nullptr;
    bool mInitialized = false;
    bool mEventHandlerAdded = false;

    Transport::UDP mTransport;
    SessionManager mSessions;
    Messaging::ExchangeManager mExchanges;
    FabricTable mFabrics;
    app::AttributeStore mAttributeStore;
    app::CodegenDataModelProvider mDataModel{mAttributeStore, app::DispatchSingleClusterCommand};
    bool mAdvertiserUp = false;
    CommissioningWindowManager mCommissioningWindowManager;
    CASEServer mCASEServer;

    // Root-node clusters.
    app::Clusters::Descriptor::DescriptorServer mDescriptor;
    app::Clusters::BasicInformation::BasicInformationServer mBasicInformation;
    app::Clusters::GeneralDiagnostics::GeneralDiagnosticsServer mGeneralDiagnostics;
    FailSafeContext mFailSafeContext;
    AdminCommissioningWindow mAdminCommissioningWindow{mCommissioningWindowManager, mFailSafeContext,
                                                       mFabrics};
    app::Clusters::AdministratorCommissioning::AdministratorCommissioningServer mAdministratorCommissioning;
    app::Clusters::GeneralCommissioning::GeneralCommissioningServer mGeneralCommissioning;
    app::Clusters::OperationalCredentials::OperationalCredentialsServer mOperationalCredentials;
    app::Clusters::AccessControl::AccessControlServer mAccessControlCluster;
    app::Clusters::GroupKeyManagement::GroupKeyManagementServer mGroupKeyManagement;

    // The bytes of the certificates handed to a handshake, kept until the next GetFabric.
    uint8_t mNoc[kMaxCHIPCertLength] = {};
    uint8_t mIcac[kMaxCHIPCertLength] = {};
};

}  // namespace chip
