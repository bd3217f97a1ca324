/*
 * Test helpers that let a simulated controller node commission a device and talk to it over paired
 * loopback transports. A commissionable-data provider serves fixed PASE vectors, and `pase()`
 * drives PBKDFParamRequest, Pake1 and Pake3 with a prover seeded from the same vectors, so the
 * device's verifier matches. `CaseInitiator` builds Sigma1 and Sigma3 by hand, checks Sigma2, and
 * derives session keys. `invoke` sends one Interaction Model command on a session and decodes its
 * single result. `add_fabric_over_pase` uses those calls to arm the fail-safe, fetch a CSR,
 * install the root and add a NOC. Every stack call runs under `with_stack_lock`, and each wait
 * advances the simulator's virtual clock through `vexa_sim::run_until`.
 */
#include "server_test_support.h"

#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <vector>

#include "ids.h"
#include "matter/CodeUtils.h"
#include "matter/TLV.h"
#include "matter/secure_channel/CASEDestinationId.h"
#include "matter_test_support.h"
#include "pase_test_support.h"
#include "pase_vectors.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace server_test {

using namespace chip;
using matter_test::with_stack_lock;
using Messaging::ExchangeContext;
using Protocols::SecureChannel::MsgType;
using transport_test::Node;
using transport_test::RecordingDelegate;
using Bytes = std::vector<uint8_t>;

// Reports a fixed discriminator. The getters below serve the `pase_vectors` that `pase()` also
// feeds its prover, so both ends derive the same SPAKE2+ values.
CHIP_ERROR PaseCommissionable::GetSetupDiscriminator(uint16_t& value) {
    value = 3840;
    return CHIP_NO_ERROR;
}

CHIP_ERROR PaseCommissionable::GetSpake2pIterationCount(uint32_t& value) {
    value = pase_vectors::kIterations;
    return CHIP_NO_ERROR;
}

CHIP_ERROR PaseCommissionable::GetSpake2pSalt(MutableByteSpan& salt) {
    return CopySpanToMutableSpan(ByteSpan(pase_vectors::kSalt), salt);
}

// `length` is set to the vector's size before the copy, so it holds that size even when the copy
// into `out` fails.
CHIP_ERROR PaseCommissionable::GetSpake2pVerifier(MutableByteSpan& out, size_t& length) {
    length = sizeof(pase_vectors::kVerifier);
    return CopySpanToMutableSpan(ByteSpan(pase_vectors::kVerifier), out);
}

CHIP_ERROR PaseCommissionable::GetSetupPasscode(uint32_t& value) {
    value = pase_vectors::kPasscode;
    return CHIP_NO_ERROR;
}

