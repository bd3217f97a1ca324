#pragma once

// The Administrator Commissioning cluster of the root node: the window's status and, for a window an
// administrator opened, its fabric and vendor, from the device's commissioning window through the
// small interface below, which the server layer implements over its window manager. The commands'
// effects are here for the generated dispatch's handlers: RevokeCommissioning closes the open window
// (WindowNotOpen when none is), OpenCommissioningWindow checks its parameters as the cluster says and
// hands the administrator's verifier to the window. The basic method is not offered (FeatureMap 0).
// Stack lock held.

#include <stdint.h>

#include <optional>

#include "ids.h"
#include "matter/CHIPError.h"
#include "matter/Span.h"
#include "matter/data_model/AttributeAccessInterface.h"
#include "matter/im/CommandHandler.h"
#include "matter/im/ConcreteCommandPath.h"

namespace chip {
namespace app {
namespace Clusters {
namespace AdministratorCommissioning {

enum class CommissioningWindowStatusEnum : uint8_t {
    kWindowNotOpen = 0,
    kEnhancedWindowOpen = 1,
    kBasicWindowOpen = 2,
};

// The cluster's own statuses, sent as cluster-specific failures.
enum class StatusCode : uint8_t {
    kBusy = 2,
    kPAKEParameterError = 3,
    kWindowNotOpen = 4,
};

// The bounds the cluster puts on OpenCommissioningWindow.
inline constexpr uint16_t kMinCommissioningTimeoutSeconds = 180;
inline constexpr uint16_t kMaxCommissioningTimeoutSeconds = 900;
inline constexpr uint32_t kMinIterations = 1000;
inline constexpr uint32_t kMaxIterations = 100000;
inline constexpr size_t kMinSaltLength = 16;
inline constexpr size_t kMaxSaltLength = 32;
// w0 (32 bytes) and the point L (65 bytes).
inline constexpr size_t kVerifierLength = 97;
inline constexpr uint16_t kMaxDiscriminator = 0x0FFF;

// What the cluster asks of the device's commissioning window.
class CommissioningWindowDelegate {
public:
    struct EnhancedWindow {
        uint16_t timeoutSeconds = 0;
        ByteSpan verifier;
        uint16_t discriminator = 0;
        uint32_t iterations = 0;
        ByteSpan salt;
        // The administrator that opens it; its vendor is the fabric's.
        FabricIndex fabricIndex = kUndefinedFabricIndex;
    };

    virtual ~CommissioningWindowDelegate() = default;

    virtual CommissioningWindowStatusEnum GetWindowStatus() const = 0;
    // Empty unless the open window was opened by an administrator (OpenCommissioningWindow).
    virtual std::optional<FabricIndex> GetAdminFabricIndex() const = 0;
    virtual std::optional<uint16_t> GetAdminVendorId() const = 0;
    // A commissioning is under way: no window may be opened until it ends.
    virtual bool IsFailSafeArmed() const = 0;
    // Opens a window with the administrator's verifier (parameters checked already); INCORRECT_STATE when
    // one cannot be opened now, another error when the device cannot open one at all.
    virtual CHIP_ERROR OpenEnhancedCommissioningWindow(const EnhancedWindow& window) = 0;
    // Closes the open window and ends a commissioning in it as if its fail-safe had expired.
    virtual void RevokeCommissioning() = 0;
};

class AdministratorCommissioningServer : public AttributeAccessInterface {
public:
    AdministratorCommissioningServer() : AttributeAccessInterface(EndpointId(0), Id) {}

    // window must outlive Shutdown. INCORRECT_STATE when this or another server runs already.
    CHIP_ERROR Init(CommissioningWindowDelegate& window);
    void Shutdown();
    // The running server, or null.
    static AdministratorCommissioningServer* Instance() { return sInstance; }

    // For the window's owner: the window opened, closed or changed hands, so subscribers are told.
    void OnWindowStatusChanged();

    CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) override;

    void HandleOpenCommissioningWindow(CommandHandler& handler, const ConcreteCommandPath& path,
                                       const CommissioningWindowDelegate::EnhancedWindow& request);
    void HandleRevokeCommissioning(CommandHandler& handler, const ConcreteCommandPath& path);

private:
    static AdministratorCommissioningServer* sInstance;
    CommissioningWindowDelegate* mWindow = nullptr;
};

}  // namespace AdministratorCommissioning
}  // namespace Clusters
}  // namespace app
}  // namespace chip
