#include "matter/secure_channel/CASESession.h"

#include "matter/CodeUtils.h"
#include "matter/Logging.h"
#include "matter/TLV.h"
#include "matter/secure_channel/SessionParameters.h"
#include "matter/secure_channel/StatusReport.h"

namespace chip {

using Messaging::ExchangeContext;
using Messaging::SendMessageFlags;
using Protocols::SecureChannel::GeneralStatusCode;
using Protocols::SecureChannel::kProtocolCodeInvalidParam;
using Protocols::SecureChannel::kProtocolCodeNoSharedRoot;
using Protocols::SecureChannel::kProtocolCodeSuccess;
using Protocols::SecureChannel::MsgType;
using Protocols::SecureChannel::SendBusyStatusReport;
using Protocols::SecureChannel::SendStatusReport;

namespace {

constexpr size_t kResumptionIdLength = 16;
constexpr size_t kResumeMICLength = 16;
constexpr size_t kTagLength = 16;
constexpr size_t kSessionKeysLength = 3 * Crypto::kAES_CCM128_Key_Length;
// Fabric indices are 1 to 254: no delegate has more fabrics than that.
constexpr size_t kMaxFabricPositions = 254;

constexpr uint8_t kSigma2Nonce[] = {'N', 'C', 'A', 'S', 'E', '_', 'S', 'i', 'g', 'm', 'a', '2', 'N'};
constexpr uint8_t kSigma3Nonce[] = {'N', 'C', 'A', 'S', 'E', '_', 'S', 'i', 'g', 'm', 'a', '3', 'N'};
constexpr char kSessionKeysInfo[] = "SessionKeys";

CHIP_ERROR GetFixedBytes(const TLV::TLVReader& reader, size_t length, ByteSpan& out) {
    ReturnErrorOnFailure(reader.Get(out));
    VerifyOrReturnError(out.size() == length, CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR GetCertificate(const TLV::TLVReader& reader, ByteSpan& out) {
    ReturnErrorOnFailure(reader.Get(out));
    VerifyOrReturnError(!out.empty() && out.size() <= kMaxCHIPCertLength, CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

// Enters the anonymous structure a message is.
CHIP_ERROR EnterMessage(TLV::TLVReader& reader, ByteSpan message, TLV::TLVType& outer) {
    reader.Init(message);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    return reader.EnterContainer(outer);
}

// The signed part of Sigma2 and Sigma3: the sender's certificates, then its and the other's ephemeral key.
CHIP_ERROR WriteTbsData(MutableByteSpan buffer, ByteSpan noc, ByteSpan icac, ByteSpan senderKey,
                        ByteSpan receiverKey, size_t& length) {
    TLV::TLVWriter writer;
    writer.Init(buffer);
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), noc));
    if (!icac.empty()) ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), icac));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), senderKey));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(4), receiverKey));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    ReturnErrorOnFailure(writer.Finalize());
    length = writer.GetLengthWritten();
    return CHIP_NO_ERROR;
}

ByteSpan KeyBytes(const Crypto::P256PublicKey& key) {
    return ByteSpan(key.ConstBytes(), Crypto::kP256_PublicKey_Length);
}

}  // namespace

struct CASESession::Sigma1 {
    ByteSpan initiatorRandom;
    uint16_t initiatorSessionId = 0;
    ByteSpan destinationId;
    ByteSpan initiatorEphPubKey;
    ReliableMessageProtocolConfig mrpConfig;
    bool resumptionRequested = false;
};

