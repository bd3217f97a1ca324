#pragma once

// Operational certificates (root, intermediate and node) in the stack's compact TLV form and their
// X.509 DER equivalent. The signature of a certificate is over the DER form of its to-be-signed part,
// so decoding regenerates that DER and hashes it; TLV and DER convert both ways, byte for byte for a
// certificate that keeps to the TLV form's rules (anything else is refused rather than altered).
//
// Validation walks NOC -> (ICAC) -> RCAC over a small set of decoded certificates: signatures, issuer
// and subject names and key ids, one fabric id along the chain, each type's key usage and basic
// constraints, and the validity period only when the caller knows the time.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CHIPError.h"
#include "matter/Span.h"

namespace chip {

// Same types as the transport's; redeclared so this layer needs only the core.
using NodeId = uint64_t;
using FabricId = uint64_t;
using CASEAuthTag = uint32_t;

inline constexpr FabricId kUndefinedFabricId = 0;
inline constexpr NodeId kMinOperationalNodeId = 0x0000000000000001ull;
inline constexpr NodeId kMaxOperationalNodeId = 0xFFFFFFEFFFFFFFFFull;

constexpr bool IsOperationalNodeId(NodeId id) {
    return id >= kMinOperationalNodeId && id <= kMaxOperationalNodeId;
}

namespace Credentials {

inline constexpr size_t kMaxCHIPCertLength = 400;
inline constexpr size_t kMaxDERCertLength = 600;
inline constexpr size_t kKeyIdentifierLength = 20;
inline constexpr size_t kMaxCertificateSerialNumberLength = 20;
// A subject or issuer holds at most this many attributes (a node's id, fabric and three CATs).
inline constexpr uint8_t kMaxChipDNAttributes = 5;
inline constexpr uint8_t kMaxSubjectCATAttributeCount = 3;
// A NOC, an ICAC and a root.
inline constexpr uint8_t kMaxCertChainDepth = 3;
// not-after: the certificate has no well-defined expiration (99991231235959Z in X.509).
inline constexpr uint32_t kNullCertTime = 0;

// Seconds since 2000-01-01 00:00:00 UTC, the epoch of certificate times.
inline constexpr uint32_t kChipEpochSecondsSinceUnixEpoch = 946684800;

enum class CertType : uint8_t {
    kNotSpecified = 0,
    kRoot = 1,
    kICA = 2,
    kNode = 3,
    kFirmwareSigning = 4,
};

// Attribute tags of a name in TLV. Standard attributes are UTF8String; with kPrintableStringFlag
// PrintableString. Domain component is IA5String. The Matter attributes are numbers in TLV and
// fixed-width upper-case hex UTF8String in X.509.
enum ChipDNAttrTag : uint8_t {
    kTag_CommonName = 1,
    kTag_Surname = 2,
    kTag_SerialNumber = 3,
    kTag_CountryName = 4,
    kTag_LocalityName = 5,
    kTag_StateOrProvinceName = 6,
    kTag_OrganizationName = 7,
    kTag_OrganizationalUnitName = 8,
    kTag_Title = 9,
    kTag_Name = 10,
    kTag_GivenName = 11,
    kTag_Initials = 12,
    kTag_GenerationQualifier = 13,
    kTag_DNQualifier = 14,
    kTag_Pseudonym = 15,
    kTag_DomainComponent = 16,
    kTag_MatterNodeId = 17,
    kTag_MatterFirmwareSigningId = 18,
    kTag_MatterICACId = 19,
    kTag_MatterRCACId = 20,
    kTag_MatterFabricId = 21,
    kTag_MatterCASEAuthTag = 22,
};
inline constexpr uint8_t kPrintableStringFlag = 0x80;

constexpr bool IsMatterDNAttr(uint8_t tag) {
    return tag >= kTag_MatterNodeId && tag <= kTag_MatterCASEAuthTag;
}

// Key usage bits (bit 0 is X.509's digitalSignature).
enum KeyUsageFlags : uint16_t {
    kDigitalSignature = 0x0001,
    kNonRepudiation = 0x0002,
    kKeyEncipherment = 0x0004,
    kDataEncipherment = 0x0008,
    kKeyAgreement = 0x0010,
    kKeyCertSign = 0x0020,
    kCRLSign = 0x0040,
    kEncipherOnly = 0x0080,
    kDecipherOnly = 0x0100,
};

// Extended key usage ids as TLV writes them.
enum KeyPurposeId : uint8_t {
    kKeyPurpose_ServerAuth = 1,
    kKeyPurpose_ClientAuth = 2,
    kKeyPurpose_CodeSigning = 3,
    kKeyPurpose_EmailProtection = 4,
    kKeyPurpose_TimeStamping = 5,
    kKeyPurpose_OCSPSigning = 6,
};
// One bit per purpose: 1 << (id - 1).
enum KeyPurposeFlags : uint8_t {
    kServerAuth = 0x01,
    kClientAuth = 0x02,
    kCodeSigning = 0x04,
    kEmailProtection = 0x08,
    kTimeStamping = 0x10,
    kOCSPSigning = 0x20,
};

// Which parts a decoded certificate has.
enum CertFlags : uint16_t {
    kExtPresent_BasicConstraints = 0x0001,
    kExtPresent_PathLenConstraint = 0x0002,
    kExtPresent_KeyUsage = 0x0004,
    kExtPresent_ExtendedKeyUsage = 0x0008,
    kExtPresent_SubjectKeyId = 0x0010,
    kExtPresent_AuthKeyId = 0x0020,
    kExtPresent_FutureIsCritical = 0x0040,
    kIsCA = 0x0080,
    kIsTrustAnchor = 0x0100,
    kTBSHashPresent = 0x0200,
};

enum CertDecodeFlags : uint8_t {
    kGenerateTBSHash = 0x01,
    kTrustAnchor = 0x02,
};

// One attribute of a name: a Matter attribute's number, or a standard attribute's text (a view into the
// certificate it came from).
struct ChipRDN {
    uint8_t mAttrTag = 0;
    uint64_t mChipVal = 0;
    CharSpan mString;

