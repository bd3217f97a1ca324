#include "matter/server/Server.h"

#include <string.h>

#include "matter/ConfigurationManager.h"
#include "matter/Logging.h"
#include "matter/PlatformManager.h"
#include "matter/SystemLayer.h"
#include "matter/credentials/CHIPCert.h"

namespace chip {

CHIP_ERROR CommonCaseDeviceServerInitParams::InitializeStaticResourcesBeforeServerInit() {
    if (persistentStorageDelegate == nullptr) persistentStorageDelegate = &mKvsStorage;
    if (accessChecker == nullptr) accessChecker = &Access::GetAccessControl();
    return CHIP_NO_ERROR;
}

namespace {

void AnnounceShutdown() {
    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kServerShuttingDown;
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().PostEvent(&event);
    if (err != CHIP_NO_ERROR) ChipLogError(AppServer, "Shutdown not announced: 0x%lx", err.Format());
}

}  // namespace

Server& Server::GetInstance() {
    static Server server;
    return server;
}

CHIP_ERROR Server::Init(const ServerInitParams& params) {
    if (mInitialized) return CHIP_ERROR_INCORRECT_STATE;
    if (params.persistentStorageDelegate == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    mParams = params;
    mStorage = params.persistentStorageDelegate;
    const CHIP_ERROR err = StartStack();
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Server start failed: 0x%lx", err.Format());
        StopStack();
        return err;
    }
    if (!mEventHandlerAdded) {
        const CHIP_ERROR added = DeviceLayer::PlatformMgr().AddEventHandler(OnPlatformEvent, intptr_t(this));
        if (added != CHIP_NO_ERROR) {
            StopStack();
            return added;
        }
        mEventHandlerAdded = true;
    }
    mInitialized = true;
    RefreshDnssd();
    app::Clusters::BasicInformation::LogStartUpEvent();
    mGeneralDiagnostics.LogBootReasonEvent();
    return CHIP_NO_ERROR;
}

CHIP_ERROR Server::StartStack() {
    ReturnErrorOnFailure(mFabrics.Init(mStorage));
    ReturnErrorOnFailure(mFabrics.AddFabricDelegate(this));
    // The access-control list, which drops a removed fabric's entries itself; its cluster's handlers
    // start with the other root-node clusters.
    ReturnErrorOnFailure(Access::GetAccessControl().Init(*mStorage, mFabrics));
    return StartServices();
}

CHIP_ERROR Server::StartServices() {
    System::Layer& layer = DeviceLayer::SystemLayer();
    // Before anything can record an event.
    ReturnErrorOnFailure(app::EventManagement::GetInstance().Init(*mStorage));
    ReturnErrorOnFailure(
        mAttributeStore.Init(app::GeneratedEndpoints(), *mStorage, emberAfClusterInitCallback));

    Transport::Base* transport = mParams.transport;
    if (transport == nullptr) {
        Transport::UdpListenParameters listen;
        listen.port = mParams.operationalServicePort;
        listen.interface = mParams.interfaceId;
        ReturnErrorOnFailure(mTransport.Init(layer, listen));
        transport = &mTransport;
    }
    ReturnErrorOnFailure(mSessions.Init(layer, *transport, *mStorage));
    ReturnErrorOnFailure(mExchanges.Init(mSessions));

    // A device without DNS-SD can still be reached at a known address, so a responder that cannot
    // start is logged and the rest goes on without it. (Without an interface yet it starts and
    // follows the interface on its restart events.)
    Dnssd::ServiceAdvertiser& advertiser = Dnssd::ServiceAdvertiser::Instance();
    const CHIP_ERROR dnssd = advertiser.IsInitialized() ? CHIP_NO_ERROR : advertiser.Init(layer);
    mAdvertiserUp = dnssd == CHIP_NO_ERROR;
    if (!mAdvertiserUp) ChipLogError(Discovery, "DNS-SD not started: 0x%lx", dnssd.Format());

    CommissioningWindowManager::Config window;
    window.port = GetSecuredPort();
    window.deviceType = 0x0100;
    ReturnErrorOnFailure(mCommissioningWindowManager.Init(layer, mSessions, mExchanges,
                                                          mAdvertiserUp ? &advertiser : nullptr, window));
    mCommissioningWindowManager.SetOtherServices(AddOperationalServices, intptr_t(this));
    ReturnErrorOnFailure(mCASEServer.ListenForSessionEstablishment(mExchanges, mSessions, *this));
    ReturnErrorOnFailure(
        app::InteractionModelEngine::GetInstance()->Init(&mExchanges, &mDataModel, mParams.accessChecker));

    // Root-node clusters: each registers its handlers with the data model here and unregisters in
    // StopServices, in the reverse order.
    ReturnErrorOnFailure(mDescriptor.Init(mAttributeStore));
    ReturnErrorOnFailure(mBasicInformation.Init());
    ReturnErrorOnFailure(mGeneralDiagnostics.Init(DeviceLayer::GetDiagnosticDataProvider()));
    ReturnErrorOnFailure(mAdministratorCommissioning.Init(mAdminCommissioningWindow));
    mFailSafeContext.Init(mFabrics, &mSessions, &Access::GetAccessControl());
    ReturnErrorOnFailure(mGeneralCommissioning.Init(mFailSafeContext, mFabrics, mAttributeStore));
    ReturnErrorOnFailure(
        mOperationalCredentials.Init(mFabrics, mFailSafeContext, mSessions, Access::GetAccessControl()));
    ReturnErrorOnFailure(mAccessControlCluster.Init(Access::GetAccessControl()));
    ReturnErrorOnFailure(mGroupKeyManagement.Init(mFabrics, *mStorage));

    return CHIP_NO_ERROR;
}

void Server::StopStack() {
    StopServices();
    Access::GetAccessControl().Shutdown();
    mFabrics.RemoveFabricDelegate(this);
    mFabrics.Shutdown();
}

void Server::StopServices() {
    // Root-node clusters.
    mGroupKeyManagement.Shutdown();
    mAccessControlCluster.Shutdown();
    mOperationalCredentials.Shutdown();
    mGeneralCommissioning.Shutdown();
    mFailSafeContext.Shutdown();
    mAdministratorCommissioning.Shutdown();
    mGeneralDiagnostics.Shutdown();
    mBasicInformation.Shutdown();
    mDescriptor.Shutdown();

    app::InteractionModelEngine::GetInstance()->Shutdown();
    mCASEServer.Shutdown();
    mCommissioningWindowManager.Shutdown();
    if (mAdvertiserUp) {
        Dnssd::ServiceAdvertiser::Instance().RemoveServices();
        Dnssd::ServiceAdvertiser::Instance().FinalizeServiceUpdate();
    }
    mExchanges.Shutdown();
    mSessions.Shutdown();
    mTransport.Close();
    mAttributeStore.Shutdown();
    app::EventManagement::GetInstance().Shutdown();
}

void Server::Shutdown() {
    if (!mInitialized) return;
    app::Clusters::BasicInformation::LogShutDownEvent();
    AnnounceShutdown();
    if (mEventHandlerAdded) {
        DeviceLayer::PlatformMgr().RemoveEventHandler(OnPlatformEvent, intptr_t(this));
        mEventHandlerAdded = false;
    }
    StopStack();
    mInitialized = false;
}

namespace {

// The one factory reset's caller to tell when it is over; set only in the Matter thread.
DeviceLayer::AsyncWorkFunct factoryResetDone = nullptr;
intptr_t factoryResetDoneArg = 0;

}  // namespace

CHIP_ERROR Server::ScheduleFactoryReset(DeviceLayer::AsyncWorkFunct done, intptr_t doneArg) {
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().ScheduleWork(DoFactoryReset);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Factory reset not scheduled: 0x%lx", err.Format());
        return err;
    }
    factoryResetDone = done;
    factoryResetDoneArg = doneArg;
    return CHIP_NO_ERROR;
}

