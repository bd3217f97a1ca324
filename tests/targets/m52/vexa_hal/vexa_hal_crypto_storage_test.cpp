// The key store over the network processor's flash model: records checked byte for byte against the
// image builder and an independent CRC, the walk's limits, damaged images, wrapping, the generators
// read back with mbedTLS (and openssl where installed), the random draw's retries, the lock, and the
// contract crashes.
#include "vexa_hal_crypto_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/check.h"
#include "crypto_test_support.h"
#include "csr_test_support.h"
#include "primitive_test_support.h"
#include "vexa_hal_crypto.h"
#include "vexa_nwp.h"
#include "vexa_sim.h"
#include "vexa_storage.h"

namespace {

using crypto_test::Bytes;
using vexa_storage::KeyStoreImage;
using vexa_storage::Partition;

constexpr uint32_t kMainBase = 0x0000;
constexpr uint32_t kUserBase = 0x4000;
constexpr uint32_t kHeader = 28;
constexpr const char* kWriteCommand = "sl_si91x_command_to_write_common_flash";

// CRC-32 (reflected 0xEDB88320), bit by bit, apart from the firmware's table.
uint32_t reference_crc32(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t word_at(const Bytes& bytes, uint32_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

Bytes pattern(size_t size, uint8_t seed) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

Bytes nwp_flash() {
    return vexa_storage::Storage::snapshot().nwp_flash;
}

void load(const KeyStoreImage& image) {
    vexa_storage::Images images = vexa_storage::Storage::snapshot();
    images.nwp_flash = image.bytes();
    vexa_storage::Storage::restore(images);
}

// A key object as a call left it, copied out of firmware memory.
struct Outcome {
    VexaHalCryptoStatus status = 0xFF;
    VexaHalCryptoKeyHeader header{};
    uint8_t data[VEXA_HAL_CRYPTO_KEY_DATA_LENGTH]{};
    uint32_t address = 0;
    Bytes bytes() const { return Bytes(data, data + header.size); }
};

void keep(Outcome& out, const VexaHalCryptoKey* key, VexaHalCryptoStatus status) {
    out.status = status;
    out.header = key->header;
    memcpy(out.data, key->data, sizeof(out.data));
    out.address = key->address;
}

struct Request {
    VexaHalCryptoPartition partition;
    VexaHalCryptoKeyType type;
    uint32_t id;
    VexaHalCryptoKeyFlag flags;
    Bytes data;
};

VexaHalCryptoKey* make_key(const Request& r) {
    VexaHalCryptoKey* key = vexa_hal_crypto_storage_alloc(r.partition);
    key->header.type = r.type;
    key->header.id = r.id;
    key->header.flags = r.flags;
    key->header.size = static_cast<uint16_t>(r.data.size());
    if (!r.data.empty()) memcpy(key->data, r.data.data(), r.data.size());
    return key;
}

Outcome write(const Request& r) {
    Outcome out;
    EXPECT_TRUE(vexa_sim::run_task([&] {
        VexaHalCryptoKey* key = make_key(r);
        keep(out, key, vexa_hal_crypto_storage_write(key));
        vexa_hal_crypto_storage_free(key);
    }));
    return out;
}

Outcome read(VexaHalCryptoPartition partition, VexaHalCryptoKeyType type, uint32_t id) {
    Outcome out;
    EXPECT_TRUE(vexa_sim::run_task([&] {
        VexaHalCryptoKey* key = vexa_hal_crypto_storage_alloc(partition);
        keep(out, key, vexa_hal_crypto_storage_read(key, type, id));
        vexa_hal_crypto_storage_free(key);
    }));
    return out;
}

// Every record get-next gives from a fresh object, and the status that ended the iteration.
struct Listing {
    std::vector<VexaHalCryptoKeyHeader> records;
    std::vector<uint32_t> addresses;
    VexaHalCryptoStatus end = 0xFF;
};

Listing list(VexaHalCryptoPartition partition) {
    static VexaHalCryptoKeyHeader headers[64];
    static uint32_t addresses[64];
    size_t count = 0;
    VexaHalCryptoStatus end = 0xFF;
    EXPECT_TRUE(vexa_sim::run_task([&] {
        VexaHalCryptoKey* key = vexa_hal_crypto_storage_alloc(partition);
        while ((end = vexa_hal_crypto_storage_get_next_key(key)) == VexaHalCryptoStatusOk && count < 64) {
            headers[count] = key->header;
            addresses[count++] = key->address;
        }
        vexa_hal_crypto_storage_free(key);
    }));
    Listing out;
    out.records.assign(headers, headers + count);
    out.addresses.assign(addresses, addresses + count);
    out.end = end;
    return out;
}

class KeyStore : public ::testing::Test {
protected:
    void SetUp() override { crypto_test::boot(); }
};

// A new device: nothing to read or list, and the first record of each partition lands at its base,
// byte for byte as the image builder lays it out, with the CRC over 24 header bytes and 996 data bytes.
TEST_F(KeyStore, ErasedPartitionsFindNothingAndTakeTheFirstRecordAtTheirBase) {
    KeyStoreImage expected;
    for (VexaHalCryptoPartition partition : {VexaHalCryptoPartitionMain, VexaHalCryptoPartitionUser}) {
        SCOPED_TRACE(int{partition});
        const uint32_t base = partition == VexaHalCryptoPartitionMain ? kMainBase : kUserBase;
        const Outcome missing = read(partition, VexaHalCryptoKeyTypeEcdsaPriv256, 0x10);
        EXPECT_EQ(VexaHalCryptoStatusNotFound, missing.status);
        EXPECT_EQ(base, missing.address);
        // The assertions bind references to what they compare, so the packed header fields are copied first.
        EXPECT_EQ(0u, VexaHalCryptoKeyType{missing.header.type});
        EXPECT_EQ(0u, uint32_t{missing.header.id});
        EXPECT_EQ(VexaHalCryptoStatusNotFound, list(partition).end);

        const Bytes data = pattern(4 + partition, 0x31);
        const Outcome written = write({partition, VexaHalCryptoKeyTypeHmacSha256, 0x20, 0, data});
        EXPECT_EQ(VexaHalCryptoStatusOk, written.status);
        EXPECT_EQ(base, written.address);
        expected.add(partition == VexaHalCryptoPartitionMain ? Partition::Main : Partition::User, 4, 0x20,
                     data);

        const Bytes flash = nwp_flash();
        Bytes covered(flash.begin() + base, flash.begin() + base + 24);
        covered.insert(covered.end(), data.begin(), data.end());
        covered.resize(24 + 996, 0x00);
        EXPECT_EQ(reference_crc32(covered), word_at(flash, base + 24));

        const Outcome back = read(partition, VexaHalCryptoKeyTypeHmacSha256, 0x20);
        EXPECT_EQ(VexaHalCryptoStatusOk, back.status);
        EXPECT_EQ(data, back.bytes());
        EXPECT_EQ(base, back.address);
    }
    EXPECT_EQ(expected.bytes(), nwp_flash());
}

TEST_F(KeyStore, TypeAndIdAreUniqueWithinAPartitionOnly) {
    const Bytes key = pattern(32, 1);
    EXPECT_EQ(VexaHalCryptoStatusOk, write({0, VexaHalCryptoKeyTypeEcdsaPriv256, 0x10, 0, key}).status);
    const Bytes before = nwp_flash();
    EXPECT_EQ(VexaHalCryptoStatusDuplicate,
              write({0, VexaHalCryptoKeyTypeEcdsaPriv256, 0x10, 0, key}).status);
    EXPECT_EQ(before, nwp_flash());
    EXPECT_TRUE(crypto_test::log_has("Key with type 8 and id 0x00000010 already exists"));
    EXPECT_EQ(VexaHalCryptoStatusOk, write({1, VexaHalCryptoKeyTypeEcdsaPriv256, 0x10, 0, key}).status);
    EXPECT_EQ(VexaHalCryptoStatusOk, write({0, VexaHalCryptoKeyTypeCrtDerEcdsa256, 0x10, 0, key}).status);
    EXPECT_EQ(VexaHalCryptoStatusOk, write({0, VexaHalCryptoKeyTypeEcdsaPriv256, 0x11, 0, key}).status);
    EXPECT_EQ(3u, list(0).records.size());
}

// Flags bit 0 stores the processor's wrap of the data (HMAC keys padded for their mode) and the object
// keeps the wrapped form; a clear bit 0 stores the data as given, up to the full buffer.
struct WrapCase {
    const char* name;
    VexaHalCryptoKeyType type;
    size_t size;
    VexaHalCryptoKeyFlag flags;
    size_t stored;
};

const WrapCase kWrapCases[] = {
    {"HmacSha1", VexaHalCryptoKeyTypeHmacSha1, 20, 1, 32},
    {"EcdsaP224", VexaHalCryptoKeyTypeEcdsaPriv224, 28, 1, 32},
    {"FlagsNoneCountAsWrapped", VexaHalCryptoKeyTypeAes192, 24, VexaHalCryptoKeyFlagNone, 32},
    {"HmacSha512OneBlock", VexaHalCryptoKeyTypeHmacSha512, 128, 1, 128},
    {"PlainFullBuffer", VexaHalCryptoKeyTypeCrtDerEcdsa256, 996, 0xFFFFFFFE, 996},
};

class WrappedRecord : public ::testing::TestWithParam<WrapCase> {
protected:
    void SetUp() override { crypto_test::boot(); }
};

TEST_P(WrappedRecord, StoresTheProcessorsWrapAtItsPaddedSize) {
    const WrapCase& c = GetParam();
    const Bytes plain = pattern(c.size, 0x42);
    Bytes expected = plain;
    if (c.flags & 1) {
        expected.assign(c.stored, 0);
        Bytes input = plain;
        ASSERT_TRUE(vexa_sim::run_task([&] {
            if (c.type >= VexaHalCryptoKeyTypeHmacSha1 && c.type <= VexaHalCryptoKeyTypeHmacSha512) {
                size_t size = expected.size();
                vexa_hal_crypto_hmac_wrap_key(static_cast<uint32_t>(input.size()), input.data(),
                                              static_cast<VexaHalCryptoHmacShaMode>(c.type - 3),
                                              expected.data(), &size);
            } else {
                vexa_hal_crypto_wrap_key(static_cast<uint32_t>(input.size()), input.data(), expected.data());
            }
        }));
    }
    const Outcome written = write({0, c.type, 0x30, c.flags, plain});
    ASSERT_EQ(VexaHalCryptoStatusOk, written.status);
    EXPECT_EQ(c.stored, size_t{written.header.size});
    EXPECT_EQ(expected, written.bytes());
    const Bytes flash = nwp_flash();
    EXPECT_EQ(c.stored, static_cast<size_t>(flash[6] | flash[7] << 8));
    EXPECT_EQ(c.flags, word_at(flash, 12));
    EXPECT_EQ(expected, Bytes(flash.begin() + kHeader, flash.begin() + kHeader + c.stored));
    const Outcome back = read(0, c.type, 0x30);
    EXPECT_EQ(VexaHalCryptoStatusOk, back.status);
    EXPECT_EQ(expected, back.bytes());
}

INSTANTIATE_TEST_SUITE_P(KeyStore, WrappedRecord, ::testing::ValuesIn(kWrapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Refused before flash is touched: nothing is programmed, so the type and id stay free.
struct RefusedCase {
    const char* name;
    VexaHalCryptoKeyType type;
    size_t size;
    VexaHalCryptoKeyFlag flags;
};

const RefusedCase kRefusedCases[] = {
    {"Empty", VexaHalCryptoKeyTypeHmacSha256, 0, 0},
    {"WrappedPastTheBuffer", VexaHalCryptoKeyTypeCrtDerEcdsa256, 993, 1},
    {"HmacSha256PastOneBlock", VexaHalCryptoKeyTypeHmacSha256, 65, 1},
    {"HmacSha512PastOneBlock", VexaHalCryptoKeyTypeHmacSha512, 129, 1},
};

class RefusedRecord : public ::testing::TestWithParam<RefusedCase> {
protected:
    void SetUp() override { crypto_test::boot(); }
};

TEST_P(RefusedRecord, FailsWithoutProgrammingAndLeavesTheIdFree) {
    const RefusedCase& c = GetParam();
    vexa_nwp::clear_calls();
    const Outcome refused = write({0, c.type, 0x40, c.flags, pattern(c.size, 9)});
    EXPECT_EQ(VexaHalCryptoStatusFail, refused.status);
    EXPECT_EQ(c.size, size_t{refused.header.size});
    EXPECT_TRUE(vexa_nwp::calls_of(kWriteCommand).empty());
    EXPECT_EQ(KeyStoreImage().bytes(), nwp_flash());
    EXPECT_EQ(VexaHalCryptoStatusOk, write({0, c.type, 0x40, 0, pattern(16, 9)}).status);
}

INSTANTIATE_TEST_SUITE_P(KeyStore, RefusedRecord, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Main filled to 0x3FBB, 68 bytes short of its limit 0x3FFF: a record fits when header and data as
// stored end at the limit; wrapped data counts at its wrapped size, so it never spills into User.
TEST_F(KeyStore, PartitionEndsAtItsLimitAndCountsWrappedData) {
    KeyStoreImage image;
    for (uint32_t id = 0; id < 15; ++id) image.add(Partition::Main, 12, id, pattern(996, id));
    const uint32_t next = image.add(Partition::Main, 12, 15, pattern(927, 15)) + kHeader + 927;
    ASSERT_EQ(0x3FBBu, next);
    load(image);

    EXPECT_EQ(VexaHalCryptoStatusStorageFull,
              write({0, VexaHalCryptoKeyTypeAes128, 0x30, 0, pattern(41, 1)}).status);
    EXPECT_TRUE(crypto_test::log_has("Key exceeds storage limits"));
    EXPECT_EQ(VexaHalCryptoStatusStorageFull,
              write({0, VexaHalCryptoKeyTypeAes256, 0x31, 1, pattern(36, 1)}).status);
    EXPECT_EQ(image.bytes(), nwp_flash());

    const Outcome last = write({0, VexaHalCryptoKeyTypeAes128, 0x32, 0, pattern(40, 1)});
    EXPECT_EQ(VexaHalCryptoStatusOk, last.status);
    EXPECT_EQ(next, last.address);
    core_test::LogCapture::instance().clear();
    EXPECT_EQ(VexaHalCryptoStatusStorageFull,
              write({0, VexaHalCryptoKeyTypeAes128, 0x33, 0, pattern(1, 1)}).status);
    EXPECT_TRUE(crypto_test::log_has("No free space for key storage"));

    const Listing listed = list(0);
    EXPECT_EQ(17u, listed.records.size());
    EXPECT_EQ(VexaHalCryptoStatusStorageFull, listed.end);
    const Outcome missing = read(0, VexaHalCryptoKeyTypeAes128, 0x99);
    EXPECT_EQ(VexaHalCryptoStatusNotFound, missing.status);
    EXPECT_EQ(0x3FFFu, missing.address);
    const Bytes flash = nwp_flash();
    EXPECT_EQ(Bytes(0x1000, 0xFF), Bytes(flash.begin() + kUserBase, flash.end()));
}

TEST_F(KeyStore, CorruptedDataByteGivesErrorCrcWithTheDataKeptAndStillLists) {
    KeyStoreImage image;
    const uint32_t at = image.add(Partition::Main, 8, 0x10, pattern(32, 3));
    image.add(Partition::Main, 12, 0x10, pattern(300, 4));
    Bytes bytes = image.bytes();
    bytes[at + kHeader + 5] ^= 0x01;
    vexa_storage::Images images = vexa_storage::Storage::snapshot();
    images.nwp_flash = bytes;
    vexa_storage::Storage::restore(images);

    const Outcome damaged = read(0, VexaHalCryptoKeyTypeEcdsaPriv256, 0x10);
    EXPECT_EQ(VexaHalCryptoStatusErrorCrc, damaged.status);
    EXPECT_EQ(Bytes(bytes.begin() + at + kHeader, bytes.begin() + at + kHeader + 32), damaged.bytes());
    EXPECT_EQ(at, damaged.address);
    EXPECT_TRUE(crypto_test::log_has("Error: Key CRC32 mismatch for read key"));
    EXPECT_EQ(VexaHalCryptoStatusOk, read(0, VexaHalCryptoKeyTypeCrtDerEcdsa256, 0x10).status);
    const Listing listed = list(0);
    EXPECT_EQ(2u, listed.records.size());
    EXPECT_EQ(VexaHalCryptoStatusNotFound, listed.end);
}

// Images the firmware did not write: damage and a size past the buffer stop every walk with Fail and
// one Error line (nothing is copied past 996 bytes, which the sanitizer build would catch); a header
// whose data never landed is stepped over by its size.
struct ImageCase {
    const char* name;
    void (*build)(KeyStoreImage&);
    VexaHalCryptoStatus read_first;  // the record of type 8, id 0x10
    VexaHalCryptoStatus read_other;  // type 12, id 0x77, stored nowhere
    size_t listed;
    VexaHalCryptoStatus list_end;
    VexaHalCryptoStatus write;  // type 8, id 0x99
    bool damage_logged;
};

const ImageCase kImageCases[] = {
    {"DamageAtTheBase", [](KeyStoreImage& i) { i.add_damage(Partition::Main); }, VexaHalCryptoStatusFail,
     VexaHalCryptoStatusFail, 0, VexaHalCryptoStatusFail, VexaHalCryptoStatusFail, true},
    {"DamageAfterARecord",
     [](KeyStoreImage& i) {
         i.add(Partition::Main, 8, 0x10, pattern(32, 1));
         i.add_damage(Partition::Main, 0x00000000);
     },
     VexaHalCryptoStatusOk, VexaHalCryptoStatusFail, 1, VexaHalCryptoStatusFail, VexaHalCryptoStatusFail,
     true},
    {"SizePastTheBuffer", [](KeyStoreImage& i) { i.add_orphan(Partition::Main, 8, 0x10, 997); },
     VexaHalCryptoStatusFail, VexaHalCryptoStatusFail, 0, VexaHalCryptoStatusFail, VexaHalCryptoStatusFail,
     true},
    {"SizePastTheBufferAfterARecord",
     [](KeyStoreImage& i) {
         i.add(Partition::Main, 8, 0x10, pattern(32, 1));
         i.add_orphan(Partition::Main, 13, 1, 2000);
     },
     VexaHalCryptoStatusOk, VexaHalCryptoStatusFail, 1, VexaHalCryptoStatusFail, VexaHalCryptoStatusFail,
     true},
    // Its header fits Main, its data would end in User's first bytes (left erased here, so that User
    // stays usable): never read from there.
    {"RecordRunningPastTheMainPartition",
     [](KeyStoreImage& i) {
         for (int n = 0; n < 15; ++n) i.add(Partition::Main, 13, static_cast<uint32_t>(n), pattern(996, 3));
         i.add(Partition::Main, 14, 0, pattern(40, 4));
         Bytes data = pattern(996 - 0x44, 5);
         data.resize(996, 0xFF);
         if (i.add(Partition::Main, 8, 0x10, data) + kHeader + 996 != 0x4044) ADD_FAILURE() << "layout";
     },
     VexaHalCryptoStatusFail, VexaHalCryptoStatusFail, 16, VexaHalCryptoStatusFail, VexaHalCryptoStatusFail,
     true},
    {"HeaderWithoutItsData",
     [](KeyStoreImage& i) {
         i.add(Partition::Main, 12, 1, pattern(10, 1));
         i.add_orphan(Partition::Main, 8, 0x10, 32);
     },
     VexaHalCryptoStatusErrorCrc, VexaHalCryptoStatusNotFound, 2, VexaHalCryptoStatusNotFound,
     VexaHalCryptoStatusOk, false},
};

class DamagedImage : public ::testing::TestWithParam<ImageCase> {
protected:
    void SetUp() override { crypto_test::boot(); }
};

TEST_P(DamagedImage, IsNeverFollowedPastWhatItHolds) {
    const ImageCase& c = GetParam();
    KeyStoreImage image;
    c.build(image);
    load(image);
    EXPECT_EQ(c.read_first, read(0, VexaHalCryptoKeyTypeEcdsaPriv256, 0x10).status);
    EXPECT_EQ(c.read_other, read(0, VexaHalCryptoKeyTypeCrtDerEcdsa256, 0x77).status);
    const Listing listed = list(0);
    EXPECT_EQ(c.listed, listed.records.size());
    EXPECT_EQ(c.list_end, listed.end);
    EXPECT_EQ(c.write, write({0, VexaHalCryptoKeyTypeEcdsaPriv256, 0x99, 0, pattern(32, 2)}).status);
    if (c.write != VexaHalCryptoStatusOk) {
        EXPECT_EQ(image.bytes(), nwp_flash());
    }
    EXPECT_EQ(c.damage_logged, crypto_test::log_has("Damaged key storage at"));
    // The other partition is not affected.
    EXPECT_EQ(VexaHalCryptoStatusOk,
              write({1, VexaHalCryptoKeyTypeEcdsaPriv256, 0x10, 0, pattern(32, 2)}).status);
}

INSTANTIATE_TEST_SUITE_P(KeyStore, DamagedImage, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// mbedTLS takes its entropy from the processor: while it is off PSA cannot start, and both generators
// fail with its status in the log; once the processor is up they work.
TEST(KeyStoreEntropy, GeneratorsFailUntilTheProcessorGivesEntropy) {
    crypto_test::boot(false);
    VexaHalCryptoStatus public_key = 0xFF, csr = 0xFF;
    const auto generate = [&] {
        ASSERT_TRUE(vexa_sim::run_task([&] {
            VexaHalCryptoKey* key = make_key({0, VexaHalCryptoKeyTypeEcdsaPriv256, 0x10, 0, pattern(32, 9)});
            public_key = vexa_hal_crypto_storage_gen_asymmetric_pub_key(key);
            csr = vexa_hal_crypto_storage_gen_csr_der_ecdsa256(key, "CN=entropy");
            vexa_hal_crypto_storage_free(key);
        }));
    };
    generate();
    EXPECT_EQ(VexaHalCryptoStatusFail, public_key);
    EXPECT_EQ(VexaHalCryptoStatusFail, csr);
    EXPECT_TRUE(crypto_test::log_has("PSA crypto library initialization failed with error: -148"));
    nwp_test::init();
    generate();
    EXPECT_EQ(VexaHalCryptoStatusOk, public_key);
    EXPECT_EQ(VexaHalCryptoStatusOk, csr);
}

// A refused flash command ends the call with Fail and the processor's status in the log.
TEST_F(KeyStore, FlashCommandFailuresAreLoggedAndFail) {
    vexa_nwp::fail_next("sl_si91x_command_to_read_common_flash", 1, SL_STATUS_TIMEOUT);
    EXPECT_EQ(VexaHalCryptoStatusFail, read(0, VexaHalCryptoKeyTypeEcdsaPriv256, 0x10).status);
    EXPECT_TRUE(crypto_test::log_has("Failed to read from NWP flash: 0x00000007"));
    vexa_nwp::fail_next(kWriteCommand, 1, SL_STATUS_TIMEOUT);
    const Outcome failed = write({0, VexaHalCryptoKeyTypeEcdsaPriv256, 0x10, 0, pattern(32, 1)});
    EXPECT_EQ(VexaHalCryptoStatusFail, failed.status);
    EXPECT_EQ(VEXA_HAL_CRYPTO_ADDRESS_NONE, failed.address);
    EXPECT_TRUE(crypto_test::log_has("Failed to write to NWP flash: 0x00000007"));
    EXPECT_EQ(KeyStoreImage().bytes(), nwp_flash());
}

// ---- Generators ----

struct CurveCase {
    const char* name;
    VexaHalCryptoKeyType private_type;
    VexaHalCryptoKeyType public_type;
    size_t private_size;
    size_t public_size;
    mbedtls_ecp_group_id group;
};

const CurveCase kCurves[] = {
    {"P224", VexaHalCryptoKeyTypeEcdsaPriv224, VexaHalCryptoKeyTypeEcdsaPub224, 28, 57,
     MBEDTLS_ECP_DP_SECP224R1},
    {"P256", VexaHalCryptoKeyTypeEcdsaPriv256, VexaHalCryptoKeyTypeEcdsaPub256, 32, 65,
     MBEDTLS_ECP_DP_SECP256R1},
};

// A private key of random bytes from the store's generator, kept in memory only.
Outcome generate_private(VexaHalCryptoKeyType type, size_t size, VexaHalCryptoKeyFlag flags,
                         VexaHalCryptoStatus (*then)(VexaHalCryptoKey*)) {
    Outcome out;
    EXPECT_TRUE(vexa_sim::run_task([&] {
        VexaHalCryptoKey* key = vexa_hal_crypto_storage_alloc(VexaHalCryptoPartitionMain);
        key->header.type = type;
        key->header.id = 0x10;
        key->header.flags = flags;
        key->header.size = static_cast<uint16_t>(size);
        vexa_check(vexa_hal_crypto_storage_gen_random_buf(key->data, size) == VexaHalCryptoStatusOk);
        keep(out, key, then(key));
        vexa_hal_crypto_storage_free(key);
    }));
    return out;
}

class PublicKey : public ::testing::TestWithParam<CurveCase> {
protected:
    void SetUp() override { crypto_test::boot(); }
};

// The stored point is the private key's, under the same id, flags with bit 0 cleared.
TEST_P(PublicKey, IsStoredUnderThePrivateKeysId) {
    const CurveCase& c = GetParam();
    const Outcome priv = generate_private(c.private_type, c.private_size, VexaHalCryptoKeyFlagNone,
                                          vexa_hal_crypto_storage_gen_asymmetric_pub_key);
    ASSERT_EQ(VexaHalCryptoStatusOk, priv.status);
    const Outcome pub = read(0, c.public_type, 0x10);
    ASSERT_EQ(VexaHalCryptoStatusOk, pub.status);
    EXPECT_EQ(c.public_size, size_t{pub.header.size});
    EXPECT_EQ(0xFFFFFFFEu, VexaHalCryptoKeyFlag{pub.header.flags});
    EXPECT_EQ(crypto_test::public_point(c.group, priv.bytes()), pub.bytes());
    EXPECT_EQ(1u, list(0).records.size());  // the private key itself is not stored
}

INSTANTIATE_TEST_SUITE_P(KeyStore, PublicKey, ::testing::ValuesIn(kCurves),
                         [](const auto& info) { return std::string(info.param.name); });

VexaHalCryptoStatus pub_then_csr(VexaHalCryptoKey* key) {
    const VexaHalCryptoStatus status = vexa_hal_crypto_storage_gen_asymmetric_pub_key(key);
    return status != VexaHalCryptoStatusOk
               ? status
               : vexa_hal_crypto_storage_gen_csr_der_ecdsa256(key, "CN=Device 42,O=Vexa Test,C=DE");
}

// The CSR parses, names the subject, carries the type-10 public key and is signed by it; openssl agrees.
TEST_F(KeyStore, GeneratedCsrIsSignedByItsKeyForTheSubject) {
    const Outcome priv = generate_private(VexaHalCryptoKeyTypeEcdsaPriv256, 32, 0, pub_then_csr);
    ASSERT_EQ(VexaHalCryptoStatusOk, priv.status);
    const Outcome pub = read(0, VexaHalCryptoKeyTypeEcdsaPub256, 0x10);
    const Outcome csr = read(0, VexaHalCryptoKeyTypeCsrDerEcdsa256, 0x10);
    ASSERT_EQ(VexaHalCryptoStatusOk, pub.status);
    ASSERT_EQ(VexaHalCryptoStatusOk, csr.status);
    EXPECT_EQ(0u, VexaHalCryptoKeyFlag{csr.header.flags});
    const Bytes der = csr.bytes();

    EXPECT_EQ("CN=Device 42, O=Vexa Test, C=DE", csr_test::verified_subject(der, pub.bytes()));

    if (!csr_test::openssl_installed()) GTEST_SKIP() << "openssl is not installed; mbedTLS checked the CSR";
    std::string said;
    EXPECT_TRUE(csr_test::openssl_verifies(der, said)) << said;
}

VexaHalCryptoStatus long_subject_csr(VexaHalCryptoKey* key) {
    static const std::string subject = "CN=" + std::string(250, 'a') + ",O=" + std::string(250, 'b') +
                                       ",OU=" + std::string(250, 'c') + ",L=" + std::string(250, 'd');
    return vexa_hal_crypto_storage_gen_csr_der_ecdsa256(key, subject.c_str());
}

TEST_F(KeyStore, CsrPastTheRecordBufferFailsAndStoresNothing) {
    EXPECT_EQ(VexaHalCryptoStatusFail,
              generate_private(VexaHalCryptoKeyTypeEcdsaPriv256, 32, 0, long_subject_csr).status);
    EXPECT_TRUE(crypto_test::log_has("exceeds the key buffer"));
    EXPECT_EQ(KeyStoreImage().bytes(), nwp_flash());
}

// The draw is retried while the processor reports repeated words, 10 draws in all; other failures end
// it at once.
struct RandomCase {
    const char* name;
    const char* failing;
    uint32_t failures;
    sl_status_t status;
    VexaHalCryptoStatus result;
    size_t draws;
    const char* line;
};

const RandomCase kRandomCases[] = {
    {"RepeatedWordsNineTimes", "sl_si91x_trng_get_random_num", 9, 0xB62, VexaHalCryptoStatusOk, 10, nullptr},
    {"RepeatedWordsTenTimes", "sl_si91x_trng_get_random_num", 10, 0xB62, VexaHalCryptoStatusFail, 10,
     "Failed to get random numbers: 0x00000b62"},
    {"DrawFails", "sl_si91x_trng_get_random_num", 1, SL_STATUS_FAIL, VexaHalCryptoStatusFail, 1,
     "Failed to get random numbers: 0x00000001"},
    {"EntropyFails", "sl_si91x_trng_entropy", 1, SL_STATUS_FAIL, VexaHalCryptoStatusFail, 0,
     "Failed to check TRNG entropy: 0x00000001"},
    {"KeyFails", "sl_si91x_trng_program_key", 1, SL_STATUS_FAIL, VexaHalCryptoStatusFail, 0,
     "Failed to program TRNG key: 0x00000001"},
};

class RandomBuffer : public ::testing::TestWithParam<RandomCase> {
protected:
    void SetUp() override { crypto_test::boot(); }
};

TEST_P(RandomBuffer, RetriesOnlyRepeatedWords) {
    const RandomCase& c = GetParam();
    vexa_nwp::clear_calls();
    vexa_nwp::fail_next(c.failing, c.failures, c.status);
    static uint8_t buffer[1024];
    memset(buffer, 0, sizeof(buffer));
    VexaHalCryptoStatus result = 0xFF;
    ASSERT_TRUE(vexa_sim::run_task([&] { result = vexa_hal_crypto_storage_gen_random_buf(buffer, 1024); }));
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.draws, vexa_nwp::calls_of("sl_si91x_trng_get_random_num").size());
    if (c.line != nullptr) {
        EXPECT_TRUE(crypto_test::log_has(c.line)) << c.line;
    }
    if (c.result == VexaHalCryptoStatusOk) {
        EXPECT_EQ(1u, vexa_nwp::calls_of("sl_si91x_trng_program_key").size());
        EXPECT_NE(Bytes(1024, 0), Bytes(buffer, buffer + 1024));
    }
}

INSTANTIATE_TEST_SUITE_P(KeyStore, RandomBuffer, ::testing::ValuesIn(kRandomCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two writers at once, each record wrapped (a processor command between the walk and the programs),
// and a reader of the first writer's records: every record lands whole and no read sees one half
// written.
TEST_F(KeyStore, WritersAndReadersAtOnceSeeOnlyWholeRecords) {
    constexpr int kRecords = 24;
    static int written[2];
    static int finished;
    static int reader_errors;
    static bool reader_done;
    for (int w = 0; w < 2; ++w) {
        vexa_sim::spawn(w == 0 ? "WriterA" : "WriterB", [w] {
            for (int n = 0; n < kRecords; ++n) {
                VexaHalCryptoKey* key = vexa_hal_crypto_storage_alloc(VexaHalCryptoPartitionMain);
                key->header.type = VexaHalCryptoKeyTypeAes128 + w;
                key->header.id = static_cast<uint32_t>(n);
                key->header.flags = 1;
                key->header.size = 20;
                memset(key->data, 0x40 + w, 20);
                if (vexa_hal_crypto_storage_write(key) == VexaHalCryptoStatusOk) ++written[w];
                vexa_hal_crypto_storage_free(key);
            }
            ++finished;
        });
    }
    vexa_sim::spawn("Reader", [] {
        VexaHalCryptoKey* key = vexa_hal_crypto_storage_alloc(VexaHalCryptoPartitionMain);
        while (finished < 2) {
            for (uint32_t n = 0; n < static_cast<uint32_t>(kRecords); ++n) {
                const VexaHalCryptoStatus status =
                    vexa_hal_crypto_storage_read(key, VexaHalCryptoKeyTypeAes128, n);
                if (status != VexaHalCryptoStatusOk && status != VexaHalCryptoStatusNotFound) ++reader_errors;
            }
        }
        vexa_hal_crypto_storage_free(key);
        reader_done = true;
    });
    ASSERT_TRUE(vexa_sim::run_until([] { return reader_done; }, 60000));
    EXPECT_EQ(kRecords, written[0]);
    EXPECT_EQ(kRecords, written[1]);
    EXPECT_EQ(0, reader_errors);
    const Listing listed = list(0);
    EXPECT_EQ(static_cast<size_t>(2 * kRecords), listed.records.size());
    EXPECT_EQ(VexaHalCryptoStatusNotFound, listed.end);
    for (uint32_t n = 0; n < static_cast<uint32_t>(kRecords); ++n) {
        EXPECT_EQ(VexaHalCryptoStatusOk, read(0, VexaHalCryptoKeyTypeAes128, n).status) << n;
        EXPECT_EQ(VexaHalCryptoStatusOk, read(0, VexaHalCryptoKeyTypeAes192, n).status) << n;
    }
}

// ---- Contracts ----

using core_test::CrashCase;

class KeyStoreCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(KeyStoreCrash, Crashes) {
    core_test::expect_crash(GetParam().body, GetParam().message, crypto_test::board_start);
}

VexaHalCryptoKey* key_of(VexaHalCryptoKeyType type, uint16_t size, VexaHalCryptoKeyFlag flags) {
    VexaHalCryptoKey* key = vexa_hal_crypto_storage_alloc(VexaHalCryptoPartitionMain);
    key->header.type = type;
    key->header.size = size;
    key->header.flags = flags;
    return key;
}

uint8_t g_random[1025];

const CrashCase kCrashCases[] = {
    {"PartitionMax", [] { vexa_hal_crypto_storage_alloc(VexaHalCryptoPartitionMax); }, "Fatal Error"},
    {"PartitionChangedLater",
     [] {
         VexaHalCryptoKey* key = key_of(VexaHalCryptoKeyTypeAes128, 16, 0);
         key->partition = 7;
         vexa_hal_crypto_storage_read(key, VexaHalCryptoKeyTypeAes128, 0);
     },
     "Unsupported partition for key storage: 7"},
    {"FreeNull", [] { vexa_hal_crypto_storage_free(nullptr); }, "vexa_check failed"},
    {"WriteSizePastTheBuffer",
     [] { vexa_hal_crypto_storage_write(key_of(VexaHalCryptoKeyTypeAes128, 997, 0)); }, "vexa_check failed"},
    {"WriteBrokenMagic",
     [] {
         VexaHalCryptoKey* key = key_of(VexaHalCryptoKeyTypeAes128, 16, 0);
         key->header.magic_number = 0;
         vexa_hal_crypto_storage_write(key);
     },
     "vexa_check failed"},
    {"GetNextBrokenMagic",
     [] {
         VexaHalCryptoKey* key = key_of(VexaHalCryptoKeyTypeAes128, 16, 0);
         key->header.magic_number = 0;
         vexa_hal_crypto_storage_get_next_key(key);
     },
     "vexa_check failed"},
    {"PublicKeyOfAPublicKey",
     [] { vexa_hal_crypto_storage_gen_asymmetric_pub_key(key_of(VexaHalCryptoKeyTypeEcdsaPub256, 65, 0)); },
     "vexa_check failed"},
    {"CsrOfAWrappedKey",
     [] {
         vexa_hal_crypto_storage_gen_csr_der_ecdsa256(key_of(VexaHalCryptoKeyTypeEcdsaPriv256, 32, 1),
                                                      "CN=x");
     },
     "vexa_check failed"},
    {"CsrOfAP224Key",
     [] {
         vexa_hal_crypto_storage_gen_csr_der_ecdsa256(key_of(VexaHalCryptoKeyTypeEcdsaPriv224, 28, 0),
                                                      "CN=x");
     },
     "vexa_check failed"},
    {"RandomEmpty", [] { vexa_hal_crypto_storage_gen_random_buf(g_random, 0); }, "vexa_check failed"},
    {"RandomPast1024", [] { vexa_hal_crypto_storage_gen_random_buf(g_random, 1025); }, "vexa_check failed"},
};

INSTANTIATE_TEST_SUITE_P(Contract, KeyStoreCrash, ::testing::ValuesIn(kCrashCases),
                         core_test::crash_case_name);

}  // namespace
