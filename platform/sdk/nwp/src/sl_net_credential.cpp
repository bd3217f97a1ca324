// The SDK's credential store: the passphrase of the next join, kept host side and never logged.
#include <cstring>

#include "sl_net.h"
#include "sl_net_i.h"
#include "sli_nwp.h"

namespace {

struct CredentialStore {
    bool credential_set;
    sl_net_credential_type_t credential_type;
    uint32_t credential_length;
    uint8_t credential[SL_NET_WIFI_PSK_MAX_LENGTH];
};

CredentialStore credential_store;

void credential_changed(sli_nwp_change_t change) {
    // The passphrase is wiped, not just forgotten.
    if (change == SLI_NWP_DOWN) sli_nwp_clear_state(&credential_store, sizeof credential_store);
}

sli_nwp_module_t credential_module = {"sl_net_credential", credential_changed, nullptr};

}  // namespace

bool sli_net_credential(sl_net_credential_id_t id, uint8_t* passphrase, uint32_t* length) {
    if (id != SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID || !credential_store.credential_set) return false;
    memcpy(passphrase, credential_store.credential, credential_store.credential_length);
    *length = credential_store.credential_length;
    return true;
}

extern "C" {

sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                  const void* credential, uint32_t credential_length) {
    SliNwpCommandLock lock;
    // The passphrase never reaches the log; its length does.
    sl_status_t status = vexa_nwp::begin_command(
        "sl_net_set_credential", vexa_nwp::gate_always, "id=%u type=%u length=%u", static_cast<unsigned>(id),
        static_cast<unsigned>(type), static_cast<unsigned>(credential_length));
    sli_nwp_module_register(&credential_module);
    if (status != SL_STATUS_OK) return status;
    if (credential == nullptr) return SL_STATUS_NULL_POINTER;
    if (id != SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID || type != SL_NET_WIFI_PSK || credential_length == 0 ||
        credential_length > SL_NET_WIFI_PSK_MAX_LENGTH) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    memcpy(credential_store.credential, credential, credential_length);
    credential_store.credential_length = credential_length;
    credential_store.credential_type = type;
    credential_store.credential_set = true;
    return SL_STATUS_OK;
}

sl_status_t sl_net_get_credential(sl_net_credential_id_t id, sl_net_credential_type_t* type, void* credential,
                                  uint32_t* length) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command("sl_net_get_credential", vexa_nwp::gate_always, "id=%u",
                                                 static_cast<unsigned>(id));
    if (status != SL_STATUS_OK) return status;
    if (type == nullptr || credential == nullptr || length == nullptr) return SL_STATUS_NULL_POINTER;
    if (id != SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID || !credential_store.credential_set)
        return SL_STATUS_INVALID_PARAMETER;
    uint32_t copied =
        *length < credential_store.credential_length ? *length : credential_store.credential_length;
    memcpy(credential, credential_store.credential, copied);
    *length = credential_store.credential_length;
    *type = credential_store.credential_type;
    return SL_STATUS_OK;
}

}  // extern "C"