void Server::DoFactoryReset(intptr_t) {
    Server& server = GetInstance();
    if (server.mInitialized) server.mFabrics.DeleteAllFabrics();
    AnnounceShutdown();
    DeviceLayer::ConfigurationMgr().InitiateFactoryReset();
    // The erase itself runs as work on the loop: the restart is queued behind it, and the caller is told
    // behind that. A queue too full for the restart stops the stack, since its RAM state no longer
    // matches the emptied storage.
    if (DeviceLayer::PlatformMgr().ScheduleWork(RestartAfterFactoryReset) != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Restart after factory reset not scheduled");
        if (server.mInitialized) server.Shutdown();
        FactoryResetDone(0);
    }
}

void Server::RestartAfterFactoryReset(intptr_t) {
    Server& server = GetInstance();
    if (server.mInitialized) {
        // The storage is empty now, but sessions, counters, the window and the attribute values still
        // hold what was there: they start again on the empty storage, as they would after a reboot. The
        // fabric table and the access-control list are empty already and stay, with the delegates the
        // application registered on the table.
        server.StopServices();
        const CHIP_ERROR err = server.StartServices();
        if (err != CHIP_NO_ERROR) {
            ChipLogError(AppServer, "Restart after factory reset failed: 0x%lx", err.Format());
            server.StopStack();
            server.mInitialized = false;
        } else {
            server.RefreshDnssd();
        }
    }
    FactoryResetDone(0);
}

