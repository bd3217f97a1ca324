/*
 * Provisioning of a device's Matter items from a test attestation set (the folder the build generates:
 * dac_cert.der, pai_cert.der, dac_key.bin, salt.bin, verifier.bin and setup.txt's key=value lines) into
 * the key store's main partition, as the device data providers read them: type 14 (setup: salt,
 * verifier, iterations, discriminator, passcode), type 13 (attestation: the DAC key wrapped by the
 * network processor, the DAC, the PAI) and type 15 (device info: vendor and product ids and names).
 * Numbers are stored little-endian at their exact size, names without a terminator.
 *
 *   std::vector<vexa_matter_provision::Record> records;
 *   if (!vexa_matter_provision::load(dir, records, error)) ...          // host code
 *   vexa_sim::run_task([&] { status = vexa_matter_provision::write(records, failed); });  // firmware
 */
#ifndef VEXA_MATTER_PROVISION_H
#define VEXA_MATTER_PROVISION_H

#include <cstdint>
#include <string>
#include <vector>

#include "vexa_hal_crypto_storage.h"

namespace vexa_matter_provision {

struct Record {
    VexaHalCryptoKeyType type;
    uint32_t id;
    std::vector<uint8_t> data;
    bool wrapped;  // stored wrapped by the network processor
};

/* What setup.txt says, for tests that need the numbers the set was made with. */
struct Setup {
    uint32_t passcode = 0;
    uint16_t discriminator = 0;
    uint32_t iterations = 0;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    std::string vendor_name;
    std::string product_name;
    // manufacturing_date=YYYY-MM-DD.
    uint16_t manufacturing_year = 0;
    uint8_t manufacturing_month = 0;
    uint8_t manufacturing_day = 0;
    std::string qr_code;
    std::string manual_code;
};

/* Reads the set's files into the records to store; false with the reason for a missing file, a file
 * of the wrong size or a setup value that is missing or out of range. Host code. */
bool load(const std::string& dir, std::vector<Record>& records, std::string& error, Setup* setup = nullptr);

/* Why a write stopped. */
enum class Outcome { Written, AlreadyProvisioned, StoreFailed };

/* Stores the records in the main partition, once none of them is there: a key store that holds any
 * of them already is left as it is (AlreadyProvisioned). *failed receives the index of the record
 * found or that failed, *status the key store's status. Firmware context, with the network processor
 * up; allocates nothing on the host heap. */
Outcome write(const std::vector<Record>& records, size_t* failed, VexaHalCryptoStatus* status);

/* For the firmware executable, after the state folder is open and mapped and before the firmware
 * boots: powers the core on in virtual time without the firmware, brings the network processor up,
 * writes the set from dir into the key store and leaves the core as it is (the process is to exit).
 * false with the reason. */
bool provision_state(const std::string& dir, std::string& error);

}  // namespace vexa_matter_provision

#endif
