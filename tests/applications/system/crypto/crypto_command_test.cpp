// `crypto` as the factory meets it: typed into the main shell with the network processor up, its texts
// compared whole, its records read back from the key store, CSRs verified by mbedTLS and openssl, and
// the generated key used for a signature as the TLS client's key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/record.h"
#include "crypto.h"
#include "csr_test_support.h"
#include "nwp_test_support.h"
#include "test_command_support.h"
#include "vexa_hal_crypto.h"
#include "vexa_hal_crypto_storage.h"
#include "vexa_nwp.h"
#include "vexa_storage.h"

namespace {

using cli_test::Session;
using cli_test::visible;
using command_test::contains;
using command_test::type;
using Bytes = std::vector<uint8_t>;

constexpr const char* kUsageText =
    "Usage:\r\n"
    "crypto <cmd> <args>\r\n"
    "Cmd list:\r\n"
    "\tcrypto wipe <partition> Clear crypto storage.\r\n"
    "\tcrypto dump Dump crypto storage.\r\n"
    "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r\n"
    "\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key to NWP "
    "flash\r\n"
    "\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r\n"
    "\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash\r\n"
    "\tcrypto list <partition> List keys from NWP flash\r\n"
    "\t\t<partition> 0-partition_main, 1-partition_user.\r\n"
    "\t\t<type> 8-ecdsa_priv_256, 10-ecdsa_pub_256, 11-csr_der_ecdsa_256, 12-crt_der_ecdsa_256.\r\n"
    "\t\t<id: in HEX> 10-tls key slot 0, 11-tls key slot 1.\r\n";

std::string usage(const std::string& command, const std::string& given, const std::string& expected) {
    return command + ": illegal option -- " + given + "\r\nusage: " + command + " " + expected +
           "\r\nRET: 1\r\n";
}

const std::string kPartition = "<partition> 0-partition_main, 1-partition_user";
const std::string kWrite = "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>";

std::string hex_of(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

Bytes pattern(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 3 + 1);
    return out;
}

// One record as the key store reads it.
struct Stored {
    VexaHalCryptoStatus status;
    VexaHalCryptoKeyHeader header;
    Bytes data;
};

Stored stored(VexaHalCryptoPartition partition, VexaHalCryptoKeyType type, uint32_t id) {
    static uint8_t data[VEXA_HAL_CRYPTO_KEY_DATA_LENGTH];
    Stored out{};
    cli_test::run([&] {
        VexaHalCryptoKey* key = vexa_hal_crypto_storage_alloc(partition);
        out.status = vexa_hal_crypto_storage_read(key, type, id);
        out.header = key->header;
        memcpy(data, key->data, sizeof(data));
        vexa_hal_crypto_storage_free(key);
    });
    out.data.assign(data, data + out.header.size);
    return out;
}

class CryptoCommand : public ::testing::Test {
protected:
    void SetUp() override {
        command_test::boot();
        registry_ = command_test::registry_with("crypto", crypto_command, 4096);
        // The network processor up and record "wifi", as the Wi-Fi service leaves them.
        nwp_test::init();
        cli_test::run([] { vexa_record_create("wifi", nullptr); });
    }

    // What the command printed for the line: from after the echoed line to the shell's line break
    // before the next prompt.
    static std::string run(Session& session, const std::string& line, uint32_t ms = 1000) {
        const std::string out = type(session, line, ms);
        const size_t start = out.find(line + "\r\n");
        const size_t end = out.rfind("\r\n917");
        if (start == std::string::npos || end == std::string::npos || end < start) return out;
        return out.substr(start + line.size() + 2, end - start - line.size() - 2);
    }

    // Each line typed in one session prints exactly its text.
    void expect_texts(const std::vector<std::pair<std::string, std::string>>& cases, uint32_t ms = 1000) {
        Session session(registry_);
        session.screen();
        for (const auto& [line, expected] : cases) {
            SCOPED_TRACE(line);
            EXPECT_EQ(expected, run(session, line, ms)) << visible(expected);
        }
    }