void Server::FactoryResetDone(intptr_t) {
    const DeviceLayer::AsyncWorkFunct done = factoryResetDone;
    factoryResetDone = nullptr;
    if (done != nullptr) done(factoryResetDoneArg);
}

void Server::RefreshDnssd() {
    if (!mAdvertiserUp) return;
    Dnssd::ServiceAdvertiser& advertiser = Dnssd::ServiceAdvertiser::Instance();
    // The window manager puts its commissionable record back with the others while it listens.
    if (mCommissioningWindowManager.IsListeningForPASE()) {
        mCommissioningWindowManager.RefreshAdvertising();
        return;
    }
    advertiser.RemoveServices();
    AddOperationalServices(advertiser, intptr_t(this));
    advertiser.FinalizeServiceUpdate();
}

static_assert(Dnssd::MdnsResponder::kMaxOperational >= FabricTable::kMaxFabrics,
              "every fabric of the table needs its operational record for CASE");
static_assert(app::InteractionModelEngine::kMaxFabrics == FabricTable::kMaxFabrics &&
                  app::InteractionModelEngine::kSubscriptionsPerFabric ==
                      app::Clusters::BasicInformation::kSubscriptionsPerFabric,
              "the subscriptions held are those CapabilityMinima and SupportedFabrics promise");
static_assert(SessionManager::kMaxFabrics == FabricTable::kMaxFabrics &&
                  SessionManager::kCaseSessionsPerFabric ==
                      app::Clusters::BasicInformation::kCaseSessionsPerFabric,
              "the sessions held are those CapabilityMinima and SupportedFabrics promise");

void Server::AddOperationalServices(Dnssd::ServiceAdvertiser& advertiser, intptr_t self) {
    Server& server = *reinterpret_cast<Server*>(self);
    for (const FabricInfo& fabric : server.mFabrics) {
        Dnssd::OperationalAdvertisingParameters params;
        params.compressedFabricId = fabric.GetCompressedFabricId();
        params.nodeId = fabric.GetNodeId();
        params.port = server.GetSecuredPort();
        const CHIP_ERROR err = advertiser.Advertise(params);
        if (err != CHIP_NO_ERROR)
            ChipLogError(Discovery, "Operational record of fabric %u not advertised: 0x%lx",
                         fabric.GetFabricIndex(), err.Format());
    }
}

void Server::OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t self) {
    Server& server = *reinterpret_cast<Server*>(self);
    if (!server.mInitialized) return;
    switch (event->Type) {
        case DeviceLayer::DeviceEventType::kCommissioningComplete:
        case DeviceLayer::DeviceEventType::kDnssdRestartNeeded:
            server.RefreshDnssd();
            break;
        default:
            break;
    }
}