    bool IsEqual(const ChipRDN& other) const;
};

class ChipDN {
public:
    ChipRDN rdn[kMaxChipDNAttributes];

    // Matter attributes; a CAT value is 32 bits. BUFFER_TOO_SMALL past kMaxChipDNAttributes.
    CHIP_ERROR AddAttribute(uint8_t tag, uint64_t value);
    // Standard attributes, tag possibly with kPrintableStringFlag. The text is not copied.
    CHIP_ERROR AddAttribute(uint8_t tag, CharSpan value);
    CHIP_ERROR AddAttribute_MatterNodeId(NodeId id) { return AddAttribute(kTag_MatterNodeId, id); }
    CHIP_ERROR AddAttribute_MatterICACId(uint64_t id) { return AddAttribute(kTag_MatterICACId, id); }
    CHIP_ERROR AddAttribute_MatterRCACId(uint64_t id) { return AddAttribute(kTag_MatterRCACId, id); }
    CHIP_ERROR AddAttribute_MatterFabricId(FabricId id) { return AddAttribute(kTag_MatterFabricId, id); }
    CHIP_ERROR AddAttribute_MatterCASEAuthTag(CASEAuthTag tag) {
        return AddAttribute(kTag_MatterCASEAuthTag, tag);
    }
    CHIP_ERROR AddAttribute_CommonName(CharSpan name) { return AddAttribute(kTag_CommonName, name); }

    uint8_t RDNCount() const { return mCount; }
    bool IsEmpty() const { return mCount == 0; }
    void Clear() { *this = ChipDN(); }
    bool IsEqual(const ChipDN& other) const;

    // The type its Matter id attribute names (kNotSpecified without one); WRONG_CERT_DN when it has two
    // ids, or a node id without a fabric id.
    CHIP_ERROR GetCertType(CertType& certType) const;
    // The value of the node, ICAC, RCAC or firmware-signing id.
    CHIP_ERROR GetCertChipId(uint64_t& chipId) const;
    // NOT_FOUND without a fabric id.
    CHIP_ERROR GetCertFabricId(FabricId& fabricId) const;

private:
    uint8_t mCount = 0;
};

// Up to three CATs of a NOC's subject; unused entries 0.
struct CATValues {
    CASEAuthTag values[kMaxSubjectCATAttributeCount] = {};
    size_t size() const;
};

// A decoded certificate. Spans point into the bytes it was decoded from, which must outlive it.
struct ChipCertificateData {
    static constexpr uint8_t kMaxExtensions = 8;
    static constexpr uint8_t kMaxFutureExtensions = 2;

