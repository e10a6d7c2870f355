#!/usr/bin/python3
"""Writes the converter's test files with independent tools (openpyxl, xlwt,
odfpy, python-docx, pandoc, zip, LibreOffice) into the folder given as the
first argument."""
import datetime
import gzip
import io
import os
import random
import re
import struct
import subprocess
import sys
import tarfile
import zipfile
import zlib

import legacy_workbooks
from workbook_records import record, wide

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


# Plain files and fallbacks.
write("notes.TXT", b"hello")
write("README", b"hello")
write("page.HTML", b"<p>caf\xc3\xa9 &amp; <b>x</b></p>\n")
write("photo.JPG", b"\xff\xd8 not really a jpeg")
write("song.mp3", b"")
write("report.pdf", b"%PDF-1.4 broken")
write("deck.ppt", bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0xFF, 0xFE, 0x00, 0x80]))
write("empty.weird", b"")
write("t.csv.gz", gzip.compress(b"a,b\n1,2\n"))
write("plain.gz", gzip.compress(b"just text"))
write("t.csv.xz", subprocess.run(["xz", "-c"], input=b"a;b\n1;2\n", capture_output=True, check=True).stdout)
os.makedirs(path("folder.csv"), exist_ok=True)
random.seed(7)
write("random.xls", bytes(random.getrandbits(8) for _ in range(4096)))

# A gzip stream of 10 GiB of zeros, built from one byte-aligned deflate block
# repeated, so making it costs little.
block = zlib.compressobj(9, zlib.DEFLATED, -15)
chunk = block.compress(b"\0" * (16 << 20)) + block.flush(zlib.Z_FULL_FLUSH)
tail = zlib.compressobj(9, zlib.DEFLATED, -15).flush(zlib.Z_FINISH)
with open(path("zeros.txt.gz"), "wb") as f:
    f.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff")
    for _ in range(640):
        f.write(chunk)
    f.write(tail)
    f.write(struct.pack("<II", 0, (10 << 30) & 0xFFFFFFFF))

# Workbooks: sheets Data, Empty and Offset (cells from C3).
rows = [("name", "value"), ("three", 3), ("tenth", 0.1), ("when", datetime.datetime(2023, 3, 15, 12, 0)),
        ("err", "#DIV/0!"), ("flag", True)]

import openpyxl  # noqa: E402

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
for r in rows:
    ws.append(list(r))
wb.create_sheet("Empty")
off = wb.create_sheet("Offset")
off["C3"], off["D3"], off["C4"], off["D4"] = "h1", "h2", 1, 2.5
wb.save(path("data.xlsx"))

import xlwt  # noqa: E402

book = xlwt.Workbook()
ws = book.add_sheet("Data")
date_style = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm")
for i, (k, v) in enumerate(rows):
    ws.write(i, 0, k)
    if k == "err":
        ws.row(i).set_cell_error(1, "#DIV/0!")
    elif isinstance(v, datetime.datetime):
        ws.write(i, 1, v, date_style)
    else:
        ws.write(i, 1, v)
book.add_sheet("Empty")
ws = book.add_sheet("Offset")
ws.write(2, 2, "h1")
ws.write(2, 3, "h2")
ws.write(3, 2, 1)
ws.write(3, 3, 2.5)
book.save(path("data.xls"))
with open(path("data.xls"), "rb") as f:
    write("legacy.xlsx", f.read())