namespace {

// A `type` of 0 means no answer arrived within the wait.
struct Answer {
    uint8_t type = 0;
    Bytes payload;
};

// Sends on the exchange and waits a second of virtual time for the answer (type 0 when none came).
Answer send(RecordingDelegate& peer, ExchangeContext* ec, MsgType type, const Bytes& payload) {
    // Counting the recorded messages first means only a message that arrives after this send
    // counts. When several arrive, the first new one, at index `before`, is the answer.
    const size_t before = peer.received.size();
    // Starts as an error, so a send that never ran under the lock is treated as failed.
    CHIP_ERROR err = CHIP_ERROR_INTERNAL;
    EXPECT_TRUE(with_stack_lock([&] {
        err = ec->SendMessage(type, ByteSpan(payload.data(), payload.size()),
                              Messaging::SendMessageFlags::kExpectResponse);
    }));
    EXPECT_EQ(err, CHIP_NO_ERROR);
    Answer answer;
    // Waits only when the send succeeded. A timeout leaves `answer` at type 0 with an empty
    // payload.
    if (err.IsSuccess() && vexa_sim::run_until([&] { return peer.received.size() > before; }, 1000)) {
        answer.type = peer.received[before].type;
        answer.payload = peer.received[before].payload;
    }
    return answer;
}

// A new exchange on a new unsecured session with the device.
ExchangeContext* open_unsecured(Node& controller, const Transport::PeerAddress& device,
                                RecordingDelegate& peer) {
    ExchangeContext* ec = nullptr;
    EXPECT_TRUE(with_stack_lock([&] {
        // Each call makes a fresh unauthenticated session to the device. If none can be created,
        // `ec` stays null and the `EXPECT_NE` below records the failure.
        UnauthenticatedSession* link = controller.sessions.CreateUnauthenticatedSession(device);
        if (link != nullptr) ec = controller.exchanges.NewContext(*link, &peer);
    }));
    EXPECT_NE(ec, nullptr);
    return ec;
}

void close(ExchangeContext* ec) {
    EXPECT_TRUE(with_stack_lock([&] { ec->Close(); }));
}

// Takes `a` by value so it can append to it and return it without changing the caller's vector.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <size_t N>
Bytes of(const uint8_t (&data)[N]) {
    return Bytes(data, data + N);
}

// Success means a StatusReport whose whole payload is eight zero bytes. A report with extra data
// or any nonzero byte counts as failure.
bool is_success_report(const Answer& answer) {
    return answer.type == uint8_t(MsgType::StatusReport) && answer.payload == Bytes(8, 0);
}

// The responder's session id in a PBKDFParamResponse (0 when it does not parse).
uint16_t responder_session_id(const Bytes& response) {
    TLV::TLVReader reader;
    reader.Init(ByteSpan(response.data(), response.size()));
    TLV::TLVType outer;
    uint16_t id = 0;
    if (reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()) != CHIP_NO_ERROR) return 0;
    if (reader.EnterContainer(outer) != CHIP_NO_ERROR) return 0;
    while (reader.Next() == CHIP_NO_ERROR) {
        if (reader.GetTag() == TLV::ContextTag(3) && reader.Get(id) == CHIP_NO_ERROR) return id;
    }
    return 0;
}

// The controller's end of a session the device accepted, with the keys the handshake gave.
SecureSession* initiator_session(Node& controller, SecureSessionParams params, const uint8_t (&keys)[48]) {
    SecureSession* session = nullptr;
    params.isInitiator = true;
    params.i2rKey = reinterpret_cast<const CryptoContext::Key*>(keys);
    params.r2iKey = reinterpret_cast<const CryptoContext::Key*>(keys + 16);
    EXPECT_TRUE(with_stack_lock([&] { session = controller.sessions.CreateSecureSession(params); }));
    return session;
}

}  // namespace

// Gives the controller address 0xA and the device address 0xB, and points each side's `peer` at
// the other, so only one device is linked to a controller at a time.
void join(Node& controller, transport_test::Loopback& device) {
    controller.transport.address = transport_test::address(0xA);
    device.address = transport_test::address(0xB);
    controller.transport.peer = &device;
    device.peer = &controller.transport;
}

