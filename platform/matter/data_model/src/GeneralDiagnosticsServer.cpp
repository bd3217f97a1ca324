/*
 * Serves the general diagnostics cluster's attributes and two of its commands, using a diagnostic
 * data provider and the system clock. Init registers the object with the attribute registry and
 * keeps the provider; Read and LogBootReasonEvent check that pointer, which Shutdown clears.
 * Values the provider cannot give fall back to fixed or clock-derived ones, and the network
 * interface list is written through the file-local TLV helpers.
 */
#include "matter/data_model/GeneralDiagnosticsServer.h"

#include "matter/CodeUtils.h"
#include "matter/SystemClock.h"
#include "matter/im/EventManagement.h"

namespace chip {
namespace app {
namespace Clusters {
namespace GeneralDiagnostics {

namespace {

using DeviceLayer::NetworkInterface;

// The two errors by which the provider says it does not offer a value; callers then answer a
// default instead of failing.
bool NotOffered(CHIP_ERROR err) {
    return err == CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE || err == CHIP_ERROR_NOT_IMPLEMENTED;
}

// Writes the addresses as an array of byte strings under the given context tag; an empty span
// gives an empty array.
CHIP_ERROR PutAddresses(TLV::TLVWriter& writer, uint8_t tag, Span<const ByteSpan> addresses) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(tag), TLV::kTLVType_Array, outer));
    for (const ByteSpan& address : addresses) ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), address));
    return writer.EndContainer(outer);
}

// Writes one interface struct with tags 0 to 7 in order: name, operational flag, two nulls,
// hardware address, IPv4 list, IPv6 list and type.
CHIP_ERROR PutInterface(TLV::TLVWriter& writer, const NetworkInterface& netif) {
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), netif.name));
    ReturnErrorOnFailure(writer.PutBoolean(TLV::ContextTag(1), netif.isOperational));
    // Whether services off the premises can be reached is not known.
    ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(2)));
    ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(3)));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(4), netif.hardwareAddress));
    ReturnErrorOnFailure(PutAddresses(writer, 5, netif.IPv4Addresses));
    ReturnErrorOnFailure(PutAddresses(writer, 6, netif.IPv6Addresses));
    return writer.Put(TLV::ContextTag(7), uint64_t(netif.type));
}

}  // namespace

CHIP_ERROR GeneralDiagnosticsServer::Init(DeviceLayer::DiagnosticDataProvider& provider) {
    // A failed registration becomes INCORRECT_STATE and leaves mProvider unset.
    VerifyOrReturnError(AttributeAccessInterfaceRegistry::Instance().Register(this),
                        CHIP_ERROR_INCORRECT_STATE);
    mProvider = &provider;
    return CHIP_NO_ERROR;
}

void GeneralDiagnosticsServer::Shutdown() {
    AttributeAccessInterfaceRegistry::Instance().Unregister(this);
    mProvider = nullptr;
}

void GeneralDiagnosticsServer::LogBootReasonEvent() {
    // Falls back to Unspecified when there is no provider or it cannot give a reason, so the event
    // is logged with some reason in every case.
    DeviceLayer::BootReasonEnum reason = DeviceLayer::BootReasonEnum::kUnspecified;
    if (mProvider == nullptr || !mProvider->GetBootReason(reason).IsSuccess())
        reason = DeviceLayer::BootReasonEnum::kUnspecified;
    EventNumber number = 0;
    (void)EventManagement::GetInstance().LogEvent(
        ConcreteEventPath(EndpointId(0), Id, Events::BootReason::Id), PriorityLevel::kCritical,
        kUndefinedFabricIndex,
        [&](TLV::TLVWriter& writer) { return writer.Put(TLV::ContextTag(0), uint8_t(reason)); }, number);
}