    CliRegistry* registry_ = nullptr;
};

// The usage text and every argument error, whole; an erased store's read and list.
TEST_F(CryptoCommand, UsageAndErrorTextsAreTheOnesScriptsParse) {
    const std::string hmac65 = hex_of(pattern(65));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"crypto", kUsageText},
        {"crypto bogus 1 2", kUsageText},
        {"crypto wipe", usage("crypto wipe", "", kPartition)},
        {"crypto wipe 2", usage("crypto wipe", "2", kPartition)},
        {"crypto wipe 256", usage("crypto wipe", "256", kPartition)},
        {"crypto wipe 70000", usage("crypto wipe", "70000", kPartition)},
        {"crypto write", usage("crypto write", "", kWrite)},
        {"crypto write 0 4 20 zz 4 00112233", usage("crypto write", "0 4 20 zz 4 00112233", kWrite)},
        {"crypto write 0 4 20 0 4 abcdef", usage("crypto write", "abcdef", kWrite)},
        {"crypto write 0 4 20 0 4 0011223344", usage("crypto write", "0011223344", kWrite)},
        {"crypto write 0 4 20 0 997 00", usage("crypto write", "0 4 20 0 997 00", "<size> of range")},
        {"crypto write 2 4 20 0 4 00112233", usage("crypto write", "2 4 20 0 4 00112233", kPartition)},
        {"crypto read", usage("crypto read", "", "<partition> <type> <id: in HEX> Read key from NWP flash.")},
        {"crypto read 0 eight 10",
         usage("crypto read", "0 eight 10", "<partition> <type> <id: in HEX> Read key from NWP flash.")},
        {"crypto read 1 8",
         usage("crypto read", "1 8", "<partition> <type> <id: in HEX> Read key from NWP flash.")},
        {"crypto read 3 8 10", usage("crypto read", "3 8 10", kPartition)},
        {"crypto gen", usage("crypto gen", "",
                             "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.")},
        {"crypto gen 1 9 10 0", "Error: Unsupported key type: 9\r\nRET: 1\r\n"},
        {"crypto gen 2 8 10 0", usage("crypto gen", "2 8 10 0", kPartition)},
        {"crypto gen_csr",
         usage("crypto gen", "",
               "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.")},
        {"crypto gen_csr 5 10 0 CN=x", usage("crypto gen", "CN=x", kPartition)},
        {"crypto list", usage("crypto list", "", "<partition> List keys from NWP flash.")},
        {"crypto list 2", usage("crypto list", "2", kPartition)},
        // Erased: nothing found, the fresh object's type and id in the status line.
        {"crypto read 0 8 10", "Key 0:0:0 read ERROR: Key not found\r\nRET: 1\r\n"},
        {"crypto list 0", "\t<part>\t<type>\t<id>\r\nRET: 0\r\n"},
        // Refused by the key store without touching flash.
        {"crypto write 0 4 20 0 0", "Key 0:4:20 write ERROR: Fail\r\nRET: 1\r\n"},
        {"crypto write 0 4 22 1 65 " + hmac65, "Key 0:4:22 write ERROR: Fail\r\nRET: 1\r\n"},
    };
    expect_texts(cases);
    EXPECT_EQ(vexa_storage::KeyStoreImage().bytes(), vexa_storage::Storage::snapshot().nwp_flash);
}

void load(const vexa_storage::KeyStoreImage& image) {
    vexa_storage::Images images = vexa_storage::Storage::snapshot();
    images.nwp_flash = image.bytes();
    vexa_storage::Storage::restore(images);
}

