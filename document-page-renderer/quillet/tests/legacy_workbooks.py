"""Legacy binary workbooks as spreadsheet programs leave them, for the
converter's tests: a chart substream nested in a worksheet with the chart's
cached series values, formulas whose results are long texts, and an Excel 5
"Book" stream beside the streams of an embedded object.

LibreOffice writes the worksheets, charts and formulas; what no tool at hand
writes (the chart's value cache, the Excel 5 stream, a compound file of
several storages) is done here from the public format descriptions of the
compound file and of BIFF5/BIFF8 records. LibreOffice's CSV of every sheet
of every file it opens is written under "lo-csv" so the tests can hold the
converter's cells against it.
"""
import os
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
BOF, EOF, BOUNDSHEET, INDEX, EXTSST = 0x0809, 0x000A, 0x0085, 0x020B, 0x00FF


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


LIGHT = [(0, 1, "Dawn"), (0, 2, "Daylight"), (0, 3, "Dusk"), (0, 4, "Dark"), (1, 0, "Percent"), (1, 1, 0.5),
         (1, 2, 80.5), (1, 3, 2.3), (1, 4, 16.4)]


def light_book():
    """Excel 5: a pie chart's data, the chart nested in the sheet with its
    cached values where the sheet has text, and a cell after the chart."""
    chart = biff5_chart([(0, 0, 0.5), (0, 1, 80.5), (0, 2, 2.3), (0, 3, 16.4), (1, 0, "Dawn"), (2, 0, "Daylight")])
    return biff5_book([("Light", LIGHT, chart + biff5_cells([(2, 0, "Source: almanac")], 1252))])


def chart_object():
    """An embedded chart object's own workbook: one chart sheet, no worksheet."""
    chart = biff(0x0809, struct.pack("<HHHHII", 0x0600, 0x0020, 0x0DBB, 0x07CC, 0, 6)) + biff(0x000A, b"")
    head = biff(0x0809, struct.pack("<HHHHII", 0x0600, 0x0005, 0x0DBB, 0x07CC, 0, 6))
    sheet = struct.pack("<BB", 0, 2) + struct.pack("<BB", 5, 0) + b"Chart"
    offset = len(head) + 4 + 4 + len(sheet) + 4
    return head + biff(0x0085, struct.pack("<I", offset) + sheet) + biff(0x000A, b"") + chart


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
    lo = LibreOffice(out)
    try:
        made = lo_made(lo, [os.path.join(work, n) for n in ("chart.xlsx", "formulas-cached.xlsx")], work)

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

        lo_csv_all(lo, sorted(os.path.join(out, n) for n in os.listdir(out) if n.endswith(".xls") and (
            n.startswith(("chart", "formulas-", "book-beside-")))),
            os.path.join(out, "lo-csv"))
    finally:
        lo.close()
