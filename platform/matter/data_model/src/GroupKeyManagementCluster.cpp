/*
 * Serves the group key management cluster on endpoint 0 for each fabric. Written key sets are kept
 * in a fixed array in RAM, and each fabric's share is mirrored in persistent storage under
 * kListPrefix. Only a set's id, policy and epoch start times are kept: epoch keys are checked and
 * then dropped, and reads never return them. Every change to the array is followed by StoreFabric,
 * and a failed store rolls the array back so RAM and storage agree. The IPK key set is not held
 * here; it is looked up in the fabric table and can be read and listed but not written or removed.
 */
#include "matter/data_model/GroupKeyManagementCluster.h"

#include <optional>

#include "FabricListStorage.h"
#include "ids.h"
#include "matter/CodeUtils.h"
#include "matter/Logging.h"
#include "matter/im/StatusCode.h"

namespace chip {
namespace app {
namespace Clusters {
namespace GroupKeyManagement {

namespace {

using Protocols::InteractionModel::Status;

constexpr EndpointId kRootEndpoint = 0;
constexpr uint16_t kClusterRevision = 1;
// Each epoch key must be exactly this many bytes.
constexpr size_t kEpochKeyLength = 16;
// TrustFirst; CacheAndSync needs a feature the node does not have.
constexpr uint8_t kTrustFirst = 0;

// The command payload, the read response and the stored form all use these tags.
enum KeySetTag : uint8_t {
    kTagId = 0,
    kTagPolicy = 1,
    // Epoch key n at 2 + 2n, its start time at 3 + 2n.
    kTagFirstEpoch = 2,
};
// Member tags of a group key map entry; tag 0 is never read.
enum MapTag : uint8_t {
    kTagGroupId = 1,
    kTagMapKeySetId = 2,
};

constexpr char kListPrefix[] = "gk";

// Calls member for each context-tagged member of the structure reader is on; unknown tags are skipped.
template <class Member>
CHIP_ERROR ForEachMember(TLV::TLVReader& reader, Member member) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess()) {
        if (TLV::IsContextTag(reader.GetTag()))
            ReturnErrorOnFailure(member(TLV::TagNumFromTag(reader.GetTag())));
    }
    // Only running off the end of the structure counts as a normal stop; any other error from Next
    // is returned.
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

// A GroupKeySetStruct as written: every member is there, the keys and start times may be null.
struct WrittenKeySet {
    uint16_t id = 0;
    uint8_t policy = 0;
    // Index n holds epoch n; nullopt means the member was written as null.
    std::optional<ByteSpan> keys[3];
    std::optional<uint64_t> startTimes[3];
};

CHIP_ERROR DecodeKeySet(TLV::TLVReader& reader, WrittenKeySet& set) {
    uint32_t seen = 0;
    ReturnErrorOnFailure(ForEachMember(reader, [&](uint32_t tag) -> CHIP_ERROR {
        // Tags above 7 are ignored, and each tag from 0 to 7 sets its bit in seen, so the set is
        // complete only when all eight are present (0xFF). A repeated tag overwrites the earlier
        // value. Example: tag 5 gives (5 - 2) / 2 = 1 with remainder 1, so startTimes[1].
        if (tag > kTagFirstEpoch + 5) return CHIP_NO_ERROR;
        seen |= 1u << tag;
        if (tag == kTagId) return reader.Get(set.id);
        if (tag == kTagPolicy) return reader.Get(set.policy);
        const size_t epoch = (tag - kTagFirstEpoch) / 2;
        return (tag - kTagFirstEpoch) % 2 == 0 ? DataModel::DecodeNullable(reader, set.keys[epoch])
                                               : DataModel::DecodeNullable(reader, set.startTimes[epoch]);
    }));
    return seen == 0xFF ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
}

// The statuses for a key set that cannot be kept as written: the epochs must come in order, each key
// with its start time and later than the one before.
Status CheckKeySet(const WrittenKeySet& set, uint8_t& epochCount) {
    // The IPK id is reserved for the fabric's own key and can never be written.
    if (set.id == GroupKeyManagementServer::kIpkKeySetId) return Status::InvalidCommand;
    if (set.policy != kTrustFirst) return Status::ConstraintError;
    epochCount = 0;
    // Epochs must fill in from 0 without gaps: with keys at 0 and 2 but not 1, epoch 2 meets
    // epochCount 1 and is rejected. A missing key must also have a null start time, and epoch 0
    // must have a key.
    for (size_t epoch = 0; epoch < 3; ++epoch) {
        const bool hasKey = set.keys[epoch].has_value();
        if (!hasKey) {
            if (epoch == 0 || set.startTimes[epoch].has_value()) return Status::InvalidCommand;
            continue;
        }
        if (epoch != epochCount || !set.startTimes[epoch].has_value()) return Status::InvalidCommand;
        const uint64_t start = *set.startTimes[epoch];
        // Epoch 0 needs a non-zero start and each later epoch a strictly later one, so 10, 20, 30
        // passes and 10, 10 fails. startTimes[epoch - 1] is known to be present because the
        // previous epoch was counted.
        if (epoch == 0 ? start == 0 : start <= *set.startTimes[epoch - 1]) return Status::InvalidCommand;
        if (set.keys[epoch]->size() != kEpochKeyLength) return Status::ConstraintError;
        ++epochCount;
    }
    return Status::Success;
}

// The struct of a key set read back: never its keys.
CHIP_ERROR EncodeKeySet(TLV::TLVWriter& writer, const GroupKeyManagementServer::KeySet& set) {
    // Written under tag 0 of the response. Every key is null, and so is every start time at or
    // beyond epochCount.
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagId), set.id));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagPolicy), set.securityPolicy));
    for (uint8_t epoch = 0; epoch < 3; ++epoch) {
        const uint8_t tag = uint8_t(kTagFirstEpoch + 2 * epoch);
        ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(tag)));
        ReturnErrorOnFailure(epoch < set.epochCount
                                 ? writer.Put(TLV::ContextTag(tag + 1), set.startTimes[epoch])
                                 : writer.PutNull(TLV::ContextTag(tag + 1)));
    }
    return writer.EndContainer(outer);
}

