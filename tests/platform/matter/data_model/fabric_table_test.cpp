// The fabric table against a controller of our own that issues roots and NOCs for the device's CSRs:
// a commissioning's steps, commit and revert, the fabrics and their keys across a reload from the
// key-value store, the key pair and the IPK sealed by the device in the store, delete and delete-all
// with the delegates told in order, the index allocation, and stored fabrics that no longer load refused
// one by one.
#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data_model_test_support.h"
#include "fabric_test_support.h"
#include "matter/credentials/CHIPCert.h"
#include "matter/data_model/FabricTable.h"
#include "matter_test_support.h"
#include "vexa_chip_flash.h"
#include "vexa_nwp_crypto.h"
#include "vexa_sim_context.h"

namespace {

using namespace chip;
using fabric_test::Bytes;
using fabric_test::Controller;
using fabric_test::CsrKey;

const Bytes kIpk(16, 0x4A);

class Events : public FabricTable::Delegate {
public:
    explicit Events(std::vector<std::string>& log, const char* name) : mLog(log), mName(name) {}
    void FabricWillBeRemoved(const FabricTable&, FabricIndex index) override { Add("will-remove", index); }
    void OnFabricRemoved(const FabricTable& table, FabricIndex index) override {
        EXPECT_EQ(table.FindFabricWithIndex(index), nullptr);
        Add("removed", index);
    }
    void OnFabricAdded(const FabricTable& table, FabricIndex index) override {
        EXPECT_TRUE(table.IsFabricIndexPendingNew(index));
        Add("added", index);
    }
    void OnFabricCommitted(const FabricTable&, FabricIndex index) override { Add("committed", index); }
    void OnFabricUpdated(const FabricTable&, FabricIndex index) override { Add("updated", index); }

private:
    void Add(const char* what, FabricIndex index) {
        VexaSimHostScope host;
        mLog.push_back(std::string(mName) + " " + what + " " + std::to_string(index));
    }
    std::vector<std::string>& mLog;
    const char* mName;
};

class FabricTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        matter_test::boot();
        ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
        Locked([&] { ASSERT_EQ(table.Init(&storage), CHIP_NO_ERROR); });
    }

    void Locked(const std::function<void()>& fn) { ASSERT_TRUE(matter_test::with_stack_lock(fn)); }

    // The device's new key's CSR.
    Bytes Csr(FabricTable& on) {
        Bytes csr;
        Locked([&] {
            uint8_t buffer[Crypto::kMIN_CSR_Buffer_Size];
            MutableByteSpan span(buffer);
            ASSERT_EQ(on.AllocatePendingOperationalKey(kUndefinedFabricIndex, span), CHIP_NO_ERROR);
            VexaSimHostScope host;
            csr.assign(span.data(), span.data() + span.size());
        });
        return csr;
    }

    // A commissioning by controller up to AddNOC: its result, and the new index in index.
    CHIP_ERROR AddFabric(Controller& controller, NodeId node, FabricIndex& index, const Bytes& ipk = kIpk) {
        const Bytes csr = Csr(table);
        CHIP_ERROR err = CHIP_ERROR_INTERNAL;
        Locked([&] {
            const Bytes noc = controller.Noc(node, CsrKey(csr));
            err =
                table.AddNewPendingTrustedRootCert(ByteSpan(controller.rcac.data(), controller.rcac.size()));
            if (!err.IsSuccess()) return;
            err = table.AddNewPendingFabricWithOperationalKeystore(ByteSpan(noc.data(), noc.size()),
                                                                   ByteSpan(), 0xFFF1,
                                                                   ByteSpan(ipk.data(), ipk.size()), &index);
        });
        return err;
    }

    FabricIndex Commission(Controller& controller, NodeId node) {
        FabricIndex index = kUndefinedFabricIndex;
        EXPECT_EQ(AddFabric(controller, node, index), CHIP_NO_ERROR);
        Locked([&] { EXPECT_EQ(table.CommitPendingFabricData(), CHIP_NO_ERROR); });
        return index;
    }

    // A fresh table loaded from the same storage, as after a reboot.
    void Reload() {
        Locked([&] {
            table.Shutdown();
            ASSERT_EQ(table.Init(&storage), CHIP_NO_ERROR);
        });
    }

    data_model_test::CountingStorage storage;
    FabricTable table;
    std::vector<std::string> events;
};

