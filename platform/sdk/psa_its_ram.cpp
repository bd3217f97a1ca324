// The PSA key store's trusted storage: the device keeps no persistent PSA keys, so entries live in
// host memory for the run (the wrapped-key driver's bookkeeping and PSA's transaction record).
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "psa/internal_trusted_storage.h"
#include "vexa_sim_context.h"

namespace {

struct Entry {
    std::vector<uint8_t> data;
    psa_storage_create_flags_t flags;
};

std::mutex& lock() {
    static std::mutex instance;
    return instance;
}

std::map<psa_storage_uid_t, Entry>& entries() {
    static std::map<psa_storage_uid_t, Entry> instance;
    return instance;
}

}  // namespace

extern "C" {

psa_status_t psa_its_set(psa_storage_uid_t uid, uint32_t data_length, const void* p_data,
                         psa_storage_create_flags_t create_flags) {
    VexaSimHostScope host;
    std::lock_guard<std::mutex> guard(lock());
    auto found = entries().find(uid);
    if (found != entries().end() && (found->second.flags & PSA_STORAGE_FLAG_WRITE_ONCE))
        return PSA_ERROR_NOT_PERMITTED;
    const auto* bytes = static_cast<const uint8_t*>(p_data);
    entries()[uid] = Entry{std::vector<uint8_t>(bytes, bytes + data_length), create_flags};
    return PSA_SUCCESS;
}

psa_status_t psa_its_get(psa_storage_uid_t uid, uint32_t data_offset, uint32_t data_length, void* p_data,
                         size_t* p_data_length) {
    VexaSimHostScope host;
    std::lock_guard<std::mutex> guard(lock());
    auto found = entries().find(uid);
    if (found == entries().end()) return PSA_ERROR_DOES_NOT_EXIST;
    const std::vector<uint8_t>& data = found->second.data;
    if (data_offset > data.size()) return PSA_ERROR_INVALID_ARGUMENT;
    const size_t length = std::min<size_t>(data_length, data.size() - data_offset);
    if (length != 0) memcpy(p_data, data.data() + data_offset, length);
    if (p_data_length != nullptr) *p_data_length = length;
    return PSA_SUCCESS;
}

psa_status_t psa_its_get_info(psa_storage_uid_t uid, struct psa_storage_info_t* p_info) {
    VexaSimHostScope host;
    std::lock_guard<std::mutex> guard(lock());
    auto found = entries().find(uid);
    if (found == entries().end()) return PSA_ERROR_DOES_NOT_EXIST;
    p_info->size = static_cast<uint32_t>(found->second.data.size());
    p_info->flags = found->second.flags;
    return PSA_SUCCESS;
}

psa_status_t psa_its_remove(psa_storage_uid_t uid) {
    VexaSimHostScope host;
    std::lock_guard<std::mutex> guard(lock());
    auto found = entries().find(uid);
    if (found == entries().end()) return PSA_ERROR_DOES_NOT_EXIST;
    if (found->second.flags & PSA_STORAGE_FLAG_WRITE_ONCE) return PSA_ERROR_NOT_PERMITTED;
    entries().erase(found);
    return PSA_SUCCESS;
}

}  // extern "C"