// A number is a whole word: one with trailing text is the subcommand's usage, never the number the
// parser stopped at (`wipe 0x1` is not partition 0, `read 0 8 10z` not id 0x10). Nothing is touched.
TEST_F(CryptoCommand, NumbersWithTrailingTextAreRefusedWithTheUsage) {
    vexa_storage::KeyStoreImage image;
    image.add(vexa_storage::Partition::Main, 8, 0x10, pattern(32));
    image.add(vexa_storage::Partition::User, 4, 0x20, pattern(4));
    load(image);
    const std::string read_usage = "<partition> <type> <id: in HEX> Read key from NWP flash.";
    const std::string gen_usage =
        "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"crypto wipe 0x1", usage("crypto wipe", "0x1", kPartition)},
        {"crypto wipe 1x", usage("crypto wipe", "1x", kPartition)},
        {"crypto read 0 8 10z", usage("crypto read", "0 8 10z", read_usage)},
        {"crypto read 0 8x 10", usage("crypto read", "0 8x 10", read_usage)},
        {"crypto list 0x1", usage("crypto list", "0x1", kPartition)},
        {"crypto gen 1 4 21 1z", usage("crypto gen", "1 4 21 1z", gen_usage)},
        {"crypto write 1 4 22 0 4x 00112233", usage("crypto write", "1 4 22 0 4x 00112233", kWrite)},
        {"crypto gen_csr 1 10 0z CN=x",
         usage("crypto gen", "1 10 0z CN=x",
               "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.")},
    };
    expect_texts(cases, 2000);
    EXPECT_EQ(image.bytes(), vexa_storage::Storage::snapshot().nwp_flash);
}

// Every failure the command reports on its own, as scripts see it: a flash command or the random draw
// refused by the processor, a CSR the library cannot make, a record whose CRC fails and a partition
// whose chain breaks after a record. Each ends in "RET: 1".
TEST_F(CryptoCommand, FailuresPrintTheirTextsAndRetOne) {
    vexa_storage::KeyStoreImage image;
    const uint32_t corrupt = image.add(vexa_storage::Partition::Main, 8, 0x10, pattern(32));
    image.add(vexa_storage::Partition::User, 4, 0x20, pattern(4));
    image.add_damage(vexa_storage::Partition::User);
    Bytes bytes = image.bytes();
    bytes[corrupt + 28 + 5] ^= 0x01;
    vexa_storage::Images images = vexa_storage::Storage::snapshot();
    images.nwp_flash = bytes;
    vexa_storage::Storage::restore(images);

    struct Case {
        const char* line;
        const char* fail;  // the processor command refused once with SL_STATUS_FAIL, or null
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"crypto wipe 0", "sl_si91x_command_to_write_common_flash",
         "Error: Failed to wipe NWP flash partition_main: 0x00000001\r\nRET: 1\r\n"},
        {"crypto wipe 1", "sl_si91x_command_to_write_common_flash",
         "Error: Failed to wipe NWP flash partition_user: 0x00000001\r\nRET: 1\r\n"},
        {"crypto dump", "sl_si91x_command_to_read_common_flash",
         "Read data from NWP flash address:: 0x00000000\r\nError: Failed to read from NWP flash:: "
         "0x00000001\r\nRET: 1\r\n"},
        {"crypto gen 1 4 30 0", "sl_si91x_trng_get_random_num",
         "Error: Failed to generate random buffer:: 1\r\nRET: 1\r\n"},
        {"crypto gen_csr 0 31 0 XX=no such attribute", nullptr,
         "Generated public key successfully\r\nError: Failed to generate CSR\r\n"
         "Key 0:8:31 write ERROR: Fail\r\nRET: 1\r\n"},
        {"crypto read 0 8 10", nullptr, "Key 0:8:10 read ERROR: CRC error\r\nRET: 1\r\n"},
        {"crypto list 1", nullptr,
         "\t<part>\t<type>\t<id>\r\nkey:\t1\t4\t0x00000020\r\nKey 1:4:20 read ERROR: Fail\r\nRET: 1\r\n"},
    };
    Session session(registry_);
    session.screen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.fail != nullptr) vexa_nwp::fail_next(c.fail, 1);
        EXPECT_EQ(c.expected, run(session, c.line, 3000)) << visible(c.expected);
    }
    // Nothing was erased, and of the failed CSR only its public key stays, after the record it follows.
    const Bytes after = vexa_storage::Storage::snapshot().nwp_flash;
    EXPECT_EQ(Bytes(bytes.begin() + 0x4000, bytes.end()), Bytes(after.begin() + 0x4000, after.end()));
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 28 + 32), Bytes(after.begin(), after.begin() + 28 + 32));
    EXPECT_EQ(VexaHalCryptoStatusOk,
              stored(VexaHalCryptoPartitionMain, VexaHalCryptoKeyTypeEcdsaPub256, 0x31).status);
    EXPECT_EQ(VexaHalCryptoStatusNotFound,
              stored(VexaHalCryptoPartitionMain, VexaHalCryptoKeyTypeCsrDerEcdsa256, 0x31).status);
}