def rewrite_zip(src, dst, edit):
    """Copies the package src to dst, each member's bytes through edit(name, data)."""
    with zipfile.ZipFile(path(src)) as zin, zipfile.ZipFile(path(dst), "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            name, data = edit(info.filename, zin.read(info.filename))
            zout.writestr(name, data)


SML = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
OFFICE_RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def prefix_sheet_names(name, data):
    """SpreadsheetML bound to the prefix x: (as the .NET Open XML SDK writes it)
    and the relationship attributes to ns1: instead of r:."""
    if not name.startswith("xl/") or not name.endswith(".xml"):
        return name, data
    text = data.decode()
    if 'xmlns="%s"' % SML not in text:
        return name, data
    text = re.sub(r"<(/?)([A-Za-z][\w.-]*)(?=[\s/>])", r"<\1x:\2", text)
    text = text.replace('xmlns="%s"' % SML, 'xmlns:x="%s"' % SML)
    text = text.replace('xmlns:r="%s"' % OFFICE_RELS, 'xmlns:ns1="%s"' % OFFICE_RELS).replace(" r:id=", " ns1:id=")
    return name, text.encode()


rewrite_zip("data.xlsx", "prefixed.xlsx", prefix_sheet_names)


def strict_names(name, data):
    """The strict vocabulary's namespaces and relationship types."""
    text = data.decode() if name.endswith((".xml", ".rels")) else None
    if text is None:
        return name, data
    text = text.replace(SML, "http://purl.oclc.org/ooxml/spreadsheetml/main")
    text = text.replace(OFFICE_RELS, "http://purl.oclc.org/ooxml/officeDocument/relationships")
    return name, text.encode()


rewrite_zip("data.xlsx", "strict.xlsx", strict_names)


def workbook_at_root(name, data):
    """The workbook part at the package root, found only through _rels/.rels."""
    if name == "xl/workbook.xml":
        return "workbook.xml", data
    if name == "xl/_rels/workbook.xml.rels":
        return "_rels/workbook.xml.rels", re.sub(rb'Target="/?(xl/)?', b'Target="xl/', data)
    if name in ("_rels/.rels", "[Content_Types].xml"):
        return name, data.replace(b"xl/workbook.xml", b"workbook.xml")
    return name, data


rewrite_zip("data.xlsx", "root.xlsx", workbook_at_root)

# Rich text whose white-space-only runs separate words, in the shared
# strings and in an inline string.
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Runs"
ws.append(["shared", "inline"])
ws.append(["inline words", "placeholder"])
wb.save(path("runs-plain.xlsx"))


def rich_runs(name, data):
    """A2 as a shared string item of three runs (a table openpyxl does not
    write, so it is added), B2 as an inline string of three runs."""
    run = "<r><t>%s</t></r>"
    space = '<r><rPr><b/></rPr><t xml:space="preserve">%s</t></r>'
    if name == "xl/worksheets/sheet1.xml":
        data = data.replace(b'<c r="A2" t="inlineStr"><is><t>inline words</t></is></c>', b'<c r="A2" t="s"><v>0</v></c>')
        data = data.replace(b"<is><t>placeholder</t></is>",
                            ("<is>" + run % "two" + space % "  " + run % "runs" + "</is>").encode())
    elif name == "xl/_rels/workbook.xml.rels":
        data = data.replace(b"</Relationships>", (
            '<Relationship Id="rIdS" Type="%s/sharedStrings" Target="sharedStrings.xml"/></Relationships>'
            % OFFICE_RELS).encode())
    elif name == "[Content_Types].xml":
        data = data.replace(b"</Types>", b'<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
                            b'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
    return name, data


rewrite_zip("runs-plain.xlsx", "runs.xlsx", rich_runs)
with zipfile.ZipFile(path("runs.xlsx"), "a", zipfile.ZIP_DEFLATED) as z:
    z.writestr("xl/sharedStrings.xml", '<?xml version="1.0"?><sst xmlns="%s" count="1" uniqueCount="1"><si>'
               '<r><t>inline</t></r><r><rPr><b/></rPr><t xml:space="preserve"> </t></r><r><t>words</t></r>'
               '<rPh sb="0" eb="1"><t>phonetic</t></rPh></si></sst>' % SML)
os.remove(path("runs-plain.xlsx"))


def renamed_parts(name, data):
    """The parts stored in other letter cases than the relationships name
    them: part names compare without regard to ASCII case."""
    renamed = {"xl/workbook.xml": "xl/Workbook.xml", "xl/_rels/workbook.xml.rels": "xl/_rels/WORKBOOK.xml.rels",
               "xl/sharedStrings.xml": "xl/SharedStrings.xml", "xl/worksheets/sheet1.xml": "XL/Worksheets/Sheet1.XML"}
    return renamed.get(name, name), data


rewrite_zip("runs.xlsx", "renamed.xlsx", renamed_parts)


def minimal_xlsx(name, sheet, sheet_data, shared=(), shared_part=None):
    """A workbook of one sheet: the sheetData given, the shared strings listed
    (or the shared strings part as given)."""
    pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_rels/.rels", '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/officeDocument" '
                   'Target="xl/workbook.xml"/></Relationships>' % (pkg, OFFICE_RELS))
        z.writestr("xl/workbook.xml", '<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="%s" sheetId="1" '
                   'r:id="rId1"/></sheets></workbook>' % (SML, OFFICE_RELS, sheet))
        z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="%s"><Relationship Id="rId1" '
                   'Type="%s/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" '
                   'Type="%s/sharedStrings" Target="sharedStrings.xml"/></Relationships>' % (pkg, OFFICE_RELS, OFFICE_RELS))
        z.writestr("xl/sharedStrings.xml", shared_part if shared_part is not None else
                   '<sst xmlns="%s">%s</sst>' % (SML, "".join("<si><t>%s</t></si>" % t for t in shared)))
        z.writestr("xl/worksheets/sheet1.xml", '<worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>' % (SML, sheet_data))


