#pragma once

// The fabrics the device belongs to: for each, its index, the root's public key, fabric and node ids,
// vendor id, label and compressed fabric id, with the operational certificates, the operational key
// pair and the IPK kept in persistent storage (the last two sealed by the device). A commissioning builds a
// fabric under the fail-safe in steps (a new operational key for the CSR, the trusted root, then the NOC and
// ICAC), which is visible at once (CASE runs on it before commissioning completes) but stored only when
// committed; a revert drops it. Everything runs on the stack's thread with the stack lock held.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CHIPError.h"
#include "matter/PersistentStorageDelegate.h"
#include "matter/Span.h"
#include "matter/credentials/CHIPCert.h"
#include "matter/im/DataModelTypes.h"

#define CHIP_ERROR_INVALID_FABRIC_INDEX CHIP_CORE_ERROR(0x90)
#define CHIP_ERROR_FABRIC_EXISTS CHIP_CORE_ERROR(0x91)
#define CHIP_ERROR_INVALID_PUBLIC_KEY CHIP_CORE_ERROR(0x92)

namespace chip {

using VendorId = uint16_t;
using CompressedFabricId = uint64_t;

inline constexpr FabricIndex kMinValidFabricIndex = 1;
inline constexpr FabricIndex kMaxValidFabricIndex = 254;

class FabricInfo {
public:
    static constexpr size_t kFabricLabelMaxLength = 32;

    bool IsInitialized() const { return mFabricIndex != kUndefinedFabricIndex; }
    FabricIndex GetFabricIndex() const { return mFabricIndex; }
    NodeId GetNodeId() const { return mNodeId; }
    FabricId GetFabricId() const { return mFabricId; }
    VendorId GetVendorId() const { return mVendorId; }
    CompressedFabricId GetCompressedFabricId() const { return mCompressedFabricId; }
    const Crypto::P256PublicKey& GetRootPubkey() const { return mRootPublicKey; }
    CharSpan GetFabricLabel() const { return CharSpan(mFabricLabel, mFabricLabelLength); }

private:
    friend class FabricTable;

    FabricIndex mFabricIndex = kUndefinedFabricIndex;
    NodeId mNodeId = 0;
    FabricId mFabricId = 0;
    VendorId mVendorId = 0;
    CompressedFabricId mCompressedFabricId = 0;
    Crypto::P256PublicKey mRootPublicKey;
    char mFabricLabel[kFabricLabelMaxLength] = {};
    uint8_t mFabricLabelLength = 0;
};

class FabricTable {
public:
    // Fabrics held at once; a new one past this is NO_MEMORY.
    static constexpr size_t kMaxFabrics = 5;
    static constexpr size_t kIpkLength = 16;

    // Told of each fabric's changes, in the order they were added. Calls may add or remove delegates.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // Before the fabric's data goes; it can still be found.
        virtual void FabricWillBeRemoved(const FabricTable&, FabricIndex) {}
        // After it is gone from the table and from storage.
        virtual void OnFabricRemoved(const FabricTable&, FabricIndex) {}
        // A new fabric is in the table, pending: OnFabricCommitted once stored, OnFabricRemoved if reverted.
        virtual void OnFabricAdded(const FabricTable&, FabricIndex) {}
        // A new fabric was stored.
        virtual void OnFabricCommitted(const FabricTable&, FabricIndex) {}
        // A fabric's NOC or label changed.
        virtual void OnFabricUpdated(const FabricTable&, FabricIndex) {}

    private:
        friend class FabricTable;
        Delegate* mNext = nullptr;
    };

    class ConstIterator {
    public:
        const FabricInfo& operator*() const { return mTable->mFabrics[mSlot]; }
        const FabricInfo* operator->() const { return &mTable->mFabrics[mSlot]; }
        ConstIterator& operator++() {
            ++mSlot;
            Skip();
            return *this;
        }
        bool operator==(const ConstIterator& other) const { return mSlot == other.mSlot; }

    private:
        friend class FabricTable;
        ConstIterator(const FabricTable* table, size_t slot) : mTable(table), mSlot(slot) { Skip(); }
        void Skip() {
            while (mSlot < kMaxFabrics && !mTable->mFabrics[mSlot].IsInitialized()) ++mSlot;
        }
        const FabricTable* mTable;
        size_t mSlot;
    };

