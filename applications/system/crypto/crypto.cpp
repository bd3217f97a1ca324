#include "crypto.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli_args.h"
#include "core/record.h"
#include "core/string.h"
#include "sl_si91x_driver.h"
#include "toolbox/strint.h"
#include "vexa_hal_crypto_storage.h"

namespace {

constexpr const char* kBlanks = " \n\r\t";
constexpr const char* kPartitionUsage = "<partition> 0-partition_main, 1-partition_user\r\n";
constexpr const char* kWriteUsage =
    "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";
constexpr const char* kReadUsage = "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n";
constexpr const char* kGenUsage =
    "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n";
constexpr const char* kGenCsrUsage =
    "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n";
constexpr const char* kListUsage = "<partition> List keys from NWP flash.\r\n";
constexpr const char* kDefaultSubject = "CN=Default Subject, O=Default Org, C=Default Country";

constexpr uint32_t kAreaSize = 0x5000;
constexpr uint32_t kDumpBlock = 1024;
constexpr uint32_t kDumpLine = 32;

struct PartitionArea {
    uint32_t offset;
    uint32_t length;
    const char* name;
};
constexpr PartitionArea kAreas[] = {{0x0000, 0x4000, "partition_main"}, {0x4000, 0x1000, "partition_user"}};

// Bytes of a key that `gen` draws, by type (those above 8 cannot be generated).
constexpr uint16_t kGenSizes[] = {16, 24, 32, 20, 32, 48, 64, 28, 32};

constexpr const char* kTypeNames[] = {
    "VexaHalCryptoKeyTypeAes128",         "VexaHalCryptoKeyTypeAes192",
    "VexaHalCryptoKeyTypeAes256",         "VexaHalCryptoKeyTypeHmacSha1",
    "VexaHalCryptoKeyTypeHmacSha256",     "VexaHalCryptoKeyTypeHmacSha384",
    "VexaHalCryptoKeyTypeHmacSha512",     "VexaHalCryptoKeyTypeEcdsaPriv224",
    "VexaHalCryptoKeyTypeEcdsaPriv256",   "VexaHalCryptoKeyTypeEcdsaPub224",
    "VexaHalCryptoKeyTypeEcdsaPub256",    "VexaHalCryptoKeyTypeCsrDerEcdsa256",
    "VexaHalCryptoKeyTypeCrtDerEcdsa256", "VexaHalCryptoKeyTypeMatterAttestation",
    "VexaHalCryptoKeyTypeMatterSetup",    "VexaHalCryptoKeyTypeMatterDeviceInfo",
};

// Indexed by VexaHalCryptoStatus minus one.
constexpr const char* kStatusTexts[] = {"Fail",          "Write error",   "Storage full",
                                        "Duplicate key", "Key not found", "CRC error"};

template <typename Table>
constexpr size_t count_of(const Table& table) {
    return sizeof(table) / sizeof(table[0]);
}

const char* type_name(VexaHalCryptoKeyType type) {
    return type < count_of(kTypeNames) ? kTypeNames[type] : "Unknown type";
}

const char* status_text(VexaHalCryptoStatus status) {
    return status >= 1 && status <= count_of(kStatusTexts) ? kStatusTexts[status - 1] : "Unknown error";
}

void ret(bool ok) {
    puts(ok ? "RET: 0\r" : "RET: 1\r");
}

void usage(const char* command, const char* expected, const VexaString* given) {
    cli_print_usage(command, expected, vexa_string_get_cstr(given));
    ret(false);
}

// The line after a key-store call, ending in the RET line.
void print_status(const VexaHalCryptoKey* key, const char* name, VexaHalCryptoStatus status) {
    printf("Key %d:%d:%lX %s ", key->partition, static_cast<int>(key->header.type),
           static_cast<unsigned long>(key->header.id), name);
    if (status == VexaHalCryptoStatusOk) {
        printf("SUCCESS\r\n");
    } else {
        printf("ERROR: %s\r\n", status_text(status));
    }
    ret(status == VexaHalCryptoStatusOk);
}

// Numbers one after another, each from where the previous stopped; the text must stay unchanged while
// it reads. A number is a whole word: "0x1" in decimal or "10z" in hex is refused, never taken as the
// prefix the parser stopped after (a mistyped `wipe 0x1` would erase partition 0).
class NumberReader {
public:
    explicit NumberReader(const VexaString* args) : start_(vexa_string_get_cstr(args)), at_(start_) {}