    ByteSpan mCertificate;
    ByteSpan mSerialNumber;
    ChipDN mIssuerDN;
    ChipDN mSubjectDN;
    uint32_t mNotBeforeTime = 0;
    uint32_t mNotAfterTime = 0;
    ByteSpan mPublicKey;
    ByteSpan mSubjectKeyId;
    ByteSpan mAuthKeyId;
    uint16_t mCertFlags = 0;
    uint16_t mKeyUsageFlags = 0;
    uint8_t mKeyPurposeFlags = 0;
    uint8_t mPathLenConstraint = 0;
    CertType mCertType = CertType::kNotSpecified;
    // Extensions and key purposes in the order written: DER is regenerated in that order.
    uint8_t mExtensionOrder[kMaxExtensions] = {};
    uint8_t mExtensionCount = 0;
    uint8_t mKeyPurposes[6] = {};
    uint8_t mKeyPurposeCount = 0;
    ByteSpan mFutureExtensions[kMaxFutureExtensions];
    uint8_t mFutureExtensionCount = 0;
    uint8_t mSignature[Crypto::kP256_ECDSA_Signature_Length_Raw] = {};
    uint8_t mTBSHash[Crypto::kSHA256_Hash_Length] = {};

    bool Has(uint16_t flag) const { return (mCertFlags & flag) != 0; }
    void Clear() { *this = ChipCertificateData(); }
};

// Decodes a TLV certificate. A fault of the form is a TLV error, UNSUPPORTED_CERT_FORMAT,
// UNSUPPORTED_ELLIPTIC_CURVE or UNSUPPORTED_SIGNATURE_TYPE, and leaves certData unusable.
// kGenerateTBSHash also regenerates the DER to-be-signed part and hashes it.
CHIP_ERROR DecodeChipCert(ByteSpan chipCert, ChipCertificateData& certData, uint8_t decodeFlags = 0);

// TLV to DER; x509Cert shrinks to the certificate.
CHIP_ERROR ConvertChipCertToX509Cert(ByteSpan chipCert, MutableByteSpan& x509Cert);
// DER to TLV; refused (UNSUPPORTED_CERT_FORMAT) unless converting back gives the same DER.
CHIP_ERROR ConvertX509CertToChipCert(ByteSpan x509Cert, MutableByteSpan& chipCert);

CHIP_ERROR ExtractNodeIdFabricIdFromOpCert(const ChipCertificateData& opcert, NodeId* outNodeId,
                                           FabricId* outFabricId);
CHIP_ERROR ExtractNodeIdFabricIdFromOpCert(ByteSpan opcert, NodeId* outNodeId, FabricId* outFabricId);
// The subject's fabric id; NOT_FOUND without one.
CHIP_ERROR ExtractFabricIdFromCert(const ChipCertificateData& cert, FabricId* fabricId);
CHIP_ERROR ExtractFabricIdFromCert(ByteSpan cert, FabricId* fabricId);
CHIP_ERROR ExtractCATsFromOpCert(ByteSpan opcert, CATValues& cats);
CHIP_ERROR ExtractPublicKeyFromChipCert(ByteSpan chipCert, Crypto::P256PublicKey& publicKey);
// A view into chipCert.
CHIP_ERROR ExtractSKIDFromChipCert(ByteSpan chipCert, ByteSpan& skid);

// A root must be self-issued and self-signed with a CA's profile.
CHIP_ERROR ValidateChipRCAC(ByteSpan rcac);
// cert's signature by signer's key over cert's to-be-signed part (decoded with kGenerateTBSHash).
CHIP_ERROR VerifyCertSignature(const ChipCertificateData& cert, const ChipCertificateData& signer);

// What a validation requires, and what time it knows.
struct ValidationContext {
    enum class Time : uint8_t {
        // No clock: the validity period is not checked.
        kUnknown,
        // The current time: not-before and not-after are checked.
        kCurrent,
        // A time known to have passed: only not-after is checked against it.
        kLastKnownGood,
    };

    Time mTimeKind = Time::kUnknown;
    // Seconds since the certificate epoch.
    uint32_t mEffectiveTime = 0;
    uint16_t mRequiredKeyUsages = 0;
    uint8_t mRequiredKeyPurposes = 0;
    CertType mRequiredCertType = CertType::kNotSpecified;
    // Set by a successful validation: the trust anchor the chain ends at.
    const ChipCertificateData* mTrustAnchor = nullptr;