CHIP_ERROR CASESession::ParseSigma1(ByteSpan payload, Sigma1& out) {
    TLV::TLVReader reader;
    TLV::TLVType outer;
    ReturnErrorOnFailure(EnterMessage(reader, payload, outer));
    ByteSpan& random = out.initiatorRandom;
    uint16_t& sessionId = out.initiatorSessionId;
    ByteSpan& destinationId = out.destinationId;
    ByteSpan& ephemeralKey = out.initiatorEphPubKey;
    bool haveSessionId = false;
    ByteSpan resumptionId, resumeMic;
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess()) {
        if (!TLV::IsContextTag(reader.GetTag())) continue;
        switch (TLV::TagNumFromTag(reader.GetTag())) {
            case 1:
                ReturnErrorOnFailure(GetFixedBytes(reader, kSigmaRandomLength, random));
                break;
            case 2:
                ReturnErrorOnFailure(reader.Get(sessionId));
                haveSessionId = true;
                break;
            case 3:
                ReturnErrorOnFailure(GetFixedBytes(reader, kCASEDestinationIdLength, destinationId));
                break;
            case 4:
                ReturnErrorOnFailure(GetFixedBytes(reader, Crypto::kP256_PublicKey_Length, ephemeralKey));
                break;
            case 5:
                ReturnErrorOnFailure(DecodeSessionParameters(reader, out.mrpConfig));
                break;
            case 6:
                ReturnErrorOnFailure(GetFixedBytes(reader, kResumptionIdLength, resumptionId));
                break;
            case 7:
                ReturnErrorOnFailure(GetFixedBytes(reader, kResumeMICLength, resumeMic));
                break;
            default:
                break;
        }
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    // Session 0 is the unsecured one: a peer cannot be reached on it.
    VerifyOrReturnError(
        !random.empty() && haveSessionId && sessionId != 0 && !destinationId.empty() && !ephemeralKey.empty(),
        CHIP_ERROR_INVALID_ARGUMENT);
    // A resumption request comes with both its id and its MIC.
    VerifyOrReturnError(resumptionId.empty() == resumeMic.empty(), CHIP_ERROR_INVALID_ARGUMENT);
    out.resumptionRequested = !resumptionId.empty();
    return CHIP_NO_ERROR;
}

CHIP_ERROR CASEEntropySource::RandomBytes(MutableByteSpan out) {
    return Crypto::DRBG_get_bytes(out.data(), out.size());
}

CHIP_ERROR CASEEntropySource::NewEphemeralKeypair(Crypto::P256Keypair& keypair) {
    return keypair.Initialize(Crypto::ECPKeyTarget::ECDH);
}

CHIP_ERROR CASEEntropySource::AllocateSessionId(SessionManager& sessions, uint16_t& id) {
    return sessions.AllocateSessionId(id);
}

void CASESession::Clear() {
    ExchangeContext* ec = mExchange;
    Forget();
    if (ec != nullptr) {
        ec->SetDelegate(nullptr);
        ec->Abort();
    }
}

void CASESession::Forget() {
    mExchange = nullptr;
    mState = State::kIdle;
    mFabricIndex = 0;
    mLocalNodeId = kUndefinedNodeId;
    mLocalSessionId = 0;
    mPeerSessionId = 0;
    mPeerMRPConfig = ReliableMessageProtocolConfig();
    Crypto::ClearSecretData(mIpk, sizeof(mIpk));
    Crypto::ClearSecretData(mSharedSecret.Bytes(), mSharedSecret.Capacity());
    (void)mSharedSecret.SetLength(0);
    mEphemeralKeypair.Clear();
    mTranscript.Clear();
    Crypto::ClearSecretData(mTbeBuffer, sizeof(mTbeBuffer));
}

