// The nvm3 object store on its 40,960-byte flash area, with a layout of its own in which every
// operation survives a power cut at any byte.
//
// Two banks of five sectors; at most one is active. A bank starts with a 16-byte header (magic, generation,
// reserved, CRC-32 of the first 12 bytes) that is programmed last when the bank is filled, and then holds
// records appended from offset 16, each at a multiple of 4:
//   tag (key bits 0-19, kind bits 20-23, 0xA5 bits 24-31), length u16, ~length u16, data, CRC-32 of all
//   before.
// The newest valid record of a key is its state; a deleted record means absent. A write appends while the
// active bank has room, else compacts: the live set as it will be goes into the erased spare bank, whose
// header (with the next generation) commits it, and the old bank is erased.
//
// An append counts only once its last CRC byte has landed; a compaction only once the new header is
// whole, and the old bank is untouched until then; open never writes. So after a cut each object holds its
// old value or the interrupted call's new one.
#include "nvm3.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <span>

#include "nvm3_default.h"
#include "nvm3_lock.h"
#include "nvm3_sim.h"
#include "sli_nwp.h"
#include "vexa_sdk_flash.h"

using vexa_chip::FlashRegion;

namespace {

constexpr size_t kBankSize = 5 * vexa_chip::kFlashSectorSize;
constexpr size_t kHeaderSize = 16;
constexpr uint32_t kBankMagic = 0x314B4E42;  // "BNK1": the layout's version 1
constexpr size_t kRecordOverhead = 12;       // tag, length, complement, CRC
constexpr uint32_t kTagMarker = 0xA5u << 24;
constexpr uint32_t kErasedWord = 0xFFFFFFFF;
constexpr uint32_t kCacheEntryCount = 200;

static_assert(nvm3_sim::kCapacity == kBankSize - kHeaderSize);

enum Kind : uint8_t { KindData = 0, KindCounter = 1, KindDeleted = 2 };

constexpr size_t record_size(size_t length) {
    return (kRecordOverhead + length + 3) & ~size_t{3};
}

// At most this many records fit in a bank, so the index can never hold more objects.
constexpr size_t kMaxObjects = (kBankSize - kHeaderSize) / kRecordOverhead;

constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
        table[i] = crc;
    }
    return table;
}();

// CRC-32 (reflected 0xEDB88320, inverted on entry and exit), continued from an earlier result.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0) {
    crc = ~crc;
    for (uint8_t byte : bytes) crc = kCrcTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

