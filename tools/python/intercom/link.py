"""The link: 1024-byte frames with a CRC-16, the two-phase start handshake, and channels that each side
announces on the Meta channel before the other may send on them."""

import enum
import socket
import struct
import time

FRAME_SIZE = 1024
MAX_PAYLOAD = 1019
META_CHANNEL_READY = 0


class Channel(enum.IntEnum):
    INPUT = 0
    WIFI = 1
    WIFI_DATA = 2
    STATUS_LIGHTS = 3
    CLI = 4
    BLE = 5
    CRYPTO_BACKUP = 6
    TLS_CRYPTO = 7
    MATTER = 8
    SL_INFO = 9
    DEBUG = 10
    META = 11


class LinkError(Exception):
    """The handshake failed, the device sent a frame that does not check, or the connection ended."""


def crc16(data):
    """CRC-16, polynomial 0x0007, initial 0, MSB first, no reflection, no final XOR."""
    crc = 0
    for byte in data:
        a = (byte ^ (crc >> 8)) & 0xFF
        crc = ((crc << 8) ^ a ^ (a << 1) ^ (a << 2)) & 0xFFFF
    return crc


def encode_frame(channel, payload):
    """A whole 1024-byte frame; the payload is at most 1019 bytes."""
    payload = bytes(payload)
    if len(payload) > MAX_PAYLOAD:
        raise ValueError("a frame holds at most %d bytes, not %d" % (MAX_PAYLOAD, len(payload)))
    head = struct.pack("<BH", int(channel), len(payload))
    check = crc16(head + payload)
    return head + payload + bytes(FRAME_SIZE - 5 - len(payload)) + struct.pack("<H", check)


def decode_frame(frame):
    """(channel, payload) of a whole frame; LinkError for a length above 1019 or a wrong check."""
    if len(frame) != FRAME_SIZE:
        raise LinkError("a frame is %d bytes, not %d" % (FRAME_SIZE, len(frame)))
    channel, length = struct.unpack_from("<BH", frame)
    if length > MAX_PAYLOAD:
        raise LinkError("frame length %d is above %d" % (length, MAX_PAYLOAD))
    (check,) = struct.unpack_from("<H", frame, FRAME_SIZE - 2)
    if crc16(frame[: 3 + length]) != check:
        raise LinkError("frame on channel %d fails its check" % channel)
    return channel, bytes(frame[3 : 3 + length])


class Link:
    """One host session: connect, handshake, announce, then send and receive frames.

    The device syncs once per boot and gives its host about a second from power-on; a firmware run
    with --wait-for-host boots afresh for each new connection."""

    def __init__(self, unix=None, tcp=None, sync_timeout=10.0):
        if (unix is None) == (tcp is None):
            raise ValueError("give one of unix and tcp")
        if unix is not None:
            self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self._sock.connect(unix)
        else:
            self._sock = socket.create_connection(("127.0.0.1", tcp))
        self._rx = bytearray()
        self.peer_ready = set()
        self.opened = set()
        self._held = []
        self._inbox = []
        self._handshake(sync_timeout)

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def _read_some(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        self._sock.settimeout(left)
        try:
            data = self._sock.recv(4096)
        except socket.timeout:
            return False
        if not data:
            raise LinkError("the device closed the connection")
        self._rx += data
        return True

    def _send(self, data):
        # Flow control may hold the device back for a while: wait as long as it takes.
        self._sock.settimeout(None)
        self._sock.sendall(data)

    def _leader(self):
        # A board that is still powering on has not taken the connection yet: a 0x55 that finds the
        # socket full is left out, as the phase sends another soon.
        self._sock.setblocking(False)
        try:
            self._sock.send(b"\x55")
        except BlockingIOError:
            pass

    def _handshake(self, timeout):
        # Phase 1: 0x55 until a 0x55 arrives; phase 2: one 0xAA, then read up to the device's 0xAA.
        deadline = time.monotonic() + timeout
        while True:
            self._leader()
            self._read_some(min(deadline, time.monotonic() + 0.005))
            if 0x55 in self._rx:
                del self._rx[: self._rx.index(0x55) + 1]
                break
            self._rx.clear()
            if time.monotonic() >= deadline:
                raise LinkError("no answer to the handshake's 0x55 in %.1f s" % timeout)
        self._send(b"\xaa")
        deadline = time.monotonic() + 1.0
        while 0xAA not in self._rx:
            if not self._read_some(deadline):
                raise LinkError("no 0xAA from the device in phase 2 of the handshake")
        del self._rx[: self._rx.index(0xAA) + 1]

    def open(self, channel):
        """Announces that this host listens on channel; frames on it are kept for receive()."""
        self.opened.add(int(channel))
        self._send(encode_frame(Channel.META, bytes([META_CHANNEL_READY, int(channel)])))

    def send(self, channel, payload):
        """One frame on channel; held until the device has announced the channel."""
        frame = encode_frame(channel, payload)
        if int(channel) in self.peer_ready:
            self._send(frame)
        else:
            self._held.append((int(channel), frame))

    def _take_frames(self):
        while len(self._rx) >= FRAME_SIZE:
            channel, payload = decode_frame(bytes(self._rx[:FRAME_SIZE]))
            del self._rx[:FRAME_SIZE]
            if channel == Channel.META:
                if len(payload) == 2 and payload[0] == META_CHANNEL_READY:
                    self.peer_ready.add(payload[1])
                    for held in [h for h in self._held if h[0] == payload[1]]:
                        self._send(held[1])
                        self._held.remove(held)
            elif channel in self.opened:
                self._inbox.append((channel, payload))

    def receive(self, channel=None, timeout=5.0):
        """The next frame's payload on channel (any opened channel when None) as (channel, payload);
        None after timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            self._take_frames()
            for i, (got, payload) in enumerate(self._inbox):
                if channel is None or got == int(channel):
                    del self._inbox[i]
                    return got, payload
            if not self._read_some(deadline):
                return None

    def wait_ready(self, channel, timeout=10.0):
        """True once the device has announced channel."""
        deadline = time.monotonic() + timeout
        while int(channel) not in self.peer_ready:
            self._take_frames()
            if int(channel) in self.peer_ready or not self._read_some(deadline):
                break
        return int(channel) in self.peer_ready
