/*
 * The board's flash images for tests: the set of regions as one value, and builders for the images
 * the firmware reads (a key store with its records, a boot record with its fields set).
 *
 *   vexa_storage::Storage::erased().restore();           // a new device
 *   ... run ...
 *   const vexa_storage::Images after = vexa_storage::Storage::snapshot();
 *
 * The key-store builder follows the record format on its own, apart from the firmware's key store, so a
 * misreading on either side shows. Host code; restore only while the core is paused or not started.
 */
#ifndef VEXA_STORAGE_H
#define VEXA_STORAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace vexa_storage {

/* One image per region: the boot record, the nvm3 area and the NWP key store. */
struct Images {
    std::vector<uint8_t> boot_record;
    std::vector<uint8_t> nvm3;
    std::vector<uint8_t> nwp_flash;
    bool operator==(const Images&) const = default;
};

class Storage {
public:
    /* A new device: the default boot record and erased flash. */
    static Images erased();
    /* The images of a state folder; false with the reason when a file is missing or of the wrong size. */
    static bool from_dir(const std::string& dir, Images& images, std::string& error);
    /* What the regions hold now. */
    static Images snapshot();
    /* Puts images into the regions (sizes must match: a mismatch aborts). */
    static void restore(const Images& images);
    /* Writes images as a state folder's files; false with the reason. */
    static bool save(const Images& images, const std::string& dir, std::string& error);
};

/* Key-store partitions and their first offsets. */
enum class Partition { Main, User };

/* An NWP key-store image: 20,480 erased bytes that records are appended to, partition by partition. */
class KeyStoreImage {
public:
    static constexpr uint32_t kMagic = 0x54414D42;
    static constexpr size_t kHeaderSize = 28;
    static constexpr size_t kDataSize = 996;  // the CRC covers this many data bytes, zero-padded

    KeyStoreImage();
    /* Appends a whole record (header, data, CRC); returns its offset. flags bit 0: NWP-wrapped. */
    uint32_t add(Partition partition, uint32_t type, uint32_t id, const std::vector<uint8_t>& data,
                 uint32_t flags = 0);
    /* Appends a header whose data never landed (a write cut after its header): the data stays erased. */
    uint32_t add_orphan(Partition partition, uint32_t type, uint32_t id, uint16_t size);
    /* Writes a word that is neither the magic nor erased at the partition's next position. */
    uint32_t add_damage(Partition partition, uint32_t word = 0x12345678);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    uint32_t header(Partition partition, uint32_t type, uint32_t id, uint16_t size, uint32_t flags,
                    const std::vector<uint8_t>& data);
    std::vector<uint8_t> bytes_;
    uint32_t next_[2];
};

/* A boot record with the named fields set (all other bytes zero). Names: ta_secure_boot_enable,
 * ta_anti_roll_back, ta_digital_signature_validation, m4_anti_roll_back, m4_digital_signature_validation,
 * ta_encrypt_firmware, m4_secure_boot_enable, m4_encrypt_firmware, disable_ta_jtag, disable_m4_jtag,
 * disable_m4_access_frm_tass_sec, m4_fw_encryption_mode, mbr_variant. An unknown name or a value too
 * wide for its field aborts. */
struct BootField {
    const char* name;
    uint32_t value;
};
std::vector<uint8_t> boot_record(const std::vector<BootField>& fields);

}  // namespace vexa_storage

#endif