uint32_t get_u32(const uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint16_t get_u16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void put_u32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_u16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// The newest valid record of a live object.
struct Entry {
    uint32_t key;
    uint8_t kind;
    uint16_t length;
    uint32_t offset;  // of the record, from the area's start
};

struct Store {
    bool open = false;
    int active = -1;              // the active bank, -1 for none (an empty store)
    uint32_t generation = 0;      // of the active bank
    size_t append = kHeaderSize;  // bank offset of the next record
    bool closed = false;  // the active bank takes no more appends: bytes after its last record are not erased
    size_t live_bytes = 0;  // record sizes of every live object
    uint32_t compactions = 0;
    std::array<Entry, kMaxObjects> entries;  // by ascending key
    size_t count = 0;
    // A record's bytes on their way to or from flash; calls run one at a time under the lock hooks.
    std::array<uint8_t, kRecordOverhead + NVM3_MAX_OBJECT_SIZE> scratch;
};

Store store;
std::array<std::atomic<Ecode_t>, 10> scripted{};  // by nvm3_sim::Call, 0 for none

nvm3_Handle_t default_handle{0x4E564D33};
nvm3_Init_t default_init{vexa_chip::kNvm3AreaAddress, vexa_chip::kNvm3AreaSize, kCacheEntryCount,
                         NVM3_MAX_OBJECT_SIZE, 0};

FlashRegion& area() {
    return vexa_chip::flash_nvm3_area();
}

size_t bank_base(int bank) {
    return static_cast<size_t>(bank) * kBankSize;
}

// nvm3's flash layer: its writes and erases are commands to the network processor, refused while it is
// off (nothing is then programmed).
sl_status_t program(size_t offset, std::span<const uint8_t> bytes) {
    if (!sli_nwp_is_up()) return SL_STATUS_NOT_INITIALIZED;
    return vexa_sdk_flash::program(area(), offset, bytes, false);
}

sl_status_t erase_bank(int bank) {
    if (!sli_nwp_is_up()) return SL_STATUS_NOT_INITIALIZED;
    return vexa_sdk_flash::erase(area(), bank_base(bank), kBankSize);
}

Entry* find(uint32_t key) {
    Entry* end = store.entries.data() + store.count;
    Entry* at = std::lower_bound(store.entries.data(), end, key,
                                 [](const Entry& entry, uint32_t wanted) { return entry.key < wanted; });
    return at != end && at->key == key ? at : nullptr;
}

// Makes the index say what the record says: the key's newest state.
void index_apply(uint32_t key, uint8_t kind, uint16_t length, uint32_t offset) {
    Entry* end = store.entries.data() + store.count;
    Entry* at = std::lower_bound(store.entries.data(), end, key,
                                 [](const Entry& entry, uint32_t wanted) { return entry.key < wanted; });
    const bool present = at != end && at->key == key;
    if (kind == KindDeleted) {
        if (!present) return;
        std::copy(at + 1, end, at);
        --store.count;
        return;
    }
    if (!present) {
        std::copy_backward(at, end, end + 1);
        ++store.count;
    }
    *at = Entry{key, kind, length, offset};
}

size_t live_bytes_of_index() {
    size_t total = 0;
    for (size_t i = 0; i < store.count; ++i) total += record_size(store.entries[i].length);
    return total;
}

bool bank_header_valid(int bank, uint32_t* generation) {
    uint8_t header[kHeaderSize];
    area().read(bank_base(bank), header);
    if (get_u32(header) != kBankMagic) return false;
    if (get_u32(header + 12) != crc32(std::span<const uint8_t>(header, 12))) return false;
    *generation = get_u32(header + 4);
    return true;
}

// A record header that holds: marker, kind, length rules, complement, and room in the bank.
bool record_header_valid(uint32_t tag, uint16_t length, uint16_t complement, size_t position) {
    if ((tag & 0xFF000000u) != kTagMarker) return false;
    const uint32_t kind = (tag >> 20) & 0xFu;
    if (kind == KindData && length > NVM3_MAX_OBJECT_SIZE) return false;
    if (kind == KindCounter && length != 4) return false;
    if (kind == KindDeleted && length != 0) return false;
    if (kind > KindDeleted) return false;
    if (static_cast<uint16_t>(~length) != complement) return false;
    return position + kRecordOverhead + length <= kBankSize;
}

// Builds the RAM state from the flash, reading only.
void open_from_flash() {
    store.open = true;
    store.active = -1;
    store.generation = 0;
    store.append = kHeaderSize;
    store.closed = false;
    store.count = 0;
    uint32_t generations[2] = {0, 0};
    const bool valid[2] = {bank_header_valid(0, &generations[0]), bank_header_valid(1, &generations[1])};
    if (valid[0] && (!valid[1] || generations[0] >= generations[1])) {
        store.active = 0;
    } else if (valid[1]) {
        store.active = 1;
    }
    if (store.active < 0) {
        store.live_bytes = 0;
        return;
    }
    store.generation = generations[store.active];
    const size_t base = bank_base(store.active);
    size_t position = kHeaderSize;
    while (position + kRecordOverhead <= kBankSize) {
        uint8_t* bytes = store.scratch.data();
        area().read(base + position, std::span<uint8_t>(bytes, 8));
        const uint32_t tag = get_u32(bytes);
        if (tag == kErasedWord) break;
        const uint16_t length = get_u16(bytes + 4);
        if (!record_header_valid(tag, length, get_u16(bytes + 6), position)) break;
        area().read(base + position + 8, std::span<uint8_t>(bytes + 8, length + 4u));
        const std::span<const uint8_t> covered(bytes, 8u + length);
        if (get_u32(bytes + 8 + length) == crc32(covered)) {
            index_apply(tag & NVM3_KEY_MAX, static_cast<uint8_t>((tag >> 20) & 0xFu), length,
                        static_cast<uint32_t>(base + position));
        }
        position += record_size(length);
    }
    store.append = position;
    for (size_t at = position; at < kBankSize && !store.closed; at += 4) {
        uint8_t word[4];
        area().read(base + at, std::span<uint8_t>(word, std::min<size_t>(4, kBankSize - at)));
        store.closed = get_u32(word) != kErasedWord;
    }
    store.live_bytes = live_bytes_of_index();
}

// Lays out one record in scratch; returns its programmed length (the padding is never programmed).
size_t build_record(uint32_t key, uint8_t kind, const uint8_t* data, uint16_t length) {
    uint8_t* bytes = store.scratch.data();
    put_u32(bytes, kTagMarker | (static_cast<uint32_t>(kind) << 20) | key);
    put_u16(bytes + 4, length);
    put_u16(bytes + 6, static_cast<uint16_t>(~length));
    if (length > 0) std::memcpy(bytes + 8, data, length);
    put_u32(bytes + 8 + length, crc32(std::span<const uint8_t>(bytes, 8u + length)));
    return kRecordOverhead + length;
}

// One change to the store: key becomes kind with data (KindDeleted: absent).
struct Change {
    uint32_t key;
    uint8_t kind;
    const uint8_t* data;
    uint16_t length;
};

// The live set after the change, in ascending key order, from bank offset 16: calls each(key, kind,
// length, bank offset, entry or nullptr for the change itself).
template <typename Each>
void for_each_after(const Change& change, Each each) {
    size_t position = kHeaderSize;
    bool placed = change.kind == KindDeleted;
    for (size_t i = 0; i <= store.count; ++i) {
        const Entry* entry = i < store.count ? &store.entries[i] : nullptr;
        if (!placed && (entry == nullptr || entry->key >= change.key)) {
            if (!each(change.key, change.kind, change.length, position, nullptr)) return;
            position += record_size(change.length);
            placed = true;
        }
        if (entry == nullptr || entry->key == change.key) continue;
        if (!each(entry->key, entry->kind, entry->length, position, entry)) return;
        position += record_size(entry->length);
    }
}

// Moves the live set after the change into the spare bank and commits it there.
Ecode_t compact(const Change& change, size_t live_after) {
    const int spare = store.active < 0 ? 0 : 1 - store.active;
    const size_t base = bank_base(spare);
    if (erase_bank(spare) != SL_STATUS_OK) return ECODE_NVM3_ERR_ERASE_FAILED;
    bool failed = false;
    size_t end = kHeaderSize;
    for_each_after(change,
                   [&](uint32_t key, uint8_t kind, uint16_t length, size_t position, const Entry* entry) {
                       size_t size;
                       if (entry == nullptr) {
                           size = build_record(key, kind, change.data, length);
                       } else {
                           size = kRecordOverhead + length;
                           area().read(entry->offset, std::span<uint8_t>(store.scratch.data(), size));
                       }
                       const std::span<const uint8_t> record(store.scratch.data(), size);
                       failed = program(base + position, record) != SL_STATUS_OK;
                       end = position + record_size(length);
                       return !failed;
                   });
    if (failed) return ECODE_NVM3_ERR_WRITE_FAILED;

    uint8_t header[kHeaderSize];
    put_u32(header, kBankMagic);
    put_u32(header + 4, store.generation + 1);
    put_u32(header + 8, 0);
    put_u32(header + 12, crc32(std::span<const uint8_t>(header, 12)));
    if (program(base, header) != SL_STATUS_OK) return ECODE_NVM3_ERR_WRITE_FAILED;

    // Committed: the spare is the active bank from here on.
    const int old = 1 - spare;
    store.active = spare;
    ++store.generation;
    store.append = end;
    store.closed = false;
    ++store.compactions;
    index_apply(change.key, change.kind, change.length, 0);
    size_t position = kHeaderSize;
    for (size_t i = 0; i < store.count; ++i) {
        store.entries[i].offset = static_cast<uint32_t>(base + position);
        position += record_size(store.entries[i].length);
    }
    store.live_bytes = live_after;
    // Replaced and deleted bytes go now; a failure leaves a bank that loses on generation and is erased
    // before its next use.
    (void)erase_bank(old);
    return ECODE_NVM3_OK;
}

Ecode_t apply_change(const Change& change) {
    const Entry* old = find(change.key);
    size_t live_after = store.live_bytes - (old != nullptr ? record_size(old->length) : 0);
    if (change.kind != KindDeleted) live_after += record_size(change.length);
    if (live_after > nvm3_sim::kCapacity) return ECODE_NVM3_ERR_STORAGE_FULL;

    const size_t size = record_size(change.length);
    if (store.active < 0 || store.closed || store.append + size > kBankSize)
        return compact(change, live_after);

    const size_t offset = bank_base(store.active) + store.append;
    const size_t programmed = build_record(change.key, change.kind, change.data, change.length);
    const sl_status_t status = program(offset, std::span<const uint8_t>(store.scratch.data(), programmed));
    if (status != SL_STATUS_OK) {
        // Bytes may have landed; the next write compacts rather than append behind them. A refused
        // command programmed nothing.
        if (status != SL_STATUS_NOT_INITIALIZED) store.closed = true;
        return ECODE_NVM3_ERR_WRITE_FAILED;
    }
    store.append += size;
    index_apply(change.key, change.kind, change.length, static_cast<uint32_t>(offset));
    store.live_bytes = live_after;
    return ECODE_NVM3_OK;
}

// The shared checks, in their order; ECODE_NVM3_OK when the call may go on.
Ecode_t check(nvm3_Handle_t* h, uint32_t key, bool keyed) {
    if (h != &default_handle) return ECODE_NVM3_ERR_PARAMETER;
    if (!store.open) return ECODE_NVM3_ERR_NOT_OPENED;
    if (keyed && key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
    return ECODE_NVM3_OK;
}

// Runs body between one lockBegin and one lockEnd, unless a scripted failure answers instead.
template <typename Body>
Ecode_t locked(nvm3_sim::Call call, Body body) {
    nvm3_lockBegin();
    const Ecode_t failure = scripted[static_cast<size_t>(call)].exchange(ECODE_NVM3_OK);
    const Ecode_t result = failure != ECODE_NVM3_OK ? failure : body();
    nvm3_lockEnd();
    return result;
}

Ecode_t read_data(nvm3_Handle_t* h, uint32_t key, void* value, size_t ofs, size_t len) {
    if (const Ecode_t error = check(h, key, true)) return error;
    if (value == nullptr && len != 0) return ECODE_NVM3_ERR_PARAMETER;
    const Entry* entry = find(key);
    if (entry == nullptr) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
    if (entry->kind != KindData) return ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA;
    if (ofs > entry->length || len > entry->length - ofs) return ECODE_NVM3_ERR_READ_DATA_SIZE;
    if (len > 0) area().read(entry->offset + 8 + ofs, std::span<uint8_t>(static_cast<uint8_t*>(value), len));
    return ECODE_NVM3_OK;
}

Ecode_t write_counter(uint32_t key, uint32_t value) {
    uint8_t bytes[4];
    put_u32(bytes, value);
    return apply_change(Change{key, KindCounter, bytes, 4});
}

}  // namespace

extern "C" {

nvm3_Handle_t* nvm3_defaultHandle = &default_handle;
nvm3_Init_t* nvm3_defaultInitData = &default_init;

Ecode_t nvm3_initDefault(void) {
    return locked(nvm3_sim::Call::InitDefault, [] {
        if (store.open) return ECODE_NVM3_OK;
        if (!sli_nwp_is_up()) return ECODE_NVM3_ERR_READ_FAILED;
        open_from_flash();
        return ECODE_NVM3_OK;
    });
}

Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len) {
    return locked(nvm3_sim::Call::GetObjectInfo, [&] {
        if (const Ecode_t error = check(h, key, true)) return error;
        if (type == nullptr || len == nullptr) return ECODE_NVM3_ERR_PARAMETER;
        const Entry* entry = find(key);
        if (entry == nullptr) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
        *type = entry->kind == KindCounter ? NVM3_OBJECTTYPE_COUNTER : NVM3_OBJECTTYPE_DATA;
        *len = entry->length;
        return ECODE_NVM3_OK;
    });
}

Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len) {
    return locked(nvm3_sim::Call::ReadData, [&] { return read_data(h, key, value, 0, len); });
}

Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t len) {
    return locked(nvm3_sim::Call::ReadPartialData, [&] { return read_data(h, key, value, ofs, len); });
}

Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len) {
    return locked(nvm3_sim::Call::WriteData, [&] {
        if (const Ecode_t error = check(h, key, true)) return error;
        if (value == nullptr && len != 0) return ECODE_NVM3_ERR_PARAMETER;
        if (len > NVM3_MAX_OBJECT_SIZE) return ECODE_NVM3_ERR_WRITE_DATA_SIZE;
        return apply_change(
            Change{key, KindData, static_cast<const uint8_t*>(value), static_cast<uint16_t>(len)});
    });
}

Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value) {
    return locked(nvm3_sim::Call::ReadCounter, [&] {
        if (const Ecode_t error = check(h, key, true)) return error;
        if (value == nullptr) return ECODE_NVM3_ERR_PARAMETER;
        const Entry* entry = find(key);
        if (entry == nullptr) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
        if (entry->kind != KindCounter) return ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
        uint8_t bytes[4];
        area().read(entry->offset + 8, bytes);
        *value = get_u32(bytes);
        return ECODE_NVM3_OK;
    });
}

Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value) {
    return locked(nvm3_sim::Call::WriteCounter, [&] {
        if (const Ecode_t error = check(h, key, true)) return error;
        return write_counter(key, value);
    });
}

Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* newValue) {
    return locked(nvm3_sim::Call::IncrementCounter, [&] {
        if (const Ecode_t error = check(h, key, true)) return error;
        const Entry* entry = find(key);
        if (entry == nullptr) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
        if (entry->kind != KindCounter) return ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
        uint8_t bytes[4];
        area().read(entry->offset + 8, bytes);
        const uint32_t value = get_u32(bytes) + 1;
        const Ecode_t result = write_counter(key, value);
        if (result == ECODE_NVM3_OK && newValue != nullptr) *newValue = value;
        return result;
    });
}

Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key) {
    return locked(nvm3_sim::Call::DeleteObject, [&] {
        if (const Ecode_t error = check(h, key, true)) return error;
        if (find(key) == nullptr) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
        return apply_change(Change{key, KindDeleted, nullptr, 0});
    });
}

Ecode_t nvm3_eraseAll(nvm3_Handle_t* h) {
    return locked(nvm3_sim::Call::EraseAll, [&] {
        if (const Ecode_t error = check(h, 0, false)) return error;
        // A compaction of an empty live set: drop the index first so nothing is carried over, and put
        // it back if the flash refuses.
        const size_t count = store.count;
        store.count = 0;
        const Ecode_t result = compact(Change{0, KindDeleted, nullptr, 0}, 0);
        if (result != ECODE_NVM3_OK) store.count = count;
        return result;
    });
}

}  // extern "C"

namespace nvm3_sim {

Ecode_t reboot() {
    store.open = false;
    area().power_on();
    if (!sli_nwp_is_up()) return ECODE_NVM3_ERR_READ_FAILED;
    open_from_flash();
    return ECODE_NVM3_OK;
}

Stats stats() {
    const size_t free_bytes = store.active < 0 || store.closed ? 0 : kBankSize - store.append;
    return Stats{store.live_bytes, free_bytes, store.count, store.compactions, store.open};
}

void fail_next(Call call, Ecode_t ecode) {
    scripted[static_cast<size_t>(call)].store(ecode);
}

}  // namespace nvm3_sim