    FabricTable() = default;
    FabricTable(const FabricTable&) = delete;
    FabricTable& operator=(const FabricTable&) = delete;

    // Loads the stored fabrics. A fabric whose stored data is missing, does not parse or whose chain no
    // longer validates is left out with an error line; the others load. An unreadable index list loads
    // nothing (also with an error line); a storage error reading it is returned. storage must outlive
    // the table.
    CHIP_ERROR Init(PersistentStorageDelegate* storage);
    // Forgets what is pending and what was loaded (storage stays as it is) and the delegates.
    void Shutdown();

    // The delegate stays until removed; adding one twice changes nothing.
    CHIP_ERROR AddFabricDelegate(Delegate* delegate);
    void RemoveFabricDelegate(Delegate* delegate);

    // The fabrics, committed and pending alike, in slot order.
    ConstIterator begin() const { return ConstIterator(this, 0); }
    ConstIterator end() const { return ConstIterator(this, kMaxFabrics); }
    uint8_t FabricCount() const;

    // Nullptr when there is none.
    const FabricInfo* FindFabricWithIndex(FabricIndex fabricIndex) const;
    const FabricInfo* FindFabric(const Crypto::P256PublicKey& rootPubKey, FabricId fabricId) const;
    const FabricInfo* FindFabricWithCompressedId(CompressedFabricId compressedFabricId) const;

    // The certificates as TLV into out, which shrinks to them (an absent ICAC to 0 bytes). NOT_FOUND
    // for an unknown fabric, BUFFER_TOO_SMALL when out is short.
    CHIP_ERROR FetchRootCert(FabricIndex fabricIndex, MutableByteSpan& out) const;
    CHIP_ERROR FetchICACert(FabricIndex fabricIndex, MutableByteSpan& out) const;
    CHIP_ERROR FetchNOCCert(FabricIndex fabricIndex, MutableByteSpan& out) const;
    CHIP_ERROR FetchRootPubkey(FabricIndex fabricIndex, Crypto::P256PublicKey& out) const;
    // The fabric's IPK epoch key (kIpkLength bytes) into out, which shrinks to it.
    CHIP_ERROR FetchIpkEpochKey(FabricIndex fabricIndex, MutableByteSpan& out) const;
    // Signs message with the fabric's operational key; the private key never leaves the table.
    CHIP_ERROR SignWithOpKeypair(FabricIndex fabricIndex, ByteSpan message,
                                 Crypto::P256ECDSASignature& outSignature) const;

    // The commissioning steps. A new operational key pair for a new fabric (kUndefinedFabricIndex) or
    // for an update of fabricIndex, its CSR into outputCsr (shrinking to it). A second call replaces the
    // pending key. NOT_FOUND for an unknown fabric to update.
    CHIP_ERROR AllocatePendingOperationalKey(FabricIndex fabricIndex, MutableByteSpan& outputCsr);
    // A root for the new fabric, which must be a valid self-signed root; INCORRECT_STATE when one is
    // pending already.
    CHIP_ERROR AddNewPendingTrustedRootCert(ByteSpan rcac);
    // The new fabric from its NOC (and ICAC, may be empty) under the pending root, with the pending key
    // and the IPK. INCORRECT_STATE without a pending root and key for a new fabric or with a fabric
    // pending already; INVALID_PUBLIC_KEY when the NOC is not for the pending key; the validation's
    // error for a chain that does not validate; FABRIC_EXISTS for a root and fabric id already here;
    // NO_MEMORY when the table is full; INVALID_ARGUMENT for an IPK of another length. OnFabricAdded.
    CHIP_ERROR AddNewPendingFabricWithOperationalKeystore(ByteSpan noc, ByteSpan icac, VendorId vendorId,
                                                          ByteSpan ipkEpochKey,
                                                          FabricIndex* outNewFabricIndex);
    // New certificates for fabricIndex under its root and with the key pending for it; the fabric id must
    // stay. Errors as above.
    CHIP_ERROR UpdatePendingFabricWithOperationalKeystore(FabricIndex fabricIndex, ByteSpan noc,
                                                          ByteSpan icac);
    // Stores what is pending (a new fabric: OnFabricCommitted; an update: OnFabricUpdated). On a storage
    // error everything pending is reverted and the error returned. INCORRECT_STATE with nothing to commit.
    CHIP_ERROR CommitPendingFabricData();
    // Drops everything pending; a new fabric that was pending is removed with the delegates told.
    void RevertPendingFabricData();

