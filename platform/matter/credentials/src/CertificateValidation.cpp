// Validation of operational chains: each certificate against its type's profile, then up through its
// issuer (found by name and key id, its signature checked) to a trust anchor, with one fabric id along
// the way and the validity period as far as the time is known.
#include <string.h>

#include "CertEncoding.h"
#include "matter/CHIPMem.h"
#include "matter/CodeUtils.h"

namespace chip {
namespace Credentials {

using namespace Internal;

namespace {

CHIP_ERROR CheckCATs(const ChipDN& subject) {
    uint16_t identifiers[kMaxSubjectCATAttributeCount];
    uint8_t count = 0;
    for (uint8_t i = 0; i < subject.RDNCount(); ++i) {
        if (subject.rdn[i].mAttrTag != kTag_MatterCASEAuthTag) continue;
        const auto tag = static_cast<CASEAuthTag>(subject.rdn[i].mChipVal);
        VerifyOrReturnError(count < kMaxSubjectCATAttributeCount, CHIP_ERROR_WRONG_CERT_DN);
        // A version of 0 is not a CAT; one identifier appears once.
        VerifyOrReturnError((tag & 0xFFFF) != 0, CHIP_ERROR_WRONG_CERT_DN);
        const auto identifier = static_cast<uint16_t>(tag >> 16);
        for (uint8_t j = 0; j < count; ++j)
            VerifyOrReturnError(identifiers[j] != identifier, CHIP_ERROR_WRONG_CERT_DN);
        identifiers[count++] = identifier;
    }
    return CHIP_NO_ERROR;
}

// What a certificate of its type must carry, wherever it sits in a chain.
CHIP_ERROR CheckProfile(const ChipCertificateData& cert) {
    VerifyOrReturnError(cert.Has(kExtPresent_BasicConstraints) && cert.Has(kExtPresent_KeyUsage) &&
                            cert.Has(kExtPresent_SubjectKeyId),
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    // A critical extension this code does not know cannot be honoured.
    VerifyOrReturnError(!cert.Has(kExtPresent_FutureIsCritical), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    FabricId fabricId = kUndefinedFabricId;
    const bool hasFabric = cert.mSubjectDN.GetCertFabricId(fabricId).IsSuccess();
    VerifyOrReturnError(!hasFabric || fabricId != kUndefinedFabricId, CHIP_ERROR_WRONG_CERT_DN);
    switch (cert.mCertType) {
        case CertType::kNode: {
            VerifyOrReturnError(!cert.Has(kIsCA), CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
            VerifyOrReturnError((cert.mKeyUsageFlags & kDigitalSignature) != 0 &&
                                    (cert.mKeyUsageFlags & (kKeyCertSign | kCRLSign)) == 0,
                                CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
            constexpr uint8_t kBoth = kClientAuth | kServerAuth;
            VerifyOrReturnError(
                cert.Has(kExtPresent_ExtendedKeyUsage) && (cert.mKeyPurposeFlags & kBoth) == kBoth,
                CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
            VerifyOrReturnError(cert.Has(kExtPresent_AuthKeyId), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
            NodeId nodeId;
            ReturnErrorOnFailure(cert.mSubjectDN.GetCertChipId(nodeId));
            VerifyOrReturnError(IsOperationalNodeId(nodeId), CHIP_ERROR_WRONG_NODE_ID);
            return CheckCATs(cert.mSubjectDN);
        }
        case CertType::kICA:
        case CertType::kRoot:
            VerifyOrReturnError(cert.Has(kIsCA) && (cert.mKeyUsageFlags & kKeyCertSign) != 0,
                                CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
            if (cert.mCertType == CertType::kICA) {
                VerifyOrReturnError(cert.Has(kExtPresent_AuthKeyId), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
                return CHIP_NO_ERROR;
            }
            // A root is self-issued: its own name and, when given, its own key id as issuer.
            VerifyOrReturnError(cert.mIssuerDN.IsEqual(cert.mSubjectDN), CHIP_ERROR_WRONG_CERT_DN);
            VerifyOrReturnError(
                !cert.Has(kExtPresent_AuthKeyId) || cert.mAuthKeyId.data_equal(cert.mSubjectKeyId),
                CHIP_ERROR_WRONG_CERT_DN);
            return CHIP_NO_ERROR;
        default:
            return CHIP_ERROR_WRONG_CERT_TYPE;
    }
}

CHIP_ERROR CheckValidity(const ChipCertificateData& cert, const ValidationContext& context) {
    const uint32_t now = context.mEffectiveTime;
    const bool expired = cert.mNotAfterTime != kNullCertTime && now > cert.mNotAfterTime;
    switch (context.mTimeKind) {
        case ValidationContext::Time::kUnknown:
            return CHIP_NO_ERROR;
        case ValidationContext::Time::kCurrent:
            VerifyOrReturnError(now >= cert.mNotBeforeTime, CHIP_ERROR_CERT_NOT_VALID_YET);
            VerifyOrReturnError(!expired, CHIP_ERROR_CERT_EXPIRED);
            return CHIP_NO_ERROR;
        case ValidationContext::Time::kLastKnownGood:
            // The real time is at least this: only an end before it proves the certificate expired.
            VerifyOrReturnError(!expired, CHIP_ERROR_CERT_EXPIRED);
            return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_INVALID_ARGUMENT;
}

}  // namespace

CHIP_ERROR VerifyCertSignature(const ChipCertificateData& cert, const ChipCertificateData& signer) {
    VerifyOrReturnError(
        cert.Has(kTBSHashPresent) && signer.mPublicKey.size() == Crypto::kP256_PublicKey_Length,
        CHIP_ERROR_INVALID_ARGUMENT);
    const Crypto::P256PublicKey key(FixedByteSpan<Crypto::kP256_PublicKey_Length>(signer.mPublicKey.data()));
    Crypto::P256ECDSASignature signature;
    memcpy(signature.Bytes(), cert.mSignature, sizeof(cert.mSignature));
    ReturnErrorOnFailure(signature.SetLength(sizeof(cert.mSignature)));
    const CHIP_ERROR err = key.ECDSA_validate_hash_signature(cert.mTBSHash, sizeof(cert.mTBSHash), signature);
    return err.IsSuccess() ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_SIGNATURE;
}

CHIP_ERROR ValidateChipRCAC(ByteSpan rcac) {
    ChipCertificateData cert;
    ReturnErrorOnFailure(DecodeChipCert(rcac, cert, kGenerateTBSHash));
    VerifyOrReturnError(cert.mCertType == CertType::kRoot, CHIP_ERROR_WRONG_CERT_TYPE);
    ReturnErrorOnFailure(CheckProfile(cert));
    return VerifyCertSignature(cert, cert);
}

CHIP_ERROR ChipCertificateSet::LoadCert(ByteSpan chipCert, uint8_t decodeFlags) {
    VerifyOrReturnError(mCertCount < kMaxCerts, CHIP_ERROR_NO_MEMORY);
    ReturnErrorOnFailure(DecodeChipCert(chipCert, mCerts[mCertCount], decodeFlags | kGenerateTBSHash));
    ++mCertCount;
    return CHIP_NO_ERROR;
}

const ChipCertificateData* ChipCertificateSet::FindCert(ByteSpan subjectKeyId) const {
    for (uint8_t i = 0; i < mCertCount; ++i) {
        if (mCerts[i].Has(kExtPresent_SubjectKeyId) && mCerts[i].mSubjectKeyId.data_equal(subjectKeyId))
            return &mCerts[i];
    }
    return nullptr;
}

CHIP_ERROR ChipCertificateSet::ValidateCert(const ChipCertificateData* cert, ValidationContext& context) {
    VerifyOrReturnError(cert >= mCerts && cert < mCerts + mCertCount, CHIP_ERROR_INVALID_ARGUMENT);
    context.mTrustAnchor = nullptr;
    if (context.mRequiredCertType != CertType::kNotSpecified) {
        VerifyOrReturnError(cert->mCertType == context.mRequiredCertType, CHIP_ERROR_WRONG_CERT_TYPE);
    }
    VerifyOrReturnError((cert->mKeyUsageFlags & context.mRequiredKeyUsages) == context.mRequiredKeyUsages,
                        CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
    VerifyOrReturnError(
        (cert->mKeyPurposeFlags & context.mRequiredKeyPurposes) == context.mRequiredKeyPurposes,
        CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
    FabricId chainFabricId = kUndefinedFabricId;
    return ValidateCert(cert, context, 0, chainFabricId);
}

CHIP_ERROR ChipCertificateSet::ValidateCert(const ChipCertificateData* cert, ValidationContext& context,
                                            uint8_t depth, FabricId& chainFabricId) {
    ReturnErrorOnFailure(CheckProfile(*cert));
    if (depth > 0) {
        // It signed the certificate below it: only a CA may, and no deeper than its path length allows.
        VerifyOrReturnError(cert->mCertType != CertType::kNode, CHIP_ERROR_WRONG_CERT_TYPE);
        VerifyOrReturnError(
            !cert->Has(kExtPresent_PathLenConstraint) || depth - 1 <= cert->mPathLenConstraint,
            CHIP_ERROR_CERT_PATH_LEN_CONSTRAINT_EXCEEDED);
    }
    FabricId fabricId;
    if (cert->mSubjectDN.GetCertFabricId(fabricId).IsSuccess()) {
        if (chainFabricId == kUndefinedFabricId) chainFabricId = fabricId;
        VerifyOrReturnError(fabricId == chainFabricId, CHIP_ERROR_FABRIC_MISMATCH_ON_ICA);
    }
    ReturnErrorOnFailure(CheckValidity(*cert, context));

    if (cert->Has(kIsTrustAnchor)) {
        VerifyOrReturnError(cert->mCertType == CertType::kRoot, CHIP_ERROR_CERT_NOT_TRUSTED);
        ReturnErrorOnFailure(VerifyCertSignature(*cert, *cert));
        context.mTrustAnchor = cert;
        return CHIP_NO_ERROR;
    }
    // A root that is not one of the trusted ones ends the chain untrusted.
    VerifyOrReturnError(cert->mCertType != CertType::kRoot, CHIP_ERROR_CERT_NOT_TRUSTED);
    VerifyOrReturnError(depth + 1 < kMaxCertChainDepth, CHIP_ERROR_CERT_PATH_TOO_LONG);

    const ChipCertificateData* issuer = nullptr;
    for (uint8_t i = 0; i < mCertCount && issuer == nullptr; ++i) {
        const ChipCertificateData& candidate = mCerts[i];
        if (&candidate != cert && candidate.mSubjectDN.IsEqual(cert->mIssuerDN) &&
            candidate.mSubjectKeyId.data_equal(cert->mAuthKeyId))
            issuer = &candidate;
    }
    VerifyOrReturnError(issuer != nullptr, CHIP_ERROR_CA_CERT_NOT_FOUND);
    ReturnErrorOnFailure(VerifyCertSignature(*cert, *issuer));
    return ValidateCert(issuer, context, static_cast<uint8_t>(depth + 1), chainFabricId);
}

CHIP_ERROR ChipCertificateSet::FindValidCert(const ChipDN& subjectDN, ByteSpan subjectKeyId,
                                             ValidationContext& context,
                                             const ChipCertificateData** certData) {
    CHIP_ERROR err = CHIP_ERROR_CERT_NOT_FOUND;
    for (uint8_t i = 0; i < mCertCount; ++i) {
        const ChipCertificateData& cert = mCerts[i];
        if (!cert.mSubjectDN.IsEqual(subjectDN) || !cert.mSubjectKeyId.data_equal(subjectKeyId)) continue;
        err = ValidateCert(&cert, context);
        if (err.IsSuccess()) {
            if (certData != nullptr) *certData = &cert;
            return CHIP_NO_ERROR;
        }
    }
    return err;
}

namespace {

CHIP_ERROR VerifyInSet(ChipCertificateSet& certs, ByteSpan noc, ByteSpan icac, ByteSpan rcac,
                       ValidationContext& context, uint64_t* outCompressedFabricId, FabricId* outFabricId,
                       NodeId* outNodeId, Crypto::P256PublicKey* outNocPubkey,
                       Crypto::P256PublicKey* outRootPublicKey) {
    ReturnErrorOnFailure(certs.LoadCert(rcac, kTrustAnchor));
    if (!icac.empty()) {
        ReturnErrorOnFailure(certs.LoadCert(icac, 0));
        VerifyOrReturnError(certs.GetLastCert()->mCertType == CertType::kICA, CHIP_ERROR_WRONG_CERT_TYPE);
    }
    ReturnErrorOnFailure(certs.LoadCert(noc, 0));
    const ChipCertificateData* nocData = certs.GetLastCert();
    context.mRequiredCertType = CertType::kNode;
    ReturnErrorOnFailure(certs.ValidateCert(nocData, context));
    // The chain presented is the chain used: with an ICAC, the NOC is its.
    if (!icac.empty()) {
        VerifyOrReturnError(nocData->mAuthKeyId.data_equal(certs.GetCertSet()[1].mSubjectKeyId),
                            CHIP_ERROR_CA_CERT_NOT_FOUND);
    }
    NodeId nodeId;
    FabricId fabricId;
    ReturnErrorOnFailure(ExtractNodeIdFabricIdFromOpCert(*nocData, &nodeId, &fabricId));
    const ChipCertificateData& root = certs.GetCertSet()[0];
    const Crypto::P256PublicKey rootKey(
        FixedByteSpan<Crypto::kP256_PublicKey_Length>(root.mPublicKey.data()));
    if (outCompressedFabricId != nullptr) {
        ReturnErrorOnFailure(Crypto::GenerateCompressedFabricId(rootKey, fabricId, *outCompressedFabricId));
    }
    if (outFabricId != nullptr) *outFabricId = fabricId;
    if (outNodeId != nullptr) *outNodeId = nodeId;
    if (outNocPubkey != nullptr) {
        *outNocPubkey =
            Crypto::P256PublicKey(FixedByteSpan<Crypto::kP256_PublicKey_Length>(nocData->mPublicKey.data()));
    }
    if (outRootPublicKey != nullptr) *outRootPublicKey = rootKey;
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR VerifyCredentials(ByteSpan noc, ByteSpan icac, ByteSpan rcac, ValidationContext& context,
                             uint64_t* outCompressedFabricId, FabricId* outFabricId, NodeId* outNodeId,
                             Crypto::P256PublicKey* outNocPubkey, Crypto::P256PublicKey* outRootPublicKey) {
    ReturnErrorOnFailure(ValidateChipRCAC(rcac));
    // Three decoded certificates are too large for a thread's stack.
    ChipCertificateSet* certs = Platform::New<ChipCertificateSet>();
    VerifyOrReturnError(certs != nullptr, CHIP_ERROR_NO_MEMORY);
    const CHIP_ERROR err = VerifyInSet(*certs, noc, icac, rcac, context, outCompressedFabricId, outFabricId,
                                       outNodeId, outNocPubkey, outRootPublicKey);
    context.mTrustAnchor = nullptr;
    Platform::Delete(certs);
    return err;
}

}  // namespace Credentials

}  // namespace chip
