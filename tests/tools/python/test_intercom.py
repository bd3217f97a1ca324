"""The Python package's link and codecs without a device: the CRC's check value, frames both ways, and
every example frame of docs/protocol.md through the package's own decoders."""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(TOP, "tools", "python"))

import intercom  # noqa: E402
from intercom import messages as m  # noqa: E402


def doc_frames():
    with open(os.path.join(TOP, "docs", "protocol.md")) as doc:
        text = doc.read()
    for title, body in re.findall(r"```frame (.*?)\n(.*?)```", text, re.S):
        data, check = bytearray(), bytearray()
        into = data
        for token in body.split():
            if token == "check":
                into = check
                continue
            byte, _, count = token.partition("*")
            into += bytes([int(byte, 16)]) * int(count or 1)
        frame = bytes(data[:1022]).ljust(1022, b"\0") + bytes(check)
        yield title, frame


class Link(unittest.TestCase):
    def test_crc_check_values(self):
        for data, crc in [(b"123456789", 0xEF6F), (b"", 0), (bytes([11, 2, 0, 0, 4]), 0x29F9)]:
            self.assertEqual(intercom.crc16(data), crc)

    def test_frames_round_trip_and_damage_is_refused(self):
        for size in (0, 1, 500, 1019):
            payload = bytes(range(256)) * 4
            frame = intercom.encode_frame(intercom.Channel.CLI, payload[:size])
            self.assertEqual(len(frame), 1024)
            self.assertEqual(intercom.decode_frame(frame), (4, payload[:size]))
            if size:
                damaged = bytearray(frame)
                damaged[3] ^= 1
                with self.assertRaises(intercom.LinkError):
                    intercom.decode_frame(bytes(damaged))
        with self.assertRaises(ValueError):
            intercom.encode_frame(intercom.Channel.CLI, bytes(1020))
        too_long = bytearray(intercom.encode_frame(0, b""))
        too_long[1:3] = (1020).to_bytes(2, "little")
        with self.assertRaises(intercom.LinkError):
            intercom.decode_frame(bytes(too_long))


class DocumentExamples(unittest.TestCase):
    # What the package reads in each example the device sends, and builds for each the host sends.
    EXPECTED = {
        "Input button Ok pressed": lambda p: m.input_decode(p) == "button Ok pressed",
        "Input encoder turned back two steps": lambda p: m.input_decode(p) == "encoder -2",
        "Input switch at Apps": lambda p: m.input_decode(p) == "switch Apps",
        "Wifi Init request": lambda p: p == m.wifi_request(m.WIFI_INIT),
        "Wifi Connect request": lambda p: p == m.wifi_request(m.WIFI_CONNECT, "SimNet", "simulated-air", "wpa2"),
        "Wifi Init response": lambda p: m.wifi_decode(p)["mac"] == "02:11:22:33:44:55",
        "Wifi Connect response AuthenticationFailed":
            lambda p: m.wifi_decode(p)["status"] == "AuthenticationFailed",
        "Wifi Scan response": lambda p: [n["ssid"] for n in m.wifi_decode(p)["networks"]] == ["SimNet", "SimNet-Open"],
        "Wifi link report Connected":
            lambda p: (m.wifi_decode(p)["state"], m.wifi_decode(p)["rssi"], m.wifi_decode(p)["channel"])
            == ("Connected", -40, 6),
        "StatusLights RunPreset Blink orange": lambda p: p == m.light_preset("blink", 255, 165, 0),
        "StatusLights SetBrightness 0.5": lambda p: p == m.light_brightness(0.5),
        "Cli Spawn": lambda p: p == m.cli_spawn(),
        "Cli Data help CR": lambda p: m.cli_data("help\r") == [p],
        "Cli Disconnect": lambda p: p == m.cli_disconnect(),
        "Ble system Init request": lambda p: p == m.ble_frame(1, 1, 1),
        "Ble GetStatus response": lambda p: m.ble_decode(p)["data"][1:18] == b"02:11:22:33:44:66",
        "CryptoBackup Read request": lambda p: p == m.backup_event(m.BACKUP_READ),
        "CryptoBackup Ask answer": lambda p: m.backup_decode(p)[0] == m.BACKUP_ASK,
        "TlsCrypto CertRequest slot 0": lambda p: p == m.tls_message(m.TLS_CERT_REQUEST, 0),
        "TlsCrypto Error answer": lambda p: m.tls_decode(p) == (m.TLS_ERROR, 0, b""),
        "Matter SwitchState on": lambda p: p == m.matter_frame(m.MATTER_SWITCH_STATE, b"\x01"),
        "Matter BackendReady": lambda p: m.matter_decode(p)[0] == m.MATTER_BACKEND_READY,
        "Matter CommissionStatus Started":
            lambda p: m.matter_decode(p)[0] == m.MATTER_COMMISSION_STATUS and m.matter_decode(p)[1][0] == 1,
        "SlInfo record sl_firmware_version": lambda p: m.sl_info_decode(p) == ("sl_firmware_version", "0.1.0", False),
    }

    def test_every_example_frame_checks_and_decodes(self):
        seen = set()
        for title, frame in doc_frames():
            with self.subTest(title):
                channel, payload = intercom.decode_frame(frame)
                self.assertEqual(intercom.Channel(channel).name.replace("_", ""), title.split()[0].upper())
                seen.add(title)
                if title in self.EXPECTED:
                    self.assertTrue(self.EXPECTED[title](payload), payload.hex())
        self.assertLessEqual(set(self.EXPECTED), seen)


if __name__ == "__main__":
    unittest.main()
