/*
 * Turns a test attestation set into key-store records and stores them on the simulated device.
 * `load` reads six files on the host, `parse_setup` checks setup.txt's key=value lines, and the
 * sizes are checked before the records are built in a fixed type/id order. `write` runs as
 * firmware: a first pass reads every record and stops at the first one present, then a second pass
 * writes them in the same order. `provision_state` chains these steps: it loads on the host,
 * resets the core through the SDK startup, boots the network processor in one task and runs
 * `write` in another, then turns the outcome into error text.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "sl_mbedtls.h"
#include "sl_wifi.h"
#include "vexa.h"
#include "vexa_matter_provision.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"

namespace vexa_matter_provision {

namespace {

constexpr VexaHalCryptoKeyType kAttestation = VexaHalCryptoKeyTypeMatterAttestation;
constexpr VexaHalCryptoKeyType kSetupType = VexaHalCryptoKeyTypeMatterSetup;
constexpr VexaHalCryptoKeyType kInfo = VexaHalCryptoKeyTypeMatterDeviceInfo;

// Reads the whole file in binary mode, so an empty file still succeeds with an empty vector; the
// size checks in load reject it later.
bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// One whole number from setup.txt within [0, max].
bool number(const std::map<std::string, std::string>& values, const std::string& key, uint64_t max,
            uint64_t& out, std::string& error) {
    const auto it = values.find(key);
    if (it == values.end()) {
        error = "setup.txt has no " + key;
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(it->second.c_str(), &end, 10);
    // strtoull accepts a leading '-' and negates the value, so that case is rejected explicitly.
    // *end must be the terminator, so "12a" stops at 'a' and fails. errno catches ERANGE, and max
    // bounds the rest.
    if (it->second.empty() || it->second[0] == '-' || *end != '\0' || errno != 0 || value > max) {
        error = "setup.txt: " + key + " is not a number from 0 to " + std::to_string(max) + ": " + it->second;
        return false;
    }
    out = value;
    return true;
}

std::vector<uint8_t> little_endian(uint64_t value, size_t size) {
    std::vector<uint8_t> out(size);
    // Writes the low byte first and drops any bytes beyond size; for example,
    // little_endian(0x1234, 2) gives {0x34, 0x12}.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

bool parse_setup(const std::vector<uint8_t>& text, Setup& setup, std::string& error) {
    std::map<std::string, std::string> values;
    std::string line;
    const std::string all(text.begin(), text.end());
    size_t start = 0;
    // Splits on '\n'. A last line without a newline is still taken, because end falls back to the
    // text's size.
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        line = all.substr(start, end - start);
        start = end + 1;
        // Blank lines are skipped. A repeated key keeps its last value, since each line assigns
        // into the map.
        if (line.empty()) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            error = "setup.txt: a line without '=': " + line;
            return false;
        }
        // Splits at the first '=' only, so a value may itself contain '='.
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    uint64_t passcode, discriminator, iterations, vendor, product;
    // The || chain short-circuits, so error holds the message of the first key that is missing or
    // out of range. The discriminator is limited to 12 bits and the passcode to eight digits.
    if (!number(values, "passcode", 99999998, passcode, error) ||
        !number(values, "discriminator", 0xFFF, discriminator, error) ||
        !number(values, "iterations", 100000, iterations, error) ||
        !number(values, "vendor_id", 0xFFFF, vendor, error) ||
        !number(values, "product_id", 0xFFFF, product, error)) {
        return false;
    }
    // Besides the upper bounds checked above, a passcode of 0 and fewer than 1000 iterations are
    // refused.
    if (passcode == 0 || iterations < 1000) {
        error = "setup.txt: passcode 0 or fewer than 1000 iterations";
        return false;
    }
    setup.passcode = static_cast<uint32_t>(passcode);
    setup.discriminator = static_cast<uint16_t>(discriminator);
    setup.iterations = static_cast<uint32_t>(iterations);
    setup.vendor_id = static_cast<uint16_t>(vendor);
    setup.product_id = static_cast<uint16_t>(product);
    // The map's operator[] yields an empty string for a missing key, so qr_code and manual_code
    // may end up empty; only the two names are required.
    setup.vendor_name = values["vendor_name"];
    setup.product_name = values["product_name"];
    setup.qr_code = values["qr_code"];
    setup.manual_code = values["manual_code"];
    if (setup.vendor_name.empty() || setup.product_name.empty()) {
        error = "setup.txt needs vendor_name and product_name";
        return false;
    }
    unsigned year = 0, month = 0, day = 0;
    char end = 0;
    const std::string& date = values["manufacturing_date"];
    // sscanf returns 4 if anything follows the day, because of the trailing %c. The size check of
    // 10 forces a four-digit year and two-digit month and day, so a one-digit month (size 9)
    // fails. The day is allowed up to 31 whatever the month.
    if (sscanf(date.c_str(), "%4u-%2u-%2u%c", &year, &month, &day, &end) != 3 || date.size() != 10 ||
        month < 1 || month > 12 || day < 1 || day > 31) {
        error = "setup.txt needs manufacturing_date=YYYY-MM-DD, not '" + date + "'";
        return false;
    }
    setup.manufacturing_year = static_cast<uint16_t>(year);
    setup.manufacturing_month = static_cast<uint8_t>(month);
    setup.manufacturing_day = static_cast<uint8_t>(day);
    return true;
}

}  // namespace

bool load(const std::string& dir, std::vector<Record>& records, std::string& error, Setup* setup_out) {
    std::vector<uint8_t> setup_text, salt, verifier, key, dac, pai;
    if (!read_file(dir + "/setup.txt", setup_text, error) || !read_file(dir + "/salt.bin", salt, error) ||
        !read_file(dir + "/verifier.bin", verifier, error) || !read_file(dir + "/dac_key.bin", key, error) ||
        !read_file(dir + "/dac_cert.der", dac, error) || !read_file(dir + "/pai_cert.der", pai, error)) {
        return false;
    }
    Setup setup;
    if (!parse_setup(setup_text, setup, error)) return false;
    // The sizes the protocol allows: a 16- to 32-byte salt, w0||L, a P-256 scalar; a certificate that
    // does not fit a record cannot be stored at all.
    if (salt.size() < 16 || salt.size() > 32) {
        // Only the salt has a range; every other file must match an exact size.
        error = "salt.bin holds " + std::to_string(salt.size()) + " bytes, not 16 to 32";
        return false;
    }
    if (verifier.size() != 97) {
        error = "verifier.bin holds " + std::to_string(verifier.size()) + " bytes, not 97";
        return false;
    }
    if (key.size() != 32) {
        error = "dac_key.bin holds " + std::to_string(key.size()) + " bytes, not 32";
        return false;
    }
    // Iterates over pointers so that the message can tell which of the two certificates failed.
    for (const auto* cert : {&dac, &pai}) {
        if (cert->empty() || cert->size() > VEXA_HAL_CRYPTO_KEY_DATA_LENGTH) {
            error = std::string(cert == &dac ? "dac_cert.der" : "pai_cert.der") + " holds " +
                    std::to_string(cert->size()) + " bytes, not 1 to 996";
            return false;
        }
    }
    // Copies the string's bytes without a terminator, matching the header's rule for names.
    const auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // The order matters: write checks and stores records in this order, and failed is an index
    // into it.
    records = {
        {kSetupType, 0, salt, false},
        {kSetupType, 1, verifier, false},
        {kSetupType, 2, little_endian(setup.iterations, 4), false},
        {kSetupType, 3, little_endian(setup.discriminator, 2), false},
        {kSetupType, 4, little_endian(setup.passcode, 4), false},
        {kAttestation, 0, key, true},
        {kAttestation, 1, dac, false},
        {kAttestation, 2, pai, false},
        {kInfo, 0, little_endian(setup.vendor_id, 2), false},
        {kInfo, 1, little_endian(setup.product_id, 2), false},
        {kInfo, 2, text(setup.vendor_name), false},
        {kInfo, 3, text(setup.product_name), false},
        // {year uint16, month, day}
        {kInfo,
         8,
         {uint8_t(setup.manufacturing_year), uint8_t(setup.manufacturing_year >> 8),
          setup.manufacturing_month, setup.manufacturing_day},
         false},
    };
    // The certificates were bounded above, so only the names can still be too long here.
    for (const Record& record : records) {
        if (record.data.size() > VEXA_HAL_CRYPTO_KEY_DATA_LENGTH) {
            error = "setup.txt: a name longer than a record holds";
            return false;
        }
    }
    // setup_out is written only on success; after any failure it keeps its previous contents.
    if (setup_out != nullptr) *setup_out = setup;
    return true;
}

Outcome write(const std::vector<Record>& records, size_t* failed, VexaHalCryptoStatus* status) {
    // One scoped key for the main partition serves every read in the checking pass.
    VexaHalCryptoScopedKey key(VexaHalCryptoPartitionMain);
    // All or nothing: a store that holds any of the items already keeps what it has.
    for (size_t i = 0; i < records.size(); ++i) {
        const VexaHalCryptoStatus found =
            vexa_hal_crypto_storage_read(key.get(), records[i].type, records[i].id);
        // Ok and ErrorCrc both mean an item is present. Any status other than NotFound counts as a
        // store failure and stops the check.
        if (found != VexaHalCryptoStatusNotFound) {
            *failed = i;
            *status = found;
            return found == VexaHalCryptoStatusOk || found == VexaHalCryptoStatusErrorCrc
                       ? Outcome::AlreadyProvisioned
                       : Outcome::StoreFailed;
        }
    }
    // Records are written one at a time. A failure partway through leaves the earlier ones stored,
    // and a later run then reports AlreadyProvisioned.
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        // Uses a fresh scoped key for each record, so no field of the previous record carries
        // over.
        VexaHalCryptoScopedKey out(VexaHalCryptoPartitionMain);
        out->header.type = record.type;
        out->header.id = record.id;
        out->header.flags =
            record.wrapped ? VexaHalCryptoKeyFlag{VexaHalCryptoKeyFlagWrap} : VexaHalCryptoKeyFlag{0};
        // The cast cannot truncate, because load limited every record to
        // VEXA_HAL_CRYPTO_KEY_DATA_LENGTH bytes.
        out->header.size = static_cast<uint16_t>(record.data.size());
        memcpy(out->data, record.data.data(), record.data.size());
        const VexaHalCryptoStatus written = vexa_hal_crypto_storage_write(out.get());
        if (written != VexaHalCryptoStatusOk) {
            *failed = i;
            *status = written;
            return Outcome::StoreFailed;
        }
    }
    return Outcome::Written;
}

bool provision_state(const std::string& dir, std::string& error) {
    std::vector<Record> records;
    if (!load(dir, records, error)) return false;

    vexa_sim::power_on(vexa_sim::TimeMode::Virtual);
    // reset returns when this main function returns or once it has started the scheduler, with the
    // core paused in either case.
    vexa_sim::reset([] {
        vexa_init();
        SystemInit();
        sl_mbedtls_init();
        vexa_run();
    });
    // The key store lives in the network processor's flash: a client boot of the processor reaches it.
    sl_status_t nwp = SL_STATUS_FAIL;
    if (!vexa_sim::run_task(
            [&] {
                sl_wifi_device_configuration_t config{};
                config.boot_option = 0x31;
                config.band = SL_WIFI_BAND_MODE_2_4GHZ;
                config.region_code = SL_WIFI_REGION_WORLD_DOMAIN;
                config.boot_config.oper_mode = SL_WIFI_CLIENT_MODE;
                config.boot_config.coex_mode = SL_WIFI_SYSTEM_WLAN_MODE;
                nwp = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
            },
            60000) ||
        nwp != SL_STATUS_OK) {
        error = "the network processor did not start (status " + std::to_string(nwp) + ")";
        return false;
    }
    Outcome outcome = Outcome::StoreFailed;
    size_t failed = 0;
    VexaHalCryptoStatus status = VexaHalCryptoStatusFail;
    // write must run in firmware context, so it goes into a task. The timeout counts 60000 ms of
    // virtual time.
    if (!vexa_sim::run_task([&] { outcome = write(records, &failed, &status); }, 60000)) {
        error = "the key store did not answer";
        return false;
    }
    // Reads records[failed], which is only meaningful when outcome is not Written; that is the
    // only case in which it is called.
    const auto item = [&] {
        return "type " + std::to_string(records[failed].type) + " id " + std::to_string(records[failed].id);
    };
    switch (outcome) {
        case Outcome::Written:
            return true;
        case Outcome::AlreadyProvisioned:
            error = "the key store already holds Matter items (" + item() + "); give a fresh state folder";
            return false;
        // StoreFailed leaves the switch, so its message is built after it, with the key store's
        // status appended.
        case Outcome::StoreFailed:
            break;
    }
    error = "the key store refused " + item() + " with status " + std::to_string(status);
    return false;
}

}  // namespace vexa_matter_provision