    bool u32(uint32_t* out, uint8_t base) {
        char* end = nullptr;
        return strint_to_uint32(at_, &end, out, base) == StrintParseNoError && take_word(end);
    }

    bool u16(uint16_t* out) {
        char* end = nullptr;
        return strint_to_uint16(at_, &end, out, 10) == StrintParseNoError && take_word(end);
    }

    // Leaves in args what follows the numbers, trimmed.
    void drop_read(VexaString* args) const {
        vexa_string_right(args, static_cast<size_t>(at_ - start_));
        vexa_string_trim(args, kBlanks);
    }

private:
    bool take_word(const char* end) {
        if (*end != '\0' && strchr(kBlanks, *end) == nullptr) return false;
        at_ = end;
        return true;
    }

    const char* start_;
    const char* at_;
};

bool valid_partition(uint32_t partition) {
    return partition < VexaHalCryptoPartitionMax;
}

// The partition has been checked by then.
VexaHalCryptoPartition partition_of(uint32_t partition) {
    return static_cast<VexaHalCryptoPartition>(partition);
}

// size random bytes from the processor's generator into the key's data; prints the failure.
bool draw_key_data(VexaHalCryptoKey* key, uint16_t size) {
    auto* random = static_cast<uint8_t*>(calloc(1, size));
    const VexaHalCryptoStatus status = vexa_hal_crypto_storage_gen_random_buf(random, size);
    if (status == VexaHalCryptoStatusOk) {
        memcpy(key->data, random, size);
        key->header.size = size;
    }
    memset(random, 0, size);
    free(random);
    if (status != VexaHalCryptoStatusOk) {
        printf("Error: Failed to generate random buffer:: %d\r\n", status);
        ret(false);
        return false;
    }
    return true;
}

// Stores the public key of the plain private key in key; prints the outcome.
bool store_public_key(VexaHalCryptoKey* key) {
    const VexaHalCryptoStatus status = vexa_hal_crypto_storage_gen_asymmetric_pub_key(key);
    if (status != VexaHalCryptoStatusOk) {
        puts("Error: Failed to generate public key\r");
        print_status(key, "write", status);
        return false;
    }
    puts("Generated public key successfully\r");
    return true;
}

void store_private_key(VexaHalCryptoKey* key) {
    const VexaHalCryptoStatus status = vexa_hal_crypto_storage_write(key);
    puts(status == VexaHalCryptoStatusOk ? "Generated private key successfully\r"
                                         : "Error: Failed to generate private key\r");
    print_status(key, "write", status);
}

void print_usage_text() {
    puts("Usage:\r");
    puts("crypto <cmd> <args>\r");
    puts("Cmd list:\r");
    puts("\tcrypto wipe <partition> Clear crypto storage.\r");
    puts("\tcrypto dump Dump crypto storage.\r");
    puts("\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r");
    puts(
        "\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key to "
        "NWP flash\r");
    puts("\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r");
    puts(
        "\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP "
        "flash\r");
    puts("\tcrypto list <partition> List keys from NWP flash\r");
    puts("\t\t<partition> 0-partition_main, 1-partition_user.\r");
    // The numbers a TLS key slot's provisioning takes, which the lines above leave out.
    puts("\t\t<type> 8-ecdsa_priv_256, 10-ecdsa_pub_256, 11-csr_der_ecdsa_256, 12-crt_der_ecdsa_256.\r");
    puts("\t\t<id: in HEX> 10-tls key slot 0, 11-tls key slot 1.\r");
}

void crypto_wipe(VexaString* args) {
    NumberReader numbers(args);
    uint16_t partition = 0;
    if (!numbers.u16(&partition) || !valid_partition(partition)) {
        usage("crypto wipe", kPartitionUsage, args);
        return;
    }
    const PartitionArea& area = kAreas[partition];
    sl_status_t status;
    {
        VexaHalCryptoStorageLock lock;
        status = sl_si91x_command_to_write_common_flash(area.offset, nullptr, area.length, 1);
    }
    if (status != SL_STATUS_OK) {
        printf("Error: Failed to wipe NWP flash %s: 0x%08lx\r\n", area.name,
               static_cast<unsigned long>(status));
        ret(false);
        return;
    }
    printf("Wipe NWP flash %s\r\n", area.name);
    ret(true);
}

void crypto_dump() {
    auto* block = static_cast<uint8_t*>(malloc(kDumpBlock));
    bool ok = true;
    for (uint32_t offset = 0; offset < kAreaSize && ok; offset += kDumpBlock) {
        printf("Read data from NWP flash address:: 0x%08lx\r\n", static_cast<unsigned long>(offset));
        sl_status_t status;
        {
            VexaHalCryptoStorageLock lock;
            status = sl_si91x_command_to_read_common_flash(offset, kDumpBlock, block);
        }
        if (status != SL_STATUS_OK) {
            printf("Error: Failed to read from NWP flash:: 0x%08lx\r\n", static_cast<unsigned long>(status));
            ok = false;
            break;
        }
        for (uint32_t line = 0; line < kDumpBlock; line += kDumpLine) {
            printf("%08lx: ", static_cast<unsigned long>(offset + line));
            for (uint32_t i = 0; i < kDumpLine; ++i) printf("%02x ", block[line + i]);
            printf("\r\n");
        }
    }
    free(block);
    ret(ok);
}

void crypto_read(VexaString* args) {
    NumberReader numbers(args);
    uint32_t partition = 0, type = 0, id = 0;
    if (!numbers.u32(&partition, 10) || !numbers.u32(&type, 10) || !numbers.u32(&id, 16)) {
        usage("crypto read", kReadUsage, args);
        return;
    }
    if (!valid_partition(partition)) {
        usage("crypto read", kPartitionUsage, args);
        return;
    }
    VexaHalCryptoScopedKey key(partition_of(partition));
    const VexaHalCryptoStatus status = vexa_hal_crypto_storage_read(key.get(), type, id);
    if (status == VexaHalCryptoStatusOk) {
        const VexaHalCryptoKeyHeader& header = key->header;
        printf("partition: %d\r\n", key->partition);
        printf("magic_number: 0x%08lx\r\n", static_cast<unsigned long>(header.magic_number));
        printf("key_reserved: 0x%04X\r\n", unsigned{header.reserved});
        printf("key_size: %d\r\n", int{header.size});
        printf("key_type: %ld\r\n", static_cast<long>(header.type));
        printf("key_type_name: %s\r\n", type_name(header.type));
        printf("key_flags: 0x%08lX\r\n", static_cast<unsigned long>(header.flags));
        printf("key_id: 0x%08lX\r\n", static_cast<unsigned long>(header.id));
        printf("key_reserved1: 0x%08lX\r\n", static_cast<unsigned long>(header.reserved1));
        printf("key_crc32: 0x%08lX\r\n", static_cast<unsigned long>(header.crc32));
        printf("key_data:\r\n");
        for (uint16_t i = 0; i < header.size; ++i) {
            if (i % kDumpLine == 0) printf("%08lx: ", static_cast<unsigned long>(i));
            printf("%02x ", key->data[i]);
            if (i % kDumpLine == kDumpLine - 1) printf("\r\n");
        }
        printf("\r\n");
    }
    print_status(key.get(), "read", status);
}

void crypto_write(VexaString* args) {
    NumberReader numbers(args);
    uint32_t partition = 0, type = 0, id = 0, flags = 0;
    uint16_t size = 0;
    if (!numbers.u32(&partition, 10) || !numbers.u32(&type, 10) || !numbers.u32(&id, 16) ||
        !numbers.u32(&flags, 16) || !numbers.u16(&size)) {
        usage("crypto write", kWriteUsage, args);
        return;
    }
    if (!valid_partition(partition)) {
        usage("crypto write", kPartitionUsage, args);
        return;
    }
    VexaHalCryptoScopedKey key(partition_of(partition));
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    if (size > key->length) {
        usage("crypto write", "<size> of range\r\n", args);
        return;
    }
    key->header.size = size;
    numbers.drop_read(args);
    if (!args_read_hex_bytes(args, key->data, size)) {
        usage("crypto write", kWriteUsage, args);
        return;
    }
    print_status(key.get(), "write", vexa_hal_crypto_storage_write(key.get()));
}

void crypto_gen(VexaString* args) {
    NumberReader numbers(args);
    uint32_t partition = 0, type = 0, id = 0, flags = 0;
    if (!numbers.u32(&partition, 10) || !numbers.u32(&type, 10) || !numbers.u32(&id, 16) ||
        !numbers.u32(&flags, 16)) {
        usage("crypto gen", kGenUsage, args);
        return;
    }
    if (!valid_partition(partition)) {
        usage("crypto gen", kPartitionUsage, args);
        return;
    }
    if (type >= count_of(kGenSizes)) {
        printf("Error: Unsupported key type: %ld\r\n", static_cast<long>(type));
        ret(false);
        return;
    }
    VexaHalCryptoScopedKey key(partition_of(partition));
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    if (!draw_key_data(key.get(), kGenSizes[type])) return;
    // The public key is made from the plain private key, before the store may wrap it.
    if (type == VexaHalCryptoKeyTypeEcdsaPriv224 || type == VexaHalCryptoKeyTypeEcdsaPriv256) {
        if (!store_public_key(key.get())) return;
    }
    store_private_key(key.get());
}

void crypto_gen_csr(VexaString* args) {
    NumberReader numbers(args);
    uint32_t partition = 0, id = 0, flags = 0;
    if (!numbers.u32(&partition, 10) || !numbers.u32(&id, 16) || !numbers.u32(&flags, 16)) {
        usage("crypto gen", kGenCsrUsage, args);
        return;
    }
    numbers.drop_read(args);
    if (!valid_partition(partition)) {
        usage("crypto gen", kPartitionUsage, args);
        return;
    }
    const char* subject = vexa_string_get_cstr(args);
    if (vexa_string_size(args) == 0) {
        puts("Warning: Subject name is required for CSR generation\r");
        printf("Using default subject name: %s\r\n", kDefaultSubject);
        subject = kDefaultSubject;
    }
    VexaHalCryptoScopedKey key(partition_of(partition));
    key->header.type = VexaHalCryptoKeyTypeEcdsaPriv256;
    key->header.id = id;
    // The public key and the CSR are made from the plain key, whatever the flags asked for; the private
    // key is then stored wrapped in any case.
    key->header.flags = flags & ~static_cast<uint32_t>(VexaHalCryptoKeyFlagWrap);
    if (!draw_key_data(key.get(), 32)) return;
    if (!store_public_key(key.get())) return;
    const VexaHalCryptoStatus status = vexa_hal_crypto_storage_gen_csr_der_ecdsa256(key.get(), subject);
    if (status != VexaHalCryptoStatusOk) {
        puts("Error: Failed to generate CSR\r");
        print_status(key.get(), "write", status);
        return;
    }
    puts("Generated CSR successfully\r");
    key->header.flags = flags | VexaHalCryptoKeyFlagWrap;
    store_private_key(key.get());
}

void crypto_list(VexaString* args) {
    if (vexa_string_size(args) == 0) {
        usage("crypto list", kListUsage, args);
        return;
    }
    NumberReader numbers(args);
    uint32_t partition = 0;
    if (!numbers.u32(&partition, 10) || !valid_partition(partition)) {
        usage("crypto list", kPartitionUsage, args);
        return;
    }
    puts("\t<part>\t<type>\t<id>\r");
    VexaHalCryptoScopedKey key(partition_of(partition));
    VexaHalCryptoStatus status;
    while ((status = vexa_hal_crypto_storage_get_next_key(key.get())) == VexaHalCryptoStatusOk) {
        printf("key:\t%d\t%d\t0x%08lX\r\n", key->partition, static_cast<int>(key->header.type),
               static_cast<unsigned long>(key->header.id));
    }
    if (status == VexaHalCryptoStatusNotFound || status == VexaHalCryptoStatusStorageFull) {
        ret(true);
        return;
    }
    print_status(key.get(), "read", status);
}

}  // namespace

extern "C" void crypto_command(PipeSide*, VexaString* args, void*) {
    // Exists once the Wi-Fi service has tried to start the network processor, which carries the flash.
    vexa_record_open("wifi");
    vexa_string_trim(args, kBlanks);
    VexaString* command = vexa_string_alloc();
    if (!args_read_string_and_trim(args, command)) {
        print_usage_text();
    } else if (vexa_string_cmp_str(command, "dump") == 0) {
        crypto_dump();
    } else if (vexa_string_cmp_str(command, "wipe") == 0) {
        crypto_wipe(args);
    } else if (vexa_string_cmp_str(command, "write") == 0) {
        crypto_write(args);
    } else if (vexa_string_cmp_str(command, "read") == 0) {
        crypto_read(args);
    } else if (vexa_string_cmp_str(command, "gen") == 0) {
        crypto_gen(args);
    } else if (vexa_string_cmp_str(command, "gen_csr") == 0) {
        crypto_gen_csr(args);
    } else if (vexa_string_cmp_str(command, "list") == 0) {
        crypto_list(args);
    } else {
        print_usage_text();
    }
    vexa_string_free(command);
    vexa_record_close("wifi");
}
