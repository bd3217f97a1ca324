#pragma once

// A controller of the tests' own for the fabric table: a root that issues NOCs for the device's CSRs,
// and a whole commissioning of the table onto its fabric.

#include <gtest/gtest.h>
#include <mbedtls/ecp.h>
#include <mbedtls/x509_csr.h>

#include <vector>

#include "matter/credentials/CHIPCert.h"
#include "matter/data_model/FabricTable.h"

namespace fabric_test {

using Bytes = std::vector<uint8_t>;

// A root of trust that issues NOCs, as a commissioner does.
struct Controller {
    chip::Crypto::P256Keypair rootKey;
    Bytes rcac;
    chip::FabricId fabricId = 0;

    void Init(chip::FabricId fabric, uint64_t rcacId = 1) {
        fabricId = fabric;
        ASSERT_EQ(rootKey.Initialize(chip::Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        chip::Credentials::X509CertRequestParams params;
        ASSERT_EQ(params.SubjectDN.AddAttribute_MatterRCACId(rcacId), CHIP_NO_ERROR);
        ASSERT_EQ(params.IssuerDN.AddAttribute_MatterRCACId(rcacId), CHIP_NO_ERROR);
        uint8_t buffer[chip::Credentials::kMaxCHIPCertLength];
        chip::MutableByteSpan cert(buffer);
        ASSERT_EQ(chip::Credentials::NewChipRootCert(params, rootKey, cert), CHIP_NO_ERROR);
        rcac.assign(cert.data(), cert.data() + cert.size());
    }

    // cats: the CASE authenticated tags of the NOC's subject.
    Bytes Noc(chip::NodeId node, const chip::Crypto::P256PublicKey& key, chip::FabricId fabric = 0,
              const std::vector<uint32_t>& cats = {}) {
        chip::Credentials::X509CertRequestParams params;
        params.SerialNumber = node;
        EXPECT_EQ(params.SubjectDN.AddAttribute_MatterNodeId(node), CHIP_NO_ERROR);
        EXPECT_EQ(params.SubjectDN.AddAttribute_MatterFabricId(fabric != 0 ? fabric : fabricId),
                  CHIP_NO_ERROR);
        for (uint32_t cat : cats)
            EXPECT_EQ(params.SubjectDN.AddAttribute_MatterCASEAuthTag(cat), CHIP_NO_ERROR);
        EXPECT_EQ(params.IssuerDN.AddAttribute_MatterRCACId(1), CHIP_NO_ERROR);
        uint8_t buffer[chip::Credentials::kMaxCHIPCertLength];
        chip::MutableByteSpan cert(buffer);
        EXPECT_EQ(chip::Credentials::NewChipNodeOperationalCert(params, key, rootKey, cert), CHIP_NO_ERROR);
        return Bytes(cert.data(), cert.data() + cert.size());
    }
};

// The public key a CSR asks to be certified, as a controller reads it.
inline chip::Crypto::P256PublicKey CsrKey(const Bytes& csr) {
    mbedtls_x509_csr parsed;
    mbedtls_x509_csr_init(&parsed);
    EXPECT_EQ(mbedtls_x509_csr_parse_der(&parsed, csr.data(), csr.size()), 0);
    uint8_t raw[chip::Crypto::kP256_PublicKey_Length] = {};
    size_t length = 0;
    const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(parsed.pk);
    EXPECT_EQ(mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, raw,
                                             sizeof(raw)),
              0);
    mbedtls_x509_csr_free(&parsed);
    return chip::Crypto::P256PublicKey(raw);
}

// Adds controller's fabric for node to table as AddNOC does, pending until committed; the new index, or
// kUndefinedFabricIndex. Under the stack lock.
inline chip::FabricIndex AddPendingFabric(chip::FabricTable& table, Controller& controller, chip::NodeId node,
                                          const Bytes& ipk) {
    using namespace chip;
    uint8_t buffer[Crypto::kMIN_CSR_Buffer_Size];
    MutableByteSpan csr(buffer);
    FabricIndex index = kUndefinedFabricIndex;
    EXPECT_EQ(table.AllocatePendingOperationalKey(kUndefinedFabricIndex, csr), CHIP_NO_ERROR);
    const Bytes noc = controller.Noc(node, CsrKey(Bytes(csr.data(), csr.data() + csr.size())));
    EXPECT_EQ(table.AddNewPendingTrustedRootCert(ByteSpan(controller.rcac.data(), controller.rcac.size())),
              CHIP_NO_ERROR);
    EXPECT_EQ(
        table.AddNewPendingFabricWithOperationalKeystore(ByteSpan(noc.data(), noc.size()), ByteSpan(), 0xFFF1,
                                                         ByteSpan(ipk.data(), ipk.size()), &index),
        CHIP_NO_ERROR);
    return index;
}

// The same, committed.
inline chip::FabricIndex CommitFabric(chip::FabricTable& table, Controller& controller, chip::NodeId node,
                                      const Bytes& ipk) {
    const chip::FabricIndex index = AddPendingFabric(table, controller, node, ipk);
    EXPECT_EQ(table.CommitPendingFabricData(), CHIP_NO_ERROR);
    return index;
}

}  // namespace fabric_test
