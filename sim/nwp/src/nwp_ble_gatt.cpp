// The BLE half of the model, the GATT server: the attribute database, the centrals' ATT requests and
// the device's answers, and values towards the central crossing at the link's connection events.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nwp_ble_state_i.h"

namespace vexa_nwp::ble {

namespace {

constexpr size_t kMaxServices = 10;
constexpr size_t kMaxAppAttributes = 100;
constexpr size_t kMaxValue = RSI_DEV_ATT_LEN;
constexpr uint16_t kFirstAppHandle = 10;
constexpr size_t kAttL2capHeaders = 3 + 4;  // a notification's opcode and handle, L2CAP's length and CID

constexpr uint16_t kUuidPrimaryService = 0x2800;
constexpr uint16_t kUuidCharacteristic = 0x2803;
constexpr uint16_t kUuidCccd = 0x2902;

constexpr uint8_t kAttInvalidHandle = 0x01;
constexpr uint8_t kAttReadNotPermitted = 0x02;
constexpr uint8_t kAttWriteNotPermitted = 0x03;
constexpr uint8_t kAttInvalidLength = 0x0D;

// Opcodes as the capture writes them; each request's response is its opcode + 1.
constexpr uint8_t kAttErrorResponse = 0x01;
constexpr uint8_t kAttMtuRequest = 0x02;
constexpr uint8_t kAttMtuResponse = 0x03;
constexpr uint8_t kAttRequestOpcode[] = {kAttMtuRequest, 0x0A, 0x12, 0x16, 0x18};  // by Op
constexpr uint8_t kAttNotification = 0x1B;
constexpr uint8_t kAttIndication = 0x1D;
constexpr uint8_t kAttConfirmation = 0x1E;
constexpr uint8_t kAttWriteCommand = 0x52;

void violation(Violation kind, uint16_t handle) {
    ble().violations.push_back({now_us(), kind, handle});
}

// ---- Database ----

Bytes uuid16(uint16_t value) {
    return le16(value);
}

bool type_is(const Attr& attr, uint16_t uuid) {
    return attr.type == uuid16(uuid);
}

// The 128-bit form maps written bytes b0..b15 to data1-data3 big-endian and data4 in the order
// 1, 0, 3, 2, 7, 6, 5, 4; the air carries b15 first.
Bytes air_uuid(const uuid_t& uuid) {
    if (uuid.size == 2) return uuid16(uuid.val.val16);
    const uuid128_t& v = uuid.val.val128;
    uint8_t b[16] = {static_cast<uint8_t>(v.data1 >> 24),
                     static_cast<uint8_t>(v.data1 >> 16),
                     static_cast<uint8_t>(v.data1 >> 8),
                     static_cast<uint8_t>(v.data1),
                     static_cast<uint8_t>(v.data2 >> 8),
                     static_cast<uint8_t>(v.data2),
                     static_cast<uint8_t>(v.data3 >> 8),
                     static_cast<uint8_t>(v.data3),
                     v.data4[1],
                     v.data4[0],
                     v.data4[3],
                     v.data4[2],
                     v.data4[7],
                     v.data4[6],
                     v.data4[5],
                     v.data4[4]};
    return Bytes(std::rbegin(b), std::rend(b));
}

void put_builtin(uint16_t handle, uint16_t type, uint8_t property, Bytes value) {
    stack().attrs[handle] = Attr{uuid16(type), property, 0, std::move(value), true};
}

// The CCCD of a value is the attribute right after it.
uint16_t subscription(uint16_t value_handle) {
    Attr* cccd = find_attr(static_cast<uint16_t>(value_handle + 1));
    if (cccd == nullptr || !type_is(*cccd, kUuidCccd) || cccd->value.size() < 2) return 0;
    return static_cast<uint16_t>(cccd->value[0] | cccd->value[1] << 8);
}

bool readable(const Attr& attr) {
    return attr.builtin || type_is(attr, kUuidCccd) || (attr.property & RSI_BLE_ATT_PROPERTY_READ) != 0;
}

// ---- ATT PDUs as the air carries them, for the capture ----

Bytes att_pdu(uint8_t opcode, std::initializer_list<uint16_t> fields, const Bytes& value = {}) {
    Bytes pdu{opcode};
    for (uint16_t field : fields) {
        pdu.push_back(static_cast<uint8_t>(field));
        pdu.push_back(static_cast<uint8_t>(field >> 8));
    }
    pdu.insert(pdu.end(), value.begin(), value.end());
    return pdu;
}

Bytes att_request(const Request& request) {
    const uint8_t opcode = kAttRequestOpcode[static_cast<size_t>(request.op)];
    switch (request.op) {
        case Op::Mtu:
            return att_pdu(opcode, {central_of_link()->config.mtu});
        case Op::Read:
            return att_pdu(opcode, {request.handle});
        case Op::Prepare:
            return att_pdu(opcode, {request.handle, request.offset}, request.value);
        case Op::Execute:
            return Bytes{opcode, static_cast<uint8_t>(request.write ? 1 : 0)};
        default:
            return att_pdu(opcode, {request.handle}, request.value);
    }
}

// The answer to request as the central hears it.
Bytes att_answer(const Request& request, Seen kind, uint16_t handle, const Bytes& bytes, uint16_t code) {
    const uint8_t opcode = kAttRequestOpcode[static_cast<size_t>(request.op)];
    if (kind == Seen::ErrorResponse) {
        return Bytes{kAttErrorResponse, opcode, static_cast<uint8_t>(handle),
                     static_cast<uint8_t>(handle >> 8), static_cast<uint8_t>(code)};
    }
    const uint8_t response = static_cast<uint8_t>(opcode + 1);
    switch (request.op) {
        case Op::Mtu:
            return att_pdu(response, {ble().settings.stack_max_mtu});
        case Op::Read:
            return att_pdu(response, {}, bytes);
        case Op::Prepare:
            return att_pdu(response, {request.handle, request.offset}, request.value);
        default:
            return Bytes{response};
    }
}

// A value's PDUs: its ATT and L2CAP headers and the value, cut into data PDUs of pdu_octets.
size_t value_pdus(size_t carried, uint16_t pdu_octets) {
    return (carried + kAttL2capHeaders + pdu_octets - 1) / pdu_octets;
}

// ---- Requests and values ----

void send_next_request(Central& central);

void answer_central(Seen kind, uint16_t handle, Bytes bytes = {}, uint16_t code = 0) {
    to_central(1, [kind, handle, bytes = std::move(bytes), code](Central& central) {
        if (central.in_flight) capture_att(false, att_answer(*central.in_flight, kind, handle, bytes, code));
        central.in_flight.reset();
        if (kind == Seen::MtuExchanged) central.mtu = link().mtu;
        note(central, kind, handle, bytes, code);
        send_next_request(central);
    });
}

// The write event of what the central sent (at most 240 bytes, checked before).
void raise_write(uint8_t pkt_type, uint16_t handle, const Bytes& value) {
    rsi_ble_event_write_t event{};
    fill_address(event);
    event.pkt_type = pkt_type;
    event.handle[0] = static_cast<uint8_t>(handle);
    event.handle[1] = static_cast<uint8_t>(handle >> 8);
    event.length = static_cast<uint8_t>(value.size());
    std::copy(value.begin(), value.end(), event.att_value);
    raise(EventId::Write, event);
}

// A central's request reaches the stack.
void serve_request(const Request& request) {
    capture_att(true, att_request(request));
    Link& l = link();
    if (request.op == Op::Mtu) {
        Central* central = central_of_link();
        l.mtu = std::max<uint16_t>(kMinMtu, std::min(central->config.mtu, ble().settings.stack_max_mtu));
        rsi_ble_event_mtu_t event{};
        fill_address(event);
        event.mtu_size = l.mtu;
        raise(EventId::Mtu, event);
        answer_central(Seen::MtuExchanged, 0, le16(l.mtu));
        return;
    }
    if (request.op == Op::Execute) {
        l.held = HeldRequest{Held::Execute, 0, {}};
        rsi_ble_execute_write_t event{};
        fill_address(event);
        event.exeflag = request.write ? 1 : 0;
        raise(EventId::ExecuteWrite, event);
        return;
    }
    Attr* attr = find_attr(request.handle);
    if (attr == nullptr) {
        answer_central(Seen::ErrorResponse, request.handle, {}, kAttInvalidHandle);
        return;
    }
    if (request.op == Op::Read) {
        if (!readable(*attr)) {
            answer_central(Seen::ErrorResponse, request.handle, {}, kAttReadNotPermitted);
            return;
        }
        size_t length = std::min<size_t>(attr->value.size(), l.mtu - 1u);
        answer_central(Seen::ReadResponse, request.handle,
                       Bytes(attr->value.begin(), attr->value.begin() + length));
        return;
    }
    // Writes: the built-in CCCD is the stack's own; other built-ins and values without the write
    // property are refused, as is more than the stack holds.
    bool cccd = type_is(*attr, kUuidCccd);
    if (attr->builtin && cccd && request.op == Op::Write) {
        attr->value = request.value;
        attr->value.resize(2);
        answer_central(Seen::WriteResponse, request.handle);
        return;
    }
    if (attr->builtin || (!cccd && (attr->property & RSI_BLE_ATT_PROPERTY_WRITE) == 0)) {
        answer_central(Seen::ErrorResponse, request.handle, {}, kAttWriteNotPermitted);
        return;
    }
    if (request.value.size() > kMaxValue) {
        answer_central(Seen::ErrorResponse, request.handle, {}, kAttInvalidLength);
        return;
    }
    if (request.op == Op::Write) {
        l.held = HeldRequest{Held::Write, request.handle, request.value};
        raise_write(RSI_BLE_WRITE_REQUEST, request.handle, request.value);
    } else {
        l.held = HeldRequest{Held::Prepare, request.handle, request.value};
        rsi_ble_event_prepare_write_t event{};
        fill_address(event);
        event.handle[0] = static_cast<uint8_t>(request.handle);
        event.handle[1] = static_cast<uint8_t>(request.handle >> 8);
        event.offset[0] = static_cast<uint8_t>(request.offset);
        event.offset[1] = static_cast<uint8_t>(request.offset >> 8);
        event.length = static_cast<uint8_t>(request.value.size());
        std::copy(request.value.begin(), request.value.end(), event.att_value);
        raise(EventId::PrepareWrite, event);
    }
}

void send_next_request(Central& central) {
    if (central.in_flight || central.queue.empty() || !central.connected) return;
    central.in_flight = central.queue.front();
    central.queue.pop_front();
    uint32_t serial = central.serial = ble().next_serial++;
    Request request = *central.in_flight;
    CentralId id = central.id;
    over_air(1, [request] { serve_request(request); });
    schedule_after_us(
        uint64_t{ble().settings.att_timeout_ms} * 1000,
        [id, serial] {
            Central& c = ble().centrals[static_cast<size_t>(id)];
            if (!c.in_flight || c.serial != serial || !c.connected) return;
            violation(Violation::RequestUnanswered, c.in_flight->handle);
            note(c, Seen::TimedOut, c.in_flight->handle, {}, 1);
            end_link(kReasonRemoteUser, kReasonLocalHost, 0, true);
        },
        false);
}

bool enqueue(CentralId id, Request request) {
    Lock lock(model_lock());
    Central& central = ble().centrals.at(static_cast<size_t>(id));
    if (!central.connected) return false;
    central.queue.push_back(std::move(request));
    send_next_request(central);
    return true;
}

// What a value that reached the central does there.
void deliver(const TxPacket& packet) {
    Central* central = central_of_link();
    if (central == nullptr || link().lost) return;
    const uint16_t handle = packet.handle;
    if (!packet.indicate) {
        note(*central, Seen::Notification, handle, packet.bytes);
        return;
    }
    note(*central, Seen::Indication, handle, packet.bytes);
    if (central->config.confirm == Confirm::Never) return;
    uint32_t epoch = ble().epoch;
    schedule_after_us(uint64_t{central->config.confirm_ms} * 1000, [epoch, handle] {
        Central* c = central_of_link();
        if (ble().epoch != epoch || c == nullptr || link().lost) return;
        note(*c, Seen::Confirmed, handle);
        over_air(1, [] {
            capture_att(true, {kAttConfirmation});
            link().indication_unconfirmed = false;
            rsi_ble_set_att_resp_t event{};
            fill_address(event);
            raise(EventId::IndicateConfirm, event);
        });
    });
}

void schedule_connection_event();

// One connection event: the device's PDUs, pdus_per_event at most; a value whose last PDU has crossed
// frees its buffer, and a send refused since the last report hears of it.
void connection_event() {
    Link& l = link();
    l.event_pending = false;
    size_t budget = vexa_chip::costs().ble_pdus_per_event;
    bool freed = false;
    while (budget > 0 && !l.tx.empty()) {
        TxPacket& packet = l.tx.front();
        const size_t n = std::min(budget, packet.pdus_left);
        capture_l2cap(
            false, kL2capAtt,
            att_pdu(packet.indicate ? kAttIndication : kAttNotification, {packet.handle}, packet.bytes),
            packet.pdu_octets, value_pdus(packet.bytes.size(), packet.pdu_octets) - packet.pdus_left, n);
        packet.pdus_left -= n;
        budget -= n;
        if (packet.pdus_left > 0) break;
        const TxPacket sent = std::move(packet);
        l.tx.pop_front();
        freed = true;
        deliver(sent);
    }
    if (freed && l.refused) {
        l.refused = false;
        rsi_ble_event_le_dev_buf_ind_t event{};
        fill_address(event);
        event.avail_buf_cnt = static_cast<uint16_t>(l.buffers - l.tx.size());
        raise(EventId::BufferFree, event);
    }
    if (!l.tx.empty()) schedule_connection_event();
}

void schedule_connection_event() {
    if (link().event_pending) return;
    link().event_pending = true;
    over_air(1, connection_event);
}

// A value towards the central in a buffer of the stack: the first MTU-3 bytes, as ATT carries them;
// a longer value is cut, logged and counted. Refused when every buffer is taken.
sl_status_t send_value(uint16_t handle, uint16_t length, const uint8_t* data, bool indicate, bool by_stack) {
    Link& l = link();
    if (l.tx.size() >= l.buffers) {
        l.refused = true;
        ble().tx_counters.refused_no_buffer++;
        return SL_STATUS_SI91X_BLE_BUFFER_FULL;
    }
    size_t carried = std::min<size_t>(length, l.mtu - 3u);
    if (!by_stack) {
        uint16_t subscribed = subscription(handle);
        if (indicate && (subscribed & 2) == 0) violation(Violation::UnsubscribedIndication, handle);
        if (!indicate && (subscribed & 1) == 0) violation(Violation::UnsubscribedNotification, handle);
        if (length > carried) violation(Violation::ValueLongerThanMtu, handle);
    }
    if (length > carried) {
        ble().tx_counters.truncated++;
        fprintf(stderr, "vexa_nwp: BLE value of %u bytes to handle 0x%04X cut to %zu at MTU %u\n",
                unsigned{length}, unsigned{handle}, carried, unsigned{l.mtu});
    }
    if (indicate) l.indication_unconfirmed = true;
    l.tx.push_back(TxPacket{handle, Bytes(data, data + carried), indicate, value_pdus(carried, l.data_length),
                            l.data_length});
    schedule_connection_event();
    return SL_STATUS_OK;
}

}  // namespace

void build_builtin_database() {
    Stack& s = stack();
    s.attrs.clear();
    put_builtin(1, kUuidPrimaryService, RSI_BLE_ATT_PROPERTY_READ, uuid16(0x1800));
    put_builtin(2, kUuidCharacteristic, RSI_BLE_ATT_PROPERTY_READ,
                {RSI_BLE_ATT_PROPERTY_READ, 3, 0, 0x00, 0x2A});
    put_builtin(3, 0x2A00, RSI_BLE_ATT_PROPERTY_READ, {});
    put_builtin(4, kUuidCharacteristic, RSI_BLE_ATT_PROPERTY_READ,
                {RSI_BLE_ATT_PROPERTY_READ, 5, 0, 0x01, 0x2A});
    put_builtin(5, 0x2A01, RSI_BLE_ATT_PROPERTY_READ, {0x00, 0x00});
    put_builtin(6, kUuidPrimaryService, RSI_BLE_ATT_PROPERTY_READ, uuid16(0x1801));
    put_builtin(7, kUuidCharacteristic, RSI_BLE_ATT_PROPERTY_READ,
                {RSI_BLE_ATT_PROPERTY_INDICATE, 8, 0, 0x05, 0x2A});
    put_builtin(8, 0x2A05, RSI_BLE_ATT_PROPERTY_INDICATE, {0x01, 0x00, 0xFF, 0xFF});
    put_builtin(9, kUuidCccd, RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_WRITE, {0x00, 0x00});
}

Attr* find_attr(uint16_t handle) {
    auto found = stack().attrs.find(handle);
    return found == stack().attrs.end() ? nullptr : &found->second;
}

void reset_subscriptions() {
    for (auto& [handle, attr] : stack().attrs) {
        if (type_is(attr, kUuidCccd)) std::fill(attr.value.begin(), attr.value.end(), 0);
    }
}

// ==== The SDK layer's side ====

sl_status_t add_service(const uuid_t& uuid, rsi_ble_resp_add_serv_t* out) {
    Port port;
    Stack& s = stack();
    if (uuid.size != 2 && uuid.size != 16) return SL_STATUS_INVALID_PARAMETER;
    if (s.services.size() >= kMaxServices || s.app_attributes >= kMaxAppAttributes) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    uint16_t start = std::max<uint16_t>(kFirstAppHandle, static_cast<uint16_t>(s.attrs.rbegin()->first + 1));
    s.attrs[start] = Attr{uuid16(kUuidPrimaryService), RSI_BLE_ATT_PROPERTY_READ, 0, air_uuid(uuid), false};
    s.services.push_back(start);
    out->serv_handler = reinterpret_cast<void*>(static_cast<uintptr_t>(s.services.size()));
    out->start_handle = start;
    return SL_STATUS_OK;
}

sl_status_t add_attribute(const rsi_ble_req_add_att_t& request) {
    Port port;
    Stack& s = stack();
    auto index = reinterpret_cast<uintptr_t>(request.serv_handler);
    if (index == 0 || index > s.services.size()) return SL_STATUS_INVALID_PARAMETER;
    uint16_t start = s.services[index - 1];
    uint16_t next = index < s.services.size() ? s.services[index] : 0xFFFF;
    if (request.handle <= start || request.handle >= next || s.attrs.count(request.handle) != 0) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    if (request.data_len > kMaxValue || s.app_attributes >= kMaxAppAttributes)
        return SL_STATUS_INVALID_PARAMETER;
    if (request.att_uuid.size != 2 && request.att_uuid.size != 16) return SL_STATUS_INVALID_PARAMETER;
    Bytes value(request.data, request.data + request.data_len);
    Bytes type = air_uuid(request.att_uuid);
    if (type == uuid16(kUuidCharacteristic)) {
        // {props, 0, value handle LE, UUID} becomes {props, value handle LE, UUID LE}.
        if (value.size() != 6 && value.size() != 20) return SL_STATUS_INVALID_PARAMETER;
        Bytes declaration{value[0], value[2], value[3]};
        if (value.size() == 6) {
            declaration.insert(declaration.end(), value.begin() + 4, value.end());
        } else {
            uuid_t uuid{};
            uuid.size = 16;
            memcpy(&uuid.val.val128, &value[4], 16);
            Bytes air = air_uuid(uuid);
            declaration.insert(declaration.end(), air.begin(), air.end());
        }
        value = std::move(declaration);
    }
    s.attrs[request.handle] =
        Attr{std::move(type), request.property, request.config_bitmap, std::move(value), false};
    s.app_attributes++;
    return SL_STATUS_OK;
}

sl_status_t get_local_value(uint16_t handle, rsi_ble_resp_local_att_value_t* out) {
    Port port;
    Attr* attr = find_attr(handle);
    if (attr == nullptr) return SL_STATUS_INVALID_PARAMETER;
    memset(out, 0, sizeof *out);
    out->handle = handle;
    out->data_len = static_cast<uint16_t>(attr->value.size());
    std::copy(attr->value.begin(), attr->value.end(), out->data);
    return SL_STATUS_OK;
}

namespace {

sl_status_t replace_value(uint16_t handle, uint16_t length, const uint8_t* data, bool notify) {
    Attr* attr = find_attr(handle);
    if (attr == nullptr || length > kMaxValue) return SL_STATUS_INVALID_PARAMETER;
    // A value that notifies needs a buffer: without one the call is refused and nothing changes.
    if (notify && link().up && (attr->property & RSI_BLE_ATT_PROPERTY_NOTIFY) != 0 &&
        (subscription(handle) & 1) != 0) {
        if (sl_status_t status = send_value(handle, length, data, false, true); status != SL_STATUS_OK)
            return status;
    }
    attr->value.assign(data, data + length);
    return SL_STATUS_OK;
}

}  // namespace

sl_status_t set_local_value(uint16_t handle, uint16_t length, const uint8_t* data) {
    Port port;
    return replace_value(handle, length, data, true);
}

sl_status_t store_local_value(uint16_t handle, uint16_t length, const uint8_t* data) {
    Port port;
    return replace_value(handle, length, data, false);
}

sl_status_t notify(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    if (length > kMaxValue) return SL_STATUS_INVALID_PARAMETER;
    return send_value(handle, length, data, false, false);
}

sl_status_t indicate(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    if (length > kMaxValue) return SL_STATUS_INVALID_PARAMETER;
    if (link().indication_unconfirmed) {
        violation(Violation::IndicationBeforeConfirmation, handle);
        return SL_STATUS_INVALID_STATE;
    }
    return send_value(handle, length, data, true, false);
}

sl_status_t indicate_confirm(const uint8_t* address) {
    Port port;
    if (!link().up || !link().central_indication) {
        violation(Violation::ConfirmWithoutIndication, 0);
        return SL_STATUS_INVALID_STATE;
    }
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    link().central_indication = false;
    to_central(1, [](Central& central) {
        capture_att(false, {kAttConfirmation});
        note(central, Seen::Confirmed);
    });
    return SL_STATUS_OK;
}

namespace {
// The answer to the held request: applied (the write response) or refused (an ATT error).
sl_status_t answer_held(const uint8_t* address, std::optional<uint8_t> error, uint16_t error_handle) {
    if (!link().up || !link().held) {
        violation(Violation::ResponseWithoutRequest, error_handle);
        return SL_STATUS_INVALID_STATE;
    }
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    HeldRequest held = std::move(*link().held);
    link().held.reset();
    if (error) {
        answer_central(Seen::ErrorResponse, held.handle, {}, *error);
        return SL_STATUS_OK;
    }
    if (held.kind == Held::Write) {
        Attr* attr = find_attr(held.handle);
        if (attr != nullptr) attr->value = held.value;
    }
    answer_central(Seen::WriteResponse, held.handle, held.kind == Held::Prepare ? held.value : Bytes{});
    return SL_STATUS_OK;
}
}  // namespace

sl_status_t write_response(const uint8_t* address, uint8_t type) {
    Port port;
    if (type != 0) return SL_STATUS_INVALID_PARAMETER;
    return answer_held(address, std::nullopt, 0);
}

sl_status_t error_response(const uint8_t* address, uint16_t handle, uint8_t, uint8_t error) {
    Port port;
    return answer_held(address, error, handle);
}

sl_status_t set_buffer_info(const uint8_t* address, uint8_t mode, uint8_t count) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    if (count == 0) return SL_STATUS_INVALID_PARAMETER;
    stack().buffer_info = std::make_pair(mode, count);
    link().buffers = count;
    return SL_STATUS_OK;
}

