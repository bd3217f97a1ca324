#pragma once

// Operational session establishment (CASE) as the responder: an initiator of one of this node's fabrics
// sends Sigma1 naming the fabric by its destination id, the node answers Sigma2 with its ephemeral key
// and its certificate signed over both ephemeral keys, and Sigma3 brings the initiator's certificate
// and signature. Both certificates are checked against the fabric's root, the session keys come from
// the ephemeral exchange and the transcript, and a secure session with the peer's node id and fabric
// index goes into the session manager. One handshake at a time; session resumption is not kept, so a
// resumption request gets a full Sigma2. Everything runs on the stack's thread under its lock.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CHIPError.h"
#include "matter/Span.h"
#include "matter/secure_channel/CASEDestinationId.h"
#include "matter/transport/ExchangeMgr.h"
#include "matter/transport/ReliableMessageProtocolConfig.h"
#include "matter/transport/SessionManager.h"

namespace chip {

// The largest certificate in its TLV form.
inline constexpr size_t kMaxCHIPCertLength = 400;

// What the handshake needs of one of the node's fabrics.
struct CASEFabricInfo {
    FabricIndex fabricIndex = 0;  // 0: none
    FabricId fabricId = 0;
    NodeId nodeId = kUndefinedNodeId;
    uint64_t compressedFabricId = 0;
    Crypto::P256PublicKey rootPublicKey;
    uint8_t ipkEpochKey[kIPKLength] = {};
    // The node's own certificates in TLV form (icac empty without one); the delegate keeps the bytes
    // until the Sigma1 that asked for them has been answered.
    ByteSpan noc;
    ByteSpan icac;
};

// The peer as its checked certificates name it.
struct CASEPeerInfo {
    NodeId nodeId = kUndefinedNodeId;
    FabricIndex fabricIndex = 0;  // 0: none
    Crypto::P256PublicKey publicKey;
    // The CATs of the peer's NOC, which its session carries for the access check (0: unused).
    PeerCATs cats{};
};

// The node's fabrics and operational keys, as the server's fabric table holds them. Called on the
// stack's thread during a handshake.
class CASEResponderDelegate {
public:
    virtual ~CASEResponderDelegate() = default;
    // The fabric at position 0, 1, ...; NOT_FOUND past the last one. Every fabric is tried against a
    // destination id.
    virtual CHIP_ERROR GetFabric(size_t position, CASEFabricInfo& out) = 0;
    // Signs with the fabric's operational private key.
    virtual CHIP_ERROR SignWithOperationalKey(FabricIndex fabricIndex, ByteSpan message,
                                              Crypto::P256ECDSASignature& signature) = 0;
    // Checks that the peer's NOC (through its ICAC when not empty) chains to the fabric's root and is
    // an operational certificate of that fabric; gives the peer's node id, fabric and public key. Any
    // error refuses the peer.
    virtual CHIP_ERROR ValidatePeerCertificateChain(FabricIndex fabricIndex, ByteSpan noc, ByteSpan icac,
                                                    CASEPeerInfo& peer) = 0;
};

// Where a handshake draws its fresh values. The default takes them from the DRBG and the session
// manager; tests give fixed ones so that the messages can be checked byte for byte.
class CASEEntropySource {
public:
    virtual ~CASEEntropySource() = default;
    virtual CHIP_ERROR RandomBytes(MutableByteSpan out);
    virtual CHIP_ERROR NewEphemeralKeypair(Crypto::P256Keypair& keypair);
    virtual CHIP_ERROR AllocateSessionId(SessionManager& sessions, uint16_t& id);
};

// One responder handshake, from a Sigma1 to its session (or its error).
class CASESession : public Messaging::ExchangeDelegate {
public:
    // The wait for Sigma3 after Sigma2 has gone out; the slot is free again after it.
    static constexpr System::Clock::Milliseconds32 kSigma3Timeout{10000};

    enum class State : uint8_t {
        kIdle,
        kWaitingForSigma3,
    };

    CASESession() = default;
    CASESession(const CASESession&) = delete;
    CASESession& operator=(const CASESession&) = delete;
    ~CASESession() override { Clear(); }