// A write, the same write again, and the records read back in the layout of the read and the list.
TEST_F(CryptoCommand, WriteRefusesADuplicateAndReadShowsTheRecord) {
    Session session(registry_);
    session.screen();
    EXPECT_EQ("Key 0:4:20 write SUCCESS\r\nRET: 0\r\n", run(session, "crypto write 0 4 20 0 4 0A0b0C0d"));
    EXPECT_EQ("Key 0:4:20 write ERROR: Duplicate key\r\nRET: 1\r\n",
              run(session, "crypto write 0 4 20 0 4 0A0b0C0d"));
    EXPECT_EQ("Key 0:12:ABC write SUCCESS\r\nRET: 0\r\n",
              run(session, "crypto write 0 12 abc FFFFFFFE 40 " + hex_of(pattern(40))));

    vexa_storage::KeyStoreImage image;
    image.add(vexa_storage::Partition::Main, 4, 0x20, {0x0A, 0x0B, 0x0C, 0x0D});
    char crc[16];
    snprintf(crc, sizeof(crc), "0x%02X%02X%02X%02X", image.bytes()[27], image.bytes()[26], image.bytes()[25],
             image.bytes()[24]);
    EXPECT_EQ(
        std::string("partition: 0\r\nmagic_number: 0x54414d42\r\nkey_reserved: 0xFFFF\r\nkey_size: 4\r\n"
                    "key_type: 4\r\nkey_type_name: VexaHalCryptoKeyTypeHmacSha256\r\n"
                    "key_flags: 0x00000000\r\nkey_id: 0x00000020\r\nkey_reserved1: 0xFFFFFFFF\r\n"
                    "key_crc32: ") +
            crc +
            "\r\nkey_data:\r\n00000000: 0a 0b 0c 0d \r\n"
            "Key 0:4:20 read SUCCESS\r\nRET: 0\r\n",
        run(session, "crypto read 0 4 20"));

    std::string lines = "00000000: ";
    for (size_t i = 0; i < 40; ++i) {
        char byte[8];
        snprintf(byte, sizeof(byte), "%02x ", pattern(40)[i]);
        lines += byte;
        if (i == 31) lines += "\r\n00000020: ";
    }
    const std::string read = run(session, "crypto read 0 12 ABC");
    EXPECT_TRUE(
        contains(read, "key_type_name: VexaHalCryptoKeyTypeCrtDerEcdsa256\r\nkey_flags: 0xFFFFFFFE\r\n"))
        << visible(read);
    EXPECT_TRUE(contains(read, "key_data:\r\n" + lines + "\r\nKey 0:12:ABC read SUCCESS\r\nRET: 0\r\n"))
        << visible(read);
    EXPECT_EQ("\t<part>\t<type>\t<id>\r\nkey:\t0\t4\t0x00000020\r\nkey:\t0\t12\t0x00000ABC\r\nRET: 0\r\n",
              run(session, "crypto list 0"));
}

// gen_csr: the public key, the CSR and the private key, always wrapped, under one id; the CSR names the
// subject and is signed by the key; the stored wrapped key signs as the TLS client's key does.
struct CsrCase {
    const char* name;
    VexaHalCryptoPartition partition;
    const char* flags;
    const char* subject;  // typed, or empty for the default
    const char* expected_subject;
    uint32_t private_flags;
    uint32_t public_flags;
};