TEST_F(FabricTableTest, ACommittedFabricIsStoredWithItsCertificatesKeyAndIpk) {
    Controller controller;
    Locked([&] { controller.Init(0xFAB1); });
    Events delegate(events, "a");
    Locked([&] { table.AddFabricDelegate(&delegate); });

    FabricIndex index = kUndefinedFabricIndex;
    ASSERT_EQ(AddFabric(controller, 0x1234, index), CHIP_NO_ERROR);
    EXPECT_EQ(index, 1);
    // Visible before the commit, as CASE needs it, but not stored yet.
    EXPECT_EQ(table.FabricCount(), 1);
    EXPECT_TRUE(table.IsFabricIndexPendingNew(1));
    EXPECT_EQ(storage.writes, 0);
    Locked([&] { EXPECT_EQ(table.CommitPendingFabricData(), CHIP_NO_ERROR); });
    EXPECT_EQ(events, (std::vector<std::string>{"a added 1", "a committed 1"}));
    Locked([&] { EXPECT_EQ(table.SetFabricLabel(1, CharSpan("home", 4)), CHIP_NO_ERROR); });

    Reload();
    ASSERT_EQ(table.FabricCount(), 1);
    const FabricInfo* info = table.FindFabricWithIndex(1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetNodeId(), 0x1234u);
    EXPECT_EQ(info->GetFabricId(), 0xFAB1u);
    EXPECT_EQ(info->GetVendorId(), 0xFFF1);
    EXPECT_EQ(std::string(info->GetFabricLabel().data(), info->GetFabricLabel().size()), "home");
    Locked([&] {
        uint64_t compressed = 0;
        ASSERT_EQ(Crypto::GenerateCompressedFabricId(info->GetRootPubkey(), 0xFAB1, compressed),
                  CHIP_NO_ERROR);
        EXPECT_EQ(info->GetCompressedFabricId(), compressed);
        EXPECT_EQ(table.FindFabricWithCompressedId(compressed), info);
        EXPECT_EQ(table.FindFabric(controller.rootKey.Pubkey(), 0xFAB1), info);
        EXPECT_EQ(table.FindFabric(controller.rootKey.Pubkey(), 0xFAB2), nullptr);

        uint8_t buffer[Credentials::kMaxCHIPCertLength];
        MutableByteSpan rcac(buffer);
        ASSERT_EQ(table.FetchRootCert(1, rcac), CHIP_NO_ERROR);
        EXPECT_TRUE(rcac.data_equal(ByteSpan(controller.rcac.data(), controller.rcac.size())));
        MutableByteSpan icac(buffer);
        ASSERT_EQ(table.FetchICACert(1, icac), CHIP_NO_ERROR);
        EXPECT_EQ(icac.size(), 0u);
        MutableByteSpan ipk(buffer);
        ASSERT_EQ(table.FetchIpkEpochKey(1, ipk), CHIP_NO_ERROR);
        EXPECT_TRUE(ipk.data_equal(ByteSpan(kIpk.data(), kIpk.size())));

        // The stored key signs as the NOC's key.
        MutableByteSpan noc(buffer);
        ASSERT_EQ(table.FetchNOCCert(1, noc), CHIP_NO_ERROR);
        Crypto::P256PublicKey nocKey;
        ASSERT_EQ(Credentials::ExtractPublicKeyFromChipCert(noc, nocKey), CHIP_NO_ERROR);
        const uint8_t message[] = "sigma2";
        Crypto::P256ECDSASignature signature;
        ASSERT_EQ(table.SignWithOpKeypair(1, ByteSpan(message), signature), CHIP_NO_ERROR);
        EXPECT_EQ(nocKey.ECDSA_validate_msg_signature(message, sizeof(message), signature), CHIP_NO_ERROR);
    });
}

