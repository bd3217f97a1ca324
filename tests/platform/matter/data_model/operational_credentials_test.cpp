// The operational-credentials cluster through the interaction model with a controller of our own: the
// attestation chain and the attestation elements signed by the DAC's key over the session's challenge,
// the CSR of a new operational key in signed NOCSR elements, the trusted root and AddNOC with each of
// their refusals, the PASE session moved onto the new fabric, the fabric attributes, labels, UpdateNOC
// and the removal of a fabric, the accessing one only after its response; and the commissioning as a
// controller runs it, PASE up to AddNOC, then CASE.
#include <gtest/gtest.h>
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_csr.h>

#include "commissioning_test_support.h"

namespace {

using namespace commissioning_test;
using chip::TLV::ContextTag;
using chip::TLV::TLVWriter;
namespace OC = chip::app::Clusters::OperationalCredentials;
namespace GC = chip::app::Clusters::GeneralCommissioning;
using OC::NodeOperationalCertStatusEnum;

const Bytes kNonce(32, 0x5C);

// The signature of elements || the test sessions' challenge by the DAC's key.
bool signed_by_dac(const chip::Crypto::P256Keypair& dac, const Bytes& elements, const Bytes& signature) {
    Bytes tbs = elements;
    tbs.insert(tbs.end(), std::begin(kAttestationChallenge), std::end(kAttestationChallenge));
    chip::Crypto::P256ECDSASignature sig;
    if (signature.size() != sig.Capacity()) return false;
    memcpy(sig.Bytes(), signature.data(), signature.size());
    sig.SetLength(signature.size());
    return dac.Pubkey().ECDSA_validate_msg_signature(tbs.data(), tbs.size(), sig).IsSuccess();
}

// A PKCS#10 request's own signature, checked as a controller does before it issues the NOC.
bool csr_self_signed(const Bytes& csr) {
    mbedtls_x509_csr parsed;
    mbedtls_x509_csr_init(&parsed);
    bool ok = mbedtls_x509_csr_parse_der(&parsed, csr.data(), csr.size()) == 0;
    if (ok) {
        uint8_t hash[32];
        ok = mbedtls_sha256_ret(parsed.cri.p, parsed.cri.len, hash, 0) == 0 &&
             mbedtls_pk_verify(&parsed.pk, MBEDTLS_MD_SHA256, hash, sizeof(hash), parsed.sig.p,
                               parsed.sig.len) == 0;
    }
    mbedtls_x509_csr_free(&parsed);
    return ok;
}

class OperationalCredentials : public CommissioningTest {
protected:
    im_test::InvokeResult chain(uint8_t type) {
        return invoke(OC::Id, OC::Commands::CertificateChainRequest::Id,
                      [=](TLVWriter& w) { return w.Put(ContextTag(0), type); });
    }
    im_test::InvokeResult attestation_request(const Bytes& nonce) {
        return invoke(OC::Id, OC::Commands::AttestationRequest::Id, [=](TLVWriter& w) {
            return w.Put(ContextTag(0), chip::ByteSpan(nonce.data(), nonce.size()));
        });
    }
    im_test::InvokeResult update_label(const std::string& label, SecureSession* session) {
        return invoke(
            OC::Id, OC::Commands::UpdateFabricLabel::Id,
            [=](TLVWriter& w) { return w.PutString(ContextTag(0), label.data(), label.size()); }, session);
    }
    im_test::InvokeResult remove_fabric(FabricIndex index, SecureSession* session) {
        return invoke(
            OC::Id, OC::Commands::RemoveFabric::Id, [=](TLVWriter& w) { return w.Put(ContextTag(0), index); },
            session);
    }
    // Expires the fail-safe and lets its rollback run, for the next attempt.
    void roll_back() {
        locked([&] { failSafe.ForceFailSafeTimerExpiry(); });
        vexa_sim::run_for(100);
    }
    uint8_t status(const im_test::InvokeResult& result) { return result.status.value_or(0xFF); }
    // Two fabrics of two controllers, each commissioned over a PASE session of its own; the first's
    // CASE session is returned, the second's into secondSession.
    SecureSession* commission_two(FabricIndex& first, FabricIndex& other, SecureSession*& secondSession) {
        root.Init(0xFAB);
        SecureSession* one = commission(root, kDeviceNode, 0x2000, first);
        second.Init(0xB0B);
        pase = open_session(SecureSession::Type::kPASE, 0x3000, chip::kUndefinedFabricIndex, 0, &devicePase);
        secondSession = commission(second, 0xDE2, 0x2100, other);
        EXPECT_NE(other, first);
        return one;
    }

