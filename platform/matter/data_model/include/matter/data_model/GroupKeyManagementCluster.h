#pragma once

// The group-key-management cluster on the root endpoint. Key set 0 is the fabric's IPK, which the
// fabric table keeps; an administrator may add key sets of its own up to MaxGroupKeysPerFabric (the IPK
// counted), read them back without their epoch keys, list and remove them. The node keeps no groups
// (groupcast is not served), so the GroupTable is empty and the GroupKeyMap takes no entry. Nothing
// uses the epoch keys of the added sets without groupcast, so only their ids, policies and start times
// are kept, in persistent storage, until removed or until their fabric goes. Stack lock held.

#include <stddef.h>
#include <stdint.h>

#include <array>

#include "matter/CHIPError.h"
#include "matter/PersistentStorageDelegate.h"
#include "matter/data_model/AttributeAccessInterface.h"
#include "matter/data_model/CommandHandlerInterface.h"
#include "matter/data_model/FabricTable.h"

namespace chip {
namespace app {
namespace Clusters {
namespace GroupKeyManagement {

class GroupKeyManagementServer : public AttributeAccessInterface,
                                 public CommandHandlerInterface,
                                 private FabricTable::Delegate {
public:
    static constexpr uint16_t kMaxGroupsPerFabric = 0;
    // The IPK and two more.
    static constexpr uint16_t kMaxGroupKeysPerFabric = 3;
    static constexpr uint16_t kIpkKeySetId = 0;

    GroupKeyManagementServer();

    // Loads the stored key sets of the table's fabrics (a stored list that does not parse is left out
    // with an error line), registers the cluster's attributes and commands and follows the table's
    // removals. fabrics and storage must outlive Shutdown. INCORRECT_STATE when started already.
    CHIP_ERROR Init(FabricTable& fabrics, PersistentStorageDelegate& storage);
    void Shutdown();

    // The fabric's added key sets, in RAM and in storage.
    CHIP_ERROR DeleteAllKeySetsForFabric(FabricIndex fabricIndex);
    size_t KeySetCount(FabricIndex fabricIndex) const;

    CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) override;
    CHIP_ERROR Write(const ConcreteDataAttributePath& path, AttributeValueDecoder& decoder) override;
    void InvokeCommand(HandlerContext& context) override;

    struct KeySet {
        FabricIndex fabricIndex = kUndefinedFabricIndex;
        uint16_t id = 0;
        uint8_t securityPolicy = 0;
        // Epoch keys written, 1 to 3, and when each starts.
        uint8_t epochCount = 0;
        std::array<uint64_t, 3> startTimes{};
    };

private:
    static constexpr size_t kMaxKeySets = FabricTable::kMaxFabrics * (kMaxGroupKeysPerFabric - 1);

    void OnFabricRemoved(const FabricTable& table, FabricIndex fabricIndex) override;

    void HandleKeySetWrite(HandlerContext& context, FabricIndex fabricIndex);
    void HandleKeySetRead(HandlerContext& context, FabricIndex fabricIndex);
    void HandleKeySetRemove(HandlerContext& context, FabricIndex fabricIndex);
    void HandleKeySetReadAllIndices(HandlerContext& context, FabricIndex fabricIndex);

    bool HasIpk(FabricIndex fabricIndex) const;
    KeySet* Find(FabricIndex fabricIndex, uint16_t id);
    void RemoveFromRam(FabricIndex fabricIndex, const KeySet* only = nullptr);
    CHIP_ERROR StoreFabric(FabricIndex fabricIndex);
    CHIP_ERROR LoadFabric(FabricIndex fabricIndex);

    FabricTable* mFabrics = nullptr;
    PersistentStorageDelegate* mStorage = nullptr;
    std::array<KeySet, kMaxKeySets> mKeySets{};
    size_t mKeySetCount = 0;
};

}  // namespace GroupKeyManagement
}  // namespace Clusters
}  // namespace app
}  // namespace chip