const CsrCase kCsrCases[] = {
    {"DefaultSubject", VexaHalCryptoPartitionMain, "0", "",
     "CN=Default Subject, O=Default Org, C=Default Country", 1, 0},
    // A wrapped key asked for: the public key and CSR come from the plain key all the same.
    {"FlagsAskForWrapping", VexaHalCryptoPartitionUser, "3", "CN=Unit 7,O=Vexa Test,C=DE",
     "CN=Unit 7, O=Vexa Test, C=DE", 3, 2},
};

class CryptoGenCsr : public CryptoCommand, public ::testing::WithParamInterface<CsrCase> {};

TEST_P(CryptoGenCsr, StoresThreeRecordsAndACsrThatVerifies) {
    const CsrCase& c = GetParam();
    Session session(registry_);
    session.screen();
    const std::string partition = std::to_string(c.partition);
    std::string line = "crypto gen_csr " + partition + " 10 " + c.flags;
    if (*c.subject) line += std::string(" ") + c.subject;
    const std::string out = run(session, line, 3000);
    std::string expected = *c.subject ? ""
                                      : "Warning: Subject name is required for CSR generation\r\n"
                                        "Using default subject name: CN=Default Subject, O=Default Org, "
                                        "C=Default Country\r\n";
    expected +=
        "Generated public key successfully\r\nGenerated CSR successfully\r\n"
        "Generated private key successfully\r\nKey " +
        partition + ":8:10 write SUCCESS\r\nRET: 0\r\n";
    EXPECT_EQ(expected, out) << visible(out);
    EXPECT_EQ("\t<part>\t<type>\t<id>\r\nkey:\t" + partition + "\t10\t0x00000010\r\nkey:\t" + partition +
                  "\t11\t0x00000010\r\nkey:\t" + partition + "\t8\t0x00000010\r\nRET: 0\r\n",
              run(session, "crypto list " + partition));

    const Stored pub = stored(c.partition, VexaHalCryptoKeyTypeEcdsaPub256, 0x10);
    const Stored csr = stored(c.partition, VexaHalCryptoKeyTypeCsrDerEcdsa256, 0x10);
    const Stored priv = stored(c.partition, VexaHalCryptoKeyTypeEcdsaPriv256, 0x10);
    ASSERT_EQ(VexaHalCryptoStatusOk, pub.status);
    ASSERT_EQ(VexaHalCryptoStatusOk, csr.status);
    ASSERT_EQ(VexaHalCryptoStatusOk, priv.status);
    // The assertions bind references to what they compare, so the packed header fields are copied first.
    EXPECT_EQ(c.public_flags, VexaHalCryptoKeyFlag{pub.header.flags});
    EXPECT_EQ(c.private_flags, VexaHalCryptoKeyFlag{priv.header.flags});
    EXPECT_EQ(32u, priv.data.size());
    EXPECT_EQ(c.expected_subject, csr_test::verified_subject(csr.data, pub.data));
    if (csr_test::openssl_installed()) {
        std::string said;
        EXPECT_TRUE(csr_test::openssl_verifies(csr.data, said)) << said;
    }

    // The TLS client's signature: the wrapped key on the processor, checked against the stored point.
    Bytes key = priv.data, point = pub.data, message = {'h', 'e', 'l', 'l', 'o'};
    bool verified = false;
    cli_test::run([&] {
        uint8_t signature[72];
        size_t length = sizeof(signature);
        VexaHalCryptoEcdsa* signer = vexa_hal_crypto_ecdsa_sign_init(VexaHalCryptoEcdsaModeSha256, key.data(),
                                                                     32, VexaHalCryptoWrappingModeOn);
        const bool signed_ok = vexa_hal_crypto_ecdsa_sign(signer, message.data(), 5, signature, &length);
        vexa_hal_crypto_ecdsa_deinit(signer);
        VexaHalCryptoEcdsa* checker =
            vexa_hal_crypto_ecdsa_verify_init(VexaHalCryptoEcdsaModeSha256, point.data(), 65);
        verified = signed_ok && vexa_hal_crypto_ecdsa_verify(checker, message.data(), 5, signature,
                                                             static_cast<uint16_t>(length));
        vexa_hal_crypto_ecdsa_deinit(checker);
    });
    EXPECT_TRUE(verified);
}