// The command's single member 0 (a key set id, or the key set); InvalidCommand when it is not there.
template <class Get>
Status DecodeField0(TLV::TLVReader& payload, Get get) {
    bool found = false;
    // Other tags are ignored; a missing tag 0, or a decode error from get, becomes InvalidCommand.
    const CHIP_ERROR err = ForEachMember(payload, [&](uint32_t tag) -> CHIP_ERROR {
        if (tag != 0) return CHIP_NO_ERROR;
        found = true;
        return get(payload);
    });
    return err.IsSuccess() && found ? Status::Success : Status::InvalidCommand;
}

}  // namespace

GroupKeyManagementServer::GroupKeyManagementServer()
    : AttributeAccessInterface(kRootEndpoint, Id), CommandHandlerInterface(kRootEndpoint, Id) {}

CHIP_ERROR GroupKeyManagementServer::Init(FabricTable& fabrics, PersistentStorageDelegate& storage) {
    // A set fabric table pointer means the server is already initialized.
    VerifyOrReturnError(mFabrics == nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(AttributeAccessInterfaceRegistry::Instance().Register(this),
                        CHIP_ERROR_INCORRECT_STATE);
    // Each later failure undoes the earlier registrations in reverse order.
    if (!CommandHandlerInterfaceRegistry::Instance().RegisterCommandHandler(this)) {
        AttributeAccessInterfaceRegistry::Instance().Unregister(this);
        return CHIP_ERROR_INCORRECT_STATE;
    }
    const CHIP_ERROR err = fabrics.AddFabricDelegate(this);
    if (!err.IsSuccess()) {
        CommandHandlerInterfaceRegistry::Instance().UnregisterCommandHandler(this);
        AttributeAccessInterfaceRegistry::Instance().Unregister(this);
        return err;
    }
    mFabrics = &fabrics;
    mStorage = &storage;
    // The count is reset before loading, so LoadFabric fills the array from empty. The first
    // callback loads one fabric and the second drops that fabric's sets from RAM.
    mKeySetCount = 0;
    LoadFabricLists(
        fabrics, "Key sets", [&](FabricIndex fabricIndex) { return LoadFabric(fabricIndex); },
        [&](FabricIndex fabricIndex) { RemoveFromRam(fabricIndex); });
    return CHIP_NO_ERROR;
}

void GroupKeyManagementServer::Shutdown() {
    if (mFabrics == nullptr) return;
    // Tears down in the reverse order of Init.
    mFabrics->RemoveFabricDelegate(this);
    CommandHandlerInterfaceRegistry::Instance().UnregisterCommandHandler(this);
    AttributeAccessInterfaceRegistry::Instance().Unregister(this);
    mFabrics = nullptr;
    mStorage = nullptr;
    mKeySetCount = 0;
}

CHIP_ERROR GroupKeyManagementServer::DeleteAllKeySetsForFabric(FabricIndex fabricIndex) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // RAM is cleared before storage, so the sets are gone from reads even when the storage delete
    // fails.
    RemoveFromRam(fabricIndex);
    return DeleteFabricList(*mStorage, kListPrefix, fabricIndex);
}

