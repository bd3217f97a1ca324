// The Matter items of the build's test attestation set in the key store, read back through the device
// data providers as the stack reads them: once written by the firmware executable into a fresh state
// folder (which it then refuses to provision again), once by the tests' helper into a booted board. The
// attestation signature is checked against the public key in the provisioned DAC itself.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "CommissionableDataProviderImpl.h"
#include "DeviceInstanceInfoProviderImpl.h"
#include "QMXDACProvider.h"
#include "crypto_test_support.h"
#include "matter_provision_support.h"
#include "mbedtls/asn1.h"
#include "mbedtls/pk.h"
#include "vexa_board.h"
#include "vexa_nwp_crypto.h"

namespace {

using chip::ByteSpan;
using chip::MutableByteSpan;
using crypto_test::Bytes;
using namespace chip::DeviceLayer;

// Reads the whole file in binary; a missing or unreadable file yields no bytes, so the comparisons
// below fail instead of throwing.
Bytes file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the getter through vexa_sim::run_task. err starts as CHIP_ERROR_INTERNAL, so if the task
// never runs the caller sees a failure rather than a stale success, and run_task returning false
// is recorded as a test failure too.
CHIP_ERROR call(const std::function<CHIP_ERROR()>& getter) {
    CHIP_ERROR err = CHIP_ERROR_INTERNAL;
    EXPECT_TRUE(vexa_sim::run_task([&] { err = getter(); }));
    return err;
}

// The uncompressed point of a certificate's subject public key: Certificate, TBSCertificate, then past
// the version, serial, signature algorithm, issuer, validity and subject to the key's SubjectPublicKeyInfo.
Bytes certificate_public_point(Bytes der) {
    // Each mbedtls_asn1_get_tag call checks the tag at p, stores the content length, and moves p
    // past the tag and length header only, not past the content.
    unsigned char* p = der.data();
    const unsigned char* end = p + der.size();
    size_t length = 0;
    const int sequence = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
    // The first call enters Certificate and the second enters TBSCertificate without skipping
    // either, so p then points at TBSCertificate's first field.
    EXPECT_EQ(0, mbedtls_asn1_get_tag(&p, end, &length, sequence));
    EXPECT_EQ(0, mbedtls_asn1_get_tag(&p, end, &length, sequence));
    // Later reads are bounded by the end of TBSCertificate, so the walk cannot run on into the
    // outer signature algorithm or signature.
    const unsigned char* tbs_end = p + length;
    // Each step reads one header and then skips its content by adding length. The explicit [0]
    // version must be present: a certificate without it would fail the first step with an
    // unexpected-tag error.
    for (const int tag : {MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED, MBEDTLS_ASN1_INTEGER,
                          sequence, sequence, sequence, sequence}) {
        EXPECT_EQ(0, mbedtls_asn1_get_tag(&p, tbs_end, &length, tag));
        p += length;
    }
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    // 65 bytes hold an uncompressed P-256 point: one 0x04 prefix byte, then the 32-byte X and the
    // 32-byte Y.
    Bytes point(65);
    size_t written = 0;
    // p now stands at SubjectPublicKeyInfo, which mbedTLS parses into pk.
    EXPECT_EQ(0, mbedtls_pk_parse_subpubkey(&p, tbs_end, &pk));
    EXPECT_EQ(
        0, mbedtls_ecp_point_write_binary(&mbedtls_pk_ec(pk)->grp, &mbedtls_pk_ec(pk)->Q,
                                          MBEDTLS_ECP_PF_UNCOMPRESSED, &written, point.data(), point.size()));
    // The point was already written into point's own buffer, so freeing pk here does not affect
    // the returned bytes.
    mbedtls_pk_free(&pk);
    return point;
}

std::string text_of(const std::function<CHIP_ERROR(char*, size_t)>& getter) {
    // The buffer is zeroed, so a value shorter than 64 bytes ends with a NUL even if the getter
    // writes none. The returned string stops at the first NUL.
    char buf[64] = {};
    EXPECT_EQ(CHIP_NO_ERROR, call([&] { return getter(buf, sizeof(buf)); }));
    return buf;
}

// Every provisioned item as its provider hands it out, against the set's files and setup.txt.
void expect_providers_read_the_set() {
    // setup holds the expected commissioning and instance values that each provider's answer is
    // compared with.
    vexa_matter_provision::Setup setup;
    matter_provision_test::records(&setup);
    const std::string dir = matter_provision_test::dir();

    CommissionableDataProvider& commissionable = *QMX::GetCommissionableDataProvider();
    uint16_t discriminator = 0;
    uint32_t passcode = 0, iterations = 0;
    EXPECT_EQ(CHIP_NO_ERROR, call([&] { return commissionable.GetSetupDiscriminator(discriminator); }));
    EXPECT_EQ(CHIP_NO_ERROR, call([&] { return commissionable.GetSetupPasscode(passcode); }));
    EXPECT_EQ(CHIP_NO_ERROR, call([&] { return commissionable.GetSpake2pIterationCount(iterations); }));
    EXPECT_EQ(setup.discriminator, discriminator);
    EXPECT_EQ(setup.passcode, passcode);
    EXPECT_EQ(1000u, iterations);
    // MutableByteSpan getters shrink the span to the bytes actually written. Comparing the span
    // with the file therefore checks both length and content.
    uint8_t salt[32], verifier[97];
    MutableByteSpan saltSpan(salt), verifierSpan(verifier);
    size_t verifierLength = 0;
    EXPECT_EQ(CHIP_NO_ERROR, call([&] { return commissionable.GetSpake2pSalt(saltSpan); }));
    EXPECT_EQ(CHIP_NO_ERROR,
              call([&] { return commissionable.GetSpake2pVerifier(verifierSpan, verifierLength); }));
    EXPECT_EQ(file(dir + "/salt.bin"), Bytes(saltSpan.begin(), saltSpan.end()));
    EXPECT_EQ(file(dir + "/verifier.bin"), Bytes(verifierSpan.begin(), verifierSpan.end()));
    // The verifier length is reported separately from the span, so it is checked on its own as
    // well.
    EXPECT_EQ(97u, verifierLength);

    chip::Credentials::DeviceAttestationCredentialsProvider& attestation =
        *chip::Credentials::QMX::GetDeviceAttestationCredentialsProvider();
    // One 600-byte buffer serves both certificates. The DAC is copied into dac before paiSpan
    // reuses the buffer; without that copy the PAI read would overwrite it.
    uint8_t cert[600];
    MutableByteSpan dacSpan(cert);
    ASSERT_EQ(CHIP_NO_ERROR, call([&] { return attestation.GetDeviceAttestationCert(dacSpan); }));
    const Bytes dac(dacSpan.begin(), dacSpan.end());
    EXPECT_EQ(file(dir + "/dac_cert.der"), dac);
    MutableByteSpan paiSpan(cert);
    EXPECT_EQ(CHIP_NO_ERROR,
              call([&] { return attestation.GetProductAttestationIntermediateCert(paiSpan); }));
    EXPECT_EQ(file(dir + "/pai_cert.der"), Bytes(paiSpan.begin(), paiSpan.end()));
    // The key store holds the DAC key wrapped, and the network processor signs with it.
    const Bytes message = crypto_test::text_bytes("attestation elements || attestation challenge");
    uint8_t signature[64];
    MutableByteSpan signatureSpan(signature);
    ASSERT_EQ(CHIP_NO_ERROR, call([&] {
                  return attestation.SignWithDeviceAttestationKey(ByteSpan(message.data(), message.size()),
                                                                  signatureSpan);
              }));
    // A raw 64-byte r||s signature is expected. ASSERT stops here so verification never reads a
    // partly filled buffer.
    ASSERT_EQ(64u, signatureSpan.size());
    // The signature is verified with the key taken from the provisioned DAC itself. This checks
    // that the wrapped key in the store is the one matching that certificate.
    EXPECT_TRUE(crypto_test::p256_signature_verifies(certificate_public_point(dac), message, signature));

    DeviceInstanceInfoProvider& info = *QMX::GetDeviceInstanceInfoProvider();
    uint16_t vendor = 0, product = 0;
    EXPECT_EQ(CHIP_NO_ERROR, call([&] { return info.GetVendorId(vendor); }));
    EXPECT_EQ(CHIP_NO_ERROR, call([&] { return info.GetProductId(product); }));
    EXPECT_EQ(0xFFF1, vendor);
    EXPECT_EQ(0x8000, product);
    EXPECT_EQ(setup.vendor_name, text_of([&](char* b, size_t n) { return info.GetVendorName(b, n); }));
    EXPECT_EQ(setup.product_name, text_of([&](char* b, size_t n) { return info.GetProductName(b, n); }));
    uint16_t year = 0;
    uint8_t month = 0, day = 0;
    EXPECT_EQ(CHIP_NO_ERROR, call([&] { return info.GetManufacturingDate(year, month, day); }));
    EXPECT_EQ(year, setup.manufacturing_year);
    EXPECT_EQ(month, setup.manufacturing_month);
    EXPECT_EQ(day, setup.manufacturing_day);
    // Guards against an unset date: if both the provider and setup held zeros, the three equality
    // checks above would still pass.
    EXPECT_GE(year, 2000);
}

class MatterProvisionTest : public ::testing::Test {
protected:
    void SetUp() override { MATTER_PROVISION_SKIP_WITHOUT_SET(); }
};

// Runs the firmware executable with the arguments; its exit status, stderr in *err.
int firmware(const std::string& arguments, std::string* err) {
    // The file name includes the pid so that test processes running at the same time do not share
    // a stderr file.
    const std::string err_path =
        std::filesystem::temp_directory_path() / ("matter-provision-err-" + std::to_string(getpid()));
    const int status = std::system((std::string(FIRMWARE_PATH) + " " + arguments + " 2>" + err_path).c_str());
    const Bytes text = file(err_path);
    *err = std::string(text.begin(), text.end());
    std::filesystem::remove(err_path);
    // A run killed by a signal gives -1, so a crash never matches an expected exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MatterProvisionTest, FirmwareOptionProvisionsAFreshStateFolderOnce) {
    // mkdtemp makes a new, empty, uniquely named folder, which is the fresh state folder the
    // firmware provisions.
    char name[] = "/tmp/matter-provision-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(name));
    const std::string state = name;
    const std::string arguments = "--state " + state + " --matter-provision " + matter_provision_test::dir();
    std::string err;
    ASSERT_EQ(0, firmware(arguments, &err)) << err;
    // The image is captured after the first run so the refused second run can be checked to leave
    // it byte for byte unchanged.
    const Bytes provisioned = file(state + "/nwp_flash.img");
    EXPECT_EQ(2, firmware(arguments, &err));
    EXPECT_NE(std::string::npos, err.find("already holds Matter items")) << err;
    EXPECT_EQ(provisioned, file(state + "/nwp_flash.img"));
    // With --no-state there is no folder to provision into, and this run is expected to exit with
    // 1.
    EXPECT_EQ(1, firmware("--no-state --matter-provision " + matter_provision_test::dir(), &err)) << err;

    // The board on that folder, its network processor with the folder's device secret.
    std::string error;
    // The order matters: open the folder, map its images, then load the folder's device secret
    // before booting. The network processor then holds the secret the firmware run used when it
    // wrapped the DAC key.
    ASSERT_TRUE(vexa_board::state_open(state, error)) << error;
    ASSERT_TRUE(vexa_board::state_map_images(error)) << error;
    ASSERT_TRUE(vexa_nwp::load_device_secret(state + "/nwp_secret.bin", vexa_nwp::device_secret(), error))
        << error;
    crypto_test::boot();
    expect_providers_read_the_set();
    // This line is reached only when every ASSERT above passed; an earlier failure leaves the
    // folder behind.
    std::filesystem::remove_all(state);
}

TEST_F(MatterProvisionTest, HelperProvisionsTheBootedBoard) {
    // The board is booted first and then provisioned while running, unlike the test above, which
    // provisions a folder before any boot.
    crypto_test::boot();
    matter_provision_test::provision();
    expect_providers_read_the_set();
}

// A set the build did not make whole is refused with what is wrong, before anything is stored.
TEST_F(MatterProvisionTest, BrokenSetsAreRefusedWithTheReason) {
    // Each case changes one file in an otherwise whole copy of the set. Each setup.txt holds only
    // the lines before the value under test. For example, 99999999 is one above the 99999998 limit
    // the reason names, 4096 is one past the largest 12-bit value, and 2025-13-01 has month 13.
    const struct {
        const char* file;
        std::string content;  // empty: the file is removed
        const char* reason;
    } kCases[] = {
        {"dac_cert.der", "", "cannot read"},
        {"verifier.bin", std::string(96, 'v'), "verifier.bin holds 96 bytes, not 97"},
        {"salt.bin", std::string(8, 's'), "salt.bin holds 8 bytes"},
        {"dac_key.bin", std::string(33, 'k'), "dac_key.bin holds 33 bytes"},
        {"setup.txt", "passcode=99999999\n", "passcode is not a number from 0 to 99999998"},
        {"setup.txt", "passcode=20202021\ndiscriminator=4096\n", "discriminator is not a number"},
        {"setup.txt", "passcode=20202021\ndiscriminator=3840\niterations=1000\nvendor_id=65521\n",
         "setup.txt has no product_id"},
        {"setup.txt",
         "passcode=20202021\ndiscriminator=3840\niterations=1000\nvendor_id=65521\nproduct_id=32768\n"
         "vendor_name=V\nproduct_name=P\nmanufacturing_date=2025-13-01\n",
         "manufacturing_date=YYYY-MM-DD, not '2025-13-01'"},
    };
    for (const auto& c : kCases) {
        char name[] = "/tmp/matter-set-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        const std::string copy = name;
        std::filesystem::copy(matter_provision_test::dir(), copy, std::filesystem::copy_options::recursive);
        // The file is always removed first, so a case with empty content leaves it missing.
        // Otherwise the ofstream below writes a new file holding only the case's content.
        std::filesystem::remove(copy + "/" + c.file);
        if (!c.content.empty()) std::ofstream(copy + "/" + c.file, std::ios::binary) << c.content;
        std::vector<vexa_matter_provision::Record> records;
        std::string error;
        EXPECT_FALSE(vexa_matter_provision::load(copy, records, error)) << c.file;
        // Only a substring of the error is required, so the loader's message may carry more detail
        // around the reason.
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.file << ": " << error;
        // Each case gets its own copy, so one case's change never leaks into the next.
        std::filesystem::remove_all(copy);
    }
}

}  // namespace