// Returns null on any failed step. The exchange is always closed before returning, and on success
// the returned session is the controller's end of the PASE session.
SecureSession* pase(Node& controller, const Transport::PeerAddress& device) {
    using namespace pase_vectors;
    RecordingDelegate peer;
    peer.hold = true;
    ExchangeContext* ec = open_unsecured(controller, device, peer);
    if (ec == nullptr) return nullptr;
    // The exact request bytes sent are kept, because they are hashed into the SPAKE2+ context
    // after Pake2.
    const Bytes request = of(kPBKDFParamRequest);
    const Answer response = send(peer, ec, MsgType::PBKDFParamRequest, request);
    // Parsed before the type check. Either a wrong message type or a zero id aborts the handshake.
    const uint16_t device_session = responder_session_id(response.payload);
    if (response.type != uint8_t(MsgType::PBKDFParamResponse) || device_session == 0) {
        close(ec);
        return nullptr;
    }

    // The first prover exists only to compute X for Pake1 and is destroyed when the lambda ends.
    // The second block restarts a new prover with the same `kx`, which reproduces the same X
    // before finishing.
    uint8_t X[Crypto::kP256_Point_Length];
    CHIP_ERROR err = CHIP_ERROR_INTERNAL;
    EXPECT_TRUE(with_stack_lock([&] {
        pase_test::Prover prover;
        err = prover.Start(kW0, kW1, kx, X);
    }));
    EXPECT_EQ(err, CHIP_NO_ERROR);
    const Answer pake2 =
        send(peer, ec, MsgType::PASE_Pake1, cat(cat({0x15, 0x30, 0x01, 0x41}, of(X)), {0x18}));
    // The device's point is read at offset 4 of the Pake2 payload. The size check ensures a full
    // point lies past that offset, but the tag is not checked.
    if (pake2.type != uint8_t(MsgType::PASE_Pake2) || pake2.payload.size() < 4 + Crypto::kP256_Point_Length) {
        close(ec);
        return nullptr;
    }

    const char label[] = "CHIP PAKE V1 Commissioning";
    // The context is SHA-256 of the label without its terminating NUL (hence `sizeof - 1`),
    // followed by the request and the response payload, in that order.
    const Bytes hashed = cat(cat(Bytes(label, label + sizeof(label) - 1), request), response.payload);
    uint8_t context[Crypto::kSHA256_Hash_Length];
    Crypto::Spake2pConfirmation confirmation;
    uint8_t keys[48];
    EXPECT_TRUE(with_stack_lock([&] {
        err = Crypto::Hash_SHA256(hashed.data(), hashed.size(), context);
        pase_test::Prover prover;
        if (err.IsSuccess()) err = prover.Start(kW0, kW1, kx, X);
        if (err.IsSuccess())
            err = prover.Finish(ByteSpan(context),
                                ByteSpan(pake2.payload.data() + 4, Crypto::kP256_Point_Length), confirmation);
        // `session_keys` turns `Ke` into the 48 bytes that `initiator_session` later splits.
        if (err.IsSuccess()) err = pase_test::session_keys(confirmation.Ke, keys);
    }));
    EXPECT_EQ(err, CHIP_NO_ERROR);
    // Sends the confirmation `cA`, framed the same way as X in Pake1.
    const Answer status =
        send(peer, ec, MsgType::PASE_Pake3, cat(cat({0x15, 0x30, 0x01, 0x20}, of(confirmation.cA)), {0x18}));
    // Closed before the status is checked, so a rejected handshake also leaves no open exchange.
    close(ec);
    if (!is_success_report(status)) return nullptr;

    SecureSessionParams params;
    params.type = SecureSession::Type::kPASE;
    params.localSessionId = kInitiatorSessionId;
    // The device's session id comes from the PBKDFParamResponse. The local id is fixed by the
    // vectors.
    params.peerSessionId = device_session;
    params.peerAddress = device;
    return initiator_session(controller, params, keys);
}

// Must run before `Establish`, which reads `mRoot` and signs with `mKey`. Makes a new ECDSA
// operational key and has `root` issue a NOC for `kNodeId` over its public key, carrying `cats`.
// An `ASSERT_EQ` failure only leaves the lambda, so `mNoc` is then not set.
void CaseInitiator::Init(fabric_test::Controller& root, const std::vector<uint32_t>& cats) {
    mRoot = &root;
    EXPECT_TRUE(with_stack_lock([&] {
        ASSERT_EQ(mKey.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        mNoc = root.Noc(kNodeId, mKey.Pubkey(), 0, cats);
    }));
}

namespace {

// Fixed 13-byte AES-CCM nonces used to seal the Sigma2 and Sigma3 payloads.
constexpr uint8_t kSigma2Nonce[] = {'N', 'C', 'A', 'S', 'E', '_', 'S', 'i', 'g', 'm', 'a', '2', 'N'};
constexpr uint8_t kSigma3Nonce[] = {'N', 'C', 'A', 'S', 'E', '_', 'S', 'i', 'g', 'm', 'a', '3', 'N'};
// Length of the CCM tag appended after each ciphertext.
constexpr size_t kTag = 16;
constexpr size_t kKey = Crypto::kP256_PublicKey_Length;

// What one handshake keeps between its messages; filled under the stack lock.
struct Handshake {
    Crypto::P256Keypair ephemeral;
    Crypto::P256ECDHDerivedSecret secret;
    uint8_t ipk[kIPKLength] = {};
    uint8_t sigma1[256] = {};
    size_t sigma1Length = 0;
    uint8_t sigma3[1024] = {};
    size_t sigma3Length = 0;
    uint16_t deviceSessionId = 0;
    uint8_t keys[48] = {};
};

// Uses the ECDH shared secret as input keying material, so it is valid only after
// `ECDH_derive_secret` has filled `h.secret`. `info` is hashed without its NUL.
CHIP_ERROR hkdf(const Handshake& h, ByteSpan salt, const char* info, uint8_t* out, size_t length) {
    Crypto::HKDF_sha kdf;
    return kdf.HKDF_SHA256(h.secret.ConstBytes(), h.secret.Length(), salt.data(), salt.size(),
                           reinterpret_cast<const uint8_t*>(info), strlen(info), out, length);
}

// Writes a structure with the NOC at tag 1, the sender's ephemeral key at 3 and the receiver's at
// 4. No tag 2 is written. The same layout serves both to check the device's Sigma2 signature
// (sender = device) and to sign Sigma3 (sender = us).
CHIP_ERROR write_tbs(MutableByteSpan buffer, ByteSpan noc, ByteSpan senderKey, ByteSpan receiverKey,
                     size_t& length) {
    TLV::TLVWriter writer;
    writer.Init(buffer);
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), noc));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), senderKey));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(4), receiverKey));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    ReturnErrorOnFailure(writer.Finalize());
    length = writer.GetLengthWritten();
    return CHIP_NO_ERROR;
}

