"""Legacy binary workbooks as spreadsheet programs leave them, for the
converter's tests: a chart substream nested in a worksheet with the chart's
cached series values, formulas whose results are text (kept, or left out by
a writer that did not calculate them, in chains and doublings too), workbooks
encrypted with the format's built-in default password (and with a real one),
an Excel 5 "Book" stream beside the streams of an embedded object, sheet
records that give another type than their substreams have, and workbooks of
charts alone.

LibreOffice and xlwt write the worksheets, charts and formulas; what no
tool at hand writes (the chart's value cache, the encryption, the Excel 5
stream, a compound file of several storages) is done here from the public
format descriptions of the compound file, BIFF5/BIFF8 records and their RC4,
RC4 CryptoAPI and XOR obfuscation. LibreOffice's CSV of every sheet of every file
it opens is written under "lo-csv" so the tests can hold the converter's
cells against it.
"""
import hashlib
import os
import random
import struct
import sys

from workbook_records import biff

END_OF_CHAIN, FREE, FAT_SECTOR = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
NO_STREAM = 0xFFFFFFFF
SECTOR, MINI_SECTOR, MINI_CUTOFF = 512, 64, 4096


# ---- compound files ---------------------------------------------------------------
def read_compound_file(data):
    """The tree of a compound file: [(name, bytes or [children])] under the root."""
    shift, = struct.unpack_from("<H", data, 30)
    size = 1 << shift
    fat_count, dir_start = struct.unpack_from("<II", data, 44)
    cutoff, minifat_start = struct.unpack_from("<II", data, 56)
    fat_sectors = list(struct.unpack_from("<109I", data, 76))[:fat_count]
    assert len(fat_sectors) == fat_count, "DIFAT sectors are not read here"
    fat = []
    for s in fat_sectors:
        fat += struct.unpack_from("<%dI" % (size // 4), data, (s + 1) * size)

    def chain(start, table, get):
        out, cur = b"", start
        while cur != END_OF_CHAIN:
            out += get(cur)
            cur = table[cur]
        return out

    def sector(i):
        return data[(i + 1) * size:(i + 2) * size]

    directory = chain(dir_start, fat, sector)
    entries = []
    for off in range(0, len(directory), 128):
        e = directory[off:off + 128]
        name_len, kind = struct.unpack_from("<HB", e, 64)
        left, right, child = struct.unpack_from("<III", e, 68)
        start, length = struct.unpack_from("<II", e, 116)
        entries.append((e[:max(name_len - 2, 0)].decode("utf-16-le"), kind, left, right, child, start, length))
    minifat = []
    if minifat_start != END_OF_CHAIN:
        raw = chain(minifat_start, fat, sector)
        minifat = list(struct.unpack("<%dI" % (len(raw) // 4), raw))
    mini = chain(entries[0][5], fat, sector) if entries[0][5] != END_OF_CHAIN else b""

    def content(e):
        if e[6] < cutoff:
            return chain(e[5], minifat, lambda i: mini[i * MINI_SECTOR:(i + 1) * MINI_SECTOR])[:e[6]]
        return chain(e[5], fat, sector)[:e[6]]

    def children(first):
        out, todo = [], [first]
        while todo:
            i = todo.pop()
            if i == NO_STREAM:
                continue
            name, kind, left, right, child = entries[i][:5]
            out.append((name, children(child) if kind == 1 else content(entries[i])))
            todo += [right, left]
        return out
    return children(entries[0][4])


def name_key(name):
    # The order of a storage's children: shorter names first, then by upper case.
    return (len(name), name.upper())


def compound_file(tree):
    """A version 3 compound file (512-byte sectors) of `tree`: [(name, bytes
    or [children])]. Streams under 4 KiB go to the mini stream; each storage's
    children form a balanced search tree."""
    entries = [["Root Entry", 5, None, [], 0]]          # name, kind, data, children, index

    def add(items, parent):
        for name, value in items:
            entry = [name, 1 if isinstance(value, list) else 2, None if isinstance(value, list) else value, [], len(entries)]
            entries.append(entry)
            parent[3].append(entry)
            if isinstance(value, list):
                add(value, entry)
    add(tree, entries[0])

    links = {}                                         # index: (left, right, child)

    def balanced(items):
        if not items:
            return NO_STREAM
        items = sorted(items, key=lambda e: name_key(e[0]))
        mid = len(items) // 2
        links[items[mid][4]] = [balanced(items[:mid]), balanced(items[mid + 1:])]
        return items[mid][4]
    for e in entries:
        child = balanced(e[3]) if e[1] != 2 else NO_STREAM
        links.setdefault(e[4], [NO_STREAM, NO_STREAM]).append(child)
    links[0] = [NO_STREAM, NO_STREAM, links[0][-1]]

    mini, minifat, big, starts = b"", [], [], {}
    for e in entries[1:]:
        if e[1] != 2:
            continue
        data = e[2]
        if len(data) < MINI_CUTOFF:
            count = (len(data) + MINI_SECTOR - 1) // MINI_SECTOR
            starts[e[4]] = len(minifat) if count else END_OF_CHAIN
            minifat += [len(minifat) + i + 1 for i in range(count - 1)] + ([END_OF_CHAIN] if count else [])
            mini += data.ljust(count * MINI_SECTOR, b"\0")
        else:
            big.append((e[4], data))
    mini_stream = mini
    dir_sectors = (len(entries) * 128 + SECTOR - 1) // SECTOR
    minifat_sectors = (len(minifat) * 4 + SECTOR - 1) // SECTOR
    payload = [mini_stream] + [data for _, data in big]
    payload_sectors = sum((len(d) + SECTOR - 1) // SECTOR for d in payload)
    fat_sectors = 1
    while (fat_sectors + dir_sectors + minifat_sectors + payload_sectors + SECTOR // 4 - 1) // (SECTOR // 4) > fat_sectors:
        fat_sectors += 1
    assert fat_sectors <= 109

    fat = [FAT_SECTOR] * fat_sectors

    def run(count):
        if count == 0:
            return END_OF_CHAIN
        first = len(fat)
        fat.extend(first + i + 1 for i in range(count - 1))
        fat.append(END_OF_CHAIN)
        return first
    dir_start = run(dir_sectors)
    minifat_start = run(minifat_sectors)
    root_start = run((len(mini_stream) + SECTOR - 1) // SECTOR)
    for index, data in big:
        starts[index] = run((len(data) + SECTOR - 1) // SECTOR)
    fat += [FREE] * (fat_sectors * (SECTOR // 4) - len(fat))

    def entry(e):
        name = (e[0] + "\0").encode("utf-16-le")
        left, right, child = links[e[4]]
        start = root_start if e[1] == 5 else starts.get(e[4], END_OF_CHAIN) if e[1] == 2 else 0
        length = len(mini_stream) if e[1] == 5 else len(e[2]) if e[1] == 2 else 0
        return (name.ljust(64, b"\0") + struct.pack("<HBBIII", len(name), e[1], 1, left, right, child) +
                b"\0" * 36 + struct.pack("<IQ", start, length))
    directory = b"".join(entry(e) for e in entries)
    header = (bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) +
              b"\0" * 6 + struct.pack("<9I", 0, fat_sectors, dir_start, 0, MINI_CUTOFF, minifat_start, minifat_sectors,
                                      END_OF_CHAIN, 0) +
              struct.pack("<109I", *(list(range(fat_sectors)) + [FREE] * (109 - fat_sectors))))

    def padded(data):
        return data + b"\0" * (-len(data) % SECTOR)
    return (header + b"".join(struct.pack("<I", x) for x in fat) + padded(directory) +
            padded(b"".join(struct.pack("<I", x) for x in minifat)) + b"".join(padded(d) for d in payload))


def workbook_of(tree):
    return next(value for name, value in tree if name in ("Workbook", "Book"))


def with_workbook(tree, stream):
    return [(name, stream if name in ("Workbook", "Book") else value) for name, value in tree]


# ---- BIFF records -------------------------------------------------------------------
BOF, EOF, BOUNDSHEET, FILEPASS, INDEX, EXTSST = 0x0809, 0x000A, 0x0085, 0x002F, 0x020B, 0x00FF


def records(stream):
    """(offset, type, body) of every record."""
    pos = 0
    while pos + 4 <= len(stream):
        rtype, size = struct.unpack_from("<HH", stream, pos)
        yield pos, rtype, stream[pos + 4:pos + 4 + size]
        pos += 4 + size


def shifted(stream, at, delta):
    """The stream with the stream offsets that records hold (sheet positions,
    row block indexes, the shared strings' buckets) past `at` moved by `delta`."""
    out = b""
    for pos, rtype, body in records(stream):
        if rtype == BOUNDSHEET:
            ply, = struct.unpack_from("<I", body)
            body = struct.pack("<I", ply + delta if ply >= at else ply) + body[4:]
        elif rtype == INDEX:
            count = (len(body) - 16) // 4
            blocks = [b + delta if b >= at else b for b in struct.unpack_from("<%dI" % count, body, 16)]
            body = body[:16] + struct.pack("<%dI" % count, *blocks)
        elif rtype == EXTSST:
            buckets = [body[2 + 8 * i:10 + 8 * i] for i in range((len(body) - 2) // 8)]
            body = body[:2] + b"".join(
                struct.pack("<IHH", *((lambda ib, cb, r: (ib + delta if ib >= at else ib, cb, r))(
                    *struct.unpack("<IHH", b)))) for b in buckets)
        out += struct.pack("<HH", rtype, len(body)) + body
    return out


def inserted(stream, at, data):
    """`data` inserted at the offset `at`, every offset past it moved."""
    moved = shifted(stream, at, len(data))
    return moved[:at] + data + moved[at:]


def sheet_offsets(stream):
    """Sheet name: the offset of its substream."""
    out = {}
    for pos, rtype, body in records(stream):
        if rtype == BOUNDSHEET:
            ply, = struct.unpack_from("<I", body)
            count, flags = body[6], body[7]
            out[body[8:8 + count * (2 if flags & 1 else 1)].decode("utf-16-le" if flags & 1 else "latin-1")] = ply
        if rtype == EOF:
            return out


def nested_eof(stream, sheet_at):
    """The offset of the EOF record that ends the first substream nested in
    the substream at `sheet_at`, and that of the nested BOF."""
    depth, bof_at = 0, None
    for pos, rtype, body in records(stream[sheet_at:]):
        if rtype == BOF:
            depth += 1
            if depth == 2:
                bof_at = sheet_at + pos
        elif rtype == EOF:
            if depth == 2:
                return bof_at, sheet_at + pos
            depth -= 1
    raise ValueError("no nested substream")


# ---- encryption -----------------------------------------------------------------------
DEFAULT_PASSWORD = "VelvetSweatshop"
# Record bodies that stay in the clear: BOF, FILEPASS, USREXCL, FILELOCK,
# INTERFACEHDR, RRDINFO, RRDHEAD; and a BOUNDSHEET's first four bytes.
CLEAR = {0x0809, 0x002F, 0x0194, 0x0195, 0x00E1, 0x0196, 0x0138}


def rc4(key):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    i = j = 0
    while True:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        yield s[(s[i] + s[j]) & 0xFF]


def rc4_bytes(key, data):
    stream = rc4(key)
    return bytes(b ^ next(stream) for b in data)


def apply_cipher(stream, cipher):
    """Every record body but those left in the clear through cipher(offset,
    bytes, record offset, record size), which turns bytes at that stream
    offset."""
    out = bytearray(stream)
    for pos, rtype, body in records(stream):
        if rtype in CLEAR:
            continue
        skip = 4 if rtype == BOUNDSHEET else 0
        start = pos + 4 + skip
        out[start:pos + 4 + len(body)] = cipher(start, body[skip:], pos, len(body))
    return bytes(out)


def rc4_blocks(block_key):
    """RC4 over the stream in 1024-byte blocks, each with its own key; the
    key stream runs over every byte of a block, the clear ones too."""
    def cipher(offset, data, *_):
        out = bytearray()
        for i, b in enumerate(data):
            at = offset + i
            block = at // 1024
            if cipher.block != block:
                cipher.block, cipher.keys, cipher.at = block, rc4(block_key(block)), block * 1024
            while cipher.at < at:
                next(cipher.keys)
                cipher.at += 1
            out.append(b ^ next(cipher.keys))
            cipher.at += 1
        return bytes(out)
    cipher.block = None
    return cipher


def rc4_standard(password, seed):
    """The FILEPASS body of RC4 encryption (version 1.1) and its block keys:
    MD5 of the password, truncated to 40 bits, mixed with the salt."""
    rnd = random.Random(seed)
    salt, verifier = bytes(rnd.getrandbits(8) for _ in range(16)), bytes(rnd.getrandbits(8) for _ in range(16))
    h0 = hashlib.md5(password.encode("utf-16-le")).digest()[:5]
    truncated = hashlib.md5((h0 + salt) * 16).digest()[:5]

    def block_key(block):
        return hashlib.md5(truncated + struct.pack("<I", block)).digest()
    sealed = rc4_bytes(block_key(0), verifier + hashlib.md5(verifier).digest())
    return struct.pack("<HHH", 1, 1, 1) + salt + sealed, block_key


def rc4_cryptoapi(password, seed, key_bits=128):
    """The FILEPASS body of RC4 CryptoAPI encryption and its block keys: SHA-1
    of salt and password, then of that and the block number; a 40-bit key is
    padded with zeros to 128 bits."""
    rnd = random.Random(seed)
    salt, verifier = bytes(rnd.getrandbits(8) for _ in range(16)), bytes(rnd.getrandbits(8) for _ in range(16))
    h0 = hashlib.sha1(salt + password.encode("utf-16-le")).digest()

    def block_key(block):
        key = hashlib.sha1(h0 + struct.pack("<I", block)).digest()[:key_bits // 8]
        return key.ljust(16, b"\0")
    provider = ("Microsoft Enhanced Cryptographic Provider v1.0" if key_bits == 128
                else "Microsoft Base Cryptographic Provider v1.0")
    header = struct.pack("<8I", 0x04, 0, 0x6801, 0x8004, key_bits, 1, 0, 0) + (provider + "\0").encode("utf-16-le")
    sealed = rc4_bytes(block_key(0), verifier + hashlib.sha1(verifier).digest())
    body = (struct.pack("<HHHII", 1, 4, 2, 0x04, len(header)) + header + struct.pack("<I", 16) + salt +
            sealed[:16] + struct.pack("<I", 20) + sealed[16:])
    return body, block_key


INITIAL_CODE = [0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E, 0x1872, 0xE139, 0xD40F, 0x84F9,
                0x280C, 0xA96A, 0x4EC3]
XOR_MATRIX = [
    0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF, 0x2BBF,
    0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40,
    0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A,
    0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0,
    0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10,
    0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C,
    0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC,
    0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4]
PAD = [0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80, 0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00]


def xor_key(password):
    key = INITIAL_CODE[len(password) - 1]
    element = 0x68
    for ch in reversed(password):
        for _ in range(7):
            if ch & 0x40:
                key ^= XOR_MATRIX[element]
            ch <<= 1
            element -= 1
    return key


def xor_verifier(password):
    verifier = 0
    for byte in reversed(bytes([len(password)]) + password):
        verifier = (((verifier >> 14) & 1) | ((verifier << 1) & 0x7FFF)) ^ byte
    return verifier ^ 0xCE4B


def xor_array(password):
    key = xor_key(password)
    hi, lo = key >> 8, key & 0xFF

    def xor_ror(a, b):
        v = a ^ b
        return ((v >> 1) | (v << 7)) & 0xFF
    out = [0] * 16
    index = len(password)
    if index % 2 == 1:
        out[index] = xor_ror(PAD[0], hi)
        index -= 1
        out[index] = xor_ror(password[-1], lo)
    while index > 0:
        index -= 1
        out[index] = xor_ror(password[index], hi)
        index -= 1
        out[index] = xor_ror(password[index], lo)
    index, pad = 15, 15 - len(password)
    while pad > 0:
        out[index] = xor_ror(PAD[pad], hi)
        index -= 1
        pad -= 1
        out[index] = xor_ror(PAD[pad], lo)
        index -= 1
        pad -= 1
    return out


def xor_obfuscation(password):
    """XOR obfuscation: the password's key and verifier, and a cipher whose
    array index starts, for each record, at the offset where its body ends."""
    secret = password.encode("latin-1")
    array = xor_array(secret)

    def cipher(offset, data, record_at, size):
        out = bytearray()
        index = (offset + size) % 16
        for b in data:
            v = ((b << 5) | (b >> 3)) & 0xFF
            out.append(v ^ array[index])
            index = (index + 1) % 16
        return bytes(out)
    return xor_key(secret), xor_verifier(secret), cipher


def encrypted(stream, method, password, seed=1):
    """The workbook stream with FILEPASS after the globals' BOF and every
    record after it encrypted. `method`: "rc4", "cryptoapi", "cryptoapi40",
    "xor", or "xor5" (Excel 5's FILEPASS, without the type field)."""
    if method == "rc4":
        body, block_key = rc4_standard(password, seed)
        cipher = rc4_blocks(block_key)
    elif method.startswith("cryptoapi"):
        body, block_key = rc4_cryptoapi(password, seed, 40 if method == "cryptoapi40" else 128)
        cipher = rc4_blocks(block_key)
    else:
        key, verifier, cipher = xor_obfuscation(password)
        body = (struct.pack("<HH", key, verifier) if method == "xor5" else struct.pack("<HHH", 0, key, verifier))
    bof_end = 4 + struct.unpack_from("<H", stream, 2)[0]
    plain = inserted(stream, bof_end, biff(FILEPASS, body))
    return apply_cipher(plain, cipher)


# ---- Excel 5 workbooks ------------------------------------------------------------------
def biff5_text(text, length_format, codepage):
    data = text.encode("cp%d" % codepage)
    return struct.pack(length_format, len(data)) + data


def biff5_cells(cells, codepage):
    """LABEL, NUMBER and RK records of (row, column, value); a value "=text"
    is a formula whose cached result is that text, given in the STRING record
    after it."""
    out = b""
    for row, col, value in cells:
        if isinstance(value, str) and value.startswith("="):
            out += biff(0x0006, struct.pack("<HHH", row, col, 15) + b"\0\0\0\0\0\0\xff\xff" + b"\0\0" + b"\0" * 4 +
                        struct.pack("<H", 0))
            out += biff(0x0207, biff5_text(value[1:], "<H", codepage))
        elif isinstance(value, str):
            out += biff(0x0204, struct.pack("<HHH", row, col, 15) + biff5_text(value, "<H", codepage))
        elif isinstance(value, float):
            out += biff(0x0203, struct.pack("<HHHd", row, col, 15, value))
        else:
            out += biff(0x027E, struct.pack("<HHHI", row, col, 15, (value << 2) | 2))
    return out


def biff5_book(sheets, codepage=1252):
    """An Excel 5 workbook stream: the globals (code page, the sixteen cell
    formats every workbook starts with, the sheets' names), then each sheet
    of (name, cells, records after its cells) as its own substream."""
    def substream(cells, tail):
        return (biff(0x0809, struct.pack("<HHHH", 0x0500, 0x0010, 0x0DBB, 0x07CC)) + biff5_cells(cells, codepage) +
                tail + biff(0x000A, b""))
    head = (biff(0x0809, struct.pack("<HHHH", 0x0500, 0x0005, 0x0DBB, 0x07CC)) + biff(0x0042, struct.pack("<H", codepage)) +
            b"".join(biff(0x00E0, struct.pack("<HHHHHHHH", 0, 0, 0xFFF5 if i < 15 else 0x0001, 0x20, 0, 0, 0, 0))
                     for i in range(16)))
    bodies = [substream(cells, tail) for _, cells, tail in sheets]
    offset = len(head) + sum(len(biff(0x0085, b"\0" * 6 + biff5_text(name, "<B", codepage))) for name, _, _ in sheets) + 4
    stream = head
    for (name, _, _), body in zip(sheets, bodies):
        stream += biff(0x0085, struct.pack("<IBB", offset, 0, 0) + biff5_text(name, "<B", codepage))
        offset += len(body)
    return stream + biff(0x000A, b"") + b"".join(bodies)


def biff5_chart(points):
    """A chart substream nested in an Excel 5 worksheet, its series' cached
    values as the NUMBER and LABEL records of (point, series, value)."""
    return (biff(0x0809, struct.pack("<HHHH", 0x0500, 0x0020, 0x0DBB, 0x07CC)) +
            biff(0x1002, struct.pack("<IIII", 0, 0, 0x01E00000, 0x01680000)) +          # CHART: position and size
            biff5_cells(points, 1252) + biff(0x000A, b""))


# ---- charts -----------------------------------------------------------------------------
def biff8_label(row, col, text):
    return biff(0x0204, struct.pack("<HHHHB", row, col, 15, len(text), 0) + text.encode("latin-1"))


def with_chart_cache(stream, sheet, series, categories, after_chart=b""):
    """The workbook stream with the value cache a spreadsheet program keeps in
    a chart nested in `sheet`: for every series its values (SIINDEX 2) and
    the categories (SIINDEX 1), one record per point at the point's row and
    the series' column. `after_chart` goes into the sheet after the chart."""
    cache = biff(0x1065, struct.pack("<H", 2)) + b"".join(
        biff(0x0203, struct.pack("<HHHd", row, col, 15, value)) for col, values in enumerate(series)
        for row, value in enumerate(values))
    cache += biff(0x1065, struct.pack("<H", 1)) + b"".join(
        biff8_label(row, 0, text) for row, text in enumerate(categories))
    cache += biff(0x1065, struct.pack("<H", 3))
    _, chart_eof = nested_eof(stream, sheet_offsets(stream)[sheet])
    stream = inserted(stream, chart_eof, cache)
    return inserted(stream, chart_eof + len(cache) + 4, after_chart) if after_chart else stream


# ---- the files ------------------------------------------------------------------------------
HERE = os.path.dirname(os.path.abspath(__file__))

# Formulas saved by a program that did not calculate them: a spreadsheet in
# LibreOffice's flat format with the results stored, which LibreOffice takes
# as they are and writes to .xls without their text.
UNCALCULATED_HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body><office:spreadsheet>
"""


def fods_cell(value, formula=None):
    """A cell of text or a number, or a formula with its stored result."""
    attrs = ' table:formula="of:=%s"' % formula.replace("&", "&amp;").replace('"', "&quot;") if formula else ""
    if isinstance(value, str):
        attrs += ' office:value-type="string"' + (' office:string-value="%s"' % value if formula else "")
    else:
        attrs += ' office:value-type="float" office:value="%s"' % value
    return "<table:table-cell%s><text:p>%s</text:p></table:table-cell>" % (attrs, value)


def fods(sheets):
    """sheets: [(name, rows of cells)]."""
    body = "".join('<table:table table:name="%s">%s</table:table>' % (
        name, "".join("<table:table-row>%s</table:table-row>" % "".join(row) for row in rows)) for name, rows in sheets)
    return UNCALCULATED_HEAD + body + "\n </office:spreadsheet></office:body>\n</office:document>\n"


UNCALCULATED = [
    ("Fonds", [
        [fods_cell("France"), fods_cell("France", "[.A1]"), fods_cell("Fonds France", 'CONCATENATE("Fonds ";[.A1])'),
         fods_cell("France!", '[.B1]&"!"'), fods_cell("Lyon", "[Lists.A2]"), fods_cell(6, "2*3")],
        [fods_cell("Nord"), fods_cell("Nord-x", '[.A2]&"-x"')],
        [fods_cell("Sud"), fods_cell("Sud-x", '[.A3]&"-x"')],
        [fods_cell("Est"), fods_cell("Est-x", '[.A4]&"-x"')],
        [fods_cell(2.5), fods_cell("2.5 kg", '[.A5]&" kg"')],
    ]),
    ("Lists", [[fods_cell("Paris")], [fods_cell("Lyon")]]),
]
# Text made by functions not worked out here: no text, and no 0 either.
UNCALCULATED_FUNCTIONS = [
    ("Beyond", [[fods_cell("France"), fods_cell("Fra", "LEFT([.A1];3)"), fods_cell("FRANCE", "UPPER([.A1])"),
                 fods_cell("France", "[.A1]")]]),
]


def lo_csv_all(lo, files, outdir):
    """LibreOffice's CSV of every sheet of the files it opens, as
    "<name>-<sheet>.csv": UTF-8, comma-separated, cells as shown."""
    os.makedirs(outdir, exist_ok=True)
    lo.run(["--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
            "--outdir", outdir] + files)


def lo_made(lo, sources, work):
    """LibreOffice's .xls of each source file, by name."""
    lo.run(["--convert-to", "xls", "--outdir", work] + sources)
    out = {}
    for source in sources:
        with open(os.path.join(work, os.path.splitext(os.path.basename(source))[0] + ".xls"), "rb") as f:
            out[os.path.basename(source)] = f.read()
    return out


def chart_source(path):
    """A report sheet with text in column A and a chart of the data sheet's
    two columns, the chart standing over no cells."""
    import openpyxl
    from openpyxl.chart import BarChart, Reference
    wb = openpyxl.Workbook()
    report = wb.active
    report.title = "Report"
    data = wb.create_sheet("Data")
    for i in range(8):
        data.cell(i + 1, 1, i + 1)
        data.cell(i + 1, 2, (i + 1) * 1.75)
    report["A1"], report["B2"], report["A6"], report["A8"] = "HEADER TEXT A1", "after", "LABEL A6", "LABEL A8"
    chart = BarChart()
    chart.add_data(Reference(data, min_col=1, min_row=1, max_row=8, max_col=2))
    report.add_chart(chart, "C3")
    wb.save(path)


def cached_source(path):
    """Formulas with text results that LibreOffice calculates on loading (the
    file holds none): short, empty, and longer than one record holds, in one
    byte and in two bytes a character."""
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Cached"
    ws.append(["France", "=A1", '=CONCATENATE("Fonds ",A1)', '=""', "=1/0"])
    ws.append(["long", '=REPT("ab",6000)', '=REPT("\u015d",9000)'])
    wb.save(path)


def has_record(stream, test):
    return any(test(rtype, body, stream[pos + 4 + len(body):]) for pos, rtype, body in records(stream))


def ledger_stream():
    """A workbook of xlwt's records large enough for several encryption
    blocks and a shared string table that goes on in CONTINUE records."""
    import xlwt
    book = xlwt.Workbook(encoding="utf-8")
    ledger = book.add_sheet("Ledger")
    for i in range(400):
        ledger.write(i, 0, "entry %d of the ledger" % i)
        ledger.write(i, 1, i * 1.5)
    book.add_sheet("Notes").write(0, 0, "Gr\u00fc\u00dfe from the notes")
    return book.get_biff_data()


LIGHT = [(0, 1, "Dawn"), (0, 2, "Daylight"), (0, 3, "Dusk"), (0, 4, "Dark"), (1, 0, "Percent"), (1, 1, 0.5),
         (1, 2, 80.5), (1, 3, 2.3), (1, 4, 16.4)]


def light_book():
    """Excel 5: a pie chart's data, the chart nested in the sheet with its
    cached values where the sheet has text, and a cell after the chart."""
    chart = biff5_chart([(0, 0, 0.5), (0, 1, 80.5), (0, 2, 2.3), (0, 3, 16.4), (1, 0, "Dawn"), (2, 0, "Daylight")])
    return biff5_book([("Light", LIGHT, chart + biff5_cells([(2, 0, "Source: almanac")], 1252))])


def chart_object(biff5=False):
    """An embedded chart object's own workbook: one chart sheet, no worksheet.
    Its Excel 5 form carries the version 0x0580 that a chart program writes."""
    if biff5:
        bof = lambda kind: biff(0x0809, struct.pack("<HHHH", 0x0580, kind, 0x0DBB, 0x07CC))  # noqa: E731
        sheet = struct.pack("<BBB", 0, 2, 5) + b"Chart"
    else:
        bof = lambda kind: biff(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0x0DBB, 0x07CC, 0, 6))  # noqa: E731
        sheet = struct.pack("<BB", 0, 2) + struct.pack("<BB", 5, 0) + b"Chart"
    chart = bof(0x0020) + biff(0x000A, b"")
    head = bof(0x0005)
    offset = len(head) + 4 + 4 + len(sheet) + 4
    return head + biff(0x0085, struct.pack("<I", offset) + sheet) + biff(0x000A, b"") + chart


def with_sheet_type(stream, sheet_type):
    """The stream with its first BOUNDSHEET giving the sheet type `sheet_type`
    (2 a chart), whatever its substream is."""
    for pos, rtype, body in records(stream):
        if rtype == BOUNDSHEET:
            at = pos + 4 + 5
            return stream[:at] + bytes([sheet_type]) + stream[at + 1:]
    raise ValueError("no sheet")


def formula_chain(path, count):
    """A1 "x", and below it `count` formulas, each the one above with "y"
    after it, as xlwt writes them (without a calculator)."""
    import xlwt
    book = xlwt.Workbook()
    sheet = book.add_sheet("Chain")
    sheet.write(0, 0, "x")
    for row in range(1, count + 1):
        sheet.write(row, 0, xlwt.Formula('A%d&"y"' % row))
    book.save(path)


def doubling(path):
    """A1 ten characters, each cell below it the one above twice, up to 81,920
    characters in A14, and 6,000 cells that name A14."""
    import xlwt
    book = xlwt.Workbook()
    sheet = book.add_sheet("Doubling")
    sheet.write(0, 0, "0123456789")
    for row in range(1, 14):
        sheet.write(row, 0, xlwt.Formula("A%d&A%d" % (row, row)))
    for row in range(6000):
        sheet.write(row, 1, xlwt.Formula("A14"))
    book.save(path)


def xlwt_formulas(path):
    """Formulas as xlwt writes them, without a calculator: each result an
    empty text. Worked out: concatenations, references to this sheet and
    another, a chain; not: arithmetic, and a loop of references."""
    import xlwt
    book = xlwt.Workbook()
    plain, other, left = book.add_sheet("Plain"), book.add_sheet("Other"), book.add_sheet("Left")
    plain.write(0, 0, "France")
    for col, formula in enumerate(['A1&" ok"', 'CONCATENATE("Fonds ",A1)', "Other!A1", "A2", 'B1&"!"'], 1):
        plain.write(0, col, xlwt.Formula(formula))
    plain.write(1, 0, 5)
    plain.write(1, 1, xlwt.Formula('A2&" kg"'))
    other.write(0, 0, "Lyon")
    left.write(0, 0, xlwt.Formula('B1&"x"'))
    left.write(0, 1, xlwt.Formula('A1&"y"'))
    left.write(0, 2, xlwt.Formula("2*3"))
    left.write(0, 3, "France")
    left.write(0, 4, xlwt.Formula('D1&"!"'))
    book.save(path)


def make(out):
    """Writes the files into `out`, LibreOffice's CSVs of them into out/lo-csv."""
    sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "fixtures"))
    from real_world import LibreOffice

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    work = os.path.join(out, "lo-made")
    os.makedirs(work, exist_ok=True)
    chart_source(os.path.join(work, "chart.xlsx"))
    cached_source(os.path.join(work, "formulas-cached.xlsx"))
    for name, sheets in (("formulas-uncached.fods", UNCALCULATED), ("uncalculated-functions.fods", UNCALCULATED_FUNCTIONS)):
        with open(os.path.join(work, name), "w") as f:
            f.write(fods(sheets))
    lo = LibreOffice(out)
    try:
        made = lo_made(lo, [os.path.join(work, n) for n in ("chart.xlsx", "formulas-cached.xlsx", "formulas-uncached.fods",
                                                             "uncalculated-functions.fods")], work)

        # The chart's cached values land on A1 to B8 of the report, where its
        # text stands; a cell after the chart.
        tree = read_compound_file(made["chart.xlsx"])
        stream = with_chart_cache(workbook_of(tree), "Report",
                                  [[i + 1.0 for i in range(8)], [1.75 * (i + 1) for i in range(8)]],
                                  ["Q%d" % (i + 1) for i in range(8)], biff(0x0203, struct.pack("<HHHd", 8, 1, 15, 99.0)))
        write("chart.xls", compound_file(with_workbook(tree, stream)))

        cached = workbook_of(read_compound_file(made["formulas-cached.xlsx"]))
        assert has_record(cached, lambda t, b, rest: t == 0x0207 and rest[:2] == b"\x3c\x00"), "no continued text"
        write("formulas-cached.xls", made["formulas-cached.xlsx"])
        for source, name in (("formulas-uncached.fods", "formulas-uncached.xls"),
                             ("uncalculated-functions.fods", "uncalculated-functions.xls")):
            uncached = workbook_of(read_compound_file(made[source]))
            assert has_record(uncached, lambda t, b, rest: t == 0x0006 and b[6:14] == bytes(8)), "formulas calculated"
            assert not has_record(uncached, lambda t, b, rest: t == 0x0207), "formula texts kept"
            write(name, made[source])
        assert has_record(workbook_of(read_compound_file(made["formulas-uncached.fods"])),
                          lambda t, b, rest: t == 0x04BC), "no shared formula"

        ledger = ledger_stream()
        for method in ("rc4", "cryptoapi", "cryptoapi40", "xor"):
            write("default-%s.xls" % method, compound_file([("Workbook", encrypted(ledger, method, DEFAULT_PASSWORD))]))
            write("secret-%s.xls" % method, compound_file([("Workbook", encrypted(ledger, method, "secret"))]))
        write("default-xor5.xls", compound_file([("Book", encrypted(light_book(), "xor5", DEFAULT_PASSWORD))]))
        write("secret-xor5.xls", compound_file([("Book", encrypted(light_book(), "xor5", "secret"))]))

        # The workbook beside the streams of an embedded chart object, whose
        # storage holds a workbook of its own.
        comp_obj = b"\x01\x00\xfe\xff\x03\x0a\x00\x00\xff\xff\xff\xff" + b"\0" * 16 + struct.pack("<I", 0)
        write("book-beside-object.xls", compound_file([
            ("Book", light_book()),
            ("\x01CompObj", comp_obj),
            ("\x05SummaryInformation", b"\xfe\xff\x00\x00" + b"\0" * 44),
            ("MBD0002A3F1", [("\x01Ole", struct.pack("<IIII", 0x02000001, 0, 0, 0) + b"\0" * 4),
                             ("\x01CompObj", comp_obj), ("\x03ObjInfo", b"\x00\x00\x03\x00\x01\x00"),
                             ("Workbook", chart_object())]),
        ]))

        # A stream of the BIFF8 workbook's name that holds no workbook.
        write("book-beside-stub.xls", compound_file([("Book", light_book()), ("Workbook", b"")]))
        xlwt_formulas(os.path.join(out, "xlwt-formulas.xls"))

        # Sheet records that name another type than their substreams have:
        # a chart (2) and a value no type has (0xFF), each a worksheet.
        write("sheet-type-chart.xls", compound_file([("Workbook", with_sheet_type(ledger, 2))]))
        write("sheet-type-unknown.xls", compound_file([("Workbook", with_sheet_type(ledger, 0xFF))]))
        # Workbooks whose only sheet is a chart.
        write("charts-only.xls", compound_file([("Workbook", chart_object())]))
        write("charts-only5.xls", compound_file([("Book", chart_object(biff5=True))]))
        # Formulas worked out past the depth limit and past a cell's characters.
        for count in (45, 60):
            formula_chain(os.path.join(out, "chain-%d.xls" % count), count)
        doubling(os.path.join(out, "doubling.xls"))

        lo_csv_all(lo, sorted(os.path.join(out, n) for n in os.listdir(out) if n.endswith(".xls") and (
            n.startswith(("chart", "formulas-", "uncalculated-", "default-", "secret-", "book-beside-", "xlwt-",
                          "sheet-type-")))),
            os.path.join(out, "lo-csv"))
    finally:
        lo.close()