CHIP_ERROR Server::GetFabric(size_t position, CASEFabricInfo& out) {
    size_t index = 0;
    for (const FabricInfo& fabric : mFabrics) {
        if (index++ != position) continue;
        out = CASEFabricInfo{};
        out.fabricIndex = fabric.GetFabricIndex();
        out.fabricId = fabric.GetFabricId();
        out.nodeId = fabric.GetNodeId();
        out.compressedFabricId = fabric.GetCompressedFabricId();
        out.rootPublicKey = fabric.GetRootPubkey();
        MutableByteSpan ipk(out.ipkEpochKey, sizeof(out.ipkEpochKey));
        ReturnErrorOnFailure(mFabrics.FetchIpkEpochKey(fabric.GetFabricIndex(), ipk));
        MutableByteSpan noc(mNoc, sizeof(mNoc));
        ReturnErrorOnFailure(mFabrics.FetchNOCCert(fabric.GetFabricIndex(), noc));
        MutableByteSpan icac(mIcac, sizeof(mIcac));
        const CHIP_ERROR err = mFabrics.FetchICACert(fabric.GetFabricIndex(), icac);
        if (err == CHIP_ERROR_NOT_FOUND) {
            icac = MutableByteSpan(mIcac, 0);
        } else {
            ReturnErrorOnFailure(err);
        }
        out.noc = ByteSpan(noc.data(), noc.size());
        out.icac = ByteSpan(icac.data(), icac.size());
        return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_NOT_FOUND;
}

CHIP_ERROR Server::SignWithOperationalKey(FabricIndex fabricIndex, ByteSpan message,
                                          Crypto::P256ECDSASignature& signature) {
    return mFabrics.SignWithOpKeypair(fabricIndex, message, signature);
}

CHIP_ERROR Server::ValidatePeerCertificateChain(FabricIndex fabricIndex, ByteSpan noc, ByteSpan icac,
                                                CASEPeerInfo& peer) {
    const FabricInfo* fabric = mFabrics.FindFabricWithIndex(fabricIndex);
    if (fabric == nullptr) return CHIP_ERROR_INVALID_FABRIC_INDEX;
    uint8_t rcacBuffer[kMaxCHIPCertLength];
    MutableByteSpan rcac(rcacBuffer, sizeof(rcacBuffer));
    ReturnErrorOnFailure(mFabrics.FetchRootCert(fabricIndex, rcac));
    Credentials::ValidationContext context;
    context.mRequiredKeyUsages = Credentials::KeyUsageFlags::kDigitalSignature;
    context.mRequiredKeyPurposes = Credentials::KeyPurposeFlags::kClientAuth;
    FabricId fabricId = 0;
    NodeId nodeId = kUndefinedNodeId;
    Crypto::P256PublicKey rootKey;
    ReturnErrorOnFailure(Credentials::VerifyCredentials(noc, icac, ByteSpan(rcac.data(), rcac.size()),
                                                        context, nullptr, &fabricId, &nodeId, &peer.publicKey,
                                                        &rootKey));
    // The peer must belong to this fabric: same root, same fabric id.
    if (fabricId != fabric->GetFabricId() || !rootKey.Matches(fabric->GetRootPubkey()))
        return CHIP_ERROR_INVALID_FABRIC_INDEX;
    Credentials::CATValues cats;
    ReturnErrorOnFailure(Credentials::ExtractCATsFromOpCert(noc, cats));
    static_assert(Credentials::kMaxSubjectCATAttributeCount == kMaxPeerCATs);
    for (size_t i = 0; i < kMaxPeerCATs; ++i) peer.cats[i] = cats.values[i];
    peer.nodeId = nodeId;
    peer.fabricIndex = fabricIndex;
    return CHIP_NO_ERROR;
}

void Server::OnFabricRemoved(const FabricTable& table, FabricIndex fabricIndex) {
    (void)table;
    app::InteractionModelEngine::GetInstance()->ShutdownSubscriptions(fabricIndex);
    // A fabric removed over one of its own sessions still answers on it: the sessions go once the
    // work in hand is done.
    if (DeviceLayer::PlatformMgr().ScheduleWork(ExpireFabricSessions, intptr_t(fabricIndex)) != CHIP_NO_ERROR)
        mSessions.ExpireAllSessionsForFabric(fabricIndex);
    RefreshDnssd();
}

void Server::ExpireFabricSessions(intptr_t fabricIndex) {
    Server& server = GetInstance();
    if (server.mInitialized) server.mSessions.ExpireAllSessionsForFabric(FabricIndex(fabricIndex));
}

void Server::OnFabricAdded(const FabricTable& table, FabricIndex fabricIndex) {
    (void)table;
    (void)fabricIndex;
    RefreshDnssd();
}

void Server::OnFabricCommitted(const FabricTable& table, FabricIndex fabricIndex) {
    (void)table;
    (void)fabricIndex;
    RefreshDnssd();
}

void Server::OnFabricUpdated(const FabricTable& table, FabricIndex fabricIndex) {
    (void)table;
    (void)fabricIndex;
    RefreshDnssd();
}

}  // namespace chip
