#include "matter/data_model/FabricTable.h"

#include <stdio.h>
#include <string.h>

#include "matter/CodeUtils.h"
#include "matter/Logging.h"
#include "matter/SealedSecrets.h"
#include "matter/TLV.h"

namespace chip {

namespace {

using Credentials::kMaxCHIPCertLength;

// The fabric indices in use and the next one to give: {1: next, 2: [indices]}.
constexpr char kIndexInfoKey[] = "g/fidx";
constexpr size_t kIndexInfoMaxLength = 8 + 2 * FabricTable::kMaxFabrics + 8;
// {1: vendor id, 2: label}.
constexpr size_t kMetadataMaxLength = 8 + 4 + 2 + FabricInfo::kFabricLabelMaxLength;

// The per-fabric keys: "f/<index>/<kind>" with kind n (NOC), i (ICAC), r (root), m (metadata),
// o (operational key pair), k (IPK epoch key). The key pair and the IPK are stored sealed by the device,
// so a copy of the store gives neither away.
struct FabricKey {
    char text[8];
    FabricKey(FabricIndex fabricIndex, char kind) {
        snprintf(text, sizeof(text), "f/%x/%c", fabricIndex, kind);
    }
};

constexpr size_t kSealedIpkLength = FabricTable::kIpkLength + Crypto::kSealedSecretOverhead;

constexpr char kKinds[] = {'n', 'i', 'r', 'm', 'o', 'k'};

bool IsValidFabricIndex(FabricIndex fabricIndex) {
    return fabricIndex >= kMinValidFabricIndex && fabricIndex <= kMaxValidFabricIndex;
}

FabricIndex NextIndexAfter(FabricIndex fabricIndex) {
    return fabricIndex >= kMaxValidFabricIndex ? kMinValidFabricIndex : FabricIndex(fabricIndex + 1);
}

CHIP_ERROR ReadValue(PersistentStorageDelegate& storage, const char* key, uint8_t* buffer, size_t capacity,
                     size_t& length) {
    uint16_t size = uint16_t(capacity);
    ReturnErrorOnFailure(storage.SyncGetKeyValue(key, buffer, size));
    length = size;
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR FabricTable::Init(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    Shutdown();
    mStorage = storage;

    uint8_t buffer[kIndexInfoMaxLength];
    size_t length = 0;
    CHIP_ERROR err = ReadValue(*mStorage, kIndexInfoKey, buffer, sizeof(buffer), length);
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return CHIP_NO_ERROR;
    if (err == CHIP_ERROR_BUFFER_TOO_SMALL) {
        ChipLogError(FabricProvisioning, "Fabric index list too long: no fabric loaded");
        return CHIP_NO_ERROR;
    }
    ReturnErrorOnFailure(err);

    FabricIndex indices[kMaxFabrics];
    size_t count = 0;
    uint8_t next = kMinValidFabricIndex;
    TLV::TLVReader reader;
    reader.Init(buffer, length);
    TLV::TLVType outer;
    TLV::TLVType array;
    err = reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
    if (err.IsSuccess()) err = reader.EnterContainer(outer);
    if (err.IsSuccess()) err = reader.Next(TLV::ContextTag(1));
    if (err.IsSuccess()) err = reader.Get(next);
    if (err.IsSuccess()) err = reader.Next(TLV::kTLVType_Array, TLV::ContextTag(2));
    if (err.IsSuccess()) err = reader.EnterContainer(array);
    while (err.IsSuccess()) {
        err = reader.Next();
        if (err == CHIP_ERROR_END_OF_TLV) {
            err = reader.ExitContainer(array);
            break;
        }
        uint8_t index = 0;
        if (err.IsSuccess()) err = reader.Get(index);
        if (err.IsSuccess() && count == kMaxFabrics) err = CHIP_ERROR_NO_MEMORY;
        if (err.IsSuccess()) indices[count++] = index;
    }
    if (err.IsSuccess()) err = reader.ExitContainer(outer);
    if (!err.IsSuccess() || !IsValidFabricIndex(next)) {
        ChipLogError(FabricProvisioning, "Fabric index list unreadable (%s): no fabric loaded",
                     ErrorStr(err));
        return CHIP_NO_ERROR;
    }
    mNextFabricIndex = next;

    for (size_t i = 0; i < count; ++i) {
        const FabricIndex fabricIndex = indices[i];
        FabricInfo* slot = FreeSlot();
        if (!IsValidFabricIndex(fabricIndex) || Slot(fabricIndex) != nullptr || slot == nullptr) {
            ChipLogError(FabricProvisioning, "Fabric index %u listed wrongly: left out", fabricIndex);
            continue;
        }
        FabricInfo info;
        err = LoadFabric(fabricIndex, info);
        if (err.IsSuccess()) {
            *slot = info;
        } else {
            ChipLogError(FabricProvisioning, "Fabric %u not loaded: %s", fabricIndex, ErrorStr(err));
        }
    }
    return CHIP_NO_ERROR;
}

void FabricTable::Shutdown() {
    ClearPending();
    for (FabricInfo& info : mFabrics) info = FabricInfo();
    mNextFabricIndex = kMinValidFabricIndex;
    mDelegates = nullptr;
    mStorage = nullptr;
}

CHIP_ERROR FabricTable::LoadFabric(FabricIndex fabricIndex, FabricInfo& info) {
    uint8_t root[kMaxCHIPCertLength];
    uint8_t noc[kMaxCHIPCertLength];
    uint8_t icac[kMaxCHIPCertLength];
    size_t rootLength = 0;
    size_t nocLength = 0;
    size_t icacLength = 0;
    ReturnErrorOnFailure(
        ReadValue(*mStorage, FabricKey(fabricIndex, 'r').text, root, sizeof(root), rootLength));
    ReturnErrorOnFailure(ReadValue(*mStorage, FabricKey(fabricIndex, 'n').text, noc, sizeof(noc), nocLength));
    const CHIP_ERROR err =
        ReadValue(*mStorage, FabricKey(fabricIndex, 'i').text, icac, sizeof(icac), icacLength);
    if (err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) ReturnErrorOnFailure(err);

    Credentials::ValidationContext context;
    Crypto::P256PublicKey nocKey;
    ReturnErrorOnFailure(Credentials::VerifyCredentials(
        ByteSpan(noc, nocLength), ByteSpan(icac, icacLength), ByteSpan(root, rootLength), context,
        &info.mCompressedFabricId, &info.mFabricId, &info.mNodeId, &nocKey, &info.mRootPublicKey));

    // The stored pair must be the NOC's; its sealed private key is only ever used by the device.
    Crypto::P256SerializedKeypair key;
    size_t keyLength = 0;
    ReturnErrorOnFailure(
        ReadValue(*mStorage, FabricKey(fabricIndex, 'o').text, key.Bytes(), key.Capacity(), keyLength));
    VerifyOrReturnError(
        keyLength == Crypto::kP256_SerializedKeypair_Length &&
            memcmp(key.ConstBytes(), nocKey.ConstBytes(), Crypto::kP256_PublicKey_Length) == 0,
        CHIP_ERROR_INVALID_PUBLIC_KEY);

    uint8_t ipk[kSealedIpkLength + 1];
    size_t ipkLength = 0;
    ReturnErrorOnFailure(ReadValue(*mStorage, FabricKey(fabricIndex, 'k').text, ipk, sizeof(ipk), ipkLength));
    VerifyOrReturnError(ipkLength == kSealedIpkLength, CHIP_ERROR_INVALID_ARGUMENT);

    uint8_t metadata[kMetadataMaxLength];
    size_t metadataLength = 0;
    ReturnErrorOnFailure(
        ReadValue(*mStorage, FabricKey(fabricIndex, 'm').text, metadata, sizeof(metadata), metadataLength));
    TLV::TLVReader reader;
    reader.Init(metadata, metadataLength);
    TLV::TLVType outer;
    CharSpan label;
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(reader.Next(TLV::ContextTag(1)));
    ReturnErrorOnFailure(reader.Get(info.mVendorId));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UTF8String, TLV::ContextTag(2)));
    ReturnErrorOnFailure(reader.Get(label));
    VerifyOrReturnError(label.size() <= FabricInfo::kFabricLabelMaxLength, CHIP_ERROR_INVALID_STRING_LENGTH);
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    if (!label.empty()) memcpy(info.mFabricLabel, label.data(), label.size());
    info.mFabricLabelLength = uint8_t(label.size());
    info.mFabricIndex = fabricIndex;
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::AddFabricDelegate(Delegate* delegate) {
    VerifyOrReturnError(delegate != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    Delegate** link = &mDelegates;
    for (; *link != nullptr; link = &(*link)->mNext) {
        if (*link == delegate) return CHIP_NO_ERROR;
    }
    delegate->mNext = nullptr;
    *link = delegate;
    return CHIP_NO_ERROR;
}

void FabricTable::RemoveFabricDelegate(Delegate* delegate) {
    for (Delegate** link = &mDelegates; *link != nullptr; link = &(*link)->mNext) {
        if (*link == delegate) {
            *link = delegate->mNext;
            delegate->mNext = nullptr;
            return;
        }
    }
}

uint8_t FabricTable::FabricCount() const {
    uint8_t count = 0;
    for (const FabricInfo& info : mFabrics) count = uint8_t(count + (info.IsInitialized() ? 1 : 0));
    return count;
}

FabricInfo* FabricTable::Slot(FabricIndex fabricIndex) {
    return const_cast<FabricInfo*>(static_cast<const FabricTable*>(this)->Slot(fabricIndex));
}

const FabricInfo* FabricTable::Slot(FabricIndex fabricIndex) const {
    if (fabricIndex == kUndefinedFabricIndex) return nullptr;
    for (const FabricInfo& info : mFabrics) {
        if (info.mFabricIndex == fabricIndex) return &info;
    }
    return nullptr;
}

FabricInfo* FabricTable::FreeSlot() {
    for (FabricInfo& info : mFabrics) {
        if (!info.IsInitialized()) return &info;
    }
    return nullptr;
}

const FabricInfo* FabricTable::FindFabricWithIndex(FabricIndex fabricIndex) const {
    return Slot(fabricIndex);
}

const FabricInfo* FabricTable::FindFabric(const Crypto::P256PublicKey& rootPubKey, FabricId fabricId) const {
    for (const FabricInfo& info : *this) {
        if (info.mFabricId == fabricId && info.mRootPublicKey.Matches(rootPubKey)) return &info;
    }
    return nullptr;
}

const FabricInfo* FabricTable::FindFabricWithCompressedId(CompressedFabricId compressedFabricId) const {
    for (const FabricInfo& info : *this) {
        if (info.mCompressedFabricId == compressedFabricId) return &info;
    }
    return nullptr;
}

CHIP_ERROR FabricTable::FetchCert(FabricIndex fabricIndex, char kind, MutableByteSpan& out) const {
    VerifyOrReturnError(Slot(fabricIndex) != nullptr, CHIP_ERROR_NOT_FOUND);
    if (IsFabricIndexPendingNew(fabricIndex)) {
        const uint8_t* cert = kind == 'r' ? mPending.root : kind == 'n' ? mPending.noc : mPending.icac;
        const size_t length = kind == 'r'   ? mPending.rootLength
                              : kind == 'n' ? mPending.nocLength
                                            : mPending.icacLength;
        return CopySpanToMutableSpan(ByteSpan(cert, length), out);
    }
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    uint16_t size = uint16_t(out.size() > UINT16_MAX ? UINT16_MAX : out.size());
    const CHIP_ERROR err = mStorage->SyncGetKeyValue(FabricKey(fabricIndex, kind).text, out.data(), size);
    if (kind == 'i' && err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        out.reduce_size(0);
        return CHIP_NO_ERROR;
    }
    ReturnErrorOnFailure(err);
    out.reduce_size(size);
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::FetchRootCert(FabricIndex fabricIndex, MutableByteSpan& out) const {
    return FetchCert(fabricIndex, 'r', out);
}

CHIP_ERROR FabricTable::FetchICACert(FabricIndex fabricIndex, MutableByteSpan& out) const {
    return FetchCert(fabricIndex, 'i', out);
}

CHIP_ERROR FabricTable::FetchNOCCert(FabricIndex fabricIndex, MutableByteSpan& out) const {
    return FetchCert(fabricIndex, 'n', out);
}

CHIP_ERROR FabricTable::FetchRootPubkey(FabricIndex fabricIndex, Crypto::P256PublicKey& out) const {
    const FabricInfo* info = Slot(fabricIndex);
    VerifyOrReturnError(info != nullptr, CHIP_ERROR_NOT_FOUND);
    out = info->mRootPublicKey;
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::FetchIpkEpochKey(FabricIndex fabricIndex, MutableByteSpan& out) const {
    VerifyOrReturnError(Slot(fabricIndex) != nullptr, CHIP_ERROR_NOT_FOUND);
    VerifyOrReturnError(out.size() >= kIpkLength, CHIP_ERROR_BUFFER_TOO_SMALL);
    if (IsFabricIndexPendingNew(fabricIndex)) return CopySpanToMutableSpan(ByteSpan(mPending.ipk), out);
    uint8_t sealed[kSealedIpkLength];
    size_t length = 0;
    ReturnErrorOnFailure(
        ReadValue(*mStorage, FabricKey(fabricIndex, 'k').text, sealed, sizeof(sealed), length));
    VerifyOrReturnError(length == kSealedIpkLength, CHIP_ERROR_INTERNAL);
    return Crypto::UnsealSecret(ByteSpan(sealed, length), out);
}

CHIP_ERROR FabricTable::SignWithOpKeypair(FabricIndex fabricIndex, ByteSpan message,
                                          Crypto::P256ECDSASignature& outSignature) const {
    VerifyOrReturnError(Slot(fabricIndex) != nullptr, CHIP_ERROR_NOT_FOUND);
    if (IsFabricIndexPendingNew(fabricIndex)) {
        return mPending.key.ECDSA_sign_msg(message.data(), message.size(), outSignature);
    }
    Crypto::P256SerializedKeypair sealed;
    size_t length = 0;
    ReturnErrorOnFailure(
        ReadValue(*mStorage, FabricKey(fabricIndex, 'o').text, sealed.Bytes(), sealed.Capacity(), length));
    ReturnErrorOnFailure(sealed.SetLength(length));
    return Crypto::SignWithSealedP256Keypair(sealed, message, outSignature);
}

CHIP_ERROR FabricTable::AllocatePendingOperationalKey(FabricIndex fabricIndex, MutableByteSpan& outputCsr) {
    VerifyOrReturnError(!HasPendingFabricUpdate(), CHIP_ERROR_INCORRECT_STATE);
    if (fabricIndex != kUndefinedFabricIndex)
        VerifyOrReturnError(Slot(fabricIndex) != nullptr, CHIP_ERROR_NOT_FOUND);
    mPending.hasKey = false;
    mPending.key.Clear();
    ReturnErrorOnFailure(mPending.key.Initialize(Crypto::ECPKeyTarget::ECDSA));
    size_t csrLength = outputCsr.size();
    const CHIP_ERROR err = mPending.key.NewCertificateSigningRequest(outputCsr.data(), csrLength);
    if (!err.IsSuccess()) {
        mPending.key.Clear();
        return err;
    }
    outputCsr.reduce_size(csrLength);
    mPending.hasKey = true;
    mPending.keyFabricIndex = fabricIndex;
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::AddNewPendingTrustedRootCert(ByteSpan rcac) {
    VerifyOrReturnError(!HasPendingRootCert() && !HasPendingFabricUpdate(), CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(!rcac.empty() && rcac.size() <= kMaxCHIPCertLength, CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(Credentials::ValidateChipRCAC(rcac));
    memcpy(mPending.root, rcac.data(), rcac.size());
    mPending.rootLength = rcac.size();
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::VerifyPendingChain(ByteSpan noc, ByteSpan icac, ByteSpan rcac,
                                           FabricInfo& info) const {
    VerifyOrReturnError(!noc.empty() && noc.size() <= kMaxCHIPCertLength && icac.size() <= kMaxCHIPCertLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    Credentials::ValidationContext context;
    Crypto::P256PublicKey nocKey;
    ReturnErrorOnFailure(Credentials::VerifyCredentials(noc, icac, rcac, context, &info.mCompressedFabricId,
                                                        &info.mFabricId, &info.mNodeId, &nocKey,
                                                        &info.mRootPublicKey));
    VerifyOrReturnError(nocKey.Matches(mPending.key.Pubkey()), CHIP_ERROR_INVALID_PUBLIC_KEY);
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::AddNewPendingFabricWithOperationalKeystore(ByteSpan noc, ByteSpan icac,
                                                                   VendorId vendorId, ByteSpan ipkEpochKey,
                                                                   FabricIndex* outNewFabricIndex) {
    VerifyOrReturnError(outNewFabricIndex != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(!HasPendingFabricUpdate() && HasPendingRootCert() && mPending.hasKey &&
                            mPending.keyFabricIndex == kUndefinedFabricIndex,
                        CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(ipkEpochKey.size() == kIpkLength, CHIP_ERROR_INVALID_ARGUMENT);

    FabricInfo info;
    ReturnErrorOnFailure(VerifyPendingChain(noc, icac, ByteSpan(mPending.root, mPending.rootLength), info));
    VerifyOrReturnError(FindFabric(info.mRootPublicKey, info.mFabricId) == nullptr, CHIP_ERROR_FABRIC_EXISTS);
    FabricInfo* slot = FreeSlot();
    VerifyOrReturnError(slot != nullptr, CHIP_ERROR_NO_MEMORY);

    FabricIndex fabricIndex = mNextFabricIndex;
    while (Slot(fabricIndex) != nullptr) fabricIndex = NextIndexAfter(fabricIndex);
    info.mFabricIndex = fabricIndex;
    info.mVendorId = vendorId;
    *slot = info;

    memcpy(mPending.noc, noc.data(), noc.size());
    mPending.nocLength = noc.size();
    if (!icac.empty()) memcpy(mPending.icac, icac.data(), icac.size());
    mPending.icacLength = icac.size();
    memcpy(mPending.ipk, ipkEpochKey.data(), kIpkLength);
    mPending.fabricIndex = fabricIndex;
    mPending.isNew = true;
    *outNewFabricIndex = fabricIndex;
    Notify([&](Delegate& delegate) { delegate.OnFabricAdded(*this, fabricIndex); });
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::UpdatePendingFabricWithOperationalKeystore(FabricIndex fabricIndex, ByteSpan noc,
                                                                   ByteSpan icac) {
    const FabricInfo* existing = Slot(fabricIndex);
    VerifyOrReturnError(existing != nullptr, CHIP_ERROR_NOT_FOUND);
    VerifyOrReturnError(!HasPendingFabricUpdate() && !HasPendingRootCert() && mPending.hasKey &&
                            mPending.keyFabricIndex == fabricIndex,
                        CHIP_ERROR_INCORRECT_STATE);
    uint8_t root[kMaxCHIPCertLength];
    MutableByteSpan rootSpan(root);
    ReturnErrorOnFailure(FetchRootCert(fabricIndex, rootSpan));

    FabricInfo info;
    ReturnErrorOnFailure(VerifyPendingChain(noc, icac, rootSpan, info));
    VerifyOrReturnError(info.mFabricId == existing->mFabricId, CHIP_ERROR_INVALID_ARGUMENT);
    info.mFabricIndex = fabricIndex;
    info.mVendorId = existing->mVendorId;
    memcpy(info.mFabricLabel, existing->mFabricLabel, sizeof(info.mFabricLabel));
    info.mFabricLabelLength = existing->mFabricLabelLength;
    mPending.updated = info;

    memcpy(mPending.noc, noc.data(), noc.size());
    mPending.nocLength = noc.size();
    if (!icac.empty()) memcpy(mPending.icac, icac.data(), icac.size());
    mPending.icacLength = icac.size();
    mPending.fabricIndex = fabricIndex;
    mPending.isNew = false;
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::StoreIndexInfo() const {
    uint8_t buffer[kIndexInfoMaxLength];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType outer;
    TLV::TLVType array;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), uint8_t(mNextFabricIndex)));
    ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, array));
    for (const FabricInfo& info : *this) {
        if (IsFabricIndexPendingNew(info.mFabricIndex)) continue;
        ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), uint8_t(info.mFabricIndex)));
    }
    ReturnErrorOnFailure(writer.EndContainer(array));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    ReturnErrorOnFailure(writer.Finalize());
    return mStorage->SyncSetKeyValue(kIndexInfoKey, buffer, uint16_t(writer.GetLengthWritten()));
}

CHIP_ERROR FabricTable::StoreMetadata(const FabricInfo& info) const {
    uint8_t buffer[kMetadataMaxLength];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), uint16_t(info.mVendorId)));
    ReturnErrorOnFailure(writer.PutString(TLV::ContextTag(2), info.mFabricLabel, info.mFabricLabelLength));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    ReturnErrorOnFailure(writer.Finalize());
    return mStorage->SyncSetKeyValue(FabricKey(info.mFabricIndex, 'm').text, buffer,
                                     uint16_t(writer.GetLengthWritten()));
}

// A new fabric's data first and the index list last, so that a fabric cut off half way is never listed.
CHIP_ERROR FabricTable::StorePending() {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    const FabricIndex fabricIndex = mPending.fabricIndex;
    Crypto::P256SerializedKeypair key;
    ReturnErrorOnFailure(Crypto::SealP256Keypair(mPending.key, key));
    if (mPending.isNew) {
        ReturnErrorOnFailure(mStorage->SyncSetKeyValue(FabricKey(fabricIndex, 'r').text, mPending.root,
                                                       uint16_t(mPending.rootLength)));
    }
    ReturnErrorOnFailure(mStorage->SyncSetKeyValue(FabricKey(fabricIndex, 'n').text, mPending.noc,
                                                   uint16_t(mPending.nocLength)));
    if (mPending.icacLength != 0) {
        ReturnErrorOnFailure(mStorage->SyncSetKeyValue(FabricKey(fabricIndex, 'i').text, mPending.icac,
                                                       uint16_t(mPending.icacLength)));
    } else {
        const CHIP_ERROR err = mStorage->SyncDeleteKeyValue(FabricKey(fabricIndex, 'i').text);
        if (err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) ReturnErrorOnFailure(err);
    }
    ReturnErrorOnFailure(mStorage->SyncSetKeyValue(FabricKey(fabricIndex, 'o').text, key.ConstBytes(),
                                                   uint16_t(key.Length())));
    if (!mPending.isNew) return CHIP_NO_ERROR;

    uint8_t sealedIpk[kSealedIpkLength];
    MutableByteSpan sealedIpkSpan(sealedIpk);
    ReturnErrorOnFailure(Crypto::SealSecret(ByteSpan(mPending.ipk), sealedIpkSpan));
    ReturnErrorOnFailure(mStorage->SyncSetKeyValue(FabricKey(fabricIndex, 'k').text, sealedIpk,
                                                   uint16_t(sealedIpkSpan.size())));
    ReturnErrorOnFailure(StoreMetadata(*Slot(fabricIndex)));
    const FabricIndex previousNext = mNextFabricIndex;
    mNextFabricIndex = NextIndexAfter(fabricIndex);
    mPending.isNew = false;
    const CHIP_ERROR err = StoreIndexInfo();
    if (!err.IsSuccess()) {
        mPending.isNew = true;
        mNextFabricIndex = previousNext;
    }
    return err;
}

CHIP_ERROR FabricTable::CommitPendingFabricData() {
    if (!HasPendingFabricUpdate()) {
        ClearPending();
        return CHIP_ERROR_INCORRECT_STATE;
    }
    const FabricIndex fabricIndex = mPending.fabricIndex;
    const bool isNew = mPending.isNew;
    const CHIP_ERROR err = StorePending();
    if (!err.IsSuccess()) {
        ChipLogError(FabricProvisioning, "Fabric %u not stored: %s", fabricIndex, ErrorStr(err));
        if (isNew) DeleteStoredFabric(fabricIndex);
        RevertPendingFabricData();
        return err;
    }
    if (!isNew) *Slot(fabricIndex) = mPending.updated;
    ClearPending();
    Notify([&](Delegate& delegate) {
        if (isNew) {
            delegate.OnFabricCommitted(*this, fabricIndex);
        } else {
            delegate.OnFabricUpdated(*this, fabricIndex);
        }
    });
    return CHIP_NO_ERROR;
}

void FabricTable::RevertPendingFabricData() {
    const FabricIndex fabricIndex = mPending.fabricIndex;
    if (IsFabricIndexPendingNew(fabricIndex)) {
        RemoveFromTable(fabricIndex, false);
    } else {
        ClearPending();
    }
}

void FabricTable::ClearPending() {
    mPending.key.Clear();
    Crypto::ClearSecretData(mPending.ipk, sizeof(mPending.ipk));
    mPending.hasKey = false;
    mPending.keyFabricIndex = kUndefinedFabricIndex;
    mPending.rootLength = 0;
    mPending.nocLength = 0;
    mPending.icacLength = 0;
    mPending.fabricIndex = kUndefinedFabricIndex;
    mPending.isNew = false;
    mPending.updated = FabricInfo();
}

void FabricTable::DeleteStoredFabric(FabricIndex fabricIndex) const {
    for (const char kind : kKinds) {
        const CHIP_ERROR err = mStorage->SyncDeleteKeyValue(FabricKey(fabricIndex, kind).text);
        if (!err.IsSuccess() && err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
            ChipLogError(FabricProvisioning, "Fabric %u: %s not deleted: %s", fabricIndex,
                         FabricKey(fabricIndex, kind).text, ErrorStr(err));
        }
    }
}

void FabricTable::RemoveFromTable(FabricIndex fabricIndex, bool fromStorage) {
    Notify([&](Delegate& delegate) { delegate.FabricWillBeRemoved(*this, fabricIndex); });
    const bool wasPendingNew = IsFabricIndexPendingNew(fabricIndex);
    if (wasPendingNew || mPending.fabricIndex == fabricIndex || mPending.keyFabricIndex == fabricIndex) {
        ClearPending();
    }
    FabricInfo* slot = Slot(fabricIndex);
    if (slot != nullptr) *slot = FabricInfo();
    if (fromStorage && !wasPendingNew) {
        // Unlisted first: a cut before the data goes leaves only unlisted data behind.
        const CHIP_ERROR err = StoreIndexInfo();
        if (!err.IsSuccess())
            ChipLogError(FabricProvisioning, "Fabric index list not stored: %s", ErrorStr(err));
        DeleteStoredFabric(fabricIndex);
    }
    Notify([&](Delegate& delegate) { delegate.OnFabricRemoved(*this, fabricIndex); });
}

CHIP_ERROR FabricTable::SetFabricLabel(FabricIndex fabricIndex, CharSpan label) {
    FabricInfo* info = Slot(fabricIndex);
    VerifyOrReturnError(info != nullptr, CHIP_ERROR_NOT_FOUND);
    VerifyOrReturnError(label.size() <= FabricInfo::kFabricLabelMaxLength, CHIP_ERROR_INVALID_ARGUMENT);
    FabricInfo updated = *info;
    memset(updated.mFabricLabel, 0, sizeof(updated.mFabricLabel));
    if (!label.empty()) memcpy(updated.mFabricLabel, label.data(), label.size());
    updated.mFabricLabelLength = uint8_t(label.size());
    if (!IsFabricIndexPendingNew(fabricIndex)) ReturnErrorOnFailure(StoreMetadata(updated));
    *info = updated;
    Notify([&](Delegate& delegate) { delegate.OnFabricUpdated(*this, fabricIndex); });
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::Delete(FabricIndex fabricIndex) {
    VerifyOrReturnError(IsValidFabricIndex(fabricIndex), CHIP_ERROR_INVALID_FABRIC_INDEX);
    VerifyOrReturnError(Slot(fabricIndex) != nullptr, CHIP_ERROR_NOT_FOUND);
    RemoveFromTable(fabricIndex, mStorage != nullptr);
    return CHIP_NO_ERROR;
}

void FabricTable::DeleteAllFabrics() {
    RevertPendingFabricData();
    ClearPending();
    for (FabricInfo& info : mFabrics) {
        if (info.IsInitialized()) RemoveFromTable(info.mFabricIndex, mStorage != nullptr);
    }
}

}  // namespace chip