size_t GroupKeyManagementServer::KeySetCount(FabricIndex fabricIndex) const {
    size_t count = 0;
    // Counts only the sets held here; the IPK is not among them.
    for (size_t i = 0; i < mKeySetCount; ++i) count += mKeySets[i].fabricIndex == fabricIndex ? 1 : 0;
    return count;
}

void GroupKeyManagementServer::OnFabricRemoved(const FabricTable&, FabricIndex fabricIndex) {
    const CHIP_ERROR err = DeleteAllKeySetsForFabric(fabricIndex);
    if (!err.IsSuccess())
        ChipLogError(AppServer, "Key sets of removed fabric %u not deleted: %s", fabricIndex, ErrorStr(err));
}

CHIP_ERROR GroupKeyManagementServer::Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) {
    switch (path.mAttributeId) {
        // The group table and key map are always empty, which matches Write refusing every map
        // entry.
        case Attributes::GroupKeyMap::Id:
        case Attributes::GroupTable::Id:
            return encoder.EncodeEmptyList();
        case Attributes::MaxGroupsPerFabric::Id:
            return encoder.Encode(kMaxGroupsPerFabric);
        case Attributes::MaxGroupKeysPerFabric::Id:
            return encoder.Encode(kMaxGroupKeysPerFabric);
        case Globals::Attributes::FeatureMap:
            return encoder.Encode(uint32_t(0));
        case Globals::Attributes::ClusterRevision:
            return encoder.Encode(kClusterRevision);
        default:
            return CHIP_NO_ERROR;
    }
}

CHIP_ERROR GroupKeyManagementServer::Write(const ConcreteDataAttributePath& path,
                                           AttributeValueDecoder& decoder) {
    // Other attributes are not handled here; they report success with no effect.
    if (path.mAttributeId != Attributes::GroupKeyMap::Id) return CHIP_NO_ERROR;
    // Map entries belong to a fabric, so a write with no fabric context is refused.
    VerifyOrReturnError(decoder.AccessingFabricIndex() != kUndefinedFabricIndex,
                        CHIP_IM_GLOBAL_STATUS(UnsupportedAccess));
    TLV::TLVReader& reader = decoder.GetReader();
    // Each entry must name a group and a key set other than the IPK's; none can be kept.
    auto checkEntry = [&]() -> CHIP_ERROR {
        // A well-formed entry still gets ResourceExhausted because the map can hold none. A
        // malformed entry, a group id of 0 or the IPK's key set gets ConstraintError.
        uint16_t groupId = 0, keySetId = 0;
        uint32_t seen = 0;
        const CHIP_ERROR err = ForEachMember(reader, [&](uint32_t tag) -> CHIP_ERROR {
            if (tag == kTagGroupId || tag == kTagMapKeySetId) seen |= 1u << tag;
            return tag == kTagGroupId       ? reader.Get(groupId)
                   : tag == kTagMapKeySetId ? reader.Get(keySetId)
                                            : CHIP_NO_ERROR;
        });
        const bool valid = err.IsSuccess() && seen == ((1u << kTagGroupId) | (1u << kTagMapKeySetId)) &&
                           groupId != 0 && keySetId != kIpkKeySetId;
        return valid ? CHIP_IM_GLOBAL_STATUS(ResourceExhausted) : CHIP_IM_GLOBAL_STATUS(ConstraintError);
    };
    // An append carries a single entry, and the reader is already on it.
    if (path.mListOp == ConcreteDataAttributePath::ListOperation::AppendItem) return checkEntry();
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_IM_GLOBAL_STATUS(ConstraintError));
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    // When the whole list is replaced, an empty list is accepted. Otherwise the first entry's
    // status decides the result, and later entries are not read.
    const CHIP_ERROR err = reader.Next();
    if (err.IsSuccess()) return checkEntry();
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, CHIP_IM_GLOBAL_STATUS(ConstraintError));
    return reader.ExitContainer(outer);
}

