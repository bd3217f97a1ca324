"""The host's end of the co-processor's serial link, in Python's standard library only.

link: the frame, its CRC-16, the start handshake and the channels' announcements over a socket.
messages: each channel's messages, as docs/protocol.md describes them.
"""

from .link import Channel, Link, LinkError, crc16, decode_frame, encode_frame  # noqa: F401
from . import messages  # noqa: F401