    void Reset() { *this = ValidationContext(); }
    void SetEffectiveTime(uint32_t chipEpochSeconds) {
        mTimeKind = Time::kCurrent;
        mEffectiveTime = chipEpochSeconds;
    }
    void SetLastKnownGoodTime(uint32_t chipEpochSeconds) {
        mTimeKind = Time::kLastKnownGood;
        mEffectiveTime = chipEpochSeconds;
    }
};

// The certificates of one chain, decoded into fixed storage (no allocation).
class ChipCertificateSet {
public:
    static constexpr uint8_t kMaxCerts = kMaxCertChainDepth;

    void Release() { mCertCount = 0; }
    // Decodes into the next free place (NO_MEMORY when full), generating the TBS hash; a root loaded with
    // kTrustAnchor ends a chain.
    CHIP_ERROR LoadCert(ByteSpan chipCert, uint8_t decodeFlags);
    // Validates cert (one of the set's) up to a trust anchor of the set.
    CHIP_ERROR ValidateCert(const ChipCertificateData* cert, ValidationContext& context);
    // The set's certificate with this subject and key id, validated; CERT_NOT_FOUND without one.
    CHIP_ERROR FindValidCert(const ChipDN& subjectDN, ByteSpan subjectKeyId, ValidationContext& context,
                             const ChipCertificateData** certData);
    const ChipCertificateData* FindCert(ByteSpan subjectKeyId) const;

    const ChipCertificateData* GetCertSet() const { return mCerts; }
    uint8_t GetCertCount() const { return mCertCount; }
    const ChipCertificateData* GetLastCert() const { return mCertCount ? &mCerts[mCertCount - 1] : nullptr; }

private:
    CHIP_ERROR ValidateCert(const ChipCertificateData* cert, ValidationContext& context, uint8_t depth,
                            FabricId& chainFabricId);

    ChipCertificateData mCerts[kMaxCerts];
    uint8_t mCertCount = 0;
};

// An operational chain as a peer or a controller presents it: noc (with icac when not empty) validated up
// to rcac, which must be a valid root. On success the NOC's node id, fabric id and public key, the
// root's public key and the compressed fabric id of the two (any output may be null).
CHIP_ERROR VerifyCredentials(ByteSpan noc, ByteSpan icac, ByteSpan rcac, ValidationContext& context,
                             uint64_t* outCompressedFabricId, FabricId* outFabricId, NodeId* outNodeId,
                             Crypto::P256PublicKey* outNocPubkey, Crypto::P256PublicKey* outRootPublicKey);

// Certificates made and signed here, as a controller (or a test acting as one) issues them. The profile's
// extensions come with the type: a root and an ICAC are CAs that sign certificates, a node signs and
// authenticates as client and server. Key ids are the first 20 bytes of the key's SHA-256.
struct X509CertRequestParams {
    uint64_t SerialNumber = 1;
    uint32_t ValidityStart = 0;
    uint32_t ValidityEnd = kNullCertTime;
    ChipDN SubjectDN;
    ChipDN IssuerDN;
};
CHIP_ERROR NewChipRootCert(const X509CertRequestParams& params, const Crypto::P256Keypair& issuerKeypair,
                           MutableByteSpan& chipCert);
CHIP_ERROR NewChipICACert(const X509CertRequestParams& params, const Crypto::P256PublicKey& subjectPubkey,
                          const Crypto::P256Keypair& issuerKeypair, MutableByteSpan& chipCert);
CHIP_ERROR NewChipNodeOperationalCert(const X509CertRequestParams& params,
                                      const Crypto::P256PublicKey& subjectPubkey,
                                      const Crypto::P256Keypair& issuerKeypair, MutableByteSpan& chipCert);
// The to-be-signed fields of certData (its signature and hash ignored) signed by issuerKeypair, written in
// TLV. For certificates off the profiles.
CHIP_ERROR SignChipCert(ChipCertificateData& certData, const Crypto::P256Keypair& issuerKeypair,
                        MutableByteSpan& chipCert);

// Calendar time of certificates; years 2000 to 2135.
CHIP_ERROR CalendarToChipEpochTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                   uint8_t second, uint32_t& chipEpochTime);
void ChipEpochToCalendarTime(uint32_t chipEpochTime, uint16_t& year, uint8_t& month, uint8_t& day,
                             uint8_t& hour, uint8_t& minute, uint8_t& second);

}  // namespace Credentials

}  // namespace chip