bool Holds(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// What a thief who copies the store and knows the wrapping finds: the processor's wrap undone with its
// device secret.
Bytes UnwrapWithDeviceSecret(const uint8_t* wrapped, size_t length) {
    const vexa_nwp::DeviceSecret secret = vexa_nwp::device_secret();
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_dec(&aes, secret.data(), 256);
    uint8_t iv[16];
    memcpy(iv, VEXA_CRYPTO_WRAP_IV, sizeof(iv));
    Bytes plain(length);
    mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_DECRYPT, length, iv, wrapped, plain.data());
    mbedtls_aes_free(&aes);
    return plain;
}

TEST_F(FabricTableTest, TheKeyPairAndIpkAreStoredSealedAndServeOnlyTheDeviceThatSealedThem) {
    Controller controller;
    Locked([&] { controller.Init(0xFAB1); });
    const Bytes ipk = {0x74, 0xC1, 0x09, 0x5E, 0x2B, 0xD3, 0x61, 0x8F,
                       0x40, 0x1A, 0xE7, 0x55, 0x9C, 0x36, 0xB8, 0x0D};
    FabricIndex index = kUndefinedFabricIndex;
    ASSERT_EQ(AddFabric(controller, 0x1234, index, ipk), CHIP_NO_ERROR);
    Locked([&] { ASSERT_EQ(table.CommitPendingFabricData(), CHIP_NO_ERROR); });
    Reload();
    ASSERT_NE(table.FindFabricWithIndex(index), nullptr);

    Bytes noc;
    Bytes stored;
    Locked([&] {
        uint8_t buffer[Credentials::kMaxCHIPCertLength];
        MutableByteSpan nocSpan(buffer);
        ASSERT_EQ(table.FetchNOCCert(index, nocSpan), CHIP_NO_ERROR);
        uint8_t pair[128];
        uint16_t size = sizeof(pair);
        ASSERT_EQ(storage.SyncGetKeyValue("f/1/o", pair, size), CHIP_NO_ERROR);
        VexaSimHostScope host;
        noc.assign(nocSpan.data(), nocSpan.data() + nocSpan.size());
        stored.assign(pair, pair + size);
    });
    // The record is the public key and the wrapped scalar: unwrapped, it is the NOC's key.
    ASSERT_EQ(stored.size(), Crypto::kP256_SerializedKeypair_Length);
    const Bytes scalar = UnwrapWithDeviceSecret(stored.data() + Crypto::kP256_PublicKey_Length, 32);
    Locked([&] {
        Crypto::P256SerializedKeypair pair;
        memcpy(pair.Bytes(), stored.data(), Crypto::kP256_PublicKey_Length);
        memcpy(pair.Bytes() + Crypto::kP256_PublicKey_Length, scalar.data(), scalar.size());
        ASSERT_EQ(pair.SetLength(Crypto::kP256_SerializedKeypair_Length), CHIP_NO_ERROR);
        Crypto::P256Keypair key;
        EXPECT_EQ(key.Deserialize(pair), CHIP_NO_ERROR);
    });

    // Neither the scalar nor the IPK lies anywhere in the store's flash, where the certificates do.
    const Bytes image = vexa_chip::flash_nvm3_area().snapshot();
    EXPECT_TRUE(Holds(image, noc));
    EXPECT_FALSE(Holds(image, scalar));
    EXPECT_FALSE(Holds(image, ipk));

    // On this device the fabric signs as its NOC and gives its IPK; on another the same store does neither.
    auto signsAndGivesIpk = [&](bool expected) {
        Locked([&] {
            Crypto::P256PublicKey nocKey;
            ASSERT_EQ(Credentials::ExtractPublicKeyFromChipCert(ByteSpan(noc.data(), noc.size()), nocKey),
                      CHIP_NO_ERROR);
            const uint8_t message[] = "sigma2";
            Crypto::P256ECDSASignature signature;
            ASSERT_EQ(table.SignWithOpKeypair(index, ByteSpan(message), signature), CHIP_NO_ERROR);
            EXPECT_EQ(nocKey.ECDSA_validate_msg_signature(message, sizeof(message), signature).IsSuccess(),
                      expected);
            uint8_t buffer[FabricTable::kIpkLength];
            MutableByteSpan fetched(buffer);
            ASSERT_EQ(table.FetchIpkEpochKey(index, fetched), CHIP_NO_ERROR);
            EXPECT_EQ(fetched.data_equal(ByteSpan(ipk.data(), ipk.size())), expected);
        });
    };
    signsAndGivesIpk(true);
    const vexa_nwp::DeviceSecret own = vexa_nwp::device_secret();
    vexa_nwp::DeviceSecret other = own;
    other[0] ^= 0x01;
    vexa_nwp::set_device_secret(other);
    signsAndGivesIpk(false);
    vexa_nwp::set_device_secret(own);
    signsAndGivesIpk(true);
}