// The hash of the messages so far.
CHIP_ERROR transcript(std::initializer_list<ByteSpan> messages, uint8_t (&out)[Crypto::kSHA256_Hash_Length]) {
    Crypto::Hash_SHA256_stream hash;
    ReturnErrorOnFailure(hash.Begin());
    for (ByteSpan message : messages) ReturnErrorOnFailure(hash.AddData(message));
    MutableByteSpan digest(out);
    return hash.Finish(digest);
}

}  // namespace

// Runs Sigma1 → Sigma2 → Sigma3 on one unsecured exchange. It returns null, after closing the
// exchange, when the device answers with the wrong type, Sigma2 fails to parse or verify, or the
// final status is not success.
SecureSession* CaseInitiator::Establish(Node& controller, const Transport::PeerAddress& device,
                                        NodeId deviceNode) {
    Handshake h;
    const ByteSpan noc(mNoc.data(), mNoc.size());
    CHIP_ERROR err = CHIP_ERROR_INTERNAL;
    EXPECT_TRUE(with_stack_lock([&] {
        err = [&]() -> CHIP_ERROR {
            uint64_t compressed = 0;
            ReturnErrorOnFailure(
                Crypto::GenerateCompressedFabricId(mRoot->rootKey.Pubkey(), mRoot->fabricId, compressed));
            MutableByteSpan ipk(h.ipk);
            ReturnErrorOnFailure(DeriveGroupOperationalKey(ByteSpan(kIpkEpochKey), compressed, ipk));
            uint8_t random[kSigmaRandomLength];
            ReturnErrorOnFailure(Crypto::DRBG_get_bytes(random, sizeof(random)));
            uint8_t destination[kCASEDestinationIdLength];
            MutableByteSpan destinationSpan(destination);
            // The destination id binds the random, root key, fabric and target node under the IPK,
            // and lets the device pick the matching fabric.
            ReturnErrorOnFailure(GenerateCaseDestinationId(ipk, ByteSpan(random), mRoot->rootKey.Pubkey(),
                                                           mRoot->fabricId, deviceNode, destinationSpan));
            ReturnErrorOnFailure(h.ephemeral.Initialize(Crypto::ECPKeyTarget::ECDH));
            TLV::TLVWriter writer;
            writer.Init(h.sigma1, sizeof(h.sigma1));
            TLV::TLVType outer;
            ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), ByteSpan(random)));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), sessionId));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), ByteSpan(destination)));
            ReturnErrorOnFailure(
                writer.Put(TLV::ContextTag(4), ByteSpan(h.ephemeral.Pubkey().ConstBytes(), kKey)));
            ReturnErrorOnFailure(writer.EndContainer(outer));
            ReturnErrorOnFailure(writer.Finalize());
            // Kept exactly as written, because all three transcript hashes start with these bytes.
            h.sigma1Length = writer.GetLengthWritten();
            return CHIP_NO_ERROR;
        }();
    }));
    EXPECT_EQ(err, CHIP_NO_ERROR);
    if (!err.IsSuccess()) return nullptr;

    RecordingDelegate peer;
    peer.hold = true;
    ExchangeContext* ec = open_unsecured(controller, device, peer);
    if (ec == nullptr) return nullptr;
    const Answer sigma2 = send(peer, ec, MsgType::CASE_Sigma1, Bytes(h.sigma1, h.sigma1 + h.sigma1Length));
    if (sigma2.type != uint8_t(MsgType::CASE_Sigma2)) {
        close(ec);
        return nullptr;
    }

    // Sigma2 opened and its signature checked against the device's NOC, then Sigma3 and the keys.
    EXPECT_TRUE(with_stack_lock([&] {
        err = [&]() -> CHIP_ERROR {
            TLV::TLVReader reader;
            TLV::TLVType outer;
            reader.Init(ByteSpan(sigma2.payload.data(), sigma2.payload.size()));
            // Each `Next(tag)` requires the next element to carry that tag, so Sigma2 must list
            // tags 1 to 4 in order. Any elements after tag 4 are not read.
            ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
            ReturnErrorOnFailure(reader.EnterContainer(outer));
            ByteSpan deviceRandom, deviceKey, encrypted;
            ReturnErrorOnFailure(reader.Next(TLV::ContextTag(1)));
            ReturnErrorOnFailure(reader.Get(deviceRandom));
            ReturnErrorOnFailure(reader.Next(TLV::ContextTag(2)));
            ReturnErrorOnFailure(reader.Get(h.deviceSessionId));
            ReturnErrorOnFailure(reader.Next(TLV::ContextTag(3)));
            ReturnErrorOnFailure(reader.Get(deviceKey));
            ReturnErrorOnFailure(reader.Next(TLV::ContextTag(4)));
            ReturnErrorOnFailure(reader.Get(encrypted));
            // `encrypted` must exceed the tag and stay under 1024 bytes, so the plaintext always
            // fits `tbe2`.
            VerifyOrReturnError(deviceKey.size() == kKey && deviceRandom.size() == kSigmaRandomLength &&
                                    encrypted.size() > kTag && encrypted.size() < 1024,
                                CHIP_ERROR_INVALID_ARGUMENT);
            const Crypto::P256PublicKey devicePublic(FixedByteSpan<kKey>(deviceKey.data()));
            ReturnErrorOnFailure(h.ephemeral.ECDH_derive_secret(devicePublic, h.secret));
            const ByteSpan ownKey(h.ephemeral.Pubkey().ConstBytes(), kKey);
            const ByteSpan sigma1(h.sigma1, h.sigma1Length);

            uint8_t salt2[kIPKLength + kSigmaRandomLength + kKey + Crypto::kSHA256_Hash_Length];
            memcpy(salt2, h.ipk, kIPKLength);
            memcpy(salt2 + kIPKLength, deviceRandom.data(), kSigmaRandomLength);
            memcpy(salt2 + kIPKLength + kSigmaRandomLength, deviceKey.data(), kKey);
            uint8_t hash[Crypto::kSHA256_Hash_Length];
            ReturnErrorOnFailure(transcript({sigma1}, hash));
            memcpy(salt2 + sizeof(salt2) - sizeof(hash), hash, sizeof(hash));
            uint8_t s2k[Crypto::kAES_CCM128_Key_Length];
            ReturnErrorOnFailure(hkdf(h, ByteSpan(salt2), "Sigma2", s2k, sizeof(s2k)));
            uint8_t tbe2[1024];
            // The ciphertext comes first and the 16-byte tag is its last bytes.
            const size_t tbe2Length = encrypted.size() - kTag;
            ReturnErrorOnFailure(Crypto::AES_CCM_decrypt(
                encrypted.data(), tbe2Length, nullptr, 0, encrypted.data() + tbe2Length, kTag,
                Crypto::Aes128KeyHandle(s2k), kSigma2Nonce, sizeof(kSigma2Nonce), tbe2));
            ByteSpan deviceNoc, signatureBytes;
            reader.Init(ByteSpan(tbe2, tbe2Length));
            ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
            ReturnErrorOnFailure(reader.EnterContainer(outer));
            // The decrypted payload must hold the NOC at tag 1 followed directly by the signature
            // at tag 3. A payload with a tag-2 element fails here.
            ReturnErrorOnFailure(reader.Next(TLV::ContextTag(1)));
            ReturnErrorOnFailure(reader.Get(deviceNoc));
            ReturnErrorOnFailure(reader.Next(TLV::ContextTag(3)));
            ReturnErrorOnFailure(reader.Get(signatureBytes));
            NodeId nocNode = 0;
            FabricId nocFabric = 0;
            ReturnErrorOnFailure(
                Credentials::ExtractNodeIdFabricIdFromOpCert(deviceNoc, &nocNode, &nocFabric));
            // The device's NOC must name the expected node and the root's fabric.
            VerifyOrReturnError(nocNode == deviceNode && nocFabric == mRoot->fabricId,
                                CHIP_ERROR_INVALID_ARGUMENT);
            Crypto::P256PublicKey nocKey;
            ReturnErrorOnFailure(Credentials::ExtractPublicKeyFromChipCert(deviceNoc, nocKey));
            // Sized for two certificates so the NOC and both ephemeral keys fit.
            uint8_t tbs[2 * Credentials::kMaxCHIPCertLength];
            size_t tbsLength = 0;
            ReturnErrorOnFailure(write_tbs(MutableByteSpan(tbs), deviceNoc, deviceKey, ownKey, tbsLength));
            Crypto::P256ECDSASignature signature;
            // Only a raw-format P-256 signature of exactly that length is accepted.
            VerifyOrReturnError(signatureBytes.size() == Crypto::kP256_ECDSA_Signature_Length_Raw,
                                CHIP_ERROR_INVALID_ARGUMENT);
            memcpy(signature.Bytes(), signatureBytes.data(), signatureBytes.size());
            ReturnErrorOnFailure(signature.SetLength(signatureBytes.size()));
            ReturnErrorOnFailure(nocKey.ECDSA_validate_msg_signature(tbs, tbsLength, signature));

            // Sigma3: our NOC signed over both ephemeral keys, sealed with S3K.
            ReturnErrorOnFailure(write_tbs(MutableByteSpan(tbs), noc, ownKey, deviceKey, tbsLength));
            Crypto::P256ECDSASignature own;
            ReturnErrorOnFailure(mKey.ECDSA_sign_msg(tbs, tbsLength, own));
            uint8_t tbe3[Credentials::kMaxCHIPCertLength + 128];
            TLV::TLVWriter writer;
            // Stops the writer `kTag` bytes short, so the in-place encryption can append its tag
            // within `tbe3`.
            writer.Init(tbe3, sizeof(tbe3) - kTag);
            ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), noc));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), ByteSpan(own.ConstBytes(), own.Length())));
            ReturnErrorOnFailure(writer.EndContainer(outer));
            ReturnErrorOnFailure(writer.Finalize());
            const size_t tbe3Length = writer.GetLengthWritten();
            const ByteSpan sigma2Span(sigma2.payload.data(), sigma2.payload.size());
            // The salt is IPK plus SHA-256(Sigma1 ‖ Sigma2), with Sigma2 taken as its full
            // received payload.
            uint8_t salt3[kIPKLength + Crypto::kSHA256_Hash_Length];
            memcpy(salt3, h.ipk, kIPKLength);
            ReturnErrorOnFailure(transcript({sigma1, sigma2Span}, hash));
            memcpy(salt3 + kIPKLength, hash, sizeof(hash));
            uint8_t s3k[Crypto::kAES_CCM128_Key_Length];
            ReturnErrorOnFailure(hkdf(h, ByteSpan(salt3), "Sigma3", s3k, sizeof(s3k)));
            ReturnErrorOnFailure(
                Crypto::AES_CCM_encrypt(tbe3, tbe3Length, nullptr, 0, Crypto::Aes128KeyHandle(s3k),
                                        kSigma3Nonce, sizeof(kSigma3Nonce), tbe3, tbe3 + tbe3Length, kTag));
            // Sigma3 holds only the sealed payload plus its tag, at tag 1.
            writer.Init(h.sigma3, sizeof(h.sigma3));
            ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), ByteSpan(tbe3, tbe3Length + kTag)));
            ReturnErrorOnFailure(writer.EndContainer(outer));
            ReturnErrorOnFailure(writer.Finalize());
            h.sigma3Length = writer.GetLengthWritten();

            // The session keys use IPK plus the hash of all three messages, so Sigma3 must be
            // finalized before this step.
            uint8_t keySalt[kIPKLength + Crypto::kSHA256_Hash_Length];
            memcpy(keySalt, h.ipk, kIPKLength);
            ReturnErrorOnFailure(transcript({sigma1, sigma2Span, ByteSpan(h.sigma3, h.sigma3Length)}, hash));
            memcpy(keySalt + kIPKLength, hash, sizeof(hash));
            return hkdf(h, ByteSpan(keySalt), "SessionKeys", h.keys, sizeof(h.keys));
        }();
    }));
    EXPECT_EQ(err, CHIP_NO_ERROR);
    if (!err.IsSuccess()) {
        close(ec);
        return nullptr;
    }
    const Answer status = send(peer, ec, MsgType::CASE_Sigma3, Bytes(h.sigma3, h.sigma3 + h.sigma3Length));
    close(ec);
    if (!is_success_report(status)) return nullptr;

    SecureSessionParams params;
    // The session is recorded on fabric index 1 whatever index `add_fabric_over_pase` returned,
    // with `kNodeId` as the local node.
    params.type = SecureSession::Type::kCASE;
    params.localSessionId = sessionId;
    params.peerSessionId = h.deviceSessionId;
    params.localNodeId = kNodeId;
    params.peerNodeId = deviceNode;
    params.fabricIndex = 1;
    params.peerAddress = device;
    return initiator_session(controller, params, h.keys);
}