CHIP_ERROR CASESession::OnMessageReceived(ExchangeContext* ec, const PayloadHeader& payloadHeader,
                                          ByteSpan payload) {
    const bool sigma1 =
        payloadHeader.HasMessageType(Protocols::kSecureChannel, uint8_t(MsgType::CASE_Sigma1));
    if (mState == State::kIdle && sigma1) {
        mExchange = ec;
        Refusal refusal = Refusal::kInvalidParam;
        const CHIP_ERROR err = HandleSigma1(*ec, payload, refusal);
        if (err.IsSuccess()) {
            mState = State::kWaitingForSigma3;
            return CHIP_NO_ERROR;
        }
        ChipLogError(SecureChannel, "CASE: Sigma1 refused: %s", ErrorStr(err));
        Refuse(*ec, refusal);
        return err;
    }
    VerifyOrReturnError(mState == State::kWaitingForSigma3 && ec == mExchange, CHIP_ERROR_INCORRECT_STATE);
    if (payloadHeader.HasMessageType(Protocols::kSecureChannel, uint8_t(MsgType::StatusReport))) {
        ChipLogProgress(SecureChannel, "CASE: the initiator ended the handshake");
        Forget();
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR err = CHIP_ERROR_INVALID_ARGUMENT;
    if (payloadHeader.HasMessageType(Protocols::kSecureChannel, uint8_t(MsgType::CASE_Sigma3)))
        err = HandleSigma3(*ec, payload);
    if (!err.IsSuccess()) {
        ChipLogError(SecureChannel, "CASE: Sigma3 refused: %s", ErrorStr(err));
        Refuse(*ec, Refusal::kInvalidParam);
    }
    return err;
}

void CASESession::OnResponseTimeout(ExchangeContext* ec) {
    if (ec != mExchange) return;
    ChipLogError(SecureChannel, "CASE: no Sigma3 in time");
    Forget();
}

void CASESession::OnExchangeClosing(ExchangeContext* ec) {
    if (ec == mExchange) Forget();
}

void CASESession::Refuse(ExchangeContext& ec, Refusal refusal) {
    const uint16_t status =
        refusal == Refusal::kNoSharedTrustRoots ? kProtocolCodeNoSharedRoot : kProtocolCodeInvalidParam;
    const CHIP_ERROR err = SendStatusReport(ec, GeneralStatusCode::kFailure, status);
    if (!err.IsSuccess()) ChipLogError(SecureChannel, "CASE: status report not sent: %s", ErrorStr(err));
    Forget();
}

CHIP_ERROR CASESession::HandleSigma1(ExchangeContext& ec, ByteSpan payload, Refusal& refusal) {
    VerifyOrReturnError(mSessions != nullptr && mDelegate != nullptr && mEntropy != nullptr,
                        CHIP_ERROR_INCORRECT_STATE);
    Sigma1 sigma1;
    ReturnErrorOnFailure(ParseSigma1(payload, sigma1));
    if (sigma1.resumptionRequested)
        ChipLogProgress(SecureChannel, "CASE: no resumption state kept, answering with a full Sigma2");

    CASEFabricInfo fabric;
    const CHIP_ERROR found = FindFabric(sigma1, fabric);
    if (!found.IsSuccess()) {
        if (found == CHIP_ERROR_NOT_FOUND) refusal = Refusal::kNoSharedTrustRoots;
        return found;
    }
    mFabricIndex = fabric.fabricIndex;
    mLocalNodeId = fabric.nodeId;
    mPeerSessionId = sigma1.initiatorSessionId;
    mPeerMRPConfig = sigma1.mrpConfig;
    // Sigma2 is retransmitted at the peer's pace.
    if (ec.GetSession() != nullptr) ec.GetSession()->SetRemoteMRPConfig(mPeerMRPConfig);
    mTranscript.Clear();
    ReturnErrorOnFailure(mTranscript.Begin());
    ReturnErrorOnFailure(mTranscript.AddData(payload));
    return SendSigma2(ec, sigma1, fabric);
}

CHIP_ERROR CASESession::FindFabric(const Sigma1& sigma1, CASEFabricInfo& fabric) {
    for (size_t position = 0; position < kMaxFabricPositions; ++position) {
        CASEFabricInfo candidate;
        const CHIP_ERROR err = mDelegate->GetFabric(position, candidate);
        if (err == CHIP_ERROR_NOT_FOUND) break;
        if (!err.IsSuccess()) {
            // One unreadable fabric must not hide the others.
            ChipLogError(SecureChannel, "CASE: fabric at %u unreadable: %s", unsigned(position),
                         ErrorStr(err));
            continue;
        }
        uint8_t ipk[kIPKLength];
        MutableByteSpan ipkSpan(ipk);
        uint8_t destination[kCASEDestinationIdLength];
        MutableByteSpan destinationSpan(destination);
        CHIP_ERROR derived =
            DeriveGroupOperationalKey(ByteSpan(candidate.ipkEpochKey), candidate.compressedFabricId, ipkSpan);
        if (derived.IsSuccess())
            derived = GenerateCaseDestinationId(ipkSpan, sigma1.initiatorRandom, candidate.rootPublicKey,
                                                candidate.fabricId, candidate.nodeId, destinationSpan);
        const bool match =
            derived.IsSuccess() && Crypto::IsBufferContentEqualConstantTime(
                                       destination, sigma1.destinationId.data(), sizeof(destination));
        if (match) memcpy(mIpk, ipk, sizeof(mIpk));
        Crypto::ClearSecretData(ipk, sizeof(ipk));
        if (match) {
            fabric = candidate;
            return CHIP_NO_ERROR;
        }
    }
    return CHIP_ERROR_NOT_FOUND;
}

CHIP_ERROR CASESession::DeriveSigmaKey(ByteSpan salt, const char* info, Crypto::Aes128KeyHandle& key) const {
    Crypto::HKDF_sha hkdf;
    return hkdf.HKDF_SHA256(mSharedSecret.ConstBytes(), mSharedSecret.Length(), salt.data(), salt.size(),
                            reinterpret_cast<const uint8_t*>(info), strlen(info), key.Bytes(),
                            Crypto::kAES_CCM128_Key_Length);
}

CHIP_ERROR CASESession::SendSigma2(ExchangeContext& ec, const Sigma1& sigma1, const CASEFabricInfo& fabric) {
    VerifyOrReturnError(!fabric.noc.empty() && fabric.noc.size() <= kMaxCHIPCertLength &&
                            fabric.icac.size() <= kMaxCHIPCertLength,
                        CHIP_ERROR_INTERNAL);
    uint8_t responderRandom[kSigmaRandomLength];
    uint8_t resumptionId[kResumptionIdLength];
    ReturnErrorOnFailure(mEntropy->RandomBytes(MutableByteSpan(responderRandom)));
    ReturnErrorOnFailure(mEntropy->RandomBytes(MutableByteSpan(resumptionId)));
    ReturnErrorOnFailure(mEntropy->NewEphemeralKeypair(mEphemeralKeypair));
    mPeerEphemeralKey = Crypto::P256PublicKey(
        FixedByteSpan<Crypto::kP256_PublicKey_Length>(sigma1.initiatorEphPubKey.data()));
    // Refuses a peer key that is not a point of the curve.
    ReturnErrorOnFailure(mEphemeralKeypair.ECDH_derive_secret(mPeerEphemeralKey, mSharedSecret));
    ReturnErrorOnFailure(mEntropy->AllocateSessionId(*mSessions, mLocalSessionId));
    const ByteSpan ownKey = KeyBytes(mEphemeralKeypair.Pubkey());

    size_t tbsLength = 0;
    ReturnErrorOnFailure(WriteTbsData(MutableByteSpan(mTbsBuffer), fabric.noc, fabric.icac, ownKey,
                                      sigma1.initiatorEphPubKey, tbsLength));
    Crypto::P256ECDSASignature signature;
    ReturnErrorOnFailure(
        mDelegate->SignWithOperationalKey(fabric.fabricIndex, ByteSpan(mTbsBuffer, tbsLength), signature));
    VerifyOrReturnError(signature.Length() == Crypto::kP256_ECDSA_Signature_Length_Raw, CHIP_ERROR_INTERNAL);

    TLV::TLVWriter writer;
    writer.Init(mTbeBuffer, sizeof(mTbeBuffer) - kTagLength);
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), fabric.noc));
    if (!fabric.icac.empty()) ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), fabric.icac));
    ReturnErrorOnFailure(
        writer.Put(TLV::ContextTag(3), ByteSpan(signature.ConstBytes(), signature.Length())));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(4), ByteSpan(resumptionId)));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    ReturnErrorOnFailure(writer.Finalize());
    const size_t tbeLength = writer.GetLengthWritten();

    // S2K's salt: the IPK, the responder's random and ephemeral key, and the hash of Sigma1.
    uint8_t
        salt[kIPKLength + kSigmaRandomLength + Crypto::kP256_PublicKey_Length + Crypto::kSHA256_Hash_Length];
    memcpy(salt, mIpk, kIPKLength);
    memcpy(salt + kIPKLength, responderRandom, kSigmaRandomLength);
    memcpy(salt + kIPKLength + kSigmaRandomLength, ownKey.data(), ownKey.size());
    MutableByteSpan hash(salt + sizeof(salt) - Crypto::kSHA256_Hash_Length, Crypto::kSHA256_Hash_Length);
    ReturnErrorOnFailure(mTranscript.GetDigest(hash));
    Crypto::Aes128KeyHandle s2k;
    ReturnErrorOnFailure(DeriveSigmaKey(ByteSpan(salt), "Sigma2", s2k));
    Crypto::ClearSecretData(salt, kIPKLength);
    ReturnErrorOnFailure(Crypto::AES_CCM_encrypt(mTbeBuffer, tbeLength, nullptr, 0, s2k, kSigma2Nonce,
                                                 sizeof(kSigma2Nonce), mTbeBuffer, mTbeBuffer + tbeLength,
                                                 kTagLength));

    writer.Init(mMessageBuffer, sizeof(mMessageBuffer));
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), ByteSpan(responderRandom)));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), mLocalSessionId));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), ownKey));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(4), ByteSpan(mTbeBuffer, tbeLength + kTagLength)));
    ReturnErrorOnFailure(EncodeSessionParameters(writer, TLV::ContextTag(5)));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    ReturnErrorOnFailure(writer.Finalize());
    const ByteSpan sigma2(mMessageBuffer, writer.GetLengthWritten());
    ReturnErrorOnFailure(mTranscript.AddData(sigma2));

    ec.SetResponseTimeout(kSigma3Timeout);
    return ec.SendMessage(MsgType::CASE_Sigma2, sigma2, SendMessageFlags::kExpectResponse);
}