TEST_F(FabricTableTest, ARevertDropsTheHalfCommissionedFabricAndStoresNothing) {
    Controller controller;
    Locked([&] { controller.Init(0xFAB1); });
    Events delegate(events, "a");
    Locked([&] { table.AddFabricDelegate(&delegate); });
    FabricIndex index = kUndefinedFabricIndex;
    ASSERT_EQ(AddFabric(controller, 0x1234, index), CHIP_NO_ERROR);

    Locked([&] { table.RevertPendingFabricData(); });
    EXPECT_EQ(events, (std::vector<std::string>{"a added 1", "a will-remove 1", "a removed 1"}));
    EXPECT_EQ(table.FabricCount(), 0);
    EXPECT_FALSE(table.HasPendingOperationalKey());
    EXPECT_FALSE(table.HasPendingRootCert());
    EXPECT_EQ(storage.writes, 0);
    Locked([&] { EXPECT_EQ(table.CommitPendingFabricData(), CHIP_ERROR_INCORRECT_STATE); });

    // The index is free for the next commissioning.
    EXPECT_EQ(Commission(controller, 0x1234), 1);
    Reload();
    EXPECT_EQ(table.FabricCount(), 1);
}

TEST_F(FabricTableTest, AddNocRefusesWhatDoesNotBelongToThePendingRootAndKey) {
    Controller controller;
    Controller stranger;
    Locked([&] {
        controller.Init(0xFAB1);
        stranger.Init(0xFAB1);
    });
    struct Case {
        const char* what;
        std::function<Bytes(const Crypto::P256PublicKey& key)> noc;
        Bytes ipk;
        CHIP_ERROR result;
    };
    Crypto::P256Keypair other;
    Locked([&] { ASSERT_EQ(other.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR); });
    const Case cases[] = {
        {"a NOC for another key",
         [&](const Crypto::P256PublicKey&) { return controller.Noc(1, other.Pubkey()); }, kIpk,
         CHIP_ERROR_INVALID_PUBLIC_KEY},
        {"an IPK of 15 bytes", [&](const Crypto::P256PublicKey& key) { return controller.Noc(1, key); },
         Bytes(15, 1), CHIP_ERROR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes csr = Csr(table);
        Bytes noc;
        Locked([&] { noc = c.noc(CsrKey(csr)); });
        Locked([&] {
            ASSERT_EQ(
                table.AddNewPendingTrustedRootCert(ByteSpan(controller.rcac.data(), controller.rcac.size())),
                CHIP_NO_ERROR);
            FabricIndex index = kUndefinedFabricIndex;
            EXPECT_EQ(table.AddNewPendingFabricWithOperationalKeystore(
                          ByteSpan(noc.data(), noc.size()), ByteSpan(), 0xFFF1,
                          ByteSpan(c.ipk.data(), c.ipk.size()), &index),
                      c.result);
            EXPECT_EQ(table.FabricCount(), 0);
            table.RevertPendingFabricData();
        });
    }

    // A NOC issued by another root than the pending one does not validate.
    const Bytes csr = Csr(table);
    Bytes noc;
    Locked([&] {
        noc = stranger.Noc(1, CsrKey(csr));
        ASSERT_EQ(
            table.AddNewPendingTrustedRootCert(ByteSpan(controller.rcac.data(), controller.rcac.size())),
            CHIP_NO_ERROR);
        EXPECT_EQ(
            table.AddNewPendingTrustedRootCert(ByteSpan(controller.rcac.data(), controller.rcac.size())),
            CHIP_ERROR_INCORRECT_STATE);
        FabricIndex index = kUndefinedFabricIndex;
        EXPECT_FALSE(table
                         .AddNewPendingFabricWithOperationalKeystore(
                             ByteSpan(noc.data(), noc.size()), ByteSpan(), 0xFFF1,
                             ByteSpan(kIpk.data(), kIpk.size()), &index)
                         .IsSuccess());
        table.RevertPendingFabricData();
        // Without a root (and a key) there is nothing to add to.
        EXPECT_EQ(table.AddNewPendingFabricWithOperationalKeystore(
                      ByteSpan(noc.data(), noc.size()), ByteSpan(), 0xFFF1,
                      ByteSpan(kIpk.data(), kIpk.size()), &index),
                  CHIP_ERROR_INCORRECT_STATE);
    });

    // The same root and fabric id twice.
    Commission(controller, 1);
    FabricIndex index = kUndefinedFabricIndex;
    EXPECT_EQ(AddFabric(controller, 2, index), CHIP_ERROR_FABRIC_EXISTS);
    EXPECT_EQ(table.FabricCount(), 1);
}

TEST_F(FabricTableTest, DeletesTellEveryDelegateBeforeAndAfterInTheOrderTheyWereAdded) {
    Controller first;
    Controller second;
    Locked([&] {
        first.Init(0xFAB1);
        second.Init(0xFAB2);
    });
    ASSERT_EQ(Commission(first, 1), 1);
    ASSERT_EQ(Commission(second, 2), 2);
    Events a(events, "a");
    Events b(events, "b");
    Locked([&] {
        table.AddFabricDelegate(&a);
        table.AddFabricDelegate(&b);
        table.AddFabricDelegate(&a);
    });

    Locked([&] { EXPECT_EQ(table.Delete(1), CHIP_NO_ERROR); });
    EXPECT_EQ(events,
              (std::vector<std::string>{"a will-remove 1", "b will-remove 1", "a removed 1", "b removed 1"}));
    Locked([&] {
        uint8_t buffer[8];
        uint16_t size = sizeof(buffer);
        EXPECT_EQ(storage.SyncGetKeyValue("f/1/n", buffer, size),
                  CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        EXPECT_EQ(table.Delete(1), CHIP_ERROR_NOT_FOUND);
        EXPECT_EQ(table.Delete(0), CHIP_ERROR_INVALID_FABRIC_INDEX);
    });
    Reload();
    EXPECT_EQ(table.FabricCount(), 1);
    EXPECT_NE(table.FindFabricWithIndex(2), nullptr);

    events.clear();
    Locked([&] {
        table.AddFabricDelegate(&a);
        table.DeleteAllFabrics();
    });
    EXPECT_EQ(events, (std::vector<std::string>{"a will-remove 2", "a removed 2"}));
    Reload();
    EXPECT_EQ(table.FabricCount(), 0);
}

TEST_F(FabricTableTest, IndicesAreGivenInTurnAcrossDeletesAndReloadsAndWrapPast254) {
    std::vector<Controller> controllers(4);
    Locked([&] {
        for (size_t i = 0; i < controllers.size(); ++i) controllers[i].Init(0xFAB0 + i);
    });
    EXPECT_EQ(Commission(controllers[0], 1), 1);
    EXPECT_EQ(Commission(controllers[1], 1), 2);
    Locked([&] { EXPECT_EQ(table.Delete(1), CHIP_NO_ERROR); });
    Reload();
    EXPECT_EQ(table.PeekNextFabricIndex(), 3);
    EXPECT_EQ(Commission(controllers[2], 1), 3);

    // A list whose next index is the last one: 254, then 1 again.
    Locked([&] {
        table.DeleteAllFabrics();
        const uint8_t info[] = {0x15, 0x24, 0x01, 0xFE, 0x36, 0x02, 0x18, 0x18};
        ASSERT_EQ(storage.SyncSetKeyValue("g/fidx", info, sizeof(info)), CHIP_NO_ERROR);
    });
    Reload();
    EXPECT_EQ(Commission(controllers[0], 1), 254);
    EXPECT_EQ(Commission(controllers[1], 1), 1);
}

TEST_F(FabricTableTest, AStoredFabricThatNoLongerLoadsIsLeftOutAndTheOthersLoad) {
    Controller first;
    Controller second;
    Locked([&] {
        first.Init(0xFAB1);
        second.Init(0xFAB2);
    });
    ASSERT_EQ(Commission(first, 1), 1);
    ASSERT_EQ(Commission(second, 2), 2);
    Bytes saved[6];
    const char* keys[] = {"f/1/n", "f/1/r", "f/1/o", "f/1/k", "f/1/m", "g/fidx"};
    Locked([&] {
        for (size_t i = 0; i < 6; ++i) {
            uint8_t buffer[512];
            uint16_t size = sizeof(buffer);
            ASSERT_EQ(storage.SyncGetKeyValue(keys[i], buffer, size), CHIP_NO_ERROR);
            VexaSimHostScope host;
            saved[i].assign(buffer, buffer + size);
        }
    });
    struct Case {
        const char* what;
        size_t key;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"a NOC with a byte flipped", 0, [](Bytes& b) { b[b.size() / 2] ^= 0x01; }},
        {"a NOC cut short", 0, [](Bytes& b) { b.resize(b.size() - 10); }},
        {"a root of another fabric", 1, [&](Bytes& b) { b = second.rcac; }},
        {"a key pair cut short", 2, [](Bytes& b) { b.resize(64); }},
        {"a key pair of another key", 2, [](Bytes& b) { b[1] ^= 0x01; }},
        {"an IPK of 17 bytes", 3, [](Bytes& b) { b.push_back(0); }},
        {"metadata that is not a structure", 4, [](Bytes& b) { b[0] = 0x04; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = saved[c.key];
        c.damage(damaged);
        Locked([&] {
            ASSERT_EQ(storage.SyncSetKeyValue(keys[c.key], damaged.data(), uint16_t(damaged.size())),
                      CHIP_NO_ERROR);
        });
        matter_test::clear_log();
        Reload();
        EXPECT_EQ(table.FabricCount(), 1);
        EXPECT_EQ(table.FindFabricWithIndex(1), nullptr);
        EXPECT_NE(table.FindFabricWithIndex(2), nullptr);
        bool logged = false;
        for (const std::string& message : matter_test::log_messages())
            logged |= message.rfind("Fabric 1 not loaded", 0) == 0;
        EXPECT_TRUE(logged);
        Locked([&] {
            ASSERT_EQ(
                storage.SyncSetKeyValue(keys[c.key], saved[c.key].data(), uint16_t(saved[c.key].size())),
                CHIP_NO_ERROR);
        });
    }

    // An index list that does not parse loads nothing, and the table still works.
    Locked([&] {
        const uint8_t garbage[] = {0x15, 0x24};
        ASSERT_EQ(storage.SyncSetKeyValue("g/fidx", garbage, sizeof(garbage)), CHIP_NO_ERROR);
    });
    Reload();
    EXPECT_EQ(table.FabricCount(), 0);
}

TEST_F(FabricTableTest, ACommitThatCannotBeStoredIsRevertedAndReported) {
    Controller controller;
    Locked([&] { controller.Init(0xFAB1); });
    FabricIndex index = kUndefinedFabricIndex;
    ASSERT_EQ(AddFabric(controller, 1, index), CHIP_NO_ERROR);
    storage.writes_fail = true;
    Locked([&] { EXPECT_EQ(table.CommitPendingFabricData(), CHIP_ERROR_INTERNAL); });
    EXPECT_EQ(table.FabricCount(), 0);
    storage.writes_fail = false;
    Reload();
    EXPECT_EQ(table.FabricCount(), 0);
}

// What one fabric takes in the key-value store (printed for the record), bounded well inside one slot
// record each and the store's area.
TEST_F(FabricTableTest, OneFabricsStoredDataIsSmall) {
    Controller controller;
    Locked([&] { controller.Init(0xFAB1); });
    Commission(controller, 0x1234);
    size_t total = 0;
    Locked([&] {
        for (const char* key : {"g/fidx", "f/1/n", "f/1/r", "f/1/o", "f/1/k", "f/1/m"}) {
            uint8_t buffer[512];
            uint16_t size = sizeof(buffer);
            ASSERT_EQ(storage.SyncGetKeyValue(key, buffer, size), CHIP_NO_ERROR);
            total += size + strlen(key);
        }
    });
    printf("one fabric: %zu bytes in 6 records\n", total);
    EXPECT_LT(total, 1200u);
}

}  // namespace
