#!/usr/bin/env python3
"""The plain-script peer of a whole sync, for the benchmark: the same load, transfer and
write-back as tarnova-host sync to a fresh device, written the obvious way, without the sync
log's details or the checks of the real run.

usage: peer_sync.py COLLECTION DEVICE
"""
import os
import struct
import sys

# The field map's columns in line order: (first column, partner) for the author group and the
# pairs; the device fields follow Key, then these columns up to Picture.
MAP = ["Title", "Desc", "Auth0", "Auth1", "Auth2", "Cat", "Loc", "Rtg", "Fmt", "Stat", "Due",
       "Note", "PurchFrom", "Price", "Value", "PurchDate", "Pub", "PubDate", "Copyright",
       "PubLoc", "URL", "Ed", "Vol", "Series", "ISBN", "CatNum", "Read", "Lang", "Pages",
       "Cond", "Picture"]
PAIRS = {"Price", "PubDate", "ISBN", "Pages"}
DEVICE_COLUMNS = ["Key"] + MAP[:30]


def fold(text):
    return text.lower()


def parse(line):
    rec_id, rest = line.split(b",", 1)
    status, rest = rest.split(b',"', 1)
    fields = rest[:-1].split(b'","') if rest.endswith(b'"') else rest.split(b'","')
    fields = [f.replace(b'""', b'"') for f in fields]
    values = {"REC_ID": rec_id, "STATUS": status, "Key": fields[0] if fields else b""}
    i = 1
    for name in iter_fields():
        text = fields[i] if i < len(fields) else b""
        i += 1
        if name == "Auth0":
            authors = [a for a in text.split(b"~") if a][:3] + [b"", b"", b""]
            values["Auth0"], values["Auth1"], values["Auth2"] = authors[:3]
        elif name in PAIRS:
            first, _, partner = text.partition(b"~")
            values[name] = first
            values[MAP[MAP.index(name) + 1]] = partner
        elif name in ("Desc", "Note"):
            values[name] = text.replace(b"\\n", b"\r\n").replace(b"\\N", b"\r\n")
        else:
            values[name] = text
    values["Other1"] = fields[i] if i < len(fields) else b""
    values["Other2"] = fields[i + 1] if i + 1 < len(fields) else b""
    return values


def iter_fields():
    skip = set()
    for n, name in enumerate(MAP):
        if name in skip:
            continue
        yield name
        if name == "Auth0":
            skip.update({"Auth1", "Auth2"})
        elif name in PAIRS:
            skip.add(MAP[n + 1])


def form(values):
    def esc(name):
        return values.get(name, b"").replace(b'"', b'""')
    out = [values["REC_ID"] + b"," + values["STATUS"]]
    quoted = [esc("Key")]
    for name in iter_fields():
        if name == "Auth0":
            authors = esc("Auth0") + b"~"
            for other in ("Auth1", "Auth2"):
                if values.get(other):
                    authors += esc(other) + b"~"
            quoted.append(authors)
        elif name in PAIRS:
            partner = MAP[MAP.index(name) + 1]
            quoted.append(esc(name) + (b"~" + esc(partner) if values.get(partner) else b""))
        else:
            quoted.append(esc(name))
    quoted += [esc("Other1"), esc("Other2")]
    line = out[0] + b',"' + b'","'.join(quoted) + b'"'
    return line.replace(b"\r\n", b"\\n")


def replace(path, data):
    # Durable, as the sync writes its files: the peer pays for the same disk work.
    temporary = path + ".peer.tmp"
    with open(temporary, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, path)


def main():
    collection, device = sys.argv[1], sys.argv[2]
    with open(collection, "rb") as f:
        lines = f.read().replace(b"\r\n", b"\r").split(b"\r")
    header, records = [], []
    for line in lines:
        if line.startswith(b"#"):
            if not records:
                header.append(line)
        elif len(line) >= 4:
            records.append(parse(line))

    live = [r for r in records if r["STATUS"] != b"0x0002"]
    live.sort(key=lambda r: fold(r["Key"]))
    name = b"Tarnova"
    ipd = [b"Inter@ctive Pager Backup/Restore File\n", bytes([2]), struct.pack(">H", 1), b"\0",
           struct.pack("<H", len(name) + 1), name, b"\0"]
    for handle, r in enumerate(live, 1):
        fields = [struct.pack("<HB", 1, 0) + b"\0"]
        for number, column in enumerate(DEVICE_COLUMNS, 1):
            data = r.get(column, b"") + b"\0"
            fields.append(struct.pack("<HB", len(data), number) + data)
        body = b"".join(fields)
        ipd.append(struct.pack("<HIBHI", 0, 7 + len(body), 0, handle, handle) + body)
    replace(device, b"".join(ipd))

    kept = [r for r in records if r["STATUS"] != b"0x0002"]
    for r in kept:
        r["STATUS"] = b"0x0000"
    out = [h if not h.startswith(b"#RECCNT:") else b"#RECCNT: %d" % len(kept) for h in header]
    out += [form(r) for r in kept]
    replace(collection, b"\r\n".join(out) + b"\r\n")


if __name__ == "__main__":
    main()
