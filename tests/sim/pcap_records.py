"""Reads a classic pcap file as the firmware's captures write it: the header's format and link type
checked, every record whole and in time order. Standard library only."""

import struct


def read(path, link_type):
    """The records of the file at path as (time in microseconds, bytes), oldest first."""
    data = open(path, "rb").read()
    magic, major, minor, _, _, _, link = struct.unpack("<IHHiIII", data[:24])
    assert (magic, major, minor, link) == (0xA1B2C3D4, 2, 4, link_type), (hex(magic), major, minor, link)
    records, at, last = [], 24, 0
    while at < len(data):
        sec, usec, kept, length = struct.unpack("<IIII", data[at:at + 16])
        packet = data[at + 16:at + 16 + kept]
        assert kept == length == len(packet) and usec < 1000000, (at, kept, length, len(packet), usec)
        time = sec * 1000000 + usec
        assert time >= last, ("out of time order", at, time, last)
        last = time
        records.append((time, packet))
        at += 16 + kept
    return records
