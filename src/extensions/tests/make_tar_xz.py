"""Writes an xz-compressed tar archive described by a JSON list of entries.

Usage: make_tar_xz.py OUT SPEC_JSON
Each entry: {"name", "type": file|dir|symlink|hardlink|fifo|contiguous|
sparse|global|huge, "data", "mode", "mtime", "count", "pax_path"}. "count"
repeats a file entry as name0, name1, ...; "huge" writes only a header
declaring "size" bytes; "pax_path" gives a file a PAX extended header whose
path (which may hold any character) replaces "name".
"""
import io
import json
import lzma
import sys
import tarfile


def header(info, fmt=tarfile.GNU_FORMAT):
    return info.tobuf(format=fmt, encoding="utf-8", errors="surrogateescape")


def main():
    out_path, layout = sys.argv[1], json.loads(sys.argv[2])
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for e in layout:
            kind = e.get("type", "file")
            names = [e["name"]] if "count" not in e else [f"{e['name']}{i}" for i in range(e["count"])]
            for name in names:
                info = tarfile.TarInfo(name)
                info.mode = e.get("mode", 0o644)
                info.mtime = e.get("mtime", 1_600_000_000)
                data = e.get("data", "").encode()
                if kind == "file" and "pax_path" in e:
                    info.size = len(data)
                    info.pax_headers = {"path": e["pax_path"]}
                    raw.write(header(info, tarfile.PAX_FORMAT))
                    raw.write(data + b"\0" * (-len(data) % 512))
                elif kind == "file":
                    info.size = len(data)
                    tar.addfile(info, io.BytesIO(data))
                elif kind == "dir":
                    info.type = tarfile.DIRTYPE
                    tar.addfile(info)
                elif kind in ("symlink", "hardlink"):
                    info.type = tarfile.SYMTYPE if kind == "symlink" else tarfile.LNKTYPE
                    info.linkname = e.get("target", "x")
                    tar.addfile(info)
                elif kind == "fifo":
                    info.type = tarfile.FIFOTYPE
                    tar.addfile(info)
                elif kind in ("contiguous", "sparse", "global"):
                    info.type = {"contiguous": tarfile.CONTTYPE, "sparse": tarfile.GNUTYPE_SPARSE,
                                 "global": tarfile.XGLTYPE}[kind]
                    info.size = len(data)
                    raw.write(header(info))
                    if data:
                        raw.write(data + b"\0" * (-len(data) % 512))
                elif kind == "huge":
                    info.size = e["size"]
                    raw.write(header(info))
                    tar.offset = raw.tell()
                    raw.flush()
                    break
                tar.offset = raw.tell()
    with open(out_path, "wb") as f:
        f.write(lzma.compress(raw.getvalue(), format=lzma.FORMAT_XZ))


main()
