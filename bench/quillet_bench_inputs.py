#!/usr/bin/python3
"""Inputs of the converter benchmark, written into the folder given: a
100-page DOCX and its ODT (pandoc), a 20,000 x 10 xlsx (openpyxl) and a ZIP of
2,000 text members."""
import os
import subprocess
import sys
import zipfile

import openpyxl

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

paras = []
for page in range(100):
    paras.append("## Section %d\n" % page)
    for i in range(8):
        paras.append("Paragraph %d of section %d with **bold** and *italic* words that fill a line or two "
                     "of ordinary prose so the page holds a realistic amount of text.\n" % (i, page))
    paras.append("- first point\n- second point\n\n| a | b |\n|---|---|\n| %d | %d |\n" % (page, page * 2))
md = "\n".join(paras).encode()
subprocess.run(["pandoc", "-f", "markdown", "-o", os.path.join(out, "pages.docx")], input=md, check=True)
subprocess.run(["pandoc", "-f", "markdown", "-o", os.path.join(out, "pages.odt")], input=md, check=True)

wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("Data")
for r in range(20000):
    ws.append([r, r * 0.5, "text %d" % r, r % 7, "x", r * 3, "y%d" % (r % 13), 1.25, r, "end"])
wb.save(os.path.join(out, "big.xlsx"))

with zipfile.ZipFile(os.path.join(out, "many.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(2000):
        z.writestr("dir%d/file%d.txt" % (i % 20, i), ("line %d of member %d\n" % (i, i)) * 40)
