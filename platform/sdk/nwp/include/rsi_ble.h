/* Records of the network processor's BLE stack: UUIDs, the GATT server's requests and answers, the
 * advertising parameters, and the events the stack reports (GAP, GATT, SMP). Addresses are 6 bytes,
 * least significant first. Records whose layout the firmware stores or copies whole are checked. */
#ifndef RSI_BLE_H
#define RSI_BLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RSI_DEV_ADDR_LEN 6
#define RSI_DEV_ATT_LEN 240
#define RSI_BLE_MAX_ADV_DATA_LEN 31

/* ---- UUIDs ---- */

typedef struct {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} uuid128_t;

typedef struct {
    uint8_t size; /* 2 or 16 */
    uint8_t reserved[3];
    union {
        uint16_t val16;
        uint32_t val32;
        uuid128_t val128;
    } val;
} uuid_t;

/* ---- GATT server ---- */

/* Attribute property bits. */
#define RSI_BLE_ATT_PROPERTY_READ 0x02
#define RSI_BLE_ATT_PROPERTY_WRITE_NO_RESPONSE 0x04
#define RSI_BLE_ATT_PROPERTY_WRITE 0x08
#define RSI_BLE_ATT_PROPERTY_NOTIFY 0x10
#define RSI_BLE_ATT_PROPERTY_INDICATE 0x20

typedef struct {
    void* serv_handler; /* the stack's, opaque */
    uint16_t start_handle;
} rsi_ble_resp_add_serv_t;

typedef struct {
    void* serv_handler;
    uint16_t handle;
    uint16_t config_bitmap;
    uuid_t att_uuid;
    uint8_t property;
    uint16_t data_len;
    uint8_t data[RSI_DEV_ATT_LEN];
} rsi_ble_req_add_att_t;

typedef struct {
    uint16_t handle;
    uint16_t data_len;
    uint8_t data[RSI_DEV_ATT_LEN];
} rsi_ble_resp_local_att_value_t;

typedef struct {
    uint8_t name_len;
    uint8_t name[50];
    uint8_t _reserved;
} rsi_bt_resp_get_local_name_t;

/* ---- Advertising ---- */

#define RSI_BLE_START_ADV 1
#define UNDIR_CONN 0x80 /* connectable undirected */
#define ALLOW_SCAN_REQ_ANY_CONN_REQ_ANY 0
#define ALLOW_SCAN_REQ_WHITE_LIST_CONN_REQ_ANY 1
#define ALLOW_SCAN_REQ_ANY_CONN_REQ_WHITE_LIST 2
#define ALLOW_SCAN_REQ_WHITE_LIST_CONN_REQ_WHITE_LIST 3
#define LE_PUBLIC_ADDRESS 0
#define LE_RANDOM_ADDRESS 1
#define LE_RESOLVABLE_PUBLIC_ADDRESS 2
#define LE_RESOLVABLE_RANDOM_ADDRESS 3

typedef struct {
    uint8_t status; /* 1: start */
    uint8_t adv_type;
    uint8_t filter_type;
    uint8_t direct_addr_type;
    uint8_t direct_addr[RSI_DEV_ADDR_LEN];
    uint16_t adv_int_min; /* 0.625 ms units */
    uint16_t adv_int_max;
    uint8_t own_addr_type;
    uint8_t adv_channel_map;
} rsi_ble_req_adv_t;

/* Resolving-list operations of rsi_ble_resolvlist. */
#define RSI_BLE_ADD_TO_RESOLVE_LIST 1
#define RSI_BLE_REMOVE_FROM_RESOLVE_LIST 2
#define RSI_BLE_CLEAR_RESOLVE_LIST 3

/* ---- GAP events ---- */

typedef struct {
    uint8_t report_type;
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t adv_data_len;
    uint8_t adv_data[RSI_BLE_MAX_ADV_DATA_LEN];
    int8_t rssi;
} rsi_ble_event_adv_report_t;

typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t status;
} rsi_ble_event_conn_status_t;

typedef struct {
    uint8_t dev_addr_type; /* 2 or 3: an identity resolved from a private address */
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t local_resolvlable_addr[RSI_DEV_ADDR_LEN];
    uint8_t peer_resolvlable_addr[RSI_DEV_ADDR_LEN];
    uint8_t role; /* 1: peripheral */
    uint16_t conn_interval;
    uint16_t conn_latency;
    uint16_t supervision_timeout;
    uint8_t master_clock_accuracy;
    uint16_t status;
} rsi_ble_event_enhance_conn_status_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t dev_type;
} rsi_ble_event_disconnect_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_ble_event_le_ping_time_expired_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t TxPhy;
    uint8_t RxPhy;
    uint8_t status;
} rsi_ble_event_phy_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t MaxTxOctets;
    uint16_t MaxTxTime;
    uint16_t MaxRxOctets;
    uint16_t MaxRxTime;
} rsi_ble_event_data_length_update_t;

typedef struct {
    uint8_t event_type;
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t directed_addr_type;
    uint8_t directed_dev_addr[RSI_DEV_ADDR_LEN];
    int8_t rssi;
} rsi_ble_event_directedadv_report_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t conn_interval;
    uint16_t conn_latency;
    uint16_t timeout;
} rsi_ble_event_conn_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t conn_interval_min;
    uint16_t conn_interval_max;
    uint16_t conn_latency;
    uint16_t timeout;
} rsi_ble_event_remote_conn_param_req_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t remote_features[8]; /* byte 0 bit 0x20: data length extension; byte 1 bit 0x01: 2M PHY */
} rsi_ble_event_remote_features_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t avail_buf_cnt;
} rsi_ble_event_le_dev_buf_ind_t;