# Two cells at opposite corners of the grid: a table of 16,384 by 1,048,576 cells.
minimal_xlsx("sparse.xlsx", "Sparse", '<row r="1"><c r="A1"><v>1</v></c></row>'
             '<row r="1048576"><c r="XFD1048576"><v>2</v></c></row>')
# One shared string of 16 KiB in 70,000 cells: 1.1 GiB of table from a file of a few KiB.
minimal_xlsx("echo.xlsx", "Echo", "".join('<row r="%d">%s</row>' % (r, '<c t="s"><v>0</v></c>' * 10)
                                          for r in range(1, 7001)), ["x" * 16384])


# Shared strings behind a document type that declares entities: the public
# "billion laughs", whose one reference would swell to a gigabyte, and a
# harmless entity used once. Neither is expanded; the other strings stay.
LAUGHS = ("<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n" +
          "".join(' <!ENTITY lol%d "%s">\n' % (i, ("&lol%s;" % ("" if i == 1 else i - 1)) * 10) for i in range(1, 10)) +
          "]>\n")
HARMLESS = '<!DOCTYPE sst [\n <!ENTITY e "entity">\n]>\n'
FIVE = ["Test number 1", "Test {} Spreadsheet", "Test number 3", "Test number 4", "Test number 5"]
STRING_COLUMN = "".join('<row r="%d"><c r="A%d" t="s"><v>%d</v></c></row>' % (i + 1, i + 1, i) for i in range(5))
for name, doctype, ref in (("dtd-laughs.xlsx", LAUGHS, "&lol9;"), ("dtd-entity.xlsx", HARMLESS, "&e;")):
    minimal_xlsx(name, "Sheet1", STRING_COLUMN, shared_part='<?xml version="1.0"?>\n%s<sst xmlns="%s">%s</sst>' % (
        doctype, SML, "".join("<si><t>%s</t></si>" % t.format(ref) for t in FIVE)))
# Shared strings that are not well-formed: from the start, and after the
# second string.
minimal_xlsx("strings-broken.xlsx", "Strings", STRING_COLUMN, shared_part='<sst xmlns="%s"><si><t>one</si></sst>' % SML)
minimal_xlsx("strings-cut.xlsx", "Strings", STRING_COLUMN,
             shared_part='<sst xmlns="%s"><si><t>one</t></si><si><t>two</t></si><si><t>three</t></x></sst>' % SML)