// Targets endpoint 0.
im_test::InvokeResult invoke_root(Node& controller, SecureSession* session, ClusterId cluster,
                                  CommandId command, im_test::FieldsFn fields) {
    return invoke(controller, session, app::ConcreteCommandPath(0, cluster, command), std::move(fields));
}

im_test::InvokeResult invoke(Node& controller, SecureSession* session, const app::ConcreteCommandPath& path,
                             im_test::FieldsFn fields) {
    im_test::Client client;
    const auto request = im_test::invoke_request({im_test::Command(path, std::nullopt, std::move(fields))});
    EXPECT_TRUE(with_stack_lock([&] {
        // Attaches a fresh client to `session` for this one call.
        client.Attach(controller, session);
        EXPECT_EQ(client.Send(im_test::MsgType::InvokeCommandRequest, request), CHIP_NO_ERROR);
    }));
    // Stops at the first InvokeCommandResponse or client timeout, or after 5000 ms of virtual
    // time.
    vexa_sim::run_until(
        [&] {
            return !client.OfType(im_test::MsgType::InvokeCommandResponse).empty() || client.timeouts > 0;
        },
        5000);
    EXPECT_TRUE(with_stack_lock([&] {
        // Leaves the controller with no Interaction Model unsolicited handler registered before
        // the next call.
        controller.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
    }));
    const auto responses = client.OfType(im_test::MsgType::InvokeCommandResponse);
    // Exactly one response holding one result is expected. When either is missing, a default
    // `InvokeResult` is returned after the expectation fails.
    EXPECT_EQ(responses.size(), 1u);
    const auto results = responses.empty() ? std::vector<im_test::InvokeResult>{}
                                           : im_test::invoke_results(responses[0].payload);
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? im_test::InvokeResult{} : results[0];
}