void GroupKeyManagementServer::InvokeCommand(HandlerContext& context) {
    const FabricIndex fabricIndex = context.mCommandHandler.GetAccessingFabricIndex();
    // The command is marked handled up front, so even unknown commands are answered here rather
    // than by generic dispatch.
    context.SetCommandHandled();
    // Key sets belong to a fabric, so a request without one is refused.
    if (fabricIndex == kUndefinedFabricIndex) {
        context.mCommandHandler.AddStatus(context.mRequestPath, Status::UnsupportedAccess);
        return;
    }
    switch (context.mRequestPath.mCommandId) {
        case Commands::KeySetWrite::Id:
            return HandleKeySetWrite(context, fabricIndex);
        case Commands::KeySetRead::Id:
            return HandleKeySetRead(context, fabricIndex);
        case Commands::KeySetRemove::Id:
            return HandleKeySetRemove(context, fabricIndex);
        case Commands::KeySetReadAllIndices::Id:
            return HandleKeySetReadAllIndices(context, fabricIndex);
        default:
            context.mCommandHandler.AddStatus(context.mRequestPath, Status::UnsupportedCommand);
    }
}

void GroupKeyManagementServer::HandleKeySetWrite(HandlerContext& context, FabricIndex fabricIndex) {
    WrittenKeySet written;
    // Each later step runs only while status is Success, so the first failure is the one reported.
    Status status =
        DecodeField0(context.mPayload, [&](TLV::TLVReader& reader) { return DecodeKeySet(reader, written); });
    KeySet set;
    if (status == Status::Success) status = CheckKeySet(written, set.epochCount);
    KeySet* existing = status == Status::Success ? Find(fabricIndex, written.id) : nullptr;
    // Room matters only for a new id, and the array must also have a free slot. The +1 counts the
    // fabric's IPK: with a per-fabric limit of 3 and 1 stored set, 1 + 1 < 3 admits a second,
    // giving 2 stored sets plus the IPK.
    const bool room = KeySetCount(fabricIndex) + 1 < kMaxGroupKeysPerFabric && mKeySetCount < kMaxKeySets;
    if (status == Status::Success && existing == nullptr && !room) status = Status::ResourceExhausted;
    if (status != Status::Success) {
        context.mCommandHandler.AddStatus(context.mRequestPath, status);
        return;
    }
    set.fabricIndex = fabricIndex;
    set.id = written.id;
    set.securityPolicy = written.policy;
    // Only the start times are copied; the epoch keys go no further than validation.
    for (uint8_t epoch = 0; epoch < set.epochCount; ++epoch)
        set.startTimes[epoch] = *written.startTimes[epoch];

    // An existing set is replaced in place; a new one goes at the end of the array.
    KeySet& slot = existing != nullptr ? *existing : mKeySets[mKeySetCount++];
    const KeySet previous = slot;
    slot = set;
    const CHIP_ERROR err = StoreFabric(fabricIndex);
    if (!err.IsSuccess()) {
        ChipLogError(AppServer, "Key set 0x%x not stored: %s", set.id, ErrorStr(err));
        // Rolls back so RAM matches what storage still holds: the old set is restored, or the
        // appended set, which is last, is dropped.
        if (existing != nullptr)
            slot = previous;
        else
            --mKeySetCount;
        status = Status::Failure;
    }
    context.mCommandHandler.AddStatus(context.mRequestPath, status);
}