sl_status_t mtu_exchange(const uint8_t* address, uint8_t mtu) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    if (mtu < kMinMtu) return SL_STATUS_INVALID_PARAMETER;
    over_air(2, [mtu] {
        Central* central = central_of_link();
        Link& l = link();
        capture_att(false, att_pdu(kAttMtuRequest, {mtu}));
        if (l.lost) return;
        capture_att(true, att_pdu(kAttMtuResponse, {central->config.mtu}));
        l.mtu = std::min<uint16_t>(mtu, central->config.mtu);
        central->mtu = l.mtu;
        note(*central, Seen::MtuExchanged, 0, le16(l.mtu));
        rsi_ble_event_mtu_t event{};
        fill_address(event);
        event.mtu_size = l.mtu;
        raise(EventId::Mtu, event);
    });
    return SL_STATUS_OK;
}

// ==== The scenario's side ====

bool exchange_mtu(CentralId id) {
    return enqueue(id, Request{Op::Mtu, 0, 0, {}, true});
}

bool read(CentralId id, uint16_t handle) {
    return enqueue(id, Request{Op::Read, handle, 0, {}, true});
}

namespace {
bool fits_mtu(CentralId id, size_t length) {
    Lock lock(model_lock());
    return length + 3 <= ble().centrals.at(static_cast<size_t>(id)).mtu;
}
}  // namespace

