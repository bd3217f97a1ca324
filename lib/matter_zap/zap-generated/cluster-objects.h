#pragma once

// The request fields of the commands the device's clusters accept, decoded from the command's fields
// structure: members by context tag in any order, unknown members skipped, a missing mandatory member
// or a member of the wrong type an error. Spans and readers are views into the request and live as long
// as it does.

#include <stdint.h>

#include <optional>

#include "ids.h"
#include "matter/CodeUtils.h"
#include "matter/Span.h"
#include "matter/TLV.h"
#include "matter/data_model/DecodeFields.h"
#include "matter/im/AttributeValueDecoder.h"
#include "matter/im/FunctionRef.h"

namespace chip {
namespace app {
namespace DataModel {

template <class T>
CHIP_ERROR Decode(TLV::TLVReader& reader, T& request) {
    return request.Decode(reader);
}

// For commands without fields.
struct EmptyRequest {
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DecodeFields(reader, 0, [](uint8_t, TLV::TLVReader&) { return CHIP_ERROR_NOT_FOUND; });
    }
};

}  // namespace DataModel

namespace Clusters {

#define VEXA_EMPTY_REQUEST(name)                       \
    namespace name {                                   \
    struct DecodableType : DataModel::EmptyRequest {}; \
    }

namespace Identify {
namespace Commands {
namespace Identify {
struct DecodableType {
    uint16_t identifyTime = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace Identify
namespace TriggerEffect {
struct DecodableType {
    uint8_t effectIdentifier = 0;
    uint8_t effectVariant = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace TriggerEffect
}  // namespace Commands
}  // namespace Identify

namespace Groups {
namespace Commands {
namespace AddGroup {
struct DecodableType {
    uint16_t groupID = 0;
    CharSpan groupName;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace AddGroup
namespace ViewGroup {
struct DecodableType {
    uint16_t groupID = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace ViewGroup
namespace GetGroupMembership {
struct DecodableType {
    // On the list of group ids (uint16 each, checked).
    TLV::TLVReader groupList;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace GetGroupMembership
namespace RemoveGroup {
struct DecodableType {
    uint16_t groupID = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace RemoveGroup
VEXA_EMPTY_REQUEST(RemoveAllGroups)
namespace AddGroupIfIdentifying {
struct DecodableType : AddGroup::DecodableType {};
}  // namespace AddGroupIfIdentifying
}  // namespace Commands
}  // namespace Groups

namespace OnOff {
namespace Commands {
VEXA_EMPTY_REQUEST(Off)
VEXA_EMPTY_REQUEST(On)
VEXA_EMPTY_REQUEST(Toggle)
namespace OffWithEffect {
struct DecodableType {
    uint8_t effectIdentifier = 0;
    uint8_t effectVariant = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace OffWithEffect
VEXA_EMPTY_REQUEST(OnWithRecallGlobalScene)
namespace OnWithTimedOff {
struct DecodableType {
    uint8_t onOffControl = 0;
    uint16_t onTime = 0;
    uint16_t offWaitTime = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace OnWithTimedOff
}  // namespace Commands
}  // namespace OnOff

namespace GeneralDiagnostics {
namespace Commands {
namespace TestEventTrigger {
struct DecodableType {
    ByteSpan enableKey;
    uint64_t eventTrigger = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace TestEventTrigger
VEXA_EMPTY_REQUEST(TimeSnapshot)
}  // namespace Commands
}  // namespace GeneralDiagnostics

namespace AdministratorCommissioning {
namespace Commands {
namespace OpenCommissioningWindow {
struct DecodableType {
    uint16_t commissioningTimeout = 0;
    ByteSpan PAKEPasscodeVerifier;
    uint16_t discriminator = 0;
    uint32_t iterations = 0;
    ByteSpan salt;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace OpenCommissioningWindow
VEXA_EMPTY_REQUEST(RevokeCommissioning)
}  // namespace Commands
}  // namespace AdministratorCommissioning

namespace OperationalCredentials {
namespace Commands {
namespace AttestationRequest {
struct DecodableType {
    ByteSpan attestationNonce;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace AttestationRequest
namespace CertificateChainRequest {
struct DecodableType {
    // 1: the DAC, 2: the PAI.
    uint8_t certificateType = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace CertificateChainRequest
namespace CSRRequest {
struct DecodableType {
    ByteSpan CSRNonce;
    std::optional<bool> isForUpdateNOC;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace CSRRequest
namespace AddNOC {
struct DecodableType {
    ByteSpan NOCValue;
    std::optional<ByteSpan> ICACValue;
    ByteSpan IPKValue;
    uint64_t caseAdminSubject = 0;
    uint16_t adminVendorId = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace AddNOC
namespace UpdateNOC {
struct DecodableType {
    ByteSpan NOCValue;
    std::optional<ByteSpan> ICACValue;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace UpdateNOC
namespace UpdateFabricLabel {
struct DecodableType {
    CharSpan label;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace UpdateFabricLabel
namespace RemoveFabric {
struct DecodableType {
    uint8_t fabricIndex = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace RemoveFabric
namespace AddTrustedRootCertificate {
struct DecodableType {
    ByteSpan rootCACertificate;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace AddTrustedRootCertificate
}  // namespace Commands
}  // namespace OperationalCredentials

namespace GroupKeyManagement {
namespace Structs {
namespace GroupKeySetStruct {
struct DecodableType {
    uint16_t groupKeySetID = 0;
    uint8_t groupKeySecurityPolicy = 0;
    // Empty for null.
    std::optional<ByteSpan> epochKey0;
    std::optional<uint64_t> epochStartTime0;
    std::optional<ByteSpan> epochKey1;
    std::optional<uint64_t> epochStartTime1;
    std::optional<ByteSpan> epochKey2;
    std::optional<uint64_t> epochStartTime2;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace GroupKeySetStruct
}  // namespace Structs
namespace Commands {
namespace KeySetWrite {
struct DecodableType {
    Structs::GroupKeySetStruct::DecodableType groupKeySet;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace KeySetWrite
namespace KeySetRead {
struct DecodableType {
    uint16_t groupKeySetID = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader);
};
}  // namespace KeySetRead
namespace KeySetRemove {
struct DecodableType : KeySetRead::DecodableType {};
}  // namespace KeySetRemove
VEXA_EMPTY_REQUEST(KeySetReadAllIndices)
}  // namespace Commands
}  // namespace GroupKeyManagement

#undef VEXA_EMPTY_REQUEST

}  // namespace Clusters
}  // namespace app
}  // namespace chip
