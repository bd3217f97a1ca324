#include "matter/server/CommissioningWindowManager.h"

#include "matter/CodeUtils.h"
#include "matter/CommissionableDataProvider.h"
#include "matter/DeviceInstanceInfoProvider.h"
#include "matter/Logging.h"
#include "matter/PlatformManager.h"

namespace chip {

using app::Clusters::AdministratorCommissioning::CommissioningWindowStatusEnum;

CHIP_ERROR CommissioningWindowManager::Init(System::Layer& layer, SessionManager& sessions,
                                            Messaging::ExchangeManager& exchanges,
                                            Dnssd::ServiceAdvertiser* advertiser, const Config& config) {
    VerifyOrReturnError(mLayer == nullptr, CHIP_ERROR_INCORRECT_STATE);
    if (!mEventHandlerAdded) {
        ReturnErrorOnFailure(DeviceLayer::PlatformMgr().AddEventHandler(OnPlatformEvent, intptr_t(this)));
        mEventHandlerAdded = true;
    }
    mLayer = &layer;
    mSessions = &sessions;
    mExchanges = &exchanges;
    mAdvertiser = advertiser;
    mConfig = config;
    return CHIP_NO_ERROR;
}

void CommissioningWindowManager::Shutdown() {
    if (mLayer == nullptr) return;
    CloseCommissioningWindow();
    mLayer = nullptr;
}

void CommissioningWindowManager::SetOtherServices(OtherServices add, intptr_t context) {
    mOtherServices = add;
    mOtherServicesContext = context;
}

CHIP_ERROR CommissioningWindowManager::OpenBasicCommissioningWindow(System::Clock::Seconds32 timeout,
                                                                    CommissioningWindowAdvertisement mode) {
    (void)mode;  // Only DNS-SD is supported, so both modes advertise the same.
    VerifyOrReturnError(mLayer != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(timeout >= kMinCommissioningTimeout && timeout <= kMaxCommissioningTimeout,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(!mOpen, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(StartPairing());
    mEnhanced = false;
    return Open(timeout);
}

CHIP_ERROR CommissioningWindowManager::OpenEnhancedCommissioningWindow(const EnhancedWindow& window) {
    VerifyOrReturnError(mLayer != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(
        window.timeout >= kMinCommissioningTimeout && window.timeout <= kMaxCommissioningTimeout,
        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(!mOpen, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(window.verifier.size() == PASESession::kVerifierLength, CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(StartPairing(window.verifier, window.iterations, window.salt));
    mEnhanced = true;
    mDiscriminator = window.discriminator;
    mAdminFabricIndex = window.fabricIndex;
    mAdminVendorId = window.vendorId;
    return Open(window.timeout);
}

CHIP_ERROR CommissioningWindowManager::Open(System::Clock::Seconds32 timeout) {
    const CHIP_ERROR err = mLayer->StartTimer(timeout, OnWindowTimeout, this);
    if (!err.IsSuccess()) {
        mPairing.Clear();
        return err;
    }
    mOpen = true;
    mPASESessionId = 0;
    ChipLogProgress(AppServer, "%s commissioning window opened for %u s", mEnhanced ? "Enhanced" : "Basic",
                    unsigned(timeout.count()));
    UpdateAdvertising();
    ReportWindowStatus();
    return CHIP_NO_ERROR;
}

CHIP_ERROR CommissioningWindowManager::StartPairing() {
    DeviceLayer::CommissionableDataProvider* data = DeviceLayer::GetCommissionableDataProvider();
    VerifyOrReturnError(data != nullptr, CHIP_ERROR_INCORRECT_STATE);

    uint32_t iterations = 0;
    uint8_t salt[Crypto::kSpake2p_Max_PBKDF_Salt_Length];
    MutableByteSpan saltSpan(salt);
    Crypto::SensitiveDataBuffer<PASESession::kVerifierLength> verifier;
    MutableByteSpan verifierSpan(verifier.Bytes(), verifier.Capacity());
    size_t verifierLength = 0;

    CHIP_ERROR err = data->GetSpake2pIterationCount(iterations);
    if (err.IsSuccess()) err = data->GetSpake2pSalt(saltSpan);
    if (err.IsSuccess()) err = data->GetSpake2pVerifier(verifierSpan, verifierLength);
    if (err.IsSuccess() && verifierLength != PASESession::kVerifierLength) err = CHIP_ERROR_INVALID_ARGUMENT;
    if (err.IsSuccess())
        return StartPairing(ByteSpan(verifier.Bytes(), verifierLength), iterations,
                            ByteSpan(saltSpan.data(), saltSpan.size()));
    ChipLogError(AppServer, "Commissioning window not opened: 0x%lx", err.Format());
    return err;
}

CHIP_ERROR CommissioningWindowManager::StartPairing(ByteSpan verifier, uint32_t iterations, ByteSpan salt) {
    const CHIP_ERROR err = mPairing.WaitForPairing(*mSessions, *mExchanges, verifier, iterations, salt, this);
    if (!err.IsSuccess()) ChipLogError(AppServer, "Commissioning window not opened: 0x%lx", err.Format());
    return err;
}

void CommissioningWindowManager::CloseCommissioningWindow() {
    if (!mOpen) return;
    mOpen = false;
    mEnhanced = false;
    mLayer->CancelTimer(OnWindowTimeout, this);
    mPairing.Clear();
    if (mPASESessionId != 0) {
        SecureSession* session = mSessions->FindSecureSessionByLocalId(mPASESessionId);
        if (session != nullptr && session->GetSecureSessionType() == SecureSession::Type::kPASE)
            mSessions->ExpireSession(*session);
        mPASESessionId = 0;
    }
    ChipLogProgress(AppServer, "Commissioning window closed");
    UpdateAdvertising();
    ReportWindowStatus();
}

CommissioningWindowStatusEnum CommissioningWindowManager::CommissioningWindowStatusForCluster() const {
    if (!mOpen) return CommissioningWindowStatusEnum::kWindowNotOpen;
    return mEnhanced ? CommissioningWindowStatusEnum::kEnhancedWindowOpen
                     : CommissioningWindowStatusEnum::kBasicWindowOpen;
}

std::optional<FabricIndex> CommissioningWindowManager::GetAdminFabricIndex() const {
    if (!mOpen || !mEnhanced) return std::nullopt;
    return mAdminFabricIndex;
}

std::optional<uint16_t> CommissioningWindowManager::GetAdminVendorId() const {
    if (!mOpen || !mEnhanced) return std::nullopt;
    return mAdminVendorId;
}

void CommissioningWindowManager::ReportWindowStatus() {
    // Subscribers to the administrator-commissioning cluster see the window open and close.
    auto* cluster = app::Clusters::AdministratorCommissioning::AdministratorCommissioningServer::Instance();
    if (cluster != nullptr) cluster->OnWindowStatusChanged();
}

void CommissioningWindowManager::OnSessionEstablishmentError(CHIP_ERROR error) {
    // The responder waits for the next attempt by itself.
    ChipLogProgress(AppServer, "PASE failed: 0x%lx", error.Format());
}

void CommissioningWindowManager::OnSessionEstablished(const SecureSession& session) {
    // One commissioner per window: no second PASE, and no more need to be found.
    mPASESessionId = session.GetLocalSessionId();
    mPairing.Clear();
    UpdateAdvertising();

    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kSecureSessionEstablished;
    event.SecureSessionEstablished.SecureSessionType = 1;  // PASE
    event.SecureSessionEstablished.LocalSessionId = session.GetLocalSessionId();
    event.SecureSessionEstablished.PeerNodeId = session.GetPeerNodeId();
    event.SecureSessionEstablished.FabricIndex = session.GetFabricIndex();
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().PostEvent(&event);
    if (!err.IsSuccess()) ChipLogError(AppServer, "PASE established, event not posted: 0x%lx", err.Format());
}

void CommissioningWindowManager::UpdateAdvertising() {
    if (mAdvertiser == nullptr || !mAdvertiser->IsInitialized()) return;
    const bool advertise = mOpen && mPairing.IsWaitingForPairing();
    if (!advertise && !mAdvertised) return;

    mAdvertiser->RemoveServices();
    if (mOtherServices != nullptr) mOtherServices(*mAdvertiser, mOtherServicesContext);
    mAdvertised = false;
    if (advertise) {
        Dnssd::CommissionAdvertisingParameters params;
        params.port = mConfig.port;
        params.deviceType = mConfig.deviceType;
        DeviceLayer::CommissionableDataProvider* data = DeviceLayer::GetCommissionableDataProvider();
        DeviceLayer::DeviceInstanceInfoProvider* instance = DeviceLayer::GetDeviceInstanceInfoProvider();
        CHIP_ERROR err = CHIP_NO_ERROR;
        if (mEnhanced) {
            params.commissioningMode = Dnssd::CommissioningMode::kEnabledEnhanced;
            params.longDiscriminator = mDiscriminator;
        } else {
            params.commissioningMode = Dnssd::CommissioningMode::kEnabledBasic;
            err = data != nullptr ? data->GetSetupDiscriminator(params.longDiscriminator)
                                  : CHIP_ERROR_INCORRECT_STATE;
        }
        // Vendor and product are optional in the record: a missing one is left out.
        if (instance != nullptr) {
            if (!instance->GetVendorId(params.vendorId).IsSuccess()) params.vendorId = 0;
            if (!instance->GetProductId(params.productId).IsSuccess()) params.productId = 0;
        }
        if (err.IsSuccess()) err = mAdvertiser->Advertise(params);
        if (err.IsSuccess()) {
            mAdvertised = true;
        } else {
            ChipLogError(AppServer, "Commissionable service not advertised: 0x%lx", err.Format());
        }
    }
    mAdvertiser->FinalizeServiceUpdate();
}

void CommissioningWindowManager::OnWindowTimeout(System::Layer*, void* self) {
    ChipLogProgress(AppServer, "Commissioning window timed out");
    static_cast<CommissioningWindowManager*>(self)->CloseCommissioningWindow();
}

void CommissioningWindowManager::OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t self) {
    auto* me = reinterpret_cast<CommissioningWindowManager*>(self);
    switch (event->Type) {
        case DeviceLayer::DeviceEventType::kFailSafeTimerExpired:
        case DeviceLayer::DeviceEventType::kCommissioningComplete:
            me->CloseCommissioningWindow();
            break;
        default:
            break;
    }
}

}  // namespace chip