// Returns the whole encoded element with context tag `tag` inside the result's field structure, or
// empty when the fields don't parse or the tag is absent.
im_test::Bytes member(const im_test::InvokeResult& result, uint8_t tag) {
    TLV::TLVReader reader;
    reader.Init(result.fields.data(), result.fields.size());
    TLV::TLVType outer;
    if (!reader.Next().IsSuccess() || !reader.EnterContainer(outer).IsSuccess()) return {};
    while (reader.Next().IsSuccess()) {
        if (reader.GetTag() == TLV::ContextTag(tag)) return im_test::element_bytes(reader);
    }
    return {};
}

// Decodes one element as an octet string and returns its raw bytes, or empty when it is not one.
im_test::Bytes bytes_of(const im_test::Bytes& element) {
    TLV::TLVReader reader;
    reader.Init(element.data(), element.size());
    ByteSpan value;
    if (!reader.Next().IsSuccess() || !reader.Get(value).IsSuccess()) return {};
    return im_test::Bytes(value.begin(), value.end());
}

namespace {

constexpr ClusterId kGeneralCommissioning = app::Clusters::GeneralCommissioning::Id,
                    kOperationalCredentials = app::Clusters::OperationalCredentials::Id;

// Sends the expiry in seconds at tag 0 and breadcrumb 1 at tag 1. Returns response field 0, which
// callers expect to be 0.
uint64_t arm_fail_safe(Node& controller, SecureSession* on, uint16_t seconds) {
    return im_test::as_uint(member(invoke_root(controller, on, kGeneralCommissioning, 0x00,
                                               [=](TLV::TLVWriter& w) -> CHIP_ERROR {
                                                   ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), seconds));
                                                   return w.Put(TLV::ContextTag(1), uint64_t(1));
                                               }),
                                   0));
}

}  // namespace

