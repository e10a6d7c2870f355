"""Writes the hostile extension payloads of the hostile packages test.

Usage: make_hostile_packages.py OUTDIR
Each is small on disk and asks for far more when decoded:
- dir-data-2gib.tar.xz: a directory entry declaring 2 GiB of data (1.1 GiB
  of it present), before the extension's own files;
- pax-80x16mib.tar.xz: 80 files each behind a 16 MiB PAX record;
- dict-4gib.tar.xz: a valid payload whose xz block declares a 4 GiB
  dictionary.
Large streams are compressed by xz(1) on several threads.
"""
import io
import json
import lzma
import os
import subprocess
import sys
import tarfile
import zlib

MANIFEST = json.dumps({"id": "hostile", "name": "Hostile", "version": "1", "entry": "index.html"}).encode()


def header(info):
    return info.tobuf(format=tarfile.GNU_FORMAT, encoding="utf-8", errors="surrogateescape")


def file_entry(name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = 0o644
    info.mtime = 1_600_000_000
    return header(info) + data + b"\0" * (-len(data) % 512)


def extension_files():
    return file_entry("hostile/extension.json", MANIFEST) + file_entry("hostile/index.html", b"<p>hi</p>")


def pax_entry(name, data, record_bytes):
    # "<len> comment=<filler>\n" whose whole length is record_bytes.
    filler = record_bytes - len(" comment=\n") - len(str(record_bytes))
    record = f"{record_bytes} comment=".encode() + b"x" * filler + b"\n"
    assert len(record) == record_bytes
    pax = tarfile.TarInfo("././@PaxHeader")
    pax.type = tarfile.XHDTYPE
    pax.size = len(record)
    return header(pax) + record + b"\0" * (-len(record) % 512) + file_entry(name, data)


def xz_stream(path, parts):
    with open(path, "wb") as out:
        xz = subprocess.Popen(["xz", "-0", "-T8", "-c"], stdin=subprocess.PIPE, stdout=out)
        for part in parts:
            xz.stdin.write(part)
        xz.stdin.close()
        if xz.wait() != 0:
            sys.exit("xz failed")


def dir_with_data():
    info = tarfile.TarInfo("hostile/")
    info.type = tarfile.DIRTYPE
    info.size = 2 << 30
    yield header(info)
    zeros = bytes(1 << 24)
    for _ in range((1 << 30) // len(zeros) + 6):
        yield zeros


def pax_records():
    yield extension_files()
    for i in range(80):
        yield pax_entry(f"hostile/f{i}", b"x", 16 << 20)
    yield b"\0" * 1024


def with_dictionary_of_4gib(path):
    raw = extension_files() + b"\0" * 1024
    data = bytearray(lzma.compress(raw, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64))
    # Stream header (12 bytes), then the block header: its size byte, flags,
    # the filter flags (id 0x21, one property byte: the dictionary size),
    # padding and a CRC32 over all of it.
    start = 12
    size = (data[start] + 1) * 4
    block = data[start:start + size]
    flags = block[1]
    assert flags & 0x03 == 0 and not flags & 0xC0, "one filter, no sizes expected"
    assert block[2] == 0x21 and block[3] == 1
    block[4] = 40  # 4 GiB - 1
    block[-4:] = zlib.crc32(bytes(block[:-4])).to_bytes(4, "little")
    data[start:start + size] = block
    with open(path, "wb") as f:
        f.write(bytes(data))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    xz_stream(os.path.join(out, "dir-data-2gib.tar.xz"), dir_with_data())
    xz_stream(os.path.join(out, "pax-80x16mib.tar.xz"), pax_records())
    with_dictionary_of_4gib(os.path.join(out, "dict-4gib.tar.xz"))


main()
