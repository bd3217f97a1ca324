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