CHIP_ERROR CASESession::HandleSigma3(ExchangeContext& ec, ByteSpan payload) {
    TLV::TLVReader reader;
    TLV::TLVType outer;
    ReturnErrorOnFailure(EnterMessage(reader, payload, outer));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_ByteString, TLV::ContextTag(1)));
    ByteSpan encrypted;
    ReturnErrorOnFailure(reader.Get(encrypted));
    VerifyOrReturnError(encrypted.size() > kTagLength && encrypted.size() - kTagLength <= sizeof(mTbeBuffer),
                        CHIP_ERROR_INVALID_ARGUMENT);
    const size_t tbeLength = encrypted.size() - kTagLength;

    // S3K's salt: the IPK and the hash of Sigma1 and Sigma2.
    uint8_t salt[kIPKLength + Crypto::kSHA256_Hash_Length];
    memcpy(salt, mIpk, kIPKLength);
    MutableByteSpan hash(salt + kIPKLength, Crypto::kSHA256_Hash_Length);
    ReturnErrorOnFailure(mTranscript.GetDigest(hash));
    Crypto::Aes128KeyHandle s3k;
    ReturnErrorOnFailure(DeriveSigmaKey(ByteSpan(salt), "Sigma3", s3k));
    Crypto::ClearSecretData(salt, kIPKLength);
    ReturnErrorOnFailure(Crypto::AES_CCM_decrypt(encrypted.data(), tbeLength, nullptr, 0,
                                                 encrypted.data() + tbeLength, kTagLength, s3k, kSigma3Nonce,
                                                 sizeof(kSigma3Nonce), mTbeBuffer));

    ByteSpan noc, icac, signatureBytes;
    ReturnErrorOnFailure(EnterMessage(reader, ByteSpan(mTbeBuffer, tbeLength), outer));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_ByteString, TLV::ContextTag(1)));
    ReturnErrorOnFailure(GetCertificate(reader, noc));
    ReturnErrorOnFailure(reader.Next());
    if (reader.GetTag() == TLV::ContextTag(2)) {
        ReturnErrorOnFailure(GetCertificate(reader, icac));
        ReturnErrorOnFailure(reader.Next());
    }
    VerifyOrReturnError(reader.GetTag() == TLV::ContextTag(3), CHIP_ERROR_UNEXPECTED_TLV_ELEMENT);
    ReturnErrorOnFailure(GetFixedBytes(reader, Crypto::kP256_ECDSA_Signature_Length_Raw, signatureBytes));

    CASEPeerInfo peer;
    ReturnErrorOnFailure(mDelegate->ValidatePeerCertificateChain(mFabricIndex, noc, icac, peer));
    VerifyOrReturnError(peer.fabricIndex == mFabricIndex && peer.nodeId != kUndefinedNodeId,
                        CHIP_ERROR_INVALID_ARGUMENT);

    size_t tbsLength = 0;
    ReturnErrorOnFailure(WriteTbsData(MutableByteSpan(mTbsBuffer), noc, icac, KeyBytes(mPeerEphemeralKey),
                                      KeyBytes(mEphemeralKeypair.Pubkey()), tbsLength));
    Crypto::P256ECDSASignature signature;
    memcpy(signature.Bytes(), signatureBytes.data(), signatureBytes.size());
    ReturnErrorOnFailure(signature.SetLength(signatureBytes.size()));
    ReturnErrorOnFailure(peer.publicKey.ECDSA_validate_msg_signature(mTbsBuffer, tbsLength, signature));

    // The session keys: the IPK and the hash of all three messages as the salt.
    uint8_t keySalt[kIPKLength + Crypto::kSHA256_Hash_Length];
    memcpy(keySalt, mIpk, kIPKLength);
    MutableByteSpan fullHash(keySalt + kIPKLength, Crypto::kSHA256_Hash_Length);
    ReturnErrorOnFailure(mTranscript.AddData(payload));
    ReturnErrorOnFailure(mTranscript.Finish(fullHash));
    uint8_t keys[kSessionKeysLength];
    Crypto::HKDF_sha hkdf;
    const CHIP_ERROR derived = hkdf.HKDF_SHA256(
        mSharedSecret.ConstBytes(), mSharedSecret.Length(), keySalt, sizeof(keySalt),
        reinterpret_cast<const uint8_t*>(kSessionKeysInfo), sizeof(kSessionKeysInfo) - 1, keys, sizeof(keys));
    Crypto::ClearSecretData(keySalt, kIPKLength);
    CryptoContext::Key i2r, r2i;
    memcpy(i2r, keys, sizeof(i2r));
    memcpy(r2i, keys + sizeof(i2r), sizeof(r2i));
    Crypto::ClearSecretData(keys, sizeof(keys));

    SecureSession* session = nullptr;
    if (derived.IsSuccess() && ec.GetSession() != nullptr) {
        SecureSessionParams params;
        params.type = SecureSession::Type::kCASE;
        params.isInitiator = false;
        params.localSessionId = mLocalSessionId;
        params.peerSessionId = mPeerSessionId;
        params.localNodeId = mLocalNodeId;
        params.peerNodeId = peer.nodeId;
        params.peerCATs = peer.cats;
        params.fabricIndex = mFabricIndex;
        params.peerAddress = ec.GetSession()->GetPeerAddress();
        params.remoteMRPConfig = mPeerMRPConfig;
        params.i2rKey = &i2r;
        params.r2iKey = &r2i;
        session = mSessions->CreateSecureSession(params);
    }
    Crypto::ClearSecretData(i2r, sizeof(i2r));
    Crypto::ClearSecretData(r2i, sizeof(r2i));
    ReturnErrorOnFailure(derived);
    VerifyOrReturnError(session != nullptr, CHIP_ERROR_NO_MEMORY);

    const CHIP_ERROR sent = SendStatusReport(ec, GeneralStatusCode::kSuccess, kProtocolCodeSuccess);
    if (!sent.IsSuccess()) {
        mSessions->ExpireSession(*session);
        return sent;
    }
    ChipLogProgress(SecureChannel, "CASE: session 0x%04x with node 0x%08lx%08lx on fabric %u",
                    mLocalSessionId, static_cast<unsigned long>(peer.nodeId >> 32),
                    static_cast<unsigned long>(peer.nodeId), mFabricIndex);
    Forget();
    return CHIP_NO_ERROR;
}