CHIP_ERROR GeneralDiagnosticsServer::Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) {
    VerifyOrReturnError(mProvider != nullptr, CHIP_ERROR_INCORRECT_STATE);
    switch (path.mAttributeId) {
        case Attributes::NetworkInterfaces::Id:
            return ReadNetworkInterfaces(encoder);
        case Attributes::RebootCount::Id: {
            uint16_t count = 0;
            const CHIP_ERROR err = mProvider->GetRebootCount(count);
            // A provider that does not offer the count gives 0; any other error fails the read.
            if (!err.IsSuccess() && !NotOffered(err)) return err;
            return encoder.Encode(err.IsSuccess() ? count : uint16_t(0));
        }
        case Attributes::UpTime::Id: {
            uint64_t seconds = 0;
            // Without an uptime from the provider, the monotonic clock is used and rounded down to
            // whole seconds: 90500 ms gives 90.
            if (!mProvider->GetUpTime(seconds).IsSuccess()) {
                // The system clock counts from the start of the device.
                seconds = System::SystemClock().GetMonotonicMilliseconds64().count() / 1000;
            }
            return encoder.Encode(seconds);
        }
        case Attributes::TestEventTriggersEnabled::Id:
            // Test event triggers are never enabled, which matches HandleTestEventTrigger
            // accepting none.
            return encoder.Encode(false);
        case Globals::Attributes::FeatureMap:
            return encoder.Encode(uint32_t(0));
        case Globals::Attributes::ClusterRevision:
            return encoder.Encode(kClusterRevision);
        default:
            return CHIP_NO_ERROR;
    }
}

CHIP_ERROR GeneralDiagnosticsServer::ReadNetworkInterfaces(AttributeValueEncoder& encoder) {
    NetworkInterface* interfaces = nullptr;
    // The provider hands back a linked list chained through Next. When it does not offer
    // interfaces the list is empty, and any other error fails the read.
    const CHIP_ERROR err = mProvider->GetNetworkInterfaces(&interfaces);
    if (NotOffered(err)) return encoder.EncodeEmptyList();
    ReturnErrorOnFailure(err);
    const CHIP_ERROR encoded =
        encoder.EncodeList([&](const AttributeValueEncoder::ListEncodeHelper& list) -> CHIP_ERROR {
            for (const NetworkInterface* netif = interfaces; netif != nullptr; netif = netif->Next) {
                ReturnErrorOnFailure(
                    list.EncodeStruct([&](TLV::TLVWriter& writer) { return PutInterface(writer, *netif); }));
            }
            return CHIP_NO_ERROR;
        });
    // The list is released whether or not encoding succeeded, and then the encoding result is
    // returned.
    mProvider->ReleaseNetworkInterfaces(interfaces);
    return encoded;
}

void GeneralDiagnosticsServer::HandleTestEventTrigger(CommandHandler& handler,
                                                      const ConcreteCommandPath& path, ByteSpan enableKey) {
    using Protocols::InteractionModel::Status;
    // A key of the right length is still refused with UnsupportedAccess; only a wrong length gives
    // ConstraintError.
    handler.AddStatus(
        path, enableKey.size() == kEnableKeyLength ? Status::UnsupportedAccess : Status::ConstraintError);
}

void GeneralDiagnosticsServer::HandleTimeSnapshot(CommandHandler& handler, const ConcreteCommandPath& path) {
    // Both clocks are sampled before the response is built; the POSIX time is written as null when
    // the real-time clock cannot be read.
    const uint64_t systemMs = System::SystemClock().GetMonotonicMilliseconds64().count();
    System::Clock::Milliseconds64 posix{0};
    const bool posixKnown = System::SystemClock().GetClock_RealTimeMS(posix).IsSuccess();
    handler.AddResponse(path, Commands::TimeSnapshotResponse::Id, [&](TLV::TLVWriter& writer) -> CHIP_ERROR {
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), systemMs));
        if (!posixKnown) return writer.PutNull(TLV::ContextTag(1));
        return writer.Put(TLV::ContextTag(1), uint64_t(posix.count()));
    });
}

}  // namespace GeneralDiagnostics
}  // namespace Clusters
}  // namespace app
}  // namespace chip
