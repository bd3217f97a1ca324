#include "matter/data_model/AccessControl.h"

#include <algorithm>

#include "FabricListStorage.h"
#include "ids.h"
#include "matter/CodeUtils.h"
#include "matter/Logging.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/im/AttributeValueDecoder.h"
#include "matter/im/StatusCode.h"

namespace chip {
namespace Access {

namespace {

constexpr CHIP_ERROR kConstraintError = CHIP_IM_GLOBAL_STATUS(ConstraintError);
constexpr CHIP_ERROR kResourceExhausted = CHIP_IM_GLOBAL_STATUS(ResourceExhausted);

enum EntryTag : uint8_t {
    kTagPrivilege = 1,
    kTagAuthMode = 2,
    kTagSubjects = 3,
    kTagTargets = 4,
};
enum TargetTag : uint8_t {
    kTagCluster = 0,
    kTagEndpoint = 1,
    kTagDeviceType = 2,
};

constexpr char kListPrefix[] = "acl";

// What holding granted lets its holder do: each privilege grants those below it on its chain
// (View < Operate < Manage < Administer), ProxyView grants View, and Administer grants ProxyView.
bool Grants(Privilege granted, Privilege requested) {
    if (granted == requested) return true;
    switch (granted) {
        case Privilege::kAdminister:
            return true;
        case Privilege::kManage:
            return requested == Privilege::kOperate || requested == Privilege::kView;
        case Privilege::kOperate:
        case Privilege::kProxyView:
            return requested == Privilege::kView;
        default:
            return false;
    }
}

// Subscriptions to the ACL learn of every change, whoever made it.
void ReportAclChange() {
    MatterReportingAttributeChangeCallback(0, app::Clusters::AccessControl::Id,
                                           app::Clusters::AccessControl::Attributes::Acl::Id);
}

bool IsCATSubject(NodeId subject) {
    return (subject & 0xFFFFFFFF00000000) == kCATSubjectPrefix;
}

bool SubjectMatches(NodeId entrySubject, const SubjectDescriptor& subject) {
    if (entrySubject == subject.subject) return true;
    if (subject.authMode != AuthMode::kCase || !IsCATSubject(entrySubject)) return false;
    // A CAT of the peer's NOC with the same identifier and at least the entry's version.
    const uint16_t identifier = uint16_t(entrySubject >> 16);
    const uint16_t version = uint16_t(entrySubject);
    for (uint32_t cat : subject.cats) {
        if (cat != 0 && uint16_t(cat >> 16) == identifier && uint16_t(cat) >= version) return true;
    }
    return false;
}

bool EndpointHasDeviceType(EndpointId endpoint, DeviceTypeId deviceType) {
    const app::AttributeStore* store = app::AttributeStore::Instance();
    const app::EndpointMetadata* metadata = store != nullptr ? store->FindEndpoint(endpoint) : nullptr;
    if (metadata == nullptr) return false;
    for (const app::DeviceType& type : metadata->deviceTypes) {
        if (type.id == deviceType) return true;
    }
    return false;
}

bool TargetMatches(const Target& target, const RequestPath& path) {
    if (target.cluster.has_value() && *target.cluster != path.cluster) return false;
    if (target.endpoint.has_value() && *target.endpoint != path.endpoint) return false;
    if (target.deviceType.has_value() && !EndpointHasDeviceType(path.endpoint, *target.deviceType))
        return false;
    return true;
}

// Ids of the standard and manufacturer ranges: a vendor prefix below 0xFFFF and a suffix in range.
bool IsValidClusterId(ClusterId id) {
    const uint16_t suffix = uint16_t(id);
    return (id >> 16) != 0xFFFF && (suffix <= 0x7FFF || (suffix >= 0xFC00 && suffix <= 0xFFFE));
}
bool IsValidDeviceTypeId(DeviceTypeId id) {
    return (id >> 16) != 0xFFFF && uint16_t(id) <= 0xBFFF;
}

CHIP_ERROR ValidateTarget(const Target& target) {
    const bool any =
        target.cluster.has_value() || target.endpoint.has_value() || target.deviceType.has_value();
    VerifyOrReturnError(any, kConstraintError);
    VerifyOrReturnError(!(target.endpoint.has_value() && target.deviceType.has_value()), kConstraintError);
    VerifyOrReturnError(!target.cluster.has_value() || IsValidClusterId(*target.cluster), kConstraintError);
    VerifyOrReturnError(!target.endpoint.has_value() || *target.endpoint != kInvalidEndpointId,
                        kConstraintError);
    VerifyOrReturnError(!target.deviceType.has_value() || IsValidDeviceTypeId(*target.deviceType),
                        kConstraintError);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DecodeTarget(TLV::TLVReader& reader, Target& target) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    target = Target();
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess()) {
        if (!TLV::IsContextTag(reader.GetTag())) continue;
        switch (TLV::TagNumFromTag(reader.GetTag())) {
            case kTagCluster:
                ReturnErrorOnFailure(app::DataModel::DecodeNullable(reader, target.cluster));
                break;
            case kTagEndpoint:
                ReturnErrorOnFailure(app::DataModel::DecodeNullable(reader, target.endpoint));
                break;
            case kTagDeviceType:
                ReturnErrorOnFailure(app::DataModel::DecodeNullable(reader, target.deviceType));
                break;
            default:
                break;
        }
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

// A nullable list of subjects or targets: each item through item(index), at most max of them.
template <class Item>
CHIP_ERROR DecodeList(TLV::TLVReader& reader, size_t max, uint8_t& count, Item item) {
    count = 0;
    if (reader.GetType() == TLV::kTLVType_Null) return CHIP_NO_ERROR;
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess()) {
        VerifyOrReturnError(count < max, kResourceExhausted);
        ReturnErrorOnFailure(item(count));
        ++count;
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

}  // namespace

bool IsOperationalNodeId(NodeId subject) {
    return subject >= kMinOperationalNodeId && subject <= kMaxOperationalNodeId;
}

bool IsValidCATSubject(NodeId subject) {
    return IsCATSubject(subject) && uint16_t(subject) != 0;
}

CHIP_ERROR AccessControl::Init(PersistentStorageDelegate& storage, FabricTable& fabrics) {
    VerifyOrReturnError(mStorage == nullptr, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(fabrics.AddFabricDelegate(this));
    mStorage = &storage;
    mFabrics = &fabrics;
    mEntryCount = 0;
    app::LoadFabricLists(
        fabrics, "ACL", [&](FabricIndex fabricIndex) { return LoadFabric(fabricIndex); },
        [&](FabricIndex fabricIndex) { RemoveFromRam(fabricIndex); });
    return CHIP_NO_ERROR;
}

void AccessControl::Shutdown() {
    if (mStorage == nullptr) return;
    mFabrics->RemoveFabricDelegate(this);
    mStorage = nullptr;
    mFabrics = nullptr;
    mEntryCount = 0;
}

CHIP_ERROR AccessControl::CreateAdminEntry(FabricIndex fabricIndex, NodeId caseAdminSubject) {
    VerifyOrReturnError(fabricIndex >= kMinValidFabricIndex && fabricIndex <= kMaxValidFabricIndex,
                        CHIP_ERROR_INVALID_FABRIC_INDEX);
    VerifyOrReturnError(IsOperationalNodeId(caseAdminSubject) || IsValidCATSubject(caseAdminSubject),
                        CHIP_ERROR_INVALID_ARGUMENT);
    Entry entry;
    entry.privilege = Privilege::kAdminister;
    entry.authMode = AuthMode::kCase;
    entry.subjectCount = 1;
    entry.subjects[0] = caseAdminSubject;
    const CHIP_ERROR err = AppendEntry(fabricIndex, entry);
    return err == kResourceExhausted ? CHIP_ERROR_NO_MEMORY : err;
}

CHIP_ERROR AccessControl::DeleteAllEntriesForFabric(FabricIndex fabricIndex) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    if (GetEntryCount(fabricIndex) != 0) {
        RemoveFromRam(fabricIndex);
        ReportAclChange();
    }
    return app::DeleteFabricList(*mStorage, kListPrefix, fabricIndex);
}

size_t AccessControl::GetEntryCount(FabricIndex fabricIndex) const {
    size_t count = 0;
    for (size_t i = 0; i < mEntryCount; ++i) count += mEntries[i].fabricIndex == fabricIndex ? 1 : 0;
    return count;
}

CHIP_ERROR AccessControl::ReadEntry(FabricIndex fabricIndex, size_t index, Entry& entry) const {
    for (size_t i = 0; i < mEntryCount; ++i) {
        if (mEntries[i].fabricIndex != fabricIndex) continue;
        if (index-- == 0) {
            entry = mEntries[i];
            return CHIP_NO_ERROR;
        }
    }
    return CHIP_ERROR_NOT_FOUND;
}

CHIP_ERROR AccessControl::ReadEntryOfAnyFabric(size_t index, Entry& entry) const {
    VerifyOrReturnError(index < mEntryCount, CHIP_ERROR_NOT_FOUND);
    entry = mEntries[index];
    return CHIP_NO_ERROR;
}

CHIP_ERROR AccessControl::ValidateEntry(const Entry& entry) {
    VerifyOrReturnError(entry.privilege >= Privilege::kView && entry.privilege <= Privilege::kAdminister,
                        kConstraintError);
    VerifyOrReturnError(entry.authMode == AuthMode::kCase || entry.authMode == AuthMode::kGroup,
                        kConstraintError);
    // Group messages carry no authenticated sender to administer with.
    VerifyOrReturnError(!(entry.authMode == AuthMode::kGroup && entry.privilege == Privilege::kAdminister),
                        kConstraintError);
    VerifyOrReturnError(entry.subjectCount <= Entry::kMaxSubjects && entry.targetCount <= Entry::kMaxTargets,
                        kResourceExhausted);
    for (NodeId subject : entry.Subjects()) {
        const bool valid = entry.authMode == AuthMode::kCase
                               ? IsOperationalNodeId(subject) || IsValidCATSubject(subject)
                               : subject >= 1 && subject <= 0xFFFF;
        VerifyOrReturnError(valid, kConstraintError);
    }
    for (const Target& target : entry.Targets()) ReturnErrorOnFailure(ValidateTarget(target));
    return CHIP_NO_ERROR;
}

CHIP_ERROR AccessControl::ReplaceEntries(FabricIndex fabricIndex, std::span<const Entry> entries) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(entries.size() <= kEntriesPerFabric, kResourceExhausted);
    for (const Entry& entry : entries) ReturnErrorOnFailure(ValidateEntry(entry));
    return Commit(fabricIndex, entries);
}

CHIP_ERROR AccessControl::AppendEntry(FabricIndex fabricIndex, const Entry& entry) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(ValidateEntry(entry));
    std::array<Entry, kEntriesPerFabric> entries;
    const size_t count = GetEntryCount(fabricIndex);
    VerifyOrReturnError(count < kEntriesPerFabric, kResourceExhausted);
    for (size_t i = 0; i < count; ++i) ReturnErrorOnFailure(ReadEntry(fabricIndex, i, entries[i]));
    entries[count] = entry;
    return Commit(fabricIndex, std::span<const Entry>(entries.data(), count + 1));
}

CHIP_ERROR AccessControl::Commit(FabricIndex fabricIndex, std::span<const Entry> entries) {
    std::array<Entry, kEntriesPerFabric> previous;
    const size_t previousCount = GetEntryCount(fabricIndex);
    for (size_t i = 0; i < previousCount; ++i) ReturnErrorOnFailure(ReadEntry(fabricIndex, i, previous[i]));
    VerifyOrReturnError(mEntryCount - previousCount + entries.size() <= kMaxEntries, CHIP_ERROR_NO_MEMORY);

    auto put = [&](std::span<const Entry> list) {
        RemoveFromRam(fabricIndex);
        for (const Entry& entry : list) {
            mEntries[mEntryCount] = entry;
            mEntries[mEntryCount].fabricIndex = fabricIndex;
            ++mEntryCount;
        }
    };
    put(entries);
    const CHIP_ERROR err = StoreFabric(fabricIndex);
    if (!err.IsSuccess()) {
        put(std::span<const Entry>(previous.data(), previousCount));
        return err;
    }
    ReportAclChange();
    return CHIP_NO_ERROR;
}

void AccessControl::RemoveFromRam(FabricIndex fabricIndex) {
    size_t kept = 0;
    for (size_t i = 0; i < mEntryCount; ++i) {
        if (mEntries[i].fabricIndex != fabricIndex) mEntries[kept++] = mEntries[i];
    }
    mEntryCount = kept;
}

CHIP_ERROR AccessControl::EncodeEntryFields(TLV::TLVWriter& writer, const Entry& entry) {
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagPrivilege), uint8_t(entry.privilege)));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagAuthMode), uint8_t(entry.authMode)));
    TLV::TLVType outer;
    if (entry.subjectCount == 0) {
        ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(kTagSubjects)));
    } else {
        ReturnErrorOnFailure(
            writer.StartContainer(TLV::ContextTag(kTagSubjects), TLV::kTLVType_Array, outer));
        for (NodeId subject : entry.Subjects())
            ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), subject));
        ReturnErrorOnFailure(writer.EndContainer(outer));
    }
    if (entry.targetCount == 0) return writer.PutNull(TLV::ContextTag(kTagTargets));
    ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(kTagTargets), TLV::kTLVType_Array, outer));
    for (const Target& target : entry.Targets()) {
        TLV::TLVType structure;
        ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, structure));
        auto put = [&](uint8_t tag, const auto& value) {
            return value.has_value() ? writer.Put(TLV::ContextTag(tag), *value)
                                     : writer.PutNull(TLV::ContextTag(tag));
        };
        ReturnErrorOnFailure(put(kTagCluster, target.cluster));
        ReturnErrorOnFailure(put(kTagEndpoint, target.endpoint));
        ReturnErrorOnFailure(put(kTagDeviceType, target.deviceType));
        ReturnErrorOnFailure(writer.EndContainer(structure));
    }
    return writer.EndContainer(outer);
}