CHIP_ERROR CASEServer::ListenForSessionEstablishment(Messaging::ExchangeManager& exchanges,
                                                     SessionManager& sessions,
                                                     CASEResponderDelegate& delegate,
                                                     CASEEntropySource* entropy) {
    VerifyOrReturnError(mExchanges == nullptr, CHIP_ERROR_INCORRECT_STATE);
    mSession.Init(sessions, delegate, entropy != nullptr ? *entropy : mDefaultEntropy);
    ReturnErrorOnFailure(exchanges.RegisterUnsolicitedMessageHandlerForType(
        Protocols::kSecureChannel, uint8_t(MsgType::CASE_Sigma1), this));
    mExchanges = &exchanges;
    return CHIP_NO_ERROR;
}

void CASEServer::Shutdown() {
    mSession.Clear();
    if (mExchanges == nullptr) return;
    (void)mExchanges->UnregisterUnsolicitedMessageHandlerForType(Protocols::kSecureChannel,
                                                                 uint8_t(MsgType::CASE_Sigma1));
    mExchanges = nullptr;
}

CHIP_ERROR CASEServer::OnUnsolicitedMessageReceived(const PayloadHeader&,
                                                    Messaging::ExchangeDelegate*& newDelegate) {
    newDelegate = mSession.IsBusy() ? static_cast<Messaging::ExchangeDelegate*>(&mBusy) : &mSession;
    return CHIP_NO_ERROR;
}

CHIP_ERROR CASEServer::BusyResponder::OnMessageReceived(ExchangeContext* ec, const PayloadHeader&, ByteSpan) {
    ChipLogProgress(SecureChannel, "CASE: busy with another handshake");
    return SendBusyStatusReport(*ec, kBusyMinimumWaitMs);
}

}  // namespace chip
