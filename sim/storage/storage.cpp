// Flash images for tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "vexa_chip_flash.h"
#include "vexa_storage.h"

namespace vexa_storage {
namespace {

struct RegionFile {
    const char* file;
    vexa_chip::FlashRegion& (*region)();
    std::vector<uint8_t> Images::*image;
};

const RegionFile kFiles[] = {
    {"boot_record.img", vexa_chip::flash_boot_record, &Images::boot_record},
    {"nvm3.img", vexa_chip::flash_nvm3_area, &Images::nvm3},
    {"nwp_flash.img", vexa_chip::flash_nwp_key_store, &Images::nwp_flash},
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "vexa_storage: %s\n", message.c_str());
    std::abort();
}

// The standard CRC-32, bit by bit: slow and plainly right.
uint32_t crc32(const uint8_t* bytes, size_t length, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr uint32_t kPartitionStart[2] = {0x0000, 0x4000};

}  // namespace

Images Storage::erased() {
    return Images{std::vector<uint8_t>(vexa_chip::kBootRecordSize, 0x00),
                  std::vector<uint8_t>(vexa_chip::kNvm3AreaSize, 0xFF),
                  std::vector<uint8_t>(vexa_chip::kNwpKeyStoreSize, 0xFF)};
}

bool Storage::from_dir(const std::string& dir, Images& images, std::string& error) {
    for (const RegionFile& file : kFiles) {
        const std::string path = dir + "/" + file.file;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            error = "cannot read " + path;
            return false;
        }
        if (bytes.size() != file.region().size()) {
            error = path + " holds " + std::to_string(bytes.size()) + " bytes, not " +
                    std::to_string(file.region().size());
            return false;
        }
        images.*file.image = std::move(bytes);
    }
    return true;
}

Images Storage::snapshot() {
    Images images;
    for (const RegionFile& file : kFiles) images.*file.image = file.region().snapshot();
    return images;
}

void Storage::restore(const Images& images) {
    for (const RegionFile& file : kFiles) {
        file.region().power_on();
        if (!file.region().load(images.*file.image))
            fail(std::string("an image of the wrong size for ") + file.file);
    }
}

bool Storage::save(const Images& images, const std::string& dir, std::string& error) {
    std::error_code code;
    std::filesystem::create_directories(dir, code);
    for (const RegionFile& file : kFiles) {
        const std::string path = dir + "/" + file.file;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::vector<uint8_t>& bytes = images.*file.image;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.good()) {
            error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

KeyStoreImage::KeyStoreImage()
    : bytes_(vexa_chip::kNwpKeyStoreSize, 0xFF), next_{kPartitionStart[0], kPartitionStart[1]} {}

uint32_t KeyStoreImage::header(Partition partition, uint32_t type, uint32_t id, uint16_t size, uint32_t flags,
                               const std::vector<uint8_t>& data) {
    uint32_t& next = next_[static_cast<int>(partition)];
    const uint32_t at = next;
    if (at + kHeaderSize + size > bytes_.size()) fail("the key-store image is full");
    std::vector<uint8_t> head(kHeaderSize, 0xFF);
    put32(head, 0, kMagic);
    head[6] = static_cast<uint8_t>(size);
    head[7] = static_cast<uint8_t>(size >> 8);
    put32(head, 8, type);
    put32(head, 12, flags);
    put32(head, 16, id);
    std::vector<uint8_t> covered(data);
    covered.resize(kDataSize, 0x00);
    put32(head, 24, crc32(covered.data(), covered.size(), crc32(head.data(), 24, 0)));
    std::copy(head.begin(), head.end(), bytes_.begin() + at);
    next = at + kHeaderSize + size;
    return at;
}

uint32_t KeyStoreImage::add(Partition partition, uint32_t type, uint32_t id, const std::vector<uint8_t>& data,
                            uint32_t flags) {
    if (data.size() > kDataSize) fail("a key-store record holds at most 996 data bytes");
    const uint32_t at = header(partition, type, id, static_cast<uint16_t>(data.size()), flags, data);
    std::copy(data.begin(), data.end(), bytes_.begin() + at + kHeaderSize);
    return at;
}

uint32_t KeyStoreImage::add_orphan(Partition partition, uint32_t type, uint32_t id, uint16_t size) {
    return header(partition, type, id, size, 0, std::vector<uint8_t>(size, 0x5A));
}

uint32_t KeyStoreImage::add_damage(Partition partition, uint32_t word) {
    uint32_t& next = next_[static_cast<int>(partition)];
    put32(bytes_, next, word);
    return next;
}

std::vector<uint8_t> boot_record(const std::vector<BootField>& fields) {
    struct Field {
        const char* name;
        uint16_t byte;
        uint8_t shift;
        uint8_t width;
    };
    static const Field kFields[] = {
        {"ta_secure_boot_enable", 337, 6, 1},
        {"ta_anti_roll_back", 337, 7, 1},
        {"ta_digital_signature_validation", 338, 0, 1},
        {"m4_anti_roll_back", 338, 1, 1},
        {"m4_digital_signature_validation", 338, 2, 1},
        {"ta_encrypt_firmware", 343, 1, 2},
        {"m4_secure_boot_enable", 345, 4, 1},
        {"m4_encrypt_firmware", 345, 5, 1},
        {"disable_ta_jtag", 351, 4, 1},
        {"disable_m4_jtag", 354, 2, 1},
        {"disable_m4_access_frm_tass_sec", 354, 4, 1},
        {"m4_fw_encryption_mode", 357, 4, 2},
        {"mbr_variant", 404, 0, 8},
    };
    std::vector<uint8_t> record(vexa_chip::kBootRecordSize, 0x00);
    for (const BootField& wanted : fields) {
        const Field* field = nullptr;
        for (const Field& candidate : kFields) {
            if (std::strcmp(candidate.name, wanted.name) == 0) field = &candidate;
        }
        if (field == nullptr) fail(std::string("no boot-record field ") + wanted.name);
        if (wanted.value >> field->width != 0) fail(std::string("too wide a value for ") + wanted.name);
        const uint8_t mask = static_cast<uint8_t>(((1u << field->width) - 1u) << field->shift);
        record[field->byte] =
            static_cast<uint8_t>((record[field->byte] & ~mask) | (wanted.value << field->shift));
    }
    return record;
}

}  // namespace vexa_storage
