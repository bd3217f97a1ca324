#pragma once

// The access-control cluster on the root endpoint: the ACL attribute over the node's access control
// list (fabric-scoped: a fabric-filtered read gives the accessing fabric's entries, a write replaces or
// appends to them) and the limits the list keeps. Stack lock held.

#include "matter/CHIPError.h"
#include "matter/data_model/AccessControl.h"
#include "matter/data_model/AttributeAccessInterface.h"

namespace chip {
namespace app {
namespace Clusters {
namespace AccessControl {

enum class ChangeTypeEnum : uint8_t { kChanged = 0, kAdded = 1, kRemoved = 2 };

// Records AccessControlEntryChanged for an entry of fabric, told only to that fabric: who changed it
// (a CASE administrator's node, else passcode 0, the commissioner's PASE session) and the entry as it
// is now (as it was, for a removal). A failure is logged and the event is lost.
void LogEntryChanged(const Access::SubjectDescriptor& admin, FabricIndex fabric, ChangeTypeEnum change,
                     const Access::Entry& entry);

class AccessControlServer : public AttributeAccessInterface {
public:
    AccessControlServer();

    // Registers the cluster's attributes over acl, which must outlive Shutdown. INCORRECT_STATE when
    // registered already.
    CHIP_ERROR Init(Access::AccessControl& acl);
    void Shutdown();

    CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) override;
    CHIP_ERROR Write(const ConcreteDataAttributePath& path, AttributeValueDecoder& decoder) override;

private:
    Access::AccessControl* mAcl = nullptr;
};

}  // namespace AccessControl
}  // namespace Clusters
}  // namespace app
}  // namespace chip