void GroupKeyManagementServer::HandleKeySetRead(HandlerContext& context, FabricIndex fabricIndex) {
    uint16_t id = 0;
    const Status status =
        DecodeField0(context.mPayload, [&](TLV::TLVReader& reader) { return reader.Get(id); });
    if (status != Status::Success) {
        context.mCommandHandler.AddStatus(context.mRequestPath, status);
        return;
    }
    KeySet set;
    // The IPK is answered from the fabric table, not from the array; epochCount 1 makes
    // EncodeKeySet write one start time.
    if (id == kIpkKeySetId && HasIpk(fabricIndex)) {
        // The IPK as AddNOC installed it: one epoch key from time 0.
        set.id = kIpkKeySetId;
        set.securityPolicy = kTrustFirst;
        set.epochCount = 1;
    } else if (const KeySet* found = Find(fabricIndex, id); found != nullptr && id != kIpkKeySetId) {
        set = *found;
    } else {
        context.mCommandHandler.AddStatus(context.mRequestPath, Status::NotFound);
        return;
    }
    context.mCommandHandler.AddResponse(context.mRequestPath, Commands::KeySetReadResponse::Id,
                                        [&](TLV::TLVWriter& writer) { return EncodeKeySet(writer, set); });
}

void GroupKeyManagementServer::HandleKeySetRemove(HandlerContext& context, FabricIndex fabricIndex) {
    uint16_t id = 0;
    Status status = DecodeField0(context.mPayload, [&](TLV::TLVReader& reader) { return reader.Get(id); });
    // The IPK goes only with its fabric.
    if (status == Status::Success && id == kIpkKeySetId) status = Status::InvalidCommand;
    // Only this fabric's set with that id is found, so another fabric's ids give NotFound.
    KeySet* found = status == Status::Success ? Find(fabricIndex, id) : nullptr;
    if (status == Status::Success && found == nullptr) status = Status::NotFound;
    if (status == Status::Success) {
        const KeySet removed = *found;
        // Removal compacts the array. If the store then fails, the set is put back at the end, so
        // its position among the fabric's sets changes.
        RemoveFromRam(fabricIndex, found);
        const CHIP_ERROR err = StoreFabric(fabricIndex);
        if (!err.IsSuccess()) {
            ChipLogError(AppServer, "Key set 0x%x not removed: %s", id, ErrorStr(err));
            mKeySets[mKeySetCount++] = removed;
            status = Status::Failure;
        }
    }
    context.mCommandHandler.AddStatus(context.mRequestPath, status);
}

void GroupKeyManagementServer::HandleKeySetReadAllIndices(HandlerContext& context, FabricIndex fabricIndex) {
    context.mCommandHandler.AddResponse(
        context.mRequestPath, Commands::KeySetReadAllIndicesResponse::Id,
        [&](TLV::TLVWriter& writer) -> CHIP_ERROR {
            TLV::TLVType outer;
            ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Array, outer));
            // The IPK id comes first when the fabric has one, followed by the stored ids in array
            // order.
            if (HasIpk(fabricIndex)) ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), kIpkKeySetId));
            for (size_t i = 0; i < mKeySetCount; ++i) {
                if (mKeySets[i].fabricIndex == fabricIndex)
                    ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), mKeySets[i].id));
            }
            return writer.EndContainer(outer);
        });
}

bool GroupKeyManagementServer::HasIpk(FabricIndex fabricIndex) const {
    // The key is fetched only to learn whether it exists; the stack copy is wiped before
    // returning.
    uint8_t ipk[FabricTable::kIpkLength];
    MutableByteSpan span(ipk);
    const bool found = mFabrics->FetchIpkEpochKey(fabricIndex, span).IsSuccess();
    Crypto::ClearSecretData(ipk, sizeof(ipk));
    return found;
}