def renamed_stream(data, old, new):
    """A compound file with the directory entry `old` renamed `new` (the name
    and its length in bytes, which counts the closing null)."""
    old_name = (old + "\0").encode("utf-16-le")
    at = data.index(old_name)
    assert at % 128 == 0 or data[at - 1:at] == b"\0"
    new_name = (new + "\0").encode("utf-16-le")
    entry = bytearray(data[at:at + 128])
    entry[0:64] = new_name + b"\0" * (64 - len(new_name))
    entry[64:66] = struct.pack("<H", len(new_name))
    return data[:at] + bytes(entry) + data[at + 128:]


with open(path("data.xls"), "rb") as f:
    biff8 = f.read()
write("upper.xls", renamed_stream(biff8, "Workbook", "WORKBOOK"))
write("mixed.xls", renamed_stream(biff8, "Workbook", "WorkBook"))


# An Excel 5 (BIFF5) workbook: its "Book" stream in xlwt's compound file, the
# strings in the code page its CODEPAGE record names (windows-1251 here).
sheets = [("Данные", [(0, 0, "имя"), (0, 1, "value"), (1, 0, "три"), (1, 1, 3), (2, 0, "tenth"), (2, 1, 0.1),
                      (3, 0, "formula"), (3, 1, "=итог")], b""),
          ("Two", [(1, 1, "b2")], b"")]
stream = legacy_workbooks.biff5_book(sheets, 1251)
import xlwt.CompoundDoc  # noqa: E402
buf = io.BytesIO()
xlwt.CompoundDoc.XlsDoc().save(buf, stream)
write("biff5.xls", renamed_stream(buf.getvalue(), "Workbook", "Book"))

from odf.opendocument import OpenDocumentSpreadsheet, OpenDocumentText  # noqa: E402
from odf.table import Table, TableRow, TableCell  # noqa: E402
from odf.text import H, P, List, ListItem  # noqa: E402

ods = OpenDocumentSpreadsheet()
t = Table(name="Data")
for k, v in rows:
    tr = TableRow()
    tr.addElement(TableCell(valuetype="string", stringvalue=k))
    cell = tr.addElement
    if k == "name":
        c = TableCell(valuetype="string")
        c.addElement(P(text=v))
    elif isinstance(v, bool):
        c = TableCell(valuetype="boolean", booleanvalue="true" if v else "false")
    elif isinstance(v, datetime.datetime):
        c = TableCell(valuetype="float", value="45000.5")
    elif isinstance(v, str):
        c = TableCell(valuetype="string")
        c.addElement(P(text=v))
    else:
        c = TableCell(valuetype="float", value=str(v))
    tr.addElement(c)
    # odfpy's stringvalue does not write the text itself
    first = tr.childNodes[0]
    first.addElement(P(text=k))
    t.addElement(tr)
ods.spreadsheet.addElement(t)
ods.spreadsheet.addElement(Table(name="Empty"))
t = Table(name="Offset")
t.addElement(TableRow(numberrowsrepeated=2))
for vals in (("h1", "h2"), (1, 2.5)):
    tr = TableRow()
    tr.addElement(TableCell(numbercolumnsrepeated=2))
    for v in vals:
        if isinstance(v, str):
            c = TableCell(valuetype="string")
            c.addElement(P(text=v))
        else:
            c = TableCell(valuetype="float", value=str(v))
        tr.addElement(c)
    tr.addElement(TableCell(numbercolumnsrepeated=1000))
    t.addElement(tr)
ods.spreadsheet.addElement(t)
ods.save(path("data.ods"))

odt = OpenDocumentText()
odt.text.addElement(H(outlinelevel=1, text="Head"))
odt.text.addElement(P(text="Para"))
lst = List()
for item in ("one", "two"):
    li = ListItem()
    li.addElement(P(text=item))
    lst.addElement(li)
odt.text.addElement(lst)
tbl = Table()
tr = TableRow()
for item in ("c1", "c2"):
    c = TableCell()
    c.addElement(P(text=item))
    tr.addElement(c)
tbl.addElement(tr)
odt.text.addElement(tbl)
odt.save(path("doc.odt"))

