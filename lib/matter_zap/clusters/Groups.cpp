// The light's Groups cluster for a device that keeps no group table (NameSupport 0, no groupcast):
// every command is answered as a table without room would answer it. A group id of 0 or a name longer
// than 16 characters is a ConstraintError; adding a group finds no room (ResourceExhausted), except
// AddGroupIfIdentifying while the endpoint does not identify, which has nothing to do; a group asked
// about or removed is NotFound; the membership is empty with a capacity of 0.

#include "callback.h"
#include "ids.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/im/StatusCode.h"

using chip::CharSpan;
using chip::app::AttributeStore;
using chip::app::CommandHandler;
using chip::app::ConcreteAttributePath;
using chip::app::ConcreteCommandPath;
using chip::Protocols::InteractionModel::Status;
namespace GroupsCluster = chip::app::Clusters::Groups;
namespace IdentifyCluster = chip::app::Clusters::Identify;

namespace {

constexpr size_t kMaxGroupNameLength = 16;

bool ValidGroup(uint16_t groupId) {
    return groupId != 0;
}

bool ValidName(CharSpan name) {
    return name.size() <= kMaxGroupNameLength;
}

bool Identifying(chip::EndpointId endpoint) {
    uint16_t time = 0;
    AttributeStore* store = AttributeStore::Instance();
    return store != nullptr &&
           store
               ->Get(ConcreteAttributePath(endpoint, IdentifyCluster::Id,
                                           IdentifyCluster::Attributes::IdentifyTime::Id),
                     time)
               .IsSuccess() &&
           time > 0;
}

// The responses that carry a status and the group id (AddGroupResponse, RemoveGroupResponse).
void Respond(CommandHandler& handler, const ConcreteCommandPath& path, chip::CommandId response,
             Status status, uint16_t groupId) {
    handler.AddResponse(path, response, [&](chip::TLV::TLVWriter& writer) -> CHIP_ERROR {
        ReturnErrorOnFailure(writer.Put(chip::TLV::ContextTag(0), uint8_t(status)));
        return writer.Put(chip::TLV::ContextTag(1), groupId);
    });
}

}  // namespace

bool emberAfGroupsClusterAddGroupCallback(CommandHandler* handler, const ConcreteCommandPath& path,
                                          const GroupsCluster::Commands::AddGroup::DecodableType& request) {
    const Status status = ValidGroup(request.groupID) && ValidName(request.groupName)
                              ? Status::ResourceExhausted
                              : Status::ConstraintError;
    Respond(*handler, path, GroupsCluster::Commands::AddGroupResponse::Id, status, request.groupID);
    return true;
}

bool emberAfGroupsClusterViewGroupCallback(CommandHandler* handler, const ConcreteCommandPath& path,
                                           const GroupsCluster::Commands::ViewGroup::DecodableType& request) {
    const Status status = ValidGroup(request.groupID) ? Status::NotFound : Status::ConstraintError;
    handler->AddResponse(path, GroupsCluster::Commands::ViewGroupResponse::Id,
                         [&](chip::TLV::TLVWriter& writer) -> CHIP_ERROR {
                             ReturnErrorOnFailure(writer.Put(chip::TLV::ContextTag(0), uint8_t(status)));
                             ReturnErrorOnFailure(writer.Put(chip::TLV::ContextTag(1), request.groupID));
                             return writer.Put(chip::TLV::ContextTag(2), CharSpan());
                         });
    return true;
}

bool emberAfGroupsClusterGetGroupMembershipCallback(
    CommandHandler* handler, const ConcreteCommandPath& path,
    const GroupsCluster::Commands::GetGroupMembership::DecodableType&) {
    handler->AddResponse(path, GroupsCluster::Commands::GetGroupMembershipResponse::Id,
                         [](chip::TLV::TLVWriter& writer) -> CHIP_ERROR {
                             ReturnErrorOnFailure(writer.Put(chip::TLV::ContextTag(0), uint8_t(0)));
                             chip::TLV::TLVType outer;
                             ReturnErrorOnFailure(writer.StartContainer(chip::TLV::ContextTag(1),
                                                                        chip::TLV::kTLVType_Array, outer));
                             return writer.EndContainer(outer);
                         });
    return true;
}

bool emberAfGroupsClusterRemoveGroupCallback(
    CommandHandler* handler, const ConcreteCommandPath& path,
    const GroupsCluster::Commands::RemoveGroup::DecodableType& request) {
    const Status status = ValidGroup(request.groupID) ? Status::NotFound : Status::ConstraintError;
    Respond(*handler, path, GroupsCluster::Commands::RemoveGroupResponse::Id, status, request.groupID);
    return true;
}

bool emberAfGroupsClusterRemoveAllGroupsCallback(
    CommandHandler* handler, const ConcreteCommandPath& path,
    const GroupsCluster::Commands::RemoveAllGroups::DecodableType&) {
    handler->AddStatus(path, Status::Success);
    return true;
}

bool emberAfGroupsClusterAddGroupIfIdentifyingCallback(
    CommandHandler* handler, const ConcreteCommandPath& path,
    const GroupsCluster::Commands::AddGroupIfIdentifying::DecodableType& request) {
    Status status = Status::ConstraintError;
    if (ValidGroup(request.groupID) && ValidName(request.groupName))
        status = Identifying(path.mEndpointId) ? Status::ResourceExhausted : Status::Success;
    handler->AddStatus(path, status);
    return true;
}
