/*
 * Serves the access control cluster's attributes on endpoint 0 by turning reads and writes into
 * calls on the Access::AccessControl that Init attaches. It also logs an entry-changed event for
 * each entry a write adds, changes or removes. Reads encode the entry list in one of two ways:
 * filtered to the accessing fabric, or across every fabric with other fabrics' entries cut down to
 * their fabric index. Writes take either one appended entry or a whole replacement list for the
 * accessing fabric. A replacement reads the fabric's old entries first, then compares old and new
 * position by position to choose which events to log. Init must succeed before Read or Write,
 * since both call through mAcl.
 */
#include "matter/data_model/AccessControlCluster.h"

#include <array>

#include "ids.h"
#include "matter/CodeUtils.h"
#include "matter/im/EventManagement.h"
#include "matter/im/StatusCode.h"

namespace chip {
namespace app {
namespace Clusters {
namespace AccessControl {

namespace {

using Access::Entry;

// Every attribute, write and event of this cluster lives on endpoint 0.
constexpr EndpointId kRootEndpoint = 0;
constexpr uint16_t kClusterRevision = 1;
// Context tag under which the fabric index follows an entry's other fields, both in the attribute
// list and in events.
constexpr uint8_t kFabricIndexTag = 0xFE;

// Statuses the write path returns; DecodeWritten passes kResourceExhausted through and maps every
// other decode failure to kConstraintError.
constexpr CHIP_ERROR kConstraintError = CHIP_IM_GLOBAL_STATUS(ConstraintError);
constexpr CHIP_ERROR kResourceExhausted = CHIP_IM_GLOBAL_STATUS(ResourceExhausted);

// Another fabric's entry shows its fabric index alone.
CHIP_ERROR EncodeEntry(const AttributeValueEncoder::ListEncodeHelper& list, const Entry& entry, bool whole) {
    // With whole false the struct holds only the fabric-index field; with whole true the fields
    // from EncodeEntryFields come first.
    return list.EncodeStruct([&](TLV::TLVWriter& writer) -> CHIP_ERROR {
        if (whole) ReturnErrorOnFailure(Access::AccessControl::EncodeEntryFields(writer, entry));
        return writer.Put(TLV::ContextTag(kFabricIndexTag), entry.fabricIndex);
    });
}

// A written entry that does not parse is a constraint error; one with too many subjects or targets keeps
// its ResourceExhausted.
CHIP_ERROR DecodeWritten(TLV::TLVReader& reader, Entry& entry) {
    const CHIP_ERROR err = Access::AccessControl::DecodeEntry(reader, entry);
    // Success and ResourceExhausted pass through unchanged; any other error from DecodeEntry,
    // whatever its cause, becomes kConstraintError.
    return err.IsSuccess() || err == kResourceExhausted ? err : kConstraintError;
}

}  // namespace

AccessControlServer::AccessControlServer() : AttributeAccessInterface(kRootEndpoint, Id) {}

CHIP_ERROR AccessControlServer::Init(Access::AccessControl& acl) {
    // A second Init without Shutdown fails with INCORRECT_STATE and keeps the first binding; a
    // failed registration leaves mAcl null, so Init can be retried.
    VerifyOrReturnError(mAcl == nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(AttributeAccessInterfaceRegistry::Instance().Register(this),
                        CHIP_ERROR_INCORRECT_STATE);
    mAcl = &acl;
    return CHIP_NO_ERROR;
}

void AccessControlServer::Shutdown() {
    // Shutdown without a successful Init does nothing; after Shutdown, Init can run again.
    if (mAcl == nullptr) return;
    AttributeAccessInterfaceRegistry::Instance().Unregister(this);
    mAcl = nullptr;
}

CHIP_ERROR AccessControlServer::Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) {
    switch (path.mAttributeId) {
        case Attributes::Acl::Id:
            return encoder.EncodeList([&](const AttributeValueEncoder::ListEncodeHelper& list) -> CHIP_ERROR {
                const FabricIndex accessing = encoder.AccessingFabricIndex();
                Entry entry;
                // Fabric-filtered reads list only the accessing fabric's entries, each in full;
                // the loop stops at the first index ReadEntry fails on.
                if (encoder.IsFabricFiltered()) {
                    for (size_t i = 0; mAcl->ReadEntry(accessing, i, entry).IsSuccess(); ++i)
                        ReturnErrorOnFailure(EncodeEntry(list, entry, true));
                    return CHIP_NO_ERROR;
                }
                // Unfiltered reads list every fabric's entries, but only the accessing fabric's
                // are whole: for example, an entry of fabric 2 read from fabric 1 carries just its
                // fabric index.
                for (size_t i = 0; mAcl->ReadEntryOfAnyFabric(i, entry).IsSuccess(); ++i)
                    ReturnErrorOnFailure(EncodeEntry(list, entry, entry.fabricIndex == accessing));
                return CHIP_NO_ERROR;
            });
        case Attributes::SubjectsPerAccessControlEntry::Id:
            return encoder.Encode(uint16_t(Access::AccessControl::kSubjectsPerEntry));
        case Attributes::TargetsPerAccessControlEntry::Id:
            return encoder.Encode(uint16_t(Access::AccessControl::kTargetsPerEntry));
        case Attributes::AccessControlEntriesPerFabric::Id:
            return encoder.Encode(uint16_t(Access::AccessControl::kEntriesPerFabric));
        case Globals::Attributes::ClusterRevision:
            return encoder.Encode(kClusterRevision);
        default:
            // Other attributes return success without encoding anything.
            return CHIP_NO_ERROR;
    }
}

void LogEntryChanged(const Access::SubjectDescriptor& admin, FabricIndex fabric, ChangeTypeEnum change,
                     const Entry& entry) {
    // LogEvent fills in the event number, which is not used afterwards; LogEvent's result is
    // discarded, so a failed event never fails the write.
    EventNumber number = 0;
    (void)EventManagement::GetInstance().LogEvent(
        ConcreteEventPath(EndpointId(0), Id, Events::AccessControlEntryChanged::Id), PriorityLevel::kInfo,
        fabric,
        [&](TLV::TLVWriter& writer) -> CHIP_ERROR {
            // A CASE admin puts its subject in tag 1 and null in tag 2; any other auth mode puts
            // null in tag 1 and 0 in tag 2.
            if (admin.authMode == Access::AuthMode::kCase) {
                ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), admin.subject));
                ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(2)));
            } else {
                ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(1)));
                ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), uint16_t(0)));
            }
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), uint8_t(change)));
            TLV::TLVType outer;
            // The entry is written as a structure under tag 4 that ends with the fabric index, and
            // the fabric index is written once more after the structure closes.
            ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(4), TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(Access::AccessControl::EncodeEntryFields(writer, entry));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kFabricIndexTag), fabric));
            ReturnErrorOnFailure(writer.EndContainer(outer));
            return writer.Put(TLV::ContextTag(kFabricIndexTag), fabric);
        },
        number);
}

