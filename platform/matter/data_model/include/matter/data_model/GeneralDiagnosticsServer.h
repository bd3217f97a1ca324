#pragma once

// The General Diagnostics cluster of the root node, answered from the diagnostic data provider: the
// network interfaces, the reboot count, and the up time (from the system clock where the provider has
// none). Test event triggers are never enabled. A figure the provider does not offer reads 0. The
// commands' effects are here too, for the generated dispatch's handlers: TimeSnapshot answers the
// system time and, once the real time is known, the POSIX time; TestEventTrigger is refused. Stack lock
// held.

#include <stdint.h>

#include "ids.h"
#include "matter/CHIPError.h"
#include "matter/DiagnosticDataProvider.h"
#include "matter/data_model/AttributeAccessInterface.h"
#include "matter/im/CommandHandler.h"
#include "matter/im/ConcreteCommandPath.h"

namespace chip {
namespace app {
namespace Clusters {
namespace GeneralDiagnostics {

inline constexpr uint16_t kClusterRevision = 2;
inline constexpr size_t kEnableKeyLength = 16;

class GeneralDiagnosticsServer : public AttributeAccessInterface {
public:
    GeneralDiagnosticsServer() : AttributeAccessInterface(EndpointId(0), Id) {}

    // provider must outlive Shutdown. INCORRECT_STATE when started already or another server took the
    // cluster.
    CHIP_ERROR Init(DeviceLayer::DiagnosticDataProvider& provider);
    void Shutdown();

    CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) override;

    // Records the critical BootReason event with the provider's reason (Unspecified when it gives
    // none); once per boot, after Init.
    void LogBootReasonEvent();

    // ConstraintError for a key that is not 16 bytes; otherwise UnsupportedAccess, as for any key
    // while test event triggers are off.
    static void HandleTestEventTrigger(CommandHandler& handler, const ConcreteCommandPath& path,
                                       ByteSpan enableKey);
    // TimeSnapshotResponse: SystemTimeMs, and PosixTimeMs or null.
    static void HandleTimeSnapshot(CommandHandler& handler, const ConcreteCommandPath& path);

private:
    CHIP_ERROR ReadNetworkInterfaces(AttributeValueEncoder& encoder);

    DeviceLayer::DiagnosticDataProvider* mProvider = nullptr;
};

}  // namespace GeneralDiagnostics
}  // namespace Clusters
}  // namespace app
}  // namespace chip