INSTANTIATE_TEST_SUITE_P(CryptoCommand, CryptoGenCsr, ::testing::ValuesIn(kCsrCases),
                         [](const auto& info) { return std::string(info.param.name); });

// gen of an ECDSA key stores its public key first; a symmetric key wrapped at its padded size.
TEST_F(CryptoCommand, GenStoresTheKeyAndForEcdsaItsPublicKeyFirst) {
    Session session(registry_);
    session.screen();
    EXPECT_EQ(
        "Generated public key successfully\r\nGenerated private key successfully\r\n"
        "Key 1:7:5 write SUCCESS\r\nRET: 0\r\n",
        run(session, "crypto gen 1 7 5 0", 2000));
    EXPECT_EQ("Generated private key successfully\r\nKey 1:3:6 write SUCCESS\r\nRET: 0\r\n",
              run(session, "crypto gen 1 3 6 1", 2000));
    EXPECT_EQ(57u, stored(VexaHalCryptoPartitionUser, VexaHalCryptoKeyTypeEcdsaPub224, 5).data.size());
    EXPECT_EQ(28u, stored(VexaHalCryptoPartitionUser, VexaHalCryptoKeyTypeEcdsaPriv224, 5).data.size());
    EXPECT_EQ(32u, stored(VexaHalCryptoPartitionUser, VexaHalCryptoKeyTypeHmacSha1, 6).data.size());
    EXPECT_EQ("Error: Failed to generate public key\r\nKey 1:7:5 write ERROR: Duplicate key\r\nRET: 1\r\n",
              run(session, "crypto gen 1 7 5 0", 2000));
    EXPECT_EQ("Wipe NWP flash partition_user\r\nRET: 0\r\n", run(session, "crypto wipe 1", 2000));
    EXPECT_EQ("\t<part>\t<type>\t<id>\r\nRET: 0\r\n", run(session, "crypto list 1"));
}

// dump of a known image: 20 blocks of 1024 bytes, 32 to a line, offsets counting on across blocks.
TEST_F(CryptoCommand, DumpPrintsTheWholeAreaInBlocks) {
    vexa_storage::KeyStoreImage image;
    image.add(vexa_storage::Partition::Main, 4, 0x20, {0x0A, 0x0B, 0x0C, 0x0D});
    image.add(vexa_storage::Partition::User, 12, 0x11, pattern(40));
    vexa_storage::Images images = vexa_storage::Storage::snapshot();
    images.nwp_flash = image.bytes();
    vexa_storage::Storage::restore(images);

    std::string expected;
    const Bytes& bytes = image.bytes();
    for (uint32_t offset = 0; offset < 0x5000; offset += 32) {
        char text[16];
        if (offset % 1024 == 0) {
            snprintf(text, sizeof(text), "%08x", offset);
            expected += std::string("Read data from NWP flash address:: 0x") + text + "\r\n";
        }
        snprintf(text, sizeof(text), "%08x: ", offset);
        expected += text;
        for (uint32_t i = 0; i < 32; ++i) {
            snprintf(text, sizeof(text), "%02x ", bytes[offset + i]);
            expected += text;
        }
        expected += "\r\n";
    }
    expected += "RET: 0\r\n";
    Session session(registry_);
    session.screen();
    const std::string out = run(session, "crypto dump", 10000);
    EXPECT_EQ(expected.size(), out.size());
    EXPECT_TRUE(out == expected) << visible(out.substr(0, 400));
}

}  // namespace
