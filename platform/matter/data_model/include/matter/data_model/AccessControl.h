#pragma once

// The node's access control list and the privilege check the interaction model runs on every path.
// Each fabric has its own entries (a privilege, an auth mode, subjects and targets), kept in persistent
// storage and dropped with the fabric. A PASE session is the commissioning administrator and holds
// Administer; a CASE peer holds what an entry of its fabric grants its node id or one of its CATs on the
// path; nothing else is allowed. Everything runs on the stack's thread with the stack lock held.

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <optional>
#include <span>

#include "matter/CHIPError.h"
#include "matter/PersistentStorageDelegate.h"
#include "matter/TLV.h"
#include "matter/data_model/EndpointConfig.h"
#include "matter/data_model/FabricTable.h"
#include "matter/im/AccessControl.h"

namespace chip {
namespace Access {

// A path matches when every field present matches; endpoint and device type exclude each other.
struct Target {
    std::optional<ClusterId> cluster;
    std::optional<EndpointId> endpoint;
    std::optional<DeviceTypeId> deviceType;

    bool operator==(const Target&) const = default;
};

struct Entry {
    static constexpr size_t kMaxSubjects = 4;
    static constexpr size_t kMaxTargets = 3;

    FabricIndex fabricIndex = kUndefinedFabricIndex;
    Privilege privilege = Privilege::kView;
    AuthMode authMode = AuthMode::kCase;
    // No subject: every subject of the auth mode on the fabric. No target: every path.
    uint8_t subjectCount = 0;
    std::array<NodeId, kMaxSubjects> subjects{};
    uint8_t targetCount = 0;
    std::array<Target, kMaxTargets> targets{};

    std::span<const NodeId> Subjects() const { return {subjects.data(), subjectCount}; }
    std::span<const Target> Targets() const { return {targets.data(), targetCount}; }
    bool operator==(const Entry&) const = default;
};

// Subject ids: operational node ids and CATs (0xFFFFFFFD in the high half, then identifier and version).
inline constexpr NodeId kMinOperationalNodeId = 0x0000000000000001;
inline constexpr NodeId kMaxOperationalNodeId = 0xFFFFFFEFFFFFFFFF;
inline constexpr NodeId kCATSubjectPrefix = 0xFFFFFFFD00000000;
bool IsOperationalNodeId(NodeId subject);
// A CAT subject whose version is not 0.
bool IsValidCATSubject(NodeId subject);

class AccessControl : public AccessChecker, private FabricTable::Delegate {
public:
    // The limits the access-control cluster announces.
    static constexpr size_t kSubjectsPerEntry = Entry::kMaxSubjects;
    static constexpr size_t kTargetsPerEntry = Entry::kMaxTargets;
    static constexpr size_t kEntriesPerFabric = 4;

    // Loads the stored entries of the fabrics the table holds (a stored list that does not parse or
    // holds an invalid entry is left out whole, with an error line) and follows the table's removals.
    // Both must outlive Shutdown. INCORRECT_STATE when initialised already.
    CHIP_ERROR Init(PersistentStorageDelegate& storage, FabricTable& fabrics);
    // Forgets the entries in RAM (storage stays) and stops following the fabric table.
    void Shutdown();

    // AddNOC's entry: Administer over CASE for caseAdminSubject (a node id or a CAT) on every path.
    // INVALID_ARGUMENT for another subject, INVALID_FABRIC_INDEX outside 1-254, NO_MEMORY when the fabric
    // has all its entries; storage errors leave the list as it was.
    CHIP_ERROR CreateAdminEntry(FabricIndex fabricIndex, NodeId caseAdminSubject);
    // The fabric's entries, in RAM and in storage.
    CHIP_ERROR DeleteAllEntriesForFabric(FabricIndex fabricIndex);

    size_t GetEntryCount(FabricIndex fabricIndex) const;
    // The fabric's entry at index (its own order); NOT_FOUND past the last.
    CHIP_ERROR ReadEntry(FabricIndex fabricIndex, size_t index, Entry& entry) const;
    // Every fabric's entries in turn, for reads that are not fabric-filtered; NOT_FOUND past the last.
    CHIP_ERROR ReadEntryOfAnyFabric(size_t index, Entry& entry) const;
    // Replaces the fabric's entries (their fabric index is set to fabricIndex). The interaction model's
    // statuses as errors: ConstraintError for an invalid entry, ResourceExhausted past
    // kEntriesPerFabric; storage errors as they are. On any error the list is as it was.
    CHIP_ERROR ReplaceEntries(FabricIndex fabricIndex, std::span<const Entry> entries);
    // Adds one entry after the fabric's others; errors as ReplaceEntries.
    CHIP_ERROR AppendEntry(FabricIndex fabricIndex, const Entry& entry);
    // ConstraintError for a PASE or unknown auth mode, an unknown privilege, Administer for groups, a
    // subject of the wrong kind or a malformed target; ResourceExhausted for too many subjects or
    // targets.
    static CHIP_ERROR ValidateEntry(const Entry& entry);

    // An entry's fields as the cluster's structure has them (privilege 1, auth mode 2, subjects 3 and
    // targets 4, null when empty), without the fabric index.
    static CHIP_ERROR EncodeEntryFields(TLV::TLVWriter& writer, const Entry& entry);
    // From reader on an entry structure; unknown members are skipped. WRONG_TLV_TYPE or
    // INVALID_INTEGER_VALUE for a member of the wrong form, INVALID_ARGUMENT for a missing one,
    // ResourceExhausted (as an IM status) for more subjects or targets than an entry holds.
    static CHIP_ERROR DecodeEntry(TLV::TLVReader& reader, Entry& entry);

    CHIP_ERROR Check(const SubjectDescriptor& subject, const RequestPath& path, Privilege privilege) override;

private:
    static constexpr size_t kMaxEntries = FabricTable::kMaxFabrics * kEntriesPerFabric;

    void OnFabricRemoved(const FabricTable& table, FabricIndex fabricIndex) override;

    // Puts the fabric's entries (in RAM) back to storage; the key goes when there are none.
    CHIP_ERROR StoreFabric(FabricIndex fabricIndex);
    CHIP_ERROR LoadFabric(FabricIndex fabricIndex);
    // Drops the fabric's entries from RAM.
    void RemoveFromRam(FabricIndex fabricIndex);
    // Swaps in entries for the fabric's and stores them; restores the old ones when that fails.
    CHIP_ERROR Commit(FabricIndex fabricIndex, std::span<const Entry> entries);
    bool Matches(const Entry& entry, const SubjectDescriptor& subject, const RequestPath& path) const;

    PersistentStorageDelegate* mStorage = nullptr;
    FabricTable* mFabrics = nullptr;
    // Every fabric's entries, each fabric's in its own order. A change is reported as one of the
    // access-control cluster's ACL attribute.
    std::array<Entry, kMaxEntries> mEntries{};
    size_t mEntryCount = 0;
};

// The node's one instance, which the server starts and hands to the interaction model.
AccessControl& GetAccessControl();

}  // namespace Access
}  // namespace chip