// A linear search matching both fabric and id, since the same id may exist under different
// fabrics.
GroupKeyManagementServer::KeySet* GroupKeyManagementServer::Find(FabricIndex fabricIndex, uint16_t id) {
    for (size_t i = 0; i < mKeySetCount; ++i) {
        if (mKeySets[i].fabricIndex == fabricIndex && mKeySets[i].id == id) return &mKeySets[i];
    }
    return nullptr;
}

// A stable compaction: when only is null every set of the fabric goes, otherwise just the one at
// that address. Pointers into the array are stale afterwards.
void GroupKeyManagementServer::RemoveFromRam(FabricIndex fabricIndex, const KeySet* only) {
    size_t kept = 0;
    for (size_t i = 0; i < mKeySetCount; ++i) {
        const bool drop = mKeySets[i].fabricIndex == fabricIndex && (only == nullptr || only == &mKeySets[i]);
        if (!drop) mKeySets[kept++] = mKeySets[i];
    }
    mKeySetCount = kept;
}

CHIP_ERROR GroupKeyManagementServer::StoreFabric(FabricIndex fabricIndex) {
    // Rewrites the fabric's whole list; the flag tells SaveFabricList when the fabric has no sets
    // left.
    return SaveFabricList(
        *mStorage, kListPrefix, fabricIndex, KeySetCount(fabricIndex) == 0,
        [&](TLV::TLVWriter& writer) -> CHIP_ERROR {
            for (size_t i = 0; i < mKeySetCount; ++i) {
                const KeySet& set = mKeySets[i];
                if (set.fabricIndex != fabricIndex) continue;
                TLV::TLVType structure;
                ReturnErrorOnFailure(
                    writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, structure));
                ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagId), set.id));
                ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagPolicy), set.securityPolicy));
                // Only start times are stored, at odd tags: epoch 0 at 3, epoch 1 at 5 and epoch 2
                // at 7.
                for (uint8_t epoch = 0; epoch < set.epochCount; ++epoch)
                    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(uint8_t(kTagFirstEpoch + 2 * epoch + 1)),
                                                    set.startTimes[epoch]));
                ReturnErrorOnFailure(writer.EndContainer(structure));
            }
            return CHIP_NO_ERROR;
        });
}

CHIP_ERROR GroupKeyManagementServer::LoadFabric(FabricIndex fabricIndex) {
    return LoadFabricList(*mStorage, kListPrefix, fabricIndex, [&](TLV::TLVReader& reader) -> CHIP_ERROR {
        // The same room check as KeySetWrite, so loading never holds more than a write could have
        // made.
        VerifyOrReturnError(
            KeySetCount(fabricIndex) + 1 < kMaxGroupKeysPerFabric && mKeySetCount < kMaxKeySets,
            CHIP_ERROR_NO_MEMORY);
        KeySet set;
        set.fabricIndex = fabricIndex;
        ReturnErrorOnFailure(ForEachMember(reader, [&](uint32_t tag) -> CHIP_ERROR {
            if (tag == kTagId) return reader.Get(set.id);
            if (tag == kTagPolicy) return reader.Get(set.securityPolicy);
            // Only the start times are kept, in order.
            const uint32_t epoch = (tag - kTagFirstEpoch) / 2;
            // Start times must arrive in order from tag 3, with at most three. Tag 5 before tag 3
            // makes epoch 1 differ from epochCount 0 and fails the entry, and any key tag fails as
            // well.
            if (tag < kTagFirstEpoch || (tag - kTagFirstEpoch) % 2 != 1 || epoch != set.epochCount ||
                epoch >= 3)
                return CHIP_ERROR_INVALID_ARGUMENT;
            return reader.Get(set.startTimes[set.epochCount++]);
        }));
        // An entry with the IPK id or with no start times is rejected, since KeySetWrite could not
        // have produced it.
        VerifyOrReturnError(set.id != kIpkKeySetId && set.epochCount != 0, CHIP_ERROR_INVALID_ARGUMENT);
        mKeySets[mKeySetCount++] = set;
        return CHIP_NO_ERROR;
    });
}

}  // namespace GroupKeyManagement
}  // namespace Clusters
}  // namespace app
}  // namespace chip