    void Init(SessionManager& sessions, CASEResponderDelegate& delegate, CASEEntropySource& entropy) {
        mSessions = &sessions;
        mDelegate = &delegate;
        mEntropy = &entropy;
    }
    State GetState() const { return mState; }
    bool IsBusy() const { return mState != State::kIdle; }
    // Drops the handshake and its secrets; the exchange, if any, is aborted.
    void Clear();

    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& payloadHeader,
                                 ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* ec) override;
    void OnExchangeClosing(Messaging::ExchangeContext* ec) override;

private:
    // Why a handshake failed, as the status report tells the peer.
    enum class Refusal : uint8_t {
        kInvalidParam,
        kNoSharedTrustRoots,
    };
    struct Sigma1;

    static CHIP_ERROR ParseSigma1(ByteSpan payload, Sigma1& out);
    CHIP_ERROR HandleSigma1(Messaging::ExchangeContext& ec, ByteSpan payload, Refusal& refusal);
    CHIP_ERROR HandleSigma3(Messaging::ExchangeContext& ec, ByteSpan payload);
    CHIP_ERROR FindFabric(const Sigma1& sigma1, CASEFabricInfo& fabric);
    CHIP_ERROR SendSigma2(Messaging::ExchangeContext& ec, const Sigma1& sigma1, const CASEFabricInfo& fabric);
    CHIP_ERROR DeriveSigmaKey(ByteSpan salt, const char* info, Crypto::Aes128KeyHandle& key) const;
    void Refuse(Messaging::ExchangeContext& ec, Refusal refusal);
    void Forget();

    SessionManager* mSessions = nullptr;
    CASEResponderDelegate* mDelegate = nullptr;
    CASEEntropySource* mEntropy = nullptr;
    Messaging::ExchangeContext* mExchange = nullptr;
    State mState = State::kIdle;

    // Kept from Sigma1 for Sigma3 and the session.
    FabricIndex mFabricIndex = 0;
    NodeId mLocalNodeId = kUndefinedNodeId;
    uint16_t mLocalSessionId = 0;
    uint16_t mPeerSessionId = 0;
    ReliableMessageProtocolConfig mPeerMRPConfig;
    uint8_t mIpk[kIPKLength] = {};
    Crypto::P256PublicKey mPeerEphemeralKey;
    Crypto::P256Keypair mEphemeralKeypair;
    Crypto::P256ECDHDerivedSecret mSharedSecret;
    // Sigma1 and Sigma2, then Sigma3, as sent.
    Crypto::Hash_SHA256_stream mTranscript;
    // The signed and encrypted parts of a message are built here.
    uint8_t mTbsBuffer[2 * kMaxCHIPCertLength + 2 * Crypto::kP256_PublicKey_Length + 32];
    uint8_t mTbeBuffer[2 * kMaxCHIPCertLength + Crypto::kP256_ECDSA_Signature_Length_Raw + 64];
    uint8_t mMessageBuffer[kMaxMessageSize];
};

// Answers every Sigma1 on the node's exchange manager: the first with a handshake, any other while that
// handshake runs with Busy.
class CASEServer : public Messaging::UnsolicitedMessageHandler {
public:
    // How long a Busy answer asks the initiator to wait before it tries again.
    static constexpr uint16_t kBusyMinimumWaitMs = 5000;

    CASEServer() = default;
    CASEServer(const CASEServer&) = delete;
    CASEServer& operator=(const CASEServer&) = delete;
    ~CASEServer() override { Shutdown(); }

    // Registers for Sigma1 until Shutdown. entropy nullptr: the DRBG's. INCORRECT_STATE when already
    // listening; the exchange manager's error when it has no room for the handler.
    CHIP_ERROR ListenForSessionEstablishment(Messaging::ExchangeManager& exchanges, SessionManager& sessions,
                                             CASEResponderDelegate& delegate,
                                             CASEEntropySource* entropy = nullptr);
    // Unregisters and drops a running handshake.
    void Shutdown();
    const CASESession& GetSession() const { return mSession; }

    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& payloadHeader,
                                            Messaging::ExchangeDelegate*& newDelegate) override;

private:
    // Answers one Sigma1 with Busy and lets its exchange close.
    class BusyResponder : public Messaging::ExchangeDelegate {
    public:
        CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& payloadHeader,
                                     ByteSpan payload) override;
        void OnResponseTimeout(Messaging::ExchangeContext*) override {}
    };

    Messaging::ExchangeManager* mExchanges = nullptr;
    CASEEntropySource mDefaultEntropy;
    CASESession mSession;
    BusyResponder mBusy;
};

}  // namespace chip
