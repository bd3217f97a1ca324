#pragma once

// Who is asking and what for: the subject of a request as its session identifies it, and the hook that
// decides whether that subject holds the privilege a path needs. The interaction model asks the hook on
// every path before it touches the data model.

#include <stddef.h>
#include <stdint.h>

#include <array>

#include "matter/CHIPError.h"
#include "matter/im/DataModelTypes.h"
#include "matter/transport/MessageHeader.h"

namespace chip {
namespace Access {

// The values of the access-control cluster's enumerations.
enum class AuthMode : uint8_t {
    kNone = 0,
    kPase = 1,
    kCase = 2,
    kGroup = 3,
};

enum class Privilege : uint8_t {
    kView = 1,
    kProxyView = 2,
    kOperate = 3,
    kManage = 4,
    kAdminister = 5,
};

// A NOC names at most this many CASE authenticated tags (identifier in the high 16 bits, version in
// the low 16).
inline constexpr size_t kMaxSubjectCATs = 3;

struct SubjectDescriptor {
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    AuthMode authMode = AuthMode::kNone;
    // The peer's operational node id for CASE; the passcode id (0) for PASE.
    NodeId subject = kUndefinedNodeId;
    // The CASE peer's tags from its NOC; 0 for an unused one.
    std::array<uint32_t, kMaxSubjectCATs> cats{};
};

enum class RequestType : uint8_t {
    kAttributeReadRequest,
    kAttributeWriteRequest,
    kCommandInvokeRequest,
    kEventReadRequest,
};

struct RequestPath {
    ClusterId cluster = kInvalidClusterId;
    EndpointId endpoint = kInvalidEndpointId;
    RequestType requestType = RequestType::kAttributeReadRequest;
    // The attribute, command or event id.
    uint32_t entityId = 0;
};

class AccessChecker {
public:
    virtual ~AccessChecker() = default;
    // CHIP_NO_ERROR when subject holds privilege on path, CHIP_ERROR_ACCESS_DENIED when not. Runs on the
    // stack's thread with the stack lock held, for every path of every request.
    virtual CHIP_ERROR Check(const SubjectDescriptor& subject, const RequestPath& path,
                             Privilege privilege) = 0;
};

}  // namespace Access
}  // namespace chip
