#pragma once

// The commissioning window: while it is open the device listens for one PASE and advertises itself as
// commissionable. A basic window uses the verifier and discriminator of the device's commissionable
// data; an enhanced one, which an administrator opens, those the administrator gave. It closes when its time
// runs out, when the fail-safe of a commissioning expires, when commissioning completes, or when told to. A
// PASE session established in the window is announced as a kSecureSessionEstablished event of type PASE; it
// ends with the window. Everything here runs on the Matter thread with the stack lock held.

#include <stdint.h>

#include <optional>

#include "matter/CHIPDeviceEvent.h"
#include "matter/CHIPError.h"
#include "matter/SystemClock.h"
#include "matter/SystemLayer.h"
#include "matter/data_model/AdministratorCommissioningServer.h"
#include "matter/dnssd/Advertiser.h"
#include "matter/secure_channel/PASESession.h"
#include "matter/transport/ExchangeMgr.h"
#include "matter/transport/SessionManager.h"

namespace chip {

enum class CommissioningWindowAdvertisement : uint8_t {
    kAllSupported,
    kDnssdOnly,
};

class CommissioningWindowManager : public SessionEstablishmentDelegate {
public:
    static constexpr System::Clock::Seconds32 kDefaultCommissioningTimeout{900};
    static constexpr System::Clock::Seconds32 kMinCommissioningTimeout{180};
    static constexpr System::Clock::Seconds32 kMaxCommissioningTimeout{900};

    struct Config {
        uint16_t port = 5540;
        // The TXT key DT; 0 leaves it out.
        uint32_t deviceType = 0;
    };

    // advertiser may be null: the window then listens without being advertised.
    CHIP_ERROR Init(System::Layer& layer, SessionManager& sessions, Messaging::ExchangeManager& exchanges,
                    Dnssd::ServiceAdvertiser* advertiser, const Config& config);
    void Shutdown();

    // The server's other services (the operational records) are put back on each advertising update.
    using OtherServices = void (*)(Dnssd::ServiceAdvertiser& advertiser, intptr_t context);
    void SetOtherServices(OtherServices add, intptr_t context);

    // INVALID_ARGUMENT for a timeout outside 180 to 900 s, INCORRECT_STATE when one is open already;
    // an unreadable verifier, salt or discriminator is returned as it is and leaves the window closed.
    CHIP_ERROR OpenBasicCommissioningWindow(
        System::Clock::Seconds32 timeout = kDefaultCommissioningTimeout,
        CommissioningWindowAdvertisement mode = CommissioningWindowAdvertisement::kAllSupported);
    // An administrator's window: its verifier (w0 and L), PBKDF parameters and discriminator, checked
    // by the caller. Errors as for a basic window.
    struct EnhancedWindow {
        System::Clock::Seconds32 timeout{0};
        uint16_t discriminator = 0;
        ByteSpan verifier;
        uint32_t iterations = 0;
        ByteSpan salt;
        FabricIndex fabricIndex = kUndefinedFabricIndex;
        uint16_t vendorId = 0;
    };
    CHIP_ERROR OpenEnhancedCommissioningWindow(const EnhancedWindow& window);
    void CloseCommissioningWindow();
    // The administrator that opened the window, while an enhanced one is open.
    std::optional<FabricIndex> GetAdminFabricIndex() const;
    std::optional<uint16_t> GetAdminVendorId() const;
    // Puts the records back (the server's others with the commissionable one while open).
    void RefreshAdvertising() { UpdateAdvertising(); }

    bool IsCommissioningWindowOpen() const { return mOpen; }
    // Accepting a PASE now: open and none established yet.
    bool IsListeningForPASE() const { return mPairing.IsWaitingForPairing(); }
    app::Clusters::AdministratorCommissioning::CommissioningWindowStatusEnum
    CommissioningWindowStatusForCluster() const;

    // SessionEstablishmentDelegate.
    void OnSessionEstablishmentError(CHIP_ERROR error) override;
    void OnSessionEstablished(const SecureSession& session) override;

private:
    static void OnWindowTimeout(System::Layer*, void* self);
    static void OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t self);

    CHIP_ERROR StartPairing();
    CHIP_ERROR StartPairing(ByteSpan verifier, uint32_t iterations, ByteSpan salt);
    CHIP_ERROR Open(System::Clock::Seconds32 timeout);
    void UpdateAdvertising();
    void ReportWindowStatus();

    System::Layer* mLayer = nullptr;
    SessionManager* mSessions = nullptr;
    Messaging::ExchangeManager* mExchanges = nullptr;
    Dnssd::ServiceAdvertiser* mAdvertiser = nullptr;
    Config mConfig;
    OtherServices mOtherServices = nullptr;
    intptr_t mOtherServicesContext = 0;
    bool mEventHandlerAdded = false;

    bool mOpen = false;
    // An administrator's window, with its discriminator and opener.
    bool mEnhanced = false;
    uint16_t mDiscriminator = 0;
    FabricIndex mAdminFabricIndex = kUndefinedFabricIndex;
    uint16_t mAdminVendorId = 0;
    bool mAdvertised = false;
    // The PASE session established in this window; 0 for none.
    uint16_t mPASESessionId = 0;
    PASESession mPairing;
};

}  // namespace chip
