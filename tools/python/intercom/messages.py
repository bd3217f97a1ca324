"""Each channel's messages (docs/protocol.md, section 2), as bytes and back. Little-endian throughout."""

import struct

# ---- Cli (4): a status byte (type in bits 7-6, length in bits 5-0), then up to 63 bytes ----
CLI_SPAWN, CLI_DISCONNECT, CLI_DATA = 0, 1, 2


def cli_spawn():
    return bytes([CLI_SPAWN << 6])


def cli_disconnect():
    return bytes([CLI_DISCONNECT << 6])


def cli_data(text):
    """The payloads that carry text, at most 63 bytes each."""
    data = text.encode() if isinstance(text, str) else bytes(text)
    return [bytes([CLI_DATA << 6 | len(data[i : i + 63])]) + data[i : i + 63] for i in range(0, len(data), 63)]


def cli_decode(payload):
    """(type, bytes); ValueError for what the device never sends."""
    if not payload or len(payload) != (payload[0] & 0x3F) + 1 or payload[0] >> 6 > CLI_DATA:
        raise ValueError("not a Cli message: %s" % payload.hex())
    return payload[0] >> 6, bytes(payload[1:])


# ---- Wifi (1): 100-byte requests, 1016-byte responses ----
WIFI_INIT, WIFI_SCAN, WIFI_CONNECT, WIFI_DISCONNECT, WIFI_BACKEND_INFO = range(5)
WIFI_STATUS = ["Ok", "Error", "Timeout", "AlreadyConnected", "AlreadyDisconnected", "ScanNotPossible",
               "AccessPointNotFound", "AuthenticationFailed", "ConfigurationFailed"]
WIFI_SECURITY = ["open", "wpa", "wpa2", "wep", "wpa-wpa2", "wpa3", "wpa3-transition", "unsupported"]
WIFI_STATE = ["Disconnected", "Connected", "Reconnecting"]


def wifi_request(kind, ssid="", passphrase="", security="wpa2"):
    ssid_bytes, pass_bytes = ssid.encode(), passphrase.encode()
    if len(ssid_bytes) > 34 or len(pass_bytes) > 64:
        raise ValueError("an SSID has at most 34 bytes and a passphrase 64")
    return (bytes([kind]) + ssid_bytes.ljust(34, b"\0") + pass_bytes.ljust(64, b"\0")
            + bytes([WIFI_SECURITY.index(security) if kind == WIFI_CONNECT else 0]))


def wifi_decode(payload):
    """A dict of the response's fields; ValueError unless it is 1016 bytes."""
    if len(payload) != 1016:
        raise ValueError("a Wifi response is 1016 bytes, not %d" % len(payload))
    kind, status = payload[0], payload[1]
    out = {"type": kind, "status": WIFI_STATUS[status] if status < len(WIFI_STATUS) else status}
    if kind == WIFI_INIT:
        out["mac"] = ":".join("%02x" % b for b in payload[4:10])
    elif kind == WIFI_SCAN:
        count = payload[1012]
        out["networks"] = [
            {"ssid": payload[4 + 36 * i : 38 + 36 * i].split(b"\0")[0].decode(errors="replace"),
             "security": WIFI_SECURITY[payload[38 + 36 * i]], "rssi": -payload[39 + 36 * i]}
            for i in range(min(count, 28))]
    elif kind == WIFI_BACKEND_INFO:
        out["state"] = WIFI_STATE[payload[4]]
        if payload[4] == 1:
            out["bssid"] = ":".join("%02x" % b for b in payload[5:11])
            out["rssi"], out["channel"] = struct.unpack_from("<iH", payload, 12)
    return out


# ---- StatusLights (3): 12-byte commands ----
PRESETS = {"off": 0, "static": 1, "fade": 2, "rainbow": 3, "blink": 4}


def light_preset(preset, r=255, g=255, b=255):
    return bytes([PRESETS[preset], b, g, r, 255, 0, 0, 0, 0, 0, 0, 0])


def light_brightness(level):
    if not 0.0 <= level <= 1.0:
        raise ValueError("brightness is 0.0 to 1.0")
    return struct.pack("<f", level) + bytes(4) + bytes([1, 0, 0, 0])


# ---- Input (0): 4-byte events ----
BUTTONS = ["Ok", "Back", "Start"]
POSITIONS = ["Vaxo", "Status", "Off", "Apps", "Settings"]