CHIP_ERROR AccessControl::DecodeEntry(TLV::TLVReader& reader, Entry& entry) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    entry = Entry();
    unsigned seen = 0;
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess()) {
        if (!TLV::IsContextTag(reader.GetTag())) continue;
        const uint32_t tag = TLV::TagNumFromTag(reader.GetTag());
        uint8_t value = 0;
        switch (tag) {
            case kTagPrivilege:
                ReturnErrorOnFailure(reader.Get(value));
                entry.privilege = Privilege(value);
                break;
            case kTagAuthMode:
                ReturnErrorOnFailure(reader.Get(value));
                entry.authMode = AuthMode(value);
                break;
            case kTagSubjects:
                ReturnErrorOnFailure(DecodeList(reader, Entry::kMaxSubjects, entry.subjectCount,
                                                [&](size_t i) { return reader.Get(entry.subjects[i]); }));
                break;
            case kTagTargets:
                ReturnErrorOnFailure(DecodeList(reader, Entry::kMaxTargets, entry.targetCount, [&](size_t i) {
                    return DecodeTarget(reader, entry.targets[i]);
                }));
                break;
            default:
                continue;
        }
        seen |= 1u << tag;
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    constexpr unsigned kRequired =
        (1u << kTagPrivilege) | (1u << kTagAuthMode) | (1u << kTagSubjects) | (1u << kTagTargets);
    return (seen & kRequired) == kRequired ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
}

