#!/usr/bin/python3
"""Writes a workbook of ROWS x 10 cells (numbers and shared strings) to the
path given, quickly: each row is one formatted template, the part deflated at
level 1. Usage: make_big_workbook.py OUT ROWS"""
import sys
import zipfile

out, rows = sys.argv[1], int(sys.argv[2])
SML = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
# Column c of row r holds the number r*10+c (even c) or the shared string
# (r+c) % 1000 (odd c), as the test expects.
row = '<row r="{r}">' + "".join('<c r="%s{r}"%s><v>{%s}</v></c>' % (col, ' t="s"' if c % 2 else "", "abcdefghij"[c])
                                 for c, col in enumerate("ABCDEFGHIJ")) + "</row>"

with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="%s"><Relationship Id="rId1" '
               'Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % (PKG, RELS))
    z.writestr("xl/workbook.xml", '<?xml version="1.0"?><workbook xmlns="%s" xmlns:r="%s"><sheets>'
               '<sheet name="Big" sheetId="1" r:id="rId1"/></sheets></workbook>' % (SML, RELS))
    z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0"?><Relationships xmlns="%s">'
               '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
               '<Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.xml"/></Relationships>'
               % (PKG, RELS, RELS))
    z.writestr("xl/sharedStrings.xml", '<?xml version="1.0"?><sst xmlns="%s">' % SML +
               "".join("<si><t>word %d</t></si>" % i for i in range(1000)) + "</sst>")
    with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
        f.write(('<?xml version="1.0"?><worksheet xmlns="%s"><sheetData>' % SML).encode())
        batch = []
        fmt = row.format
        for r in range(1, rows + 1):
            n = r * 10
            batch.append(fmt(r=r, a=n, b=(r + 1) % 1000, c=n + 2, d=(r + 3) % 1000, e=n + 4, f=(r + 5) % 1000,
                             g=n + 6, h=(r + 7) % 1000, i=n + 8, j=(r + 9) % 1000))
            if len(batch) == 5000:
                f.write("".join(batch).encode())
                batch = []
        f.write(("".join(batch) + "</sheetData></worksheet>").encode())