    fabric_test::Controller root;
    fabric_test::Controller second;
};

TEST_F(OperationalCredentials, AttestationSignsTheElementsWithTheDacOverTheChallenge) {
    EXPECT_EQ(as_bytes(response(chain(1))[0]), attestation.dac);
    EXPECT_EQ(as_bytes(response(chain(2))[0]), attestation.pai);
    EXPECT_EQ(status(chain(3)), uint8_t(Status::InvalidCommand));

    auto fields = response(attestation_request(kNonce));
    const Bytes elements = as_bytes(fields[0]);
    auto parts = members(elements);
    EXPECT_EQ(as_bytes(parts[1]), attestation.cd);
    EXPECT_EQ(as_bytes(parts[2]), kNonce);
    EXPECT_EQ(im_test::as_uint(parts[3]), 0u);
    EXPECT_EQ(parts.count(4), 0u);
    EXPECT_TRUE(signed_by_dac(attestation.dacKey, elements, as_bytes(fields[1])));
    // Not over the elements alone: the signature is bound to the session.
    chip::Crypto::P256ECDSASignature alone;
    const Bytes signature = as_bytes(fields[1]);
    memcpy(alone.Bytes(), signature.data(), signature.size());
    alone.SetLength(signature.size());
    EXPECT_FALSE(attestation.dacKey.Pubkey()
                     .ECDSA_validate_msg_signature(elements.data(), elements.size(), alone)
                     .IsSuccess());

    EXPECT_EQ(status(attestation_request(Bytes(31, 1))), uint8_t(Status::InvalidCommand));
    EXPECT_EQ(status(attestation_request(Bytes(33, 1))), uint8_t(Status::InvalidCommand));
    attestation.signFails = true;
    EXPECT_EQ(status(attestation_request(kNonce)), uint8_t(Status::Failure));
}

TEST_F(OperationalCredentials, CsrRequestNeedsTheFailSafeAndSignsANewKeysRequest) {
    EXPECT_EQ(status(csr_request(kNonce)), uint8_t(Status::FailsafeRequired));
    ASSERT_EQ(im_test::as_uint(response(arm_fail_safe(60))[0]), 0u);
    EXPECT_EQ(status(csr_request(Bytes(16, 1))), uint8_t(Status::InvalidCommand));
    // An update is for the fabric the session is on; PASE has none.
    EXPECT_EQ(status(csr_request(kNonce, true)), uint8_t(Status::InvalidCommand));

    const auto result = csr_request(kNonce);
    auto fields = response(result);
    const Bytes elements = as_bytes(fields[0]);
    EXPECT_TRUE(signed_by_dac(attestation.dacKey, elements, as_bytes(fields[1])));
    const Bytes csr = csr_of(result, kNonce);
    EXPECT_TRUE(csr_self_signed(csr));
    // A second request replaces the key.
    const Bytes again = csr_of(csr_request(kNonce), kNonce);
    EXPECT_FALSE(fabric_test::CsrKey(again).Matches(fabric_test::CsrKey(csr)));
}

TEST_F(OperationalCredentials, AddNocRefusals) {
    root.Init(0xFAB);
    fabric_test::Controller stranger;
    stranger.Init(0xFAB, 2);
    const NodeId admin = kAdminSubject;
    // Each row from a fresh fail-safe: its steps before AddNOC, then AddNOC's answer.
    struct Row {
        const char* name;
        bool csr;
        bool rootFirst;
        // Which key and root the NOC is for: true the CSR's key; false another.
        bool nocForCsrKey;
        fabric_test::Controller* issuer;
        NodeId subject;
        std::optional<uint8_t> imStatus;
        NodeOperationalCertStatusEnum nocStatus;
    };
    const Row rows[] = {
        {"no trusted root", true, false, true, &root, admin, std::nullopt,
         NodeOperationalCertStatusEnum::kInvalidNOC},
        {"no CSR", false, true, true, &root, admin, std::nullopt, NodeOperationalCertStatusEnum::kMissingCsr},
        {"another key", true, true, false, &root, admin, std::nullopt,
         NodeOperationalCertStatusEnum::kInvalidPublicKey},
        {"another root", true, true, true, &stranger, admin, std::nullopt,
         NodeOperationalCertStatusEnum::kInvalidNOC},
        {"admin subject 0", true, true, true, &root, 0, std::nullopt,
         NodeOperationalCertStatusEnum::kInvalidAdminSubject},
        {"group id as subject", true, true, true, &root, 0xFFFFFFFFFFFF0001ull, std::nullopt,
         NodeOperationalCertStatusEnum::kInvalidAdminSubject},
    };
    chip::Crypto::P256Keypair other;
    ASSERT_EQ(other.Initialize(chip::Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(im_test::as_uint(response(arm_fail_safe(60))[0]), 0u);
        chip::Crypto::P256PublicKey key = other.Pubkey();
        if (row.csr) {
            const Bytes csr = csr_of(csr_request(kNonce), kNonce);
            if (row.nocForCsrKey) key = fabric_test::CsrKey(csr);
        }
        if (row.rootFirst) {
            EXPECT_EQ(status(add_trusted_root(root.rcac)), 0u);
        }
        const auto [code, index] = noc_status(add_noc(row.issuer->Noc(kDeviceNode, key), row.subject));
        EXPECT_EQ(code, uint8_t(row.nocStatus));
        EXPECT_EQ(index, chip::kUndefinedFabricIndex);
        locked([&] { EXPECT_EQ(fabrics.FabricCount(), 0u); });
        EXPECT_TRUE(entries(fabrics.PeekNextFabricIndex()).empty());
        roll_back();
    }

    // Without the fail-safe nothing is taken; one root per fail-safe; a root must be one.
    EXPECT_EQ(status(add_trusted_root(root.rcac)), uint8_t(Status::FailsafeRequired));
    EXPECT_EQ(status(add_noc(Bytes(200, 1))), uint8_t(Status::FailsafeRequired));
    ASSERT_EQ(im_test::as_uint(response(arm_fail_safe(60))[0]), 0u);
    EXPECT_EQ(status(add_trusted_root(Bytes(100, 7))), uint8_t(Status::InvalidCommand));
    EXPECT_EQ(status(add_trusted_root(root.rcac)), 0u);
    EXPECT_EQ(status(add_trusted_root(root.rcac)), uint8_t(Status::ConstraintError));
    const Bytes csr = csr_of(csr_request(kNonce), kNonce);
    EXPECT_EQ(status(add_noc(root.Noc(kDeviceNode, fabric_test::CsrKey(csr)), admin, Bytes(15, 1))),
              uint8_t(Status::InvalidCommand));

    // An administrator entry that cannot be made leaves no fabric: here the new fabric's entries are
    // all taken already.
    locked([&] {
        for (size_t i = 0; i < chip::Access::AccessControl::kEntriesPerFabric; ++i)
            ASSERT_EQ(access.CreateAdminEntry(fabrics.PeekNextFabricIndex(), 0x77), CHIP_NO_ERROR);
    });
    EXPECT_EQ(noc_status(add_noc(root.Noc(kDeviceNode, fabric_test::CsrKey(csr)))).first,
              uint8_t(NodeOperationalCertStatusEnum::kInvalidAdminSubject));
    locked([&] { EXPECT_EQ(fabrics.FabricCount(), 0u); });
}

TEST_F(OperationalCredentials, AddNocPutsThePaseSessionOnTheNewFabric) {
    root.Init(0xFAB);
    ASSERT_EQ(im_test::as_uint(response(arm_fail_safe(60))[0]), 0u);
    EXPECT_EQ(im_test::as_uint(read(OC::Id, OC::Attributes::CurrentFabricIndex::Id).value), 0u);
    const Bytes csr = csr_of(csr_request(kNonce), kNonce);
    EXPECT_EQ(status(add_trusted_root(root.rcac)), 0u);
    const Bytes noc = root.Noc(kDeviceNode, fabric_test::CsrKey(csr));
    const auto [code, added] = noc_status(add_noc(noc));
    // The lambdas below capture a variable: clang 14 does not capture a structured binding.
    const auto index = added;
    ASSERT_EQ(code, 0u);
    ASSERT_NE(index, chip::kUndefinedFabricIndex);
    EXPECT_EQ(entries(index), (std::vector<std::vector<NodeId>>{{kAdminSubject}}));
    EXPECT_EQ(devicePase->GetFabricIndex(), index);
    EXPECT_TRUE(failSafe.IsFailSafeArmed(index));
    EXPECT_TRUE(failSafe.AddNocCommandHasBeenInvoked());
    // A second AddNOC under the same fail-safe is refused.
    EXPECT_EQ(status(add_noc(noc)), uint8_t(Status::ConstraintError));

    // The attributes, over the session now on the fabric.
    EXPECT_EQ(im_test::as_uint(read(OC::Id, OC::Attributes::CurrentFabricIndex::Id).value), index);
    EXPECT_EQ(im_test::as_uint(read(OC::Id, OC::Attributes::CommissionedFabrics::Id).value), 1u);
    EXPECT_EQ(im_test::as_uint(read(OC::Id, OC::Attributes::SupportedFabrics::Id).value), 5u);
    const auto roots = read(OC::Id, OC::Attributes::TrustedRootCertificates::Id);
    ASSERT_EQ(roots.items.size(), 1u);
    EXPECT_EQ(as_bytes(roots.items[0]), root.rcac);
    const auto nocs = read(OC::Id, OC::Attributes::NOCs::Id);
    ASSERT_EQ(nocs.items.size(), 1u);
    auto nocEntry = members(nocs.items[0]);
    EXPECT_EQ(as_bytes(nocEntry[1]), noc);
    EXPECT_EQ(im_test::as_uint(nocEntry[0xFE]), index);
    const auto fabricList = read(OC::Id, OC::Attributes::Fabrics::Id);
    ASSERT_EQ(fabricList.items.size(), 1u);
    auto descriptor = members(fabricList.items[0]);
    EXPECT_EQ(im_test::as_uint(descriptor[2]), 0xFFF1u);
    EXPECT_EQ(im_test::as_uint(descriptor[3]), 0xFABu);
    EXPECT_EQ(im_test::as_uint(descriptor[4]), kDeviceNode);
    EXPECT_EQ(as_bytes(descriptor[1]).size(), 65u);

    // The IPK the controller gave is the fabric's.
    locked([&] {
        uint8_t ipk[16];
        chip::MutableByteSpan span(ipk);
        ASSERT_EQ(fabrics.FetchIpkEpochKey(index, span), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(span.begin(), span.end()), Bytes(16, 0x4A));
    });
}

TEST_F(OperationalCredentials, CommissioningOverPaseThenCase) {
    root.Init(0xFAB);
    // As a controller runs it: the fail-safe, attestation, the CSR, the root and the NOC over PASE.
    ASSERT_EQ(im_test::as_uint(response(arm_fail_safe(60))[0]), 0u);
    EXPECT_EQ(as_bytes(response(chain(1))[0]), attestation.dac);
    EXPECT_EQ(as_bytes(response(chain(2))[0]), attestation.pai);
    auto attested = response(attestation_request(kNonce));
    EXPECT_TRUE(signed_by_dac(attestation.dacKey, as_bytes(attested[0]), as_bytes(attested[1])));
    const auto csrResult = csr_request(kNonce);
    auto csrFields = response(csrResult);
    ASSERT_TRUE(signed_by_dac(attestation.dacKey, as_bytes(csrFields[0]), as_bytes(csrFields[1])));
    const Bytes csr = csr_of(csrResult, kNonce);
    ASSERT_TRUE(csr_self_signed(csr));
    EXPECT_EQ(status(add_trusted_root(root.rcac)), 0u);
    const auto [code, added] = noc_status(add_noc(root.Noc(kDeviceNode, fabric_test::CsrKey(csr))));
    // The lambdas below capture a variable: clang 14 does not capture a structured binding.
    const auto index = added;
    ASSERT_EQ(code, 0u);
    // Re-armed over the same session, which is on the new fabric now.
    ASSERT_EQ(im_test::as_uint(response(arm_fail_safe(320))[0]), 0u);
    EXPECT_TRUE(failSafe.IsFailSafeArmed(index));

    // CASE from the controller's admin node completes it.
    SecureSession* operational = open_session(SecureSession::Type::kCASE, 0x2000, index, kAdminSubject);
    EXPECT_EQ(im_test::as_uint(response(commissioning_complete(operational))[0]), 0u);
    EXPECT_EQ(noc_status(update_label("Living room", operational)), std::make_pair(uint8_t(0), index));
    EXPECT_EQ(im_test::as_uint(read(OC::Id, OC::Attributes::CurrentFabricIndex::Id, operational).value),
              index);

    // Past the fail-safe's time and across a reload it stays.
    vexa_sim::run_for(330000);
    locked([&] {
        fabrics.Shutdown();
        ASSERT_EQ(fabrics.Init(&device.storage), CHIP_NO_ERROR);
        const chip::FabricInfo* fabric = fabrics.FindFabricWithIndex(index);
        ASSERT_NE(fabric, nullptr);
        EXPECT_EQ(fabric->GetNodeId(), kDeviceNode);
        EXPECT_EQ(std::string(fabric->GetFabricLabel().data(), fabric->GetFabricLabel().size()),
                  "Living room");
    });
    EXPECT_EQ(entries(index).size(), 1u);
}

TEST_F(OperationalCredentials, LabelsAreOneFabricsEach) {
    FabricIndex first = 0, other = 0;
    SecureSession* two = nullptr;
    SecureSession* one = commission_two(first, other, two);

    EXPECT_EQ(noc_status(update_label("Home", one)).first, 0u);
    EXPECT_EQ(noc_status(update_label("Home", two)).first,
              uint8_t(NodeOperationalCertStatusEnum::kLabelConflict));
    EXPECT_EQ(noc_status(update_label("Home", one)).first, 0u);
    EXPECT_EQ(status(update_label(std::string(33, 'x'), two)), uint8_t(Status::ConstraintError));
    EXPECT_EQ(noc_status(update_label(std::string(32, 'x'), two)).first, 0u);
    // Each fabric sees only its own in a filtered read.
    const auto fabricList = read(OC::Id, OC::Attributes::Fabrics::Id, two);
    ASSERT_EQ(fabricList.items.size(), 1u);
    EXPECT_EQ(as_bytes(members(fabricList.items[0])[5]), Bytes(32, 'x'));
    EXPECT_EQ(im_test::as_uint(read(OC::Id, OC::Attributes::CommissionedFabrics::Id, two).value), 2u);
}

TEST_F(OperationalCredentials, RemoveFabricTakesTheAccessingOneAfterItsResponse) {
    FabricIndex first = 0, other = 0;
    SecureSession* two = nullptr;
    SecureSession* one = commission_two(first, other, two);

    EXPECT_EQ(noc_status(remove_fabric(77, one)).first,
              uint8_t(NodeOperationalCertStatusEnum::kInvalidFabricIndex));

    // Another fabric goes at once, with its sessions and entries.
    EXPECT_EQ(noc_status(remove_fabric(other, one)), std::make_pair(uint8_t(0), other));
    locked([&] {
        EXPECT_EQ(fabrics.FindFabricWithIndex(other), nullptr);
        EXPECT_EQ(device.sessions.FindSecureSessionByLocalId(0x2101), nullptr);
    });
    EXPECT_TRUE(entries(other).empty());
    EXPECT_EQ(entries(first).size(), 1u);
    (void)two;

    // The accessing fabric answers first, then goes.
    EXPECT_EQ(noc_status(remove_fabric(first, one)), std::make_pair(uint8_t(0), first));
    locked([&] {
        EXPECT_EQ(fabrics.FindFabricWithIndex(first), nullptr);
        EXPECT_EQ(fabrics.FabricCount(), 0u);
        EXPECT_EQ(device.sessions.FindSecureSessionByLocalId(0x2001), nullptr);
    });
    for (const auto& [key, value] : device.storage.values) EXPECT_NE(key.rfind("f/", 0), 0u) << key;
}

TEST_F(OperationalCredentials, UpdateNocReplacesTheCertificateOnCommit) {
    root.Init(0xFAB);
    FabricIndex index = 0;
    SecureSession* operational = commission(root, kDeviceNode, 0x2000, index);

    EXPECT_EQ(status(invoke(
                  OC::Id, OC::Commands::UpdateNOC::Id,
                  [](TLVWriter& w) { return w.Put(ContextTag(0), chip::ByteSpan()); }, operational)),
              uint8_t(Status::FailsafeRequired));
    ASSERT_EQ(im_test::as_uint(response(arm_fail_safe(60, 0, operational))[0]), 0u);
    const Bytes csr = csr_of(csr_request(kNonce, true, operational), kNonce);
    const Bytes noc = root.Noc(0xDE9, fabric_test::CsrKey(csr));
    const auto update = [&](const Bytes& cert) {
        return invoke(
            OC::Id, OC::Commands::UpdateNOC::Id,
            [=](TLVWriter& w) { return w.Put(ContextTag(0), chip::ByteSpan(cert.data(), cert.size())); },
            operational);
    };
    EXPECT_EQ(noc_status(update(noc)), std::make_pair(uint8_t(0), index));
    EXPECT_EQ(status(update(noc)), uint8_t(Status::ConstraintError));
    EXPECT_EQ(im_test::as_uint(response(commissioning_complete(operational))[0]), 0u);
    locked([&] { EXPECT_EQ(fabrics.FindFabricWithIndex(index)->GetNodeId(), 0xDE9u); });
}

}  // namespace