/* ---- GATT events ---- */

/* pkt_type of the write event. */
#define RSI_BLE_WRITE_CMD 1
#define RSI_BLE_WRITE_REQUEST 2
#define RSI_BLE_NOTIFICATION 3
#define RSI_BLE_INDICATION 4

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t reserved;
    uint8_t pkt_type;
    uint8_t handle[2]; /* little-endian */
    uint8_t length;
    uint8_t att_value[RSI_DEV_ATT_LEN];
} rsi_ble_event_write_t;

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t handle[2];
    uint8_t offset[2];
    uint8_t length;
    uint8_t att_value[RSI_DEV_ATT_LEN];
} rsi_ble_event_prepare_write_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t exeflag; /* 1: write the prepared values, 0: cancel them */
} rsi_ble_execute_write_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t mtu_size;
} rsi_ble_event_mtu_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t handle[2];
    uint8_t error[2];
} rsi_ble_event_error_resp_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_ble_set_att_resp_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t handle;
    uint8_t type;
    uint16_t offset;
} rsi_ble_read_req_t;

/* Answers of the GATT client calls; the stack never raises them (the device is a server only). */
typedef struct rsi_ble_resp_profiles_list_s rsi_ble_resp_profiles_list_t;
typedef struct rsi_ble_resp_query_profile_descriptor_s rsi_ble_resp_query_profile_descriptor_t;
typedef struct rsi_ble_resp_char_services_s rsi_ble_resp_char_services_t;
typedef struct rsi_ble_resp_inc_services_s rsi_ble_resp_inc_services_t;
typedef struct rsi_ble_resp_att_descs_s rsi_ble_resp_att_descs_t;
typedef struct rsi_ble_resp_att_value_s rsi_ble_resp_att_value_t;
typedef struct rsi_ble_event_gatt_desc_s rsi_ble_event_gatt_desc_t;
typedef struct rsi_ble_event_profiles_list_s rsi_ble_event_profiles_list_t;
typedef struct rsi_ble_event_profile_by_uuid_s rsi_ble_event_profile_by_uuid_t;
typedef struct rsi_ble_event_read_by_type1_s rsi_ble_event_read_by_type1_t;
typedef struct rsi_ble_event_read_by_type2_s rsi_ble_event_read_by_type2_t;
typedef struct rsi_ble_event_att_value_s rsi_ble_event_att_value_t;
typedef struct rsi_ble_event_prepare_write_resp_s rsi_ble_event_prepare_write_resp_t;

/* ---- SMP events ---- */

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t auth_req;
} rsi_bt_event_smp_req_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t io_cap;
    uint8_t oob_data;
    uint8_t auth_req;
    uint8_t min_req_key_size;
    uint8_t ini_key_distrb;
    uint8_t resp_key_distrb;
} rsi_bt_event_smp_resp_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_bt_event_smp_passkey_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t passkey[6];
} rsi_bt_event_smp_passkey_display_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_bt_event_smp_failed_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint32_t passkey;
} rsi_bt_event_sc_passkey_t;

typedef struct {
    uint8_t sc_method; /* 1: Just Works */
} rsi_bt_event_sc_method_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t dev_addr_type;
} rsi_bt_event_le_ltk_request_t;

/* Key distribution of a pairing; stored by the firmware as laid out. */
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t local_irk[16];
    uint8_t remote_irk[16];
    uint16_t remote_ediv;
    uint8_t remote_rand[16];
    uint8_t remote_ltk[16];
    uint8_t Identity_addr_type;
    uint8_t Identity_addr[RSI_DEV_ADDR_LEN];
    uint8_t dev_addr_type;
} rsi_bt_event_le_security_keys_t;

/* The key in force once a link is encrypted; stored by the firmware as laid out (35 bytes and one of
 * padding). */
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t enabled;
    uint8_t sc_enable;
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t localltk[16];
    uint8_t dev_addr_type;
} rsi_bt_event_encryption_enabled_t;

#ifdef __cplusplus
}

static_assert(sizeof(rsi_ble_event_write_t) == 251);
static_assert(offsetof(rsi_ble_event_write_t, handle) == 8 &&
              offsetof(rsi_ble_event_write_t, att_value) == 11);
static_assert(sizeof(rsi_bt_event_le_security_keys_t) == 80);
static_assert(offsetof(rsi_bt_event_le_security_keys_t, remote_ediv) == 38 &&
              offsetof(rsi_bt_event_le_security_keys_t, remote_ltk) == 56 &&
              offsetof(rsi_bt_event_le_security_keys_t, Identity_addr) == 73);
static_assert(sizeof(rsi_bt_event_encryption_enabled_t) == 36);
static_assert(offsetof(rsi_bt_event_encryption_enabled_t, localediv) == 8 &&
              offsetof(rsi_bt_event_encryption_enabled_t, localltk) == 18 &&
              offsetof(rsi_bt_event_encryption_enabled_t, dev_addr_type) == 34);
#endif

#endif