bool write_request(CentralId id, uint16_t handle, const std::vector<uint8_t>& value) {
    if (!fits_mtu(id, value.size())) return false;
    return enqueue(id, Request{Op::Write, handle, 0, value, true});
}

bool write_command(CentralId id, uint16_t handle, const std::vector<uint8_t>& value) {
    Lock lock(model_lock());
    Central& central = ble().centrals.at(static_cast<size_t>(id));
    if (!central.connected || value.size() + 3 > central.mtu) return false;
    over_air(1, [handle, value] {
        capture_att(true, att_pdu(kAttWriteCommand, {handle}, value));
        Attr* attr = find_attr(handle);
        // Commands get no answer: a refused one is dropped.
        if (attr == nullptr || attr->builtin ||
            (attr->property & RSI_BLE_ATT_PROPERTY_WRITE_NO_RESPONSE) == 0 || value.size() > kMaxValue) {
            return;
        }
        attr->value = value;
        raise_write(RSI_BLE_WRITE_CMD, handle, value);
    });
    return true;
}

bool prepare_write(CentralId id, uint16_t handle, uint16_t offset, const std::vector<uint8_t>& value) {
    if (value.size() + 5 > central_state(id).mtu) return false;
    return enqueue(id, Request{Op::Prepare, handle, offset, value, true});
}