FabricIndex add_fabric_over_pase(Node& controller, SecureSession* pase, fabric_test::Controller& root,
                                 NodeId deviceNode) {
    using TLV::ContextTag;
    using TLV::TLVWriter;
    EXPECT_EQ(arm_fail_safe(controller, pase, 60), 0u);
    // A fixed 32-byte nonce for the CSR request.
    const im_test::Bytes nonce(32, 0x3C);
    const auto csrResponse = invoke_root(controller, pase, kOperationalCredentials, 0x04, [&](TLVWriter& w) {
        return w.Put(ContextTag(0), ByteSpan(nonce.data(), nonce.size()));
    });
    TLV::TLVReader elements;
    // Response field 0 is an octet string that itself holds a TLV structure, and the CSR is read
    // from its tag 1.
    const im_test::Bytes nocsr = bytes_of(member(csrResponse, 0));
    elements.Init(nocsr.data(), nocsr.size());
    TLV::TLVType outer;
    ByteSpan csr;
    const bool csrRead = elements.Next() == CHIP_NO_ERROR &&
                         elements.EnterContainer(outer) == CHIP_NO_ERROR &&
                         elements.Next(ContextTag(1)) == CHIP_NO_ERROR && elements.Get(csr) == CHIP_NO_ERROR;
    EXPECT_TRUE(csrRead);
    if (!csrRead) return kUndefinedFabricIndex;

    // Installs the root's certificate as trusted and expects a plain success status.
    EXPECT_EQ(invoke_root(controller, pase, kOperationalCredentials, 0x0B,
                          [&](TLVWriter& w) {
                              return w.Put(ContextTag(0), ByteSpan(root.rcac.data(), root.rcac.size()));
                          })
                  .status,
              std::optional<uint8_t>(0));
    // The device's NOC is issued for `deviceNode` over the key taken from the device's CSR.
    const fabric_test::Bytes noc =
        root.Noc(deviceNode, fabric_test::CsrKey(fabric_test::Bytes(csr.begin(), csr.end())));
    const auto added =
        invoke_root(controller, pase, kOperationalCredentials, 0x06, [&](TLVWriter& w) -> CHIP_ERROR {
            ReturnErrorOnFailure(w.Put(ContextTag(0), ByteSpan(noc.data(), noc.size())));
            // The epoch key is the same one `Establish` uses to derive the IPK, and the case admin
            // subject is `CaseInitiator::kNodeId`, so a later CASE handshake from that node can
            // match.
            ReturnErrorOnFailure(w.Put(ContextTag(2), ByteSpan(kIpkEpochKey)));
            ReturnErrorOnFailure(w.Put(ContextTag(3), CaseInitiator::kNodeId));
            return w.Put(ContextTag(4), uint16_t(0xFFF1));
        });
    // Field 0 of the response must be 0, and field 1 is read as the new fabric index.
    const bool nocAdded = im_test::as_uint(member(added, 0)) == 0u;
    EXPECT_TRUE(nocAdded);
    if (!nocAdded) return kUndefinedFabricIndex;
    // Arms the fail-safe again, now for 320 seconds, so it stays armed for the steps that follow.
    EXPECT_EQ(arm_fail_safe(controller, pase, 320), 0u);
    return FabricIndex(im_test::as_uint(member(added, 1)));
}

// Sends the command with no fields and returns response field 0.
uint64_t complete_commissioning(Node& controller, SecureSession* session) {
    return im_test::as_uint(member(invoke_root(controller, session, kGeneralCommissioning, 0x04,
                                               [](TLV::TLVWriter&) { return CHIP_NO_ERROR; }),
                                   0));
}

}  // namespace server_test