def input_decode(payload):
    """The event as words: "button Ok pressed", "switch Apps", "encoder -2"."""
    if len(payload) != 4 or payload[0] > 2:
        raise ValueError("not an Input event: %s" % payload.hex())
    if payload[0] == 0:
        return "button %s %s" % (BUTTONS[payload[2]], "pressed" if payload[3] == 0 else "released")
    if payload[0] == 1:
        return "switch %s" % POSITIONS[payload[2]]
    return "encoder %+d" % struct.unpack_from("<h", payload, 2)


# ---- TlsCrypto (7): a 12-byte header and its data ----
TLS_SIGN_REQUEST, TLS_SIGN_RESPONSE, TLS_CERT_REQUEST, TLS_CERT_RESPONSE, TLS_ERROR = 0, 1, 2, 3, 0xFFFFFFFF


def tls_message(kind, slot, data=b""):
    return struct.pack("<IIB3x", kind, len(data), slot) + bytes(data)


def tls_decode(payload):
    """(type, slot, data); ValueError when the size does not match the header."""
    kind, size, slot = struct.unpack_from("<IIB", payload)
    if size != len(payload) - 12:
        raise ValueError("a TlsCrypto message of %d bytes says %d" % (len(payload), size))
    return kind, slot, bytes(payload[12:])


# ---- CryptoBackup (6): 524-byte events ----
BACKUP_READ, BACKUP_WRITE, BACKUP_WIPE, BACKUP_ASK, BACKUP_NACK, BACKUP_ERROR = 0, 1, 4, 5, 6, 0xFFFFFFFF


def backup_event(cmd, address=0, data=b""):
    return struct.pack("<III", cmd, address, len(data)) + bytes(data).ljust(512, b"\0")


def backup_decode(payload):
    """(cmd, address, data)."""
    if len(payload) != 524:
        raise ValueError("a CryptoBackup event is 524 bytes, not %d" % len(payload))
    cmd, address, size = struct.unpack_from("<III", payload)
    return cmd, address, bytes(payload[12 : 12 + min(size, 512)])


# ---- Matter (8): 538-byte frames, a 16-bit type at 0 ----
MATTER_INITIALIZATION, MATTER_BACKEND_READY, MATTER_SWITCH_STATE, MATTER_STARTUP_MODE = 0x101, 0x102, 0x103, 0x104
MATTER_RESET, MATTER_COMMISSION, MATTER_PAIRING_CODES, MATTER_COMMISSION_STATUS = 0x105, 0x106, 0x107, 0x108
MATTER_FABRIC_COUNT = 0x109


def matter_frame(kind, fields=b""):
    return struct.pack("<H", kind) + bytes(fields).ljust(536, b"\0")


def matter_initialization(hardware_version, cd):
    text = str(hardware_version).encode()
    return matter_frame(MATTER_INITIALIZATION, bytes([hardware_version]) + text.ljust(20, b"\0")
                        + struct.pack("<H", len(cd)) + bytes(cd))


def matter_decode(payload):
    """(type, fields from byte 2)."""
    if len(payload) != 538:
        raise ValueError("a Matter frame is 538 bytes, not %d" % len(payload))
    return struct.unpack_from("<H", payload)[0], bytes(payload[2:])


# ---- SlInfo (9): 259-byte records ----
def sl_info_decode(payload):
    """(key, value, is_last)."""
    if len(payload) != 259:
        raise ValueError("an SlInfo record is 259 bytes, not %d" % len(payload))
    text = lambda field: field.split(b"\0")[0].decode(errors="replace")  # noqa: E731
    return text(payload[:129]), text(payload[129:258]), payload[258] == 1


# ---- Ble (5): a 12-byte header and its data ----
def ble_frame(source, kind, command, service=0, result=True, data=b""):
    return struct.pack("<BBBxHBxI", source, kind, command, service, 1 if result else 0, len(data)) + bytes(data)


def ble_decode(payload):
    """A dict of the header's fields and the data."""
    source, kind, command, service, result, size = struct.unpack_from("<BBBxHBxI", payload)
    if size != len(payload) - 12:
        raise ValueError("a Ble frame of %d bytes says %d" % (len(payload), size))
    return {"source": source, "type": kind, "command": command, "service": service, "result": result == 1,
            "data": bytes(payload[12:])}
