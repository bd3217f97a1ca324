#pragma once

// The Descriptor cluster of every endpoint, read from the attribute store's tables: the endpoint's
// device types, its server clusters in table order, no client clusters, and as parts of the root node
// every other endpoint (the device nests none). The tables carry no TagList, so FeatureMap is 0. Stack
// lock held.

#include "ids.h"
#include "matter/CHIPError.h"
#include "matter/data_model/AttributeAccessInterface.h"
#include "matter/data_model/AttributeStore.h"

namespace chip {
namespace app {
namespace Clusters {
namespace Descriptor {

inline constexpr uint16_t kClusterRevision = 2;

class DescriptorServer : public AttributeAccessInterface {
public:
    DescriptorServer() : AttributeAccessInterface(std::nullopt, Id) {}

    // Serves every endpoint with the cluster from store, which must outlive Shutdown. INCORRECT_STATE
    // when started already or another server took the cluster.
    CHIP_ERROR Init(AttributeStore& store);
    void Shutdown();

    CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) override;

private:
    AttributeStore* mStore = nullptr;
};

}  // namespace Descriptor
}  // namespace Clusters
}  // namespace app
}  // namespace chip