# A Word document by python-docx.
import docx  # noqa: E402
from docx.oxml import parse_xml  # noqa: E402
from docx.oxml.ns import nsdecls  # noqa: E402

d = docx.Document()
d.add_paragraph("Alpha")
d.add_paragraph("Beta")
d.add_paragraph().add_run("x").bold = True
d.add_paragraph("T", style="Title")
d.add_paragraph("H", style="Heading 2")
item = d.add_paragraph("item", style="List Bullet")
item._p.get_or_add_pPr().append(
    parse_xml('<w:numPr %s><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>' % nsdecls("w")))
d.add_paragraph("Tom & Jerry")
table = d.add_table(rows=2, cols=2)
for r, cells in enumerate((("a", "b"), ("c", "d"))):
    for c, text in enumerate(cells):
        table.cell(r, c).text = text
d.save(path("doc.docx"))


def renamed_prefix(old, new):
    """Every XML part with the namespace prefix `old` bound and used as `new`."""
    def edit(name, data):
        if not name.endswith(".xml"):
            return name, data
        text = data.decode()
        text = re.sub(r"(</?|\s)%s:" % old, r"\1%s:" % new, text)
        text = text.replace("xmlns:%s=" % old, "xmlns:%s=" % new)
        return name, text.encode()
    return edit


rewrite_zip("doc.docx", "prefixed.docx", renamed_prefix("w", "word"))
rewrite_zip("data.ods", "prefixed.ods", lambda n, d: renamed_prefix("office", "of")(*renamed_prefix("table", "tb")(n, d)))

# Word documents whose document part begins with a document type that
# declares entities, one of them referred to in the second paragraph.
d = docx.Document()
for text in ("First paragraph plain.", "Second ENTITY paragraph.", "Third paragraph."):
    d.add_paragraph(text)
d.save(path("dtd-plain.docx"))


def with_doctype(doctype, ref):
    def edit(name, data):
        if name != "word/document.xml":
            return name, data
        text = data.decode()
        declared = text.index("?>") + 2
        return name, (text[:declared] + "\n" + doctype + text[declared:]).replace("ENTITY", ref).encode()
    return edit


rewrite_zip("dtd-plain.docx", "dtd-laughs.docx", with_doctype(LAUGHS, "&lol9;"))
rewrite_zip("dtd-plain.docx", "dtd-entity.docx", with_doctype(HARMLESS.replace("sst", "w:document"), "&e;"))
os.remove(path("dtd-plain.docx"))

# A package whose document part is not well-formed.
with zipfile.ZipFile(path("bad.docx"), "w") as z:
    z.writestr("word/document.xml", '<?xml version="1.0"?><w:document><w:body></w:p></w:body></w:document>')

# A presentation by pandoc.
md = "# Slide A\n\nText one\n\n# Slide B\n\n| x | y |\n|---|---|\n| 1 | 2 |\n"
subprocess.run(["pandoc", "-f", "markdown", "-o", path("deck.pptx")], input=md.encode(), check=True)
rewrite_zip("deck.pptx", "prefixed.pptx", renamed_prefix("a", "draw"))
rewrite_zip("doc.odt", "prefixed.odt", renamed_prefix("text", "t"))

# Archives.
members = [("docs/a.md", b"# A\n"), ("b.csv", b"k,v\n1,2\n"), ("docs/._a.md", b"\x00\x05\x16\x07"),
           ("__MACOSX/note.txt", b"mac")]