CHIP_ERROR AccessControl::StoreFabric(FabricIndex fabricIndex) {
    return app::SaveFabricList(*mStorage, kListPrefix, fabricIndex, GetEntryCount(fabricIndex) == 0,
                               [&](TLV::TLVWriter& writer) -> CHIP_ERROR {
                                   for (size_t i = 0; i < mEntryCount; ++i) {
                                       if (mEntries[i].fabricIndex != fabricIndex) continue;
                                       TLV::TLVType structure;
                                       ReturnErrorOnFailure(writer.StartContainer(
                                           TLV::AnonymousTag(), TLV::kTLVType_Structure, structure));
                                       ReturnErrorOnFailure(EncodeEntryFields(writer, mEntries[i]));
                                       ReturnErrorOnFailure(writer.EndContainer(structure));
                                   }
                                   return CHIP_NO_ERROR;
                               });
}

CHIP_ERROR AccessControl::LoadFabric(FabricIndex fabricIndex) {
    size_t count = 0;
    return app::LoadFabricList(
        *mStorage, kListPrefix, fabricIndex, [&](TLV::TLVReader& reader) -> CHIP_ERROR {
            VerifyOrReturnError(count < kEntriesPerFabric && mEntryCount < kMaxEntries, CHIP_ERROR_NO_MEMORY);
            Entry entry;
            ReturnErrorOnFailure(DecodeEntry(reader, entry));
            ReturnErrorOnFailure(ValidateEntry(entry));
            entry.fabricIndex = fabricIndex;
            mEntries[mEntryCount++] = entry;
            ++count;
            return CHIP_NO_ERROR;
        });
}