    bool HasPendingOperationalKey() const { return mPending.hasKey; }
    bool HasPendingRootCert() const { return mPending.rootLength != 0; }
    // A new fabric or an update waits for commit.
    bool HasPendingFabricUpdate() const { return mPending.fabricIndex != kUndefinedFabricIndex; }
    bool IsFabricIndexPendingNew(FabricIndex fabricIndex) const {
        return mPending.isNew && mPending.fabricIndex == fabricIndex;
    }

    // At most 32 bytes (INVALID_ARGUMENT); stored at once for a committed fabric. OnFabricUpdated.
    CHIP_ERROR SetFabricLabel(FabricIndex fabricIndex, CharSpan label);

    // Removes the fabric from the table and storage: FabricWillBeRemoved, then the data, then
    // OnFabricRemoved. A pending new fabric is reverted this way. INVALID_FABRIC_INDEX outside 1-254,
    // NOT_FOUND for an unknown one.
    CHIP_ERROR Delete(FabricIndex fabricIndex);
    // Reverts what is pending and deletes every fabric, each as Delete does.
    void DeleteAllFabrics();

    // The index the next new fabric gets.
    FabricIndex PeekNextFabricIndex() const { return mNextFabricIndex; }

private:
    struct Pending {
        // The fabric being added or updated; kUndefinedFabricIndex until the NOC comes.
        FabricIndex fabricIndex = kUndefinedFabricIndex;
        bool isNew = false;
        // The key is for this fabric (kUndefinedFabricIndex: for a new one).
        FabricIndex keyFabricIndex = kUndefinedFabricIndex;
        bool hasKey = false;
        Crypto::P256Keypair key;
        uint8_t root[Credentials::kMaxCHIPCertLength];
        size_t rootLength = 0;
        uint8_t noc[Credentials::kMaxCHIPCertLength];
        size_t nocLength = 0;
        uint8_t icac[Credentials::kMaxCHIPCertLength];
        size_t icacLength = 0;
        uint8_t ipk[kIpkLength];
        // An update's new identity, applied at commit.
        FabricInfo updated;
    };

    FabricInfo* Slot(FabricIndex fabricIndex);
    const FabricInfo* Slot(FabricIndex fabricIndex) const;
    FabricInfo* FreeSlot();
    CHIP_ERROR FetchCert(FabricIndex fabricIndex, char kind, MutableByteSpan& out) const;
    CHIP_ERROR LoadFabric(FabricIndex fabricIndex, FabricInfo& info);
    CHIP_ERROR StoreIndexInfo() const;
    CHIP_ERROR StoreMetadata(const FabricInfo& info) const;
    CHIP_ERROR StorePending();
    void DeleteStoredFabric(FabricIndex fabricIndex) const;
    // The chain checked against rcac; the NOC's key must be the pending one.
    CHIP_ERROR VerifyPendingChain(ByteSpan noc, ByteSpan icac, ByteSpan rcac, FabricInfo& info) const;
    void AdvanceNextFabricIndex();
    void ClearPending();
    void RemoveFromTable(FabricIndex fabricIndex, bool fromStorage);

    template <class Call>
    void Notify(Call call) {
        for (Delegate* delegate = mDelegates; delegate != nullptr;) {
            Delegate* next = delegate->mNext;
            call(*delegate);
            delegate = next;
        }
    }

    PersistentStorageDelegate* mStorage = nullptr;
    FabricInfo mFabrics[kMaxFabrics];
    FabricIndex mNextFabricIndex = kMinValidFabricIndex;
    Pending mPending;
    Delegate* mDelegates = nullptr;
};

}  // namespace chip