bool execute_write(CentralId id, bool write) {
    return enqueue(id, Request{Op::Execute, 0, 0, {}, write});
}

bool long_write(CentralId id, uint16_t handle, const std::vector<uint8_t>& value) {
    const size_t part = central_state(id).mtu - 5u;
    for (size_t offset = 0; offset < value.size(); offset += part) {
        const size_t length = std::min(part, value.size() - offset);
        const Bytes slice(value.begin() + static_cast<std::ptrdiff_t>(offset),
                          value.begin() + static_cast<std::ptrdiff_t>(offset + length));
        if (!prepare_write(id, handle, static_cast<uint16_t>(offset), slice)) return false;
    }
    return execute_write(id, true);
}

bool subscribe(CentralId id, uint16_t cccd_handle, uint16_t value) {
    return write_request(id, cccd_handle, le16(value));
}

bool send_to_device(CentralId id, uint16_t handle, const std::vector<uint8_t>& value, bool indicate) {
    Lock lock(model_lock());
    Central& central = ble().centrals.at(static_cast<size_t>(id));
    if (!central.connected || value.size() + 3 > central.mtu || value.size() > kMaxValue) return false;
    over_air(1, [handle, value, indicate] {
        capture_att(true, att_pdu(indicate ? kAttIndication : kAttNotification, {handle}, value));
        if (indicate) link().central_indication = true;
        raise_write(indicate ? RSI_BLE_INDICATION : RSI_BLE_NOTIFICATION, handle, value);
    });
    return true;
}

std::vector<DiscoveredAttribute> discover(CentralId id) {
    Lock lock(model_lock());
    std::vector<DiscoveredAttribute> found;
    if (!ble().centrals.at(static_cast<size_t>(id)).connected) return found;
    for (const auto& [handle, attr] : stack().attrs) {
        found.push_back({handle, attr.type, readable(attr) ? attr.value : Bytes{}});
    }
    return found;
}

TxCounters tx_counters() {
    Lock lock(model_lock());
    return ble().tx_counters;
}

std::vector<ViolationRecord> violations() {
    Lock lock(model_lock());
    return ble().violations;
}

void clear_violations() {
    Lock lock(model_lock());
    ble().violations.clear();
}

std::vector<Attribute> gatt_database() {
    Lock lock(model_lock());
    std::vector<Attribute> out;
    for (const auto& [handle, attr] : stack().attrs) {
        out.push_back({handle, attr.type, attr.property, attr.config, attr.value});
    }
    return out;
}

}  // namespace vexa_nwp::ble