with zipfile.ZipFile(path("set.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in members:
        z.writestr(name, data)


def tar_bytes(entries, folders=()):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w") as tf:
        for name in folders:
            info = tarfile.TarInfo(name)
            info.type = tarfile.DIRTYPE
            tf.addfile(info)
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tf.addfile(info, io.BytesIO(data))
    return buf.getvalue()


write("set.tar", tar_bytes([(n, d) for n, d in members if not n.startswith("docs/._")] + [("docs/._a.md", b"fork")],
                           folders=["docs"]))
with open(path("set.zip"), "rb") as f:
    write("nested.tar", tar_bytes([("inner.zip", f.read()), ("top.md", b"top")]))
with zipfile.ZipFile(path("binary_member.zip"), "w") as z:
    z.writestr("ok.md", "fine")
    z.writestr("blob.bin", bytes(range(256)))
write("empty.zip", b"PK\x05\x06" + b"\0" * 18)

secret = path("secret.md")
with open(secret, "wb") as f:
    f.write(b"hidden")
if os.path.exists(path("locked.zip")):
    os.remove(path("locked.zip"))
subprocess.run(["zip", "-q", "-j", "-P", "pw", path("locked.zip"), secret], check=True)
os.remove(secret)

data = b"deep"
name = "core.md"
for depth in range(100):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr(name, data)
    data, name = buf.getvalue(), "level%d.zip" % depth
write("deep.zip", data)

# A binary workbook: records of a 7-bit type and size, UTF-16 strings.


def cell(col):
    return struct.pack("<II", col, 0)


sheet = b"".join([
    record(0x81), record(0x91),  # sheet and sheet-data starts
    record(0, struct.pack("<I", 1) + b"\0" * 13), record(7, cell(1) + struct.pack("<I", 0)), record(7, cell(2) + struct.pack("<I", 1)),
    record(0, struct.pack("<I", 2) + b"\0" * 13), record(6, cell(1) + wide("three")), record(2, cell(2) + struct.pack("<I", (3 << 2) | 2)),
    record(0, struct.pack("<I", 3) + b"\0" * 13), record(6, cell(1) + wide("tenth")), record(5, cell(2) + struct.pack("<d", 0.1)),
    record(0, struct.pack("<I", 4) + b"\0" * 13), record(6, cell(1) + wide("err")), record(3, cell(2) + b"\x07"),
    record(0, struct.pack("<I", 5) + b"\0" * 13), record(6, cell(1) + wide("flag")), record(4, cell(2) + b"\x01"),
    record(0x92), record(0x82),
])
sst = record(0x9F, struct.pack("<II", 2, 2)) + record(19, b"\0" + wide("name")) + record(19, b"\0" + wide("value")) + record(0xA0)
workbook = record(0x83) + record(0x8F) + record(156, struct.pack("<II", 0, 1) + wide("rId1") + wide("Bin Data")) + record(0x90) + record(0x84)
with zipfile.ZipFile(path("data.xlsb"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    z.writestr("xl/workbook.bin", workbook)
    z.writestr("xl/_rels/workbook.bin.rels",
               '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" '
               'Target="worksheets/sheet1.bin"/></Relationships>')
    z.writestr("xl/worksheets/sheet1.bin", sheet)
    z.writestr("xl/sharedStrings.bin", sst)

# A legacy workbook whose shared strings run over several records.
book = xlwt.Workbook(encoding="utf-8")
ws = book.add_sheet("Long")
for i in range(3000):
    ws.write(i, 0, "zeile-\u00fc-%d-" % i * 3)
book.save(path("long.xls"))

# A spreadsheet whose cell text nests 100,000 spans and whose rows sit in
# 100,000 nested groups.
deep = 100000
content = ('<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
           'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
           'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">'
           '<office:body><office:spreadsheet><table:table table:name="Deep">'
           + '<table:table-row-group>' * deep
           + '<table:table-row><table:table-cell office:value-type="string"><text:p>'
           + '<text:span>' * deep + 'core' + '</text:span>' * deep
           + '</text:p></table:table-cell></table:table-row>'
           + '</table:table-row-group>' * deep
           + '<table:table-row><table:table-cell office:value-type="string"><text:p>top'
           + '<text:span>' * deep + 'inner' + '</text:span>' * deep
           + '</text:p></table:table-cell></table:table-row>'
           + '</table:table></office:spreadsheet></office:body></office:document-content>')
with zipfile.ZipFile(path("deep.ods"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
    z.writestr("content.xml", content)

# Legacy workbooks as spreadsheet programs leave them, and LibreOffice's reading of them.
legacy_workbooks.make(out)
