"""Interop peer for the dashboard codec tests, on python3-protobuf.

  interop.py generate PB2_DIR OUT_DIR SEED COUNT
      writes COUNT random instances of every message, as python3-protobuf
      encodes them, to OUT_DIR/<n>.<Message>.py and lists them in
      OUT_DIR/manifest.txt ("<Message> <file>" per line).
  interop.py check PB2_DIR OUT_DIR PROTO_FILE
      reads each OUT_DIR/<file>.ours (written by our encoder) with
      python3-protobuf and with `protoc --decode`, and compares both with the
      instance generated from the same seed. Prints one line per mismatch and
      exits non-zero if there is any.
"""
import os
import random
import subprocess
import sys

from google.protobuf import descriptor as _d
from google.protobuf import text_format

STRINGS = ["", "a", "workspace:1", "caf\u00e9", "\u65e5\u672c\u8a9e", "\U0001F600", "tab\there",
           "nul\x00inside", "quote\"back\\slash", "x" * 200]
U32 = [0, 1, 127, 128, 300, 2**31, 2**32 - 1]
U64 = [0, 1, 127, 128, 2**32, 2**53 + 1, 2**63, 2**64 - 1]


def rand_scalar(rng, field):
    t = field.type
    if t == _d.FieldDescriptor.TYPE_STRING:
        return rng.choice(STRINGS) if rng.random() < 0.7 else "".join(
            chr(rng.choice([rng.randrange(32, 127), rng.randrange(0xA0, 0xD7FF),
                            rng.randrange(0x10000, 0x10FFFF)])) for _ in range(rng.randrange(1, 12)))
    if t == _d.FieldDescriptor.TYPE_BYTES:
        return bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 3, 130])))
    if t == _d.FieldDescriptor.TYPE_BOOL:
        return rng.random() < 0.5
    if t == _d.FieldDescriptor.TYPE_UINT32:
        return rng.choice(U32) if rng.random() < 0.6 else rng.randrange(2**32)
    if t == _d.FieldDescriptor.TYPE_UINT64:
        return rng.choice(U64) if rng.random() < 0.6 else rng.randrange(2**64)
    raise ValueError(field.full_name)


def default_scalar(field):
    return {_d.FieldDescriptor.TYPE_STRING: "", _d.FieldDescriptor.TYPE_BYTES: b"",
            _d.FieldDescriptor.TYPE_BOOL: False}.get(field.type, 0)


def fill(rng, msg, depth):
    for field in msg.DESCRIPTOR.fields:
        name = field.name
        if field.message_type is not None and field.message_type.GetOptions().map_entry:
            value_field = field.message_type.fields_by_name["value"]
            target = getattr(msg, name)
            for _ in range(rng.randrange(4)):
                key = rng.choice(["", "k", rng.choice(STRINGS)])
                if value_field.message_type is not None:
                    entry = target[key]
                    if rng.random() < 0.7 and depth < 4:
                        entry.Clear()
                        fill(rng, entry, depth + 1)
                else:
                    target[key] = "" if rng.random() < 0.3 else rand_scalar(rng, value_field)
        elif field.label == _d.FieldDescriptor.LABEL_REPEATED:
            target = getattr(msg, name)
            for _ in range(rng.randrange(4)):
                if field.message_type is not None:
                    element = target.add()
                    if rng.random() < 0.7 and depth < 4:
                        fill(rng, element, depth + 1)
                else:
                    target.append("" if rng.random() < 0.2 else rand_scalar(rng, field))
        elif field.message_type is not None:
            r = rng.random()
            if r < 0.3:
                continue
            sub = getattr(msg, name)
            sub.SetInParent()
            if r > 0.6 and depth < 4:
                fill(rng, sub, depth + 1)
        elif field.containing_oneof is not None:  # proto3 optional
            r = rng.random()
            if r < 0.3:
                continue
            setattr(msg, name, default_scalar(field) if r < 0.6 else rand_scalar(rng, field))
        elif rng.random() < 0.8:
            setattr(msg, name, rand_scalar(rng, field))


def instances(pb2, seed, count):
    rng = random.Random(seed)
    out = []
    for desc in pb2.DESCRIPTOR.message_types_by_name.values():
        cls = getattr(pb2, desc.name)
        for i in range(count):
            msg = cls()
            fill(rng, msg, 0)
            out.append((f"{i}.{desc.name}", desc.name, msg))
    return out


def main():
    mode, pb2_dir, out_dir = sys.argv[1:4]
    sys.path.insert(0, pb2_dir)
    import olv_dashboard_pb2 as pb2
    if mode == "generate":
        seed, count = int(sys.argv[4]), int(sys.argv[5])
        with open(os.path.join(out_dir, "manifest.txt"), "w") as manifest:
            for file, name, msg in instances(pb2, seed, count):
                with open(os.path.join(out_dir, file + ".py"), "wb") as f:
                    f.write(msg.SerializeToString())
                manifest.write(f"{name} {file}\n")
        return 0
    proto_file = sys.argv[4]
    failures = 0
    with open(os.path.join(out_dir, "manifest.txt")) as manifest:
        entries = [line.split() for line in manifest]
    for name, file in entries:
        cls = getattr(pb2, name)
        with open(os.path.join(out_dir, file + ".py"), "rb") as f:
            original = cls.FromString(f.read())
        with open(os.path.join(out_dir, file + ".ours"), "rb") as f:
            ours = f.read()
        if cls.FromString(ours) != original:
            print(f"{file}: python3-protobuf reads our bytes differently")
            failures += 1
        decoded = subprocess.run(
            ["protoc", f"--decode=olv_dashboard.{name}", "-I", os.path.dirname(proto_file),
             proto_file], input=ours, capture_output=True, check=False)
        if decoded.returncode != 0:
            print(f"{file}: protoc --decode failed: {decoded.stderr.decode(errors='replace')}")
            failures += 1
        elif text_format.Parse(decoded.stdout.decode(), cls()) != original:
            print(f"{file}: protoc --decode reads our bytes differently")
            failures += 1
    print(f"checked {len(entries)} messages, {failures} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