CHIP_ERROR AccessControlServer::Write(const ConcreteDataAttributePath& path, AttributeValueDecoder& decoder) {
    if (path.mAttributeId != Attributes::Acl::Id) return CHIP_NO_ERROR;
    // The list is the accessing fabric's: a session without one has none to write.
    const FabricIndex fabric = decoder.AccessingFabricIndex();
    VerifyOrReturnError(fabric != kUndefinedFabricIndex, CHIP_IM_GLOBAL_STATUS(UnsupportedAccess));
    TLV::TLVReader& reader = decoder.GetReader();
    // An append decodes one entry and hands it to AppendEntry; it is logged as added only when the
    // append succeeds.
    if (path.mListOp == ConcreteDataAttributePath::ListOperation::AppendItem) {
        Entry entry;
        ReturnErrorOnFailure(DecodeWritten(reader, entry));
        ReturnErrorOnFailure(mAcl->AppendEntry(fabric, entry));
        LogEntryChanged(decoder.GetSubjectDescriptor(), fabric, ChangeTypeEnum::kAdded, entry);
        return CHIP_NO_ERROR;
    }
    // A whole-list write must be an array. A list longer than kEntriesPerFabric fails with
    // ResourceExhausted before the store is touched.
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, kConstraintError);
    std::array<Entry, Access::AccessControl::kEntriesPerFabric> entries;
    size_t count = 0;
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess()) {
        VerifyOrReturnError(count < entries.size(), kResourceExhausted);
        ReturnErrorOnFailure(DecodeWritten(reader, entries[count++]));
    }
    // Any reader error other than reaching the end of the array rejects the write as a constraint
    // error.
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, kConstraintError);
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    std::array<Entry, Access::AccessControl::kEntriesPerFabric> before;
    size_t beforeCount = 0;
    // The old entries are read before ReplaceEntries so the events can be compared against them;
    // reading stops at the array's size or at the first failing index.
    while (beforeCount < before.size() &&
           mAcl->ReadEntry(fabric, beforeCount, before[beforeCount]).IsSuccess())
        ++beforeCount;
    // When ReplaceEntries fails, its error is returned and no event is logged.
    ReturnErrorOnFailure(mAcl->ReplaceEntries(fabric, std::span<const Entry>(entries.data(), count)));
    // Told position by position: what is at a position now against what was there.
    const Access::SubjectDescriptor& admin = decoder.GetSubjectDescriptor();
    // Example: when 3 old entries are replaced by 2, positions 0 and 1 log changed only where they
    // differ, and position 2 logs removed with its old contents.
    for (size_t i = 0; i < count || i < beforeCount; ++i) {
        if (i >= beforeCount) {
            LogEntryChanged(admin, fabric, ChangeTypeEnum::kAdded, entries[i]);
        } else if (i >= count) {
            LogEntryChanged(admin, fabric, ChangeTypeEnum::kRemoved, before[i]);
        } else {
            // The new entry takes the old one's fabric index before the comparison, so a
            // difference in that field alone logs nothing.
            entries[i].fabricIndex = before[i].fabricIndex;
            if (!(entries[i] == before[i]))
                LogEntryChanged(admin, fabric, ChangeTypeEnum::kChanged, entries[i]);
        }
    }
    return CHIP_NO_ERROR;
}

}  // namespace AccessControl
}  // namespace Clusters
}  // namespace app
}  // namespace chip