void AccessControl::OnFabricRemoved(const FabricTable&, FabricIndex fabricIndex) {
    const CHIP_ERROR err = DeleteAllEntriesForFabric(fabricIndex);
    if (!err.IsSuccess())
        ChipLogError(AppServer, "ACL of removed fabric %u not deleted: %s", fabricIndex, ErrorStr(err));
}

bool AccessControl::Matches(const Entry& entry, const SubjectDescriptor& subject,
                            const RequestPath& path) const {
    if (entry.fabricIndex != subject.fabricIndex || entry.authMode != subject.authMode) return false;
    const auto subjects = entry.Subjects();
    const auto targets = entry.Targets();
    const bool subjectMatches =
        subjects.empty() ||
        std::any_of(subjects.begin(), subjects.end(), [&](NodeId id) { return SubjectMatches(id, subject); });
    return subjectMatches &&
           (targets.empty() || std::any_of(targets.begin(), targets.end(),
                                           [&](const Target& t) { return TargetMatches(t, path); }));
}

CHIP_ERROR AccessControl::Check(const SubjectDescriptor& subject, const RequestPath& path,
                                Privilege privilege) {
    // The commissioner on its PASE session is the node's commissioning administrator.
    if (subject.authMode == AuthMode::kPase) return CHIP_NO_ERROR;
    if (subject.authMode != AuthMode::kCase && subject.authMode != AuthMode::kGroup)
        return CHIP_ERROR_ACCESS_DENIED;
    if (subject.fabricIndex == kUndefinedFabricIndex) return CHIP_ERROR_ACCESS_DENIED;
    for (size_t i = 0; i < mEntryCount; ++i) {
        const Entry& entry = mEntries[i];
        if (Grants(entry.privilege, privilege) && Matches(entry, subject, path)) return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_ACCESS_DENIED;
}

AccessControl& GetAccessControl() {
    static AccessControl instance;
    return instance;
}

}  // namespace Access
}  // namespace chip
