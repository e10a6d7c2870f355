"""Records of the binary workbook formats, for the fixture scripts: BIFF
records of the legacy workbooks (a 16-bit type and size) and those of the
binary package parts (a 7-bit type of 1-2 bytes and size of 1-4 bytes, strings
as a 32-bit character count and UTF-16LE)."""
import struct


def biff(rtype, body):
    return struct.pack("<HH", rtype, len(body)) + body


def record(rtype, body=b""):
    def varint(value, limit):
        out = b""
        for _ in range(limit):
            byte = value & 0x7F
            value >>= 7
            out += bytes([byte | (0x80 if value else 0)])
            if not value:
                break
        return out
    return varint(rtype, 2) + varint(len(body), 4) + body


def wide(text):
    data = text.encode("utf-16-le")
    return struct.pack("<I", len(data) // 2) + data
