// Bonding against the scripted central, in virtual time: the record the device stores (once, after key
// distribution), reconnection with the stored key and what is refused, a second phone replacing the
// bond only when its pairing completes, ForgetPairing, a record of the wrong size, and the bond across
// a reboot on one state folder.
#include "ble_security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "ble_worker_fixture.h"
#include "core/record.h"
#include "nvm.h"
#include "rsi_bt_common_apis.h"
#include "vexa_nwp.h"
#include "vexa_nwp_port.h"
#include "vexa_sim.h"

namespace ble_worker_test {
namespace {

// Turns an address into text with the stack's own helper, so the result compares directly with
// Report::address, which the worker fills in the same text form.
std::string text_of(const ble::Address& address) {
    uint8_t text[18];
    rsi_6byte_dev_address_to_ascii(text, address.data());
    return reinterpret_cast<const char*>(text);
}

// The object under the bond's key, or nullopt.
std::optional<Bytes> stored_bond() {
    // The task body captures nothing, so it hands back its results through function statics; they
    // are overwritten on each call, and the caller gets its own Bytes built from them.
    static std::optional<Bytes> found;
    static size_t size;
    static uint8_t bytes[200];
    static bool exists, read;
    vexa_sim::run_task([] {
        Nvm* nvm = static_cast<Nvm*>(vexa_record_open("nvm"));
        exists = nvm_exists(nvm, BLE_SECURITY_NVM_KEY, &size);
        // An object larger than the 200-byte buffer is treated as absent rather than read. read
        // also stays false when the key is missing or nvm_read fails, so every one of those cases
        // returns nullopt.
        read = exists && size <= sizeof bytes && nvm_read(nvm, BLE_SECURITY_NVM_KEY, bytes, size);
        vexa_record_close("nvm");
    });
    if (!read) return std::nullopt;
    return Bytes(bytes, bytes + size);
}

// The record's raw bytes as they sit in memory, so they can be compared byte for byte with what
// NVM holds (116 bytes, as the first Pairing test asserts).
Bytes bytes_of(const BleSecurityData& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof record);
}

// Copies at most sizeof record. A shorter input leaves the rest zero from the
// value-initialisation, and a longer one is cut off.
BleSecurityData record_of(const Bytes& bytes) {
    BleSecurityData record{};
    memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    return record;
}

// The seed gives each phone its own identity and IRK. With the default 0x30, the identity starts
// 0x31 and the IRK starts 0x30, 0x31, 0x32. The tests use 0x70 for a stranger and 0x90 for a
// second phone, so those addresses never match the bonded one.
ble::CentralConfig phone_config(bool secure_connections, uint8_t seed = 0x30) {
    ble::CentralConfig config;
    config.identity = {static_cast<uint8_t>(seed + 1), 0x22, 0x33, 0x44, 0x55, 0xC6};
    config.use_rpa = true;
    config.irk = ble::Key{seed, static_cast<uint8_t>(seed + 1), static_cast<uint8_t>(seed + 2)};
    config.secure_connections = secure_connections;
    return config;
}

class Bonding : public Worker {
protected:
    // Init, registration and start, in the order the worker needs them. An ASSERT failure here
    // returns from this helper only.
    void start() {
        ASSERT_TRUE(init_worker());
        register_services();
        ASSERT_TRUE(enable());
    }
    // Pairs the connected central Just Works and waits for the host's report of it.
    void pair(ble::CentralId id) {
        // The count is taken before pairing, so an older report cannot end the wait. Only a new
        // report within 2000 ms of virtual time does.
        const size_t before = reports().size();
        ASSERT_TRUE(ble::pair(id));
        ASSERT_TRUE(vexa_sim::run_until([&] { return reports().size() > before; }, 2000));
        EXPECT_TRUE(reports().back().connected);
    }
    // The worker is back to advertising only once it has handled the disconnection, so the next
    // step starts from a settled state.
    void drop(ble::CentralId id) {
        ASSERT_TRUE(ble::disconnect(id));
        ASSERT_TRUE(
            vexa_sim::run_until([this] { return worker().state == BleWorkerStateAdvertising; }, 1000));
    }
    // Counts only connected reports, so disconnection reports leave unchanged the figure the
    // refusal cases compare.
    size_t connected_reports() const {
        size_t n = 0;
        for (const Report& r : reports()) n += r.connected ? 1 : 0;
        return n;
    }
};

// The bool parameter picks legacy pairing (false) or Secure Connections (true). Each instantiation
// below supplies one value.
class Pairing : public Bonding, public ::testing::WithParamInterface<bool> {};

TEST_P(Pairing, ANewBondIsStoredOnceItsKeysAreDistributedAndServesTheReconnection) {
    start();
    EXPECT_TRUE(logged("Security data missing"));
    EXPECT_TRUE(logged("IRK not present"));
    EXPECT_FALSE(ble_worker_pairing_exists());
    const ble::CentralConfig config = phone_config(GetParam());
    ble::CentralId phone = ble::add_central(config);
    connect(phone);
    const ble::Address first = ble::central_state(phone).address;

    ASSERT_TRUE(ble::pair(phone));
    // Encryption comes before key distribution has ended. At that point nothing is stored and
    // nothing is reported yet; the record and the report only appear afterwards.
    ASSERT_TRUE(vexa_sim::run_until([this] { return worker().pairing_encrypted; }, 2000));
    EXPECT_FALSE(stored_bond()) << "encrypted, but the keys are not distributed yet";
    EXPECT_TRUE(reports().empty());
    ASSERT_TRUE(vexa_sim::run_until([this] { return !reports().empty(); }, 2000));
    EXPECT_TRUE(reports()[0].connected);
    EXPECT_EQ(text_of(first), reports()[0].address);

    const std::optional<Bytes> stored = stored_bond();
    ASSERT_TRUE(stored);
    // Every field checked below is compared against what the scripted central holds for the bond.
    ASSERT_EQ(116u, stored->size());
    EXPECT_EQ(bytes_of(*worker().security_data), *stored);
    const BleSecurityData record = record_of(*stored);
    const std::optional<ble::Bond> kept = ble::central_state(phone).bond;
    ASSERT_TRUE(kept);
    EXPECT_EQ(0, memcmp(record.irk.Identity_addr, config.identity.data(), 6));
    EXPECT_EQ(config.identity_type, record.irk.Identity_addr_type);
    EXPECT_EQ(0, memcmp(record.irk.remote_irk, config.irk.data(), 16));
    EXPECT_EQ(0, memcmp(record.irk.local_irk, ble::privacy().local_irk.data(), 16));
    EXPECT_EQ(0, memcmp(record.ltk.localltk, kept->ltk.data(), 16));
    // sc_enable follows the pairing method: 1 for Secure Connections and 0 for legacy.
    EXPECT_EQ(GetParam() ? 1 : 0, record.ltk.sc_enable);
    EXPECT_EQ(kept->ediv, record.ltk.localediv);
    ASSERT_EQ(1u, ble::resolving_list().size());
    EXPECT_EQ(config.identity, ble::resolving_list()[0].address);
    EXPECT_TRUE(ble_worker_pairing_exists());

    drop(phone);
    ASSERT_EQ(2u, reports().size());
    EXPECT_FALSE(reports()[1].connected);
    EXPECT_EQ("", reports()[1].address);
    // Once a bond exists, the drop restarts advertising with the bonded settings, the same filter
    // and own-address types WithABondItAdvertises checks, not the open ones.
    EXPECT_EQ(3, ble::advertising().filter_type);
    EXPECT_EQ(3, ble::advertising().own_addr_type);

    // A fresh private address makes the phone reconnect from an address the device has never seen.
    // It has to be resolved to the identity through the resolving list.
    ble::new_private_address(phone);
    connect(phone);
    EXPECT_NE(first, ble::central_state(phone).address);
    // The link is up but not encrypted, so 100 ms pass with no new report.
    vexa_sim::run_for(100);
    EXPECT_EQ(2u, reports().size()) << "not reported before the link is encrypted";
    ASSERT_TRUE(ble::encrypt(phone, ble::KeyChoice::Stored));
    ASSERT_TRUE(vexa_sim::run_until([this] { return reports().size() == 3; }, 1000));
    EXPECT_TRUE(reports()[2].connected);
    EXPECT_EQ(text_of(config.identity), reports()[2].address) << "the resolved identity";
    EXPECT_TRUE(ble::central_state(phone).encrypted);
    // Comparing with the copy taken right after pairing shows the encrypted reconnection wrote no
    // new record.
    EXPECT_EQ(*stored, *stored_bond()) << "the reconnection writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Legacy, Pairing, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(SecureConnections, Pairing, ::testing::Values(true));

// A central that distributes no identity key (so connects from its own public or static address) is
// bonded under that address: advertising accepts it and its reconnection is served with the stored key.
TEST_P(Pairing, ACentralWithoutAnIdentityKeyIsBondedUnderItsOwnAddress) {
    start();
    // Both address types are tried in turn, with seeds 0x50 and 0x51, so the two runs use
    // different addresses. Each run forgets its bond at the end, so the next one starts with none.
    for (uint8_t type : {0, 1}) {
        SCOPED_TRACE(int{type});
        ble::CentralConfig config = phone_config(GetParam(), static_cast<uint8_t>(0x50 + type));
        config.use_rpa = false;
        config.identity_type = type;
        // This central distributes no keys, so the record's identity is the address the central
        // connected from.
        config.distribute_keys = false;
        ble::CentralId phone = ble::add_central(config);
        connect(phone);
        pair(phone);
        const BleSecurityData record = record_of(*stored_bond());
        EXPECT_EQ(0, memcmp(record.irk.Identity_addr, config.identity.data(), 6));
        EXPECT_EQ(type, record.irk.Identity_addr_type);
        drop(phone);
        // The accept list holds just the bonded address and its type, and the reconnection below
        // depends on it.
        ASSERT_EQ(1u, ble::accept_list().size());
        EXPECT_EQ(config.identity, ble::accept_list()[0].address);
        EXPECT_EQ(type, ble::accept_list()[0].type);

        const size_t before = reports().size();
        connect(phone);
        ASSERT_TRUE(ble::encrypt(phone, ble::KeyChoice::Stored));
        ASSERT_TRUE(vexa_sim::run_until([&] { return reports().size() > before; }, 1000));
        EXPECT_TRUE(reports().back().connected);
        EXPECT_EQ(text_of(config.identity), reports().back().address);
        EXPECT_TRUE(ble::central_state(phone).encrypted);
        drop(phone);
        ASSERT_TRUE(vexa_sim::run_task([] { ble_worker_forget_pairing(); }));
    }
}

// A legacy bond (its EDIV and Rand are not zero) with the phone, which has disconnected.
class Bonded : public Bonding {
protected:
    // Each test starts from a stored legacy bond: pair phone_config(false), then drop it. bond_
    // keeps the stored bytes so tests can show nothing changed them.
    void SetUp() override {
        Bonding::SetUp();
        start();
        phone_ = ble::add_central(phone_config(false));
        connect(phone_);
        pair(phone_);
        drop(phone_);
        bond_ = *stored_bond();
    }
    ble::CentralId phone_ = 0;
    Bytes bond_;
};

TEST_F(Bonded, AnEncryptionRequestThatDoesNotMatchTheBondIsNeitherEncryptedNorReported) {
    const ble::Bond kept = *ble::central_state(phone_).bond;
    ble::Bond other_ediv = kept;
    // XOR with 0x5A5A guarantees an EDIV different from the bond's, whatever the bond's value is.
    other_ediv.ediv = static_cast<uint16_t>(kept.ediv ^ 0x5A5A);
    ble::CentralId stranger = ble::add_central(phone_config(false, 0x70));
    ble::set_bond(stranger, kept);  // the phone's key, EDIV and Rand, replayed from another identity
    set_name("Open");               // advertising to everyone, so that the stranger can connect

    struct Case {
        const char* what;
        ble::CentralId central;
        std::optional<ble::Bond> bond;
        ble::KeyChoice key;
        bool link_drops;  // the key reply was positive, with a key the central does not hold
    };
    const Case cases[] = {
        {"another EDIV", phone_, other_ediv, ble::KeyChoice::Stored, false},
        {"a wrong key", phone_, kept, ble::KeyChoice::Wrong, true},
        {"another identity", stranger, std::nullopt, ble::KeyChoice::Stored, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the first two cases change the phone's bond. The stranger keeps the copy it was
        // given before the loop.
        if (c.bond) ble::set_bond(c.central, *c.bond);
        ble::new_private_address(c.central);
        set_name("Open");  // the disconnection before restarted advertising for the bonded phone alone
        connect(c.central);
        // The count is taken after connecting, so only a report caused by the encryption attempt
        // could change it.
        const size_t reported = connected_reports();
        // Clearing the log makes index 0 of the Disconnected entries refer to this case's drop.
        ble::clear_central_log(c.central);
        ASSERT_TRUE(ble::encrypt(c.central, c.key));
        // Only the wrong-key case gets a positive key reply, so the link fails at the central with
        // the code checked here. The others are refused and stay connected.
        if (c.link_drops) {
            ASSERT_TRUE(wait_central(c.central, ble::Seen::Disconnected));
            EXPECT_EQ(0x3D, ble::central_log_of(c.central, ble::Seen::Disconnected)[0].code);
        } else {
            ASSERT_TRUE(wait_central(c.central, ble::Seen::EncryptionRefused));
            EXPECT_TRUE(ble::central_state(c.central).connected);
        }
        vexa_sim::run_for(100);
        EXPECT_FALSE(ble::central_state(c.central).encrypted);
        EXPECT_EQ(reported, connected_reports());
        // Drop the link only if it is still up, then wait for the worker to see it end before the
        // next case connects.
        if (ble::central_state(c.central).connected) drop(c.central);
        ASSERT_TRUE(vexa_sim::run_until([this] { return !worker().connected; }, 1000));
    }
    // None of the refused attempts wrote anything to NVM.
    EXPECT_EQ(bond_, *stored_bond());
}

TEST_F(Bonded, ASecondPhoneReplacesTheBondOnlyWhenItsPairingCompletes) {
    ble::CentralConfig second_config = phone_config(true, 0x90);
    second_config.require_mitm = true;  // gives up on Just Works
    ble::CentralId second = ble::add_central(second_config);
    set_name("Open");
    connect(second);
    ASSERT_TRUE(ble::pair(second));
    ASSERT_TRUE(wait_central(second, ble::Seen::PairingFailed));
    vexa_sim::run_for(100);
    // The failed pairing leaves the stored bond, the in-memory record, the availability flag and
    // the resolving list all as the first phone left them.
    EXPECT_EQ(bond_, *stored_bond());
    EXPECT_EQ(bond_, bytes_of(*worker().security_data));
    EXPECT_EQ(1, worker().pairing_info_available);
    ASSERT_EQ(1u, ble::resolving_list().size());
    EXPECT_EQ(phone_config(false).identity, ble::resolving_list()[0].address);

    // With MITM no longer required, the same central can now complete Just Works pairing.
    ble::central_config(second).require_mitm = false;
    pair(second);
    const BleSecurityData record = record_of(*stored_bond());
    EXPECT_EQ(0, memcmp(record.irk.Identity_addr, second_config.identity.data(), 6));
    ASSERT_EQ(1u, ble::resolving_list().size()) << "the list was cleared for the new peer";
    EXPECT_EQ(second_config.identity, ble::resolving_list()[0].address);
    drop(second);
    // After the drop, directed advertising targets the new phone's identity.
    EXPECT_EQ(second_config.identity, ble::advertising().direct_addr);
    ble::new_private_address(phone_);
    // The old phone's fresh private address no longer resolves to any bonded identity, so its
    // connection is refused.
    EXPECT_FALSE(ble::connect(phone_)) << "the old phone is no longer accepted";
}

TEST_F(Bonded, ForgetPairingDeletesTheBondAndOpensAdvertising) {
    // Static because the task body captures nothing.
    static bool forgotten;
    ASSERT_TRUE(vexa_sim::run_task([] { forgotten = ble_worker_forget_pairing(); }));
    EXPECT_TRUE(forgotten);
    EXPECT_TRUE(logged("Security data removed"));
    EXPECT_FALSE(stored_bond());
    EXPECT_FALSE(ble_worker_pairing_exists());
    EXPECT_EQ(0, worker().pairing_info_available);
    EXPECT_TRUE(ble::resolving_list().empty());
    EXPECT_TRUE(ble::advertising().on);
    // The filter type is back to 0, the open advertising that lets the stranger below connect.
    EXPECT_EQ(0, ble::advertising().filter_type);
    ble::CentralId stranger = ble::add_central(phone_config(false, 0x70));
    connect(stranger);
}

TEST_F(Bonding, ForgetPairingWithoutABondRepliesWithTheDeletesResult) {
    start();
    // Starts as true, so the expectation below passes only if the call really returned false.
    static bool forgotten = true;
    ASSERT_TRUE(vexa_sim::run_task([] { forgotten = ble_worker_forget_pairing(); }));
    EXPECT_FALSE(forgotten) << "nothing to delete";
    EXPECT_FALSE(logged("Security data removed"));
    EXPECT_FALSE(ble_worker_pairing_exists());
    EXPECT_EQ(0, ble::advertising().filter_type);
}

TEST_F(Bonding, AnObjectOfAnotherSizeUnderTheKeyIsIgnored) {
    // A 4-byte object: the worker rejects it by size, logs both sizes, keeps advertising open, and
    // neither rewrites nor deletes the object.
    store_bond_object({1, 2, 3, 4});
    start();
    EXPECT_TRUE(logged("Wrong entity size 4 != 116"));
    EXPECT_FALSE(ble_worker_pairing_exists());
    EXPECT_EQ(0, ble::advertising().filter_type);
    EXPECT_EQ((Bytes{1, 2, 3, 4}), *stored_bond()) << "left as it was";
}

// ---- Across a reboot ----

// One folder per test, shared by the death test's child and its parent: named after the parent.
std::string state_dir() {
    // The death test's child has the internal flag set and takes its parent's pid, so child and
    // parent name the same folder. mkdir's failure when the folder already exists is ignored.
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const std::string dir = "/tmp/vexa-ble-bond-" + std::to_string(child ? getppid() : getpid());
    mkdir(dir.c_str(), 0755);
    return dir;
}

// Write errors go unchecked here. load's size check is what catches a short or missing file.
void save(const std::string& path, const void* data, size_t size) {
    std::ofstream(path, std::ios::binary)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

template <typename T>
bool load(const std::string& path, T& out) {
    // True only when the whole object was read. A missing or short file leaves out partly filled
    // and returns false.
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(&out), sizeof out);
    return static_cast<size_t>(in.gcount()) == sizeof out;
}

class BondReboot : public Bonding {
protected:
    // No boot here. Each phase boots over the state folder itself: the child before pairing, and
    // the parent after the child exits.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override {
        Bonding::TearDown();
        // Only the parent process removes the folder, and the child's files stay in place until
        // then.
        if (GTEST_FLAG_GET(internal_run_death_test).empty()) std::filesystem::remove_all(state_dir());
    }
    // Phase 1: pair and keep what the central holds beside the flash images.
    void pair_then_exit() {
        boot(state_dir());
        start();
        ble::CentralId phone = ble::add_central(phone_config(true));
        connect(phone);
        pair(phone);
        const ble::Bond kept = *ble::central_state(phone).bond;
        save(state_dir() + "/central_bond", &kept, sizeof kept);
        // The central's bond and the device's record are both kept as raw bytes. The parent uses
        // them to restore the central and to compare the record loaded after the reboot.
        save(state_dir() + "/record", worker().security_data, sizeof(BleSecurityData));
        // _exit ends the child at once with no teardown. Its code is 1 on any failure, which the
        // EXPECT_EXIT below turns into a failure of the test.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
};

TEST_F(BondReboot, TheBondSurvivesARebootAndTheBondedPhoneReconnectsWithItsPrivateAddress) {
    // The child pairs and exits. The parent then boots over the same folder, and that boot plays
    // the reboot.
    EXPECT_EXIT(pair_then_exit(), ::testing::ExitedWithCode(0), "");
    boot(state_dir());
    ble::Bond kept{};
    BleSecurityData before{};
    ASSERT_TRUE(load(state_dir() + "/central_bond", kept));
    ASSERT_TRUE(load(state_dir() + "/record", before));
    ble::CentralId phone = ble::add_central(phone_config(true));
    // The central gets back the keys it held before the reboot. start then loads the device's
    // record from the flash images.
    ble::set_bond(phone, kept);
    start();
    EXPECT_TRUE(logged("RPA init done"));
    EXPECT_TRUE(ble_worker_pairing_exists());
    EXPECT_EQ(bytes_of(before), bytes_of(*worker().security_data));
    EXPECT_EQ(3, ble::advertising().filter_type);
    ble::new_private_address(phone);
    connect(phone);
    ASSERT_TRUE(ble::encrypt(phone, ble::KeyChoice::Stored));
    ASSERT_TRUE(vexa_sim::run_until([this] { return !reports().empty(); }, 1000));
    EXPECT_TRUE(reports()[0].connected);
    EXPECT_EQ(text_of(phone_config(true).identity), reports()[0].address);
    EXPECT_TRUE(ble::central_state(phone).encrypted);
}

}  // namespace
}  // namespace ble_worker_test
