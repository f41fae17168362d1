"""ZIP archives as fields: a builder for small archives, a parser that finds
every fixed field of every record (local header, central record, each extra
field, data descriptor, end record, ZIP64 end record and locator), changes of
one or two fields, and a matrix of names. Used by zip_agree.py."""

import random
import struct
import zlib

SIG_LOCAL, SIG_CENTRAL, SIG_END = 0x04034B50, 0x02014B50, 0x06054B50
SIG_END64, SIG_LOCATOR, SIG_DESCRIPTOR = 0x06064B50, 0x07064B50, 0x08074B50

LOCAL_FIELDS = [("signature", 4), ("version_needed", 2), ("flags", 2), ("method", 2), ("time", 2), ("date", 2),
                ("crc", 4), ("csize", 4), ("usize", 4), ("name_length", 2), ("extra_length", 2)]
CENTRAL_FIELDS = [("signature", 4), ("made_by", 2), ("version_needed", 2), ("flags", 2), ("method", 2), ("time", 2),
                  ("date", 2), ("crc", 4), ("csize", 4), ("usize", 4), ("name_length", 2), ("extra_length", 2),
                  ("comment_length", 2), ("disk", 2), ("internal", 2), ("external", 4), ("offset", 4)]
END_FIELDS = [("signature", 4), ("disk", 2), ("directory_disk", 2), ("disk_count", 2), ("count", 2), ("size", 4),
              ("offset", 4), ("comment_length", 2)]
END64_FIELDS = [("signature", 4), ("record_size", 8), ("made_by", 2), ("version_needed", 2), ("disk", 4),
                ("directory_disk", 4), ("disk_count", 8), ("count", 8), ("size", 8), ("offset", 8)]
LOCATOR_FIELDS = [("signature", 4), ("disk", 4), ("offset", 8), ("total_disks", 4)]


# ---------------------------------------------------------------------------
# Building.

def extra(header_id, data):
    return struct.pack("<HH", header_id, len(data)) + data


def unicode_path(stored, name, version=1, crc=None):
    return extra(0x7075, bytes([version]) + struct.pack("<I", zlib.crc32(stored) if crc is None else crc) + name)


def deflate_raw(data):
    """`data` as a raw deflate stream, as ZIP entries hold it."""
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


class Item:
    """One entry: name bytes, data and how its records are written."""

    def __init__(self, name, data=b"", deflate=False, flags=0, local_flags=None, made_by=(3 << 8) | 20,
                 version_needed=20, descriptor=None, zip64=False, central_extra=b"", local_extra=b"",
                 local_name=None, external=0o100644 << 16):
        self.name = name if isinstance(name, bytes) else name.encode()
        self.local_name = self.name if local_name is None else local_name
        self.data, self.deflate = data, deflate
        self.flags = flags | (8 if descriptor else 0)
        self.local_flags = self.flags if local_flags is None else local_flags
        self.made_by, self.version_needed = made_by, (45 if zip64 else version_needed)
        self.descriptor, self.zip64 = descriptor, zip64  # descriptor: None, "sig", "nosig"
        self.central_extra, self.local_extra, self.external = central_extra, local_extra, external
        self.crc = zlib.crc32(data)
        self.packed = deflate_raw(data) if deflate else data
        self.method = 8 if deflate else 0

    def local(self):
        if self.zip64:
            sizes = (0xFFFFFFFF, 0xFFFFFFFF)
            ext = extra(1, struct.pack("<QQ", len(self.data), len(self.packed))) + self.local_extra
        else:
            sizes, ext = (len(self.packed), len(self.data)), self.local_extra
        crc = self.crc
        if self.descriptor:
            crc, sizes = 0, ((0xFFFFFFFF, 0xFFFFFFFF) if self.zip64 else (0, 0))
            if self.zip64:
                ext = extra(1, struct.pack("<QQ", 0, 0)) + self.local_extra
        out = struct.pack("<IHHHHHIIIHH", SIG_LOCAL, self.version_needed, self.local_flags, self.method, 0x6000, 0x5821,
                          crc, *sizes, len(self.local_name), len(ext)) + self.local_name + ext + self.packed
        if self.descriptor:
            sig = struct.pack("<I", SIG_DESCRIPTOR) if self.descriptor == "sig" else b""
            wide = "<IQQ" if self.zip64 else "<III"
            out += sig + struct.pack(wide, self.crc, len(self.packed), len(self.data))
        return out

    def central(self, offset):
        ext = self.central_extra
        if self.zip64:
            sizes = (0xFFFFFFFF, 0xFFFFFFFF)
            ext = extra(1, struct.pack("<QQQ", len(self.data), len(self.packed), offset)) + ext
            offset = 0xFFFFFFFF
        else:
            sizes = (len(self.packed), len(self.data))
        return struct.pack("<IHHHHHHIIIHHHHHII", SIG_CENTRAL, self.made_by, self.version_needed, self.flags,
                           self.method, 0x6000, 0x5821, self.crc, *sizes, len(self.name), len(ext), 0, 0, 0,
                           self.external, offset) + self.name + ext


def build(items, zip64_end=False, comment=b""):
    body, offsets = b"", []
    for item in items:
        offsets.append(len(body))
        body += item.local()
    directory = b"".join(item.central(o) for item, o in zip(items, offsets))
    out = body + directory
    if zip64_end:
        record_at = len(out)
        out += struct.pack("<IQHHIIQQQQ", SIG_END64, 44, (3 << 8) | 45, 45, 0, 0, len(items), len(items),
                           len(directory), len(body))
        out += struct.pack("<IIQI", SIG_LOCATOR, 0, record_at, 1)
        out += struct.pack("<IHHHHIIH", SIG_END, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, len(comment))
    else:
        out += struct.pack("<IHHHHIIH", SIG_END, 0, 0, len(items), len(items), len(directory), len(body), len(comment))
    return out + comment


def synthetic_bases():
    """Small archives that carry the extra fields and descriptor forms the writers here may not."""
    text = b"class A {}\n" * 20
    ut = extra(0x5455, struct.pack("<BI", 1, 1704164646))
    ut_local = extra(0x5455, struct.pack("<BIII", 7, 1704164646, 1704164646, 1704164646))
    ux = extra(0x7875, struct.pack("<BBIBI", 1, 4, 1000, 4, 1000))
    pk_unix = extra(0x000D, struct.pack("<IIHH", 1704164646, 1704164646, 1000, 1000))
    old_unix = extra(0x5855, struct.pack("<IIHH", 1704164646, 1704164646, 1000, 1000))
    old_unix_central = extra(0x5855, struct.pack("<II", 1704164646, 1704164646))
    setting = Item("ProjectSettings/ProjectVersion.txt", b"m_EditorVersion: 2022.3.22f1\n")
    cafe = "Assets/Café.cs".encode()
    bases = {
        "synthetic-extras": build([
            Item("Assets/a.cs", text, True, central_extra=ut + ux, local_extra=ut_local + ux),
            Item("Assets/b.cs", text, False, central_extra=pk_unix, local_extra=pk_unix),
            Item("Assets/c.cs", text, True, central_extra=old_unix_central, local_extra=old_unix),
            setting]),
        "synthetic-descriptors": build([
            Item("Assets/a.cs", text, True, descriptor="sig"),
            Item("Assets/b.cs", text, False, descriptor="nosig"),
            Item("Assets/c.cs", text, True, descriptor="sig", zip64=True),
            Item("Assets/d.cs", text, True, descriptor="nosig", zip64=True),
            setting]),
        "synthetic-zip64": build([
            Item("Assets/a.cs", text, True, zip64=True, central_extra=ut, local_extra=ut),
            Item("Assets/b.cs", text, False, zip64=True),
            setting], zip64_end=True),
        "synthetic-unicode": build([
            Item(b"Assets/caf\x82.cs", text, made_by=20, central_extra=unicode_path(b"Assets/caf\x82.cs", cafe),
                 local_extra=unicode_path(b"Assets/caf\x82.cs", cafe)),
            Item("Assets/Señal.cs".encode(), text, True, flags=0x800),
            Item("Assets/日本語/テスト.cs".encode(), text, True),
            Item(b"Assets/\xe6.cs", text, made_by=0),
            setting], comment=b"made by hand"),
    }
    return bases


# ---------------------------------------------------------------------------
# Parsing a well-formed archive into its fields.

class Field:
    __slots__ = ("kind", "record", "name", "offset", "width")

    def __init__(self, kind, record, name, offset, width):
        self.kind, self.record, self.name, self.offset, self.width = kind, record, name, offset, width

    def text(self):
        return f"{self.kind}[{self.record}].{self.name}"


def _u(data, at, width):
    return int.from_bytes(data[at:at + width], "little")


def _fields(out, kind, record, at, layout):
    for name, width in layout:
        out.append(Field(kind, record, name, at, width))
        at += width
    return at


EXTRA_KINDS = {0x0001: "zip64", 0x7075: "unicode_path", 0x5455: "timestamp", 0x7875: "unix_7875",
               0x000D: "unix_000d", 0x5855: "unix_5855"}


def _extra_fields(out, owner, record, data, at, end, placeholders):
    """The extra fields of a header: each one's id and length, and the fixed parts of those known."""
    while at + 4 <= end:
        header_id, length = _u(data, at, 2), _u(data, at + 2, 2)
        kind = "extra_" + EXTRA_KINDS.get(header_id, "other")
        label = f"{owner}[{record}]"
        out.append(Field(kind, label, "id", at, 2))
        out.append(Field(kind, label, "length", at + 2, 2))
        body, stop = at + 4, min(at + 4 + length, end)
        if header_id == 0x0001:
            names = [n for n in placeholders] or ["value"]
            i = 0
            while body + 8 <= stop:
                out.append(Field(kind, label, names[i] if i < len(names) else f"value{i}", body, 8))
                body, i = body + 8, i + 1
            if body + 4 <= stop:
                out.append(Field(kind, label, "disk", body, 4))
        elif header_id == 0x7075 and body + 5 <= stop:
            out.append(Field(kind, label, "version", body, 1))
            out.append(Field(kind, label, "name_crc", body + 1, 4))
        elif header_id == 0x5455 and body + 1 <= stop:
            out.append(Field(kind, label, "flags", body, 1))
            body += 1
            for name in ("mtime", "atime", "ctime"):
                if body + 4 <= stop:
                    out.append(Field(kind, label, name, body, 4))
                    body += 4
        elif header_id == 0x7875 and body + 2 <= stop:
            out.append(Field(kind, label, "version", body, 1))
            out.append(Field(kind, label, "uid_size", body + 1, 1))
            uid = _u(data, body + 1, 1)
            if body + 2 + uid + 1 <= stop:
                if uid in (1, 2, 4, 8):
                    out.append(Field(kind, label, "uid", body + 2, uid))
                out.append(Field(kind, label, "gid_size", body + 2 + uid, 1))
                gid = _u(data, body + 2 + uid, 1)
                if gid in (1, 2, 4, 8) and body + 3 + uid + gid <= stop:
                    out.append(Field(kind, label, "gid", body + 3 + uid, gid))
        elif header_id in (0x000D, 0x5855):
            for name, width in (("atime", 4), ("mtime", 4), ("uid", 2), ("gid", 2)):
                if body + width <= stop:
                    out.append(Field(kind, label, name, body, width))
                    body += width
        at += 4 + length


def parse(data):
    """Every fixed field of a well-formed archive (offsets may be shifted by a stub): a list of Field."""
    end = data.rfind(struct.pack("<I", SIG_END))
    if end < 0 or end + 22 > len(data):
        raise ValueError("no end record")
    out = []
    _fields(out, "end", 0, end, END_FIELDS)
    count, size, offset = _u(data, end + 10, 2), _u(data, end + 12, 4), _u(data, end + 16, 4)
    directory_end = end
    locator_at = end - 20
    if locator_at >= 0 and _u(data, locator_at, 4) == SIG_LOCATOR:
        _fields(out, "locator", 0, locator_at, LOCATOR_FIELDS)
        record_at = data.rfind(struct.pack("<I", SIG_END64), 0, locator_at)
        if record_at >= 0:
            _fields(out, "end64", 0, record_at, END64_FIELDS)
            count, size, offset = _u(data, record_at + 32, 8), _u(data, record_at + 40, 8), _u(data, record_at + 48, 8)
            directory_end = record_at
    directory_at = directory_end - size
    shift = directory_at - offset
    at, locals_at = directory_at, []
    for i in range(count):
        if _u(data, at, 4) != SIG_CENTRAL:
            raise ValueError("central directory not where the end record says")
        _fields(out, "central", i, at, CENTRAL_FIELDS)
        name_length, extra_length, comment_length = _u(data, at + 28, 2), _u(data, at + 30, 2), _u(data, at + 32, 2)
        usize, csize, local = _u(data, at + 24, 4), _u(data, at + 20, 4), _u(data, at + 42, 4)
        holders = [n for n, v in (("usize", usize), ("csize", csize), ("offset", local)) if v == 0xFFFFFFFF]
        extra_at = at + 46 + name_length
        _extra_fields(out, "central", i, data, extra_at, extra_at + extra_length, holders)
        # The ZIP64 values, where the 32-bit ones are placeholders.
        pos, stop = extra_at, extra_at + extra_length
        while pos + 4 <= stop:
            if _u(data, pos, 2) == 1:
                values = pos + 4
                for n in holders:
                    value = _u(data, values, 8)
                    if n == "usize":
                        usize = value
                    elif n == "csize":
                        csize = value
                    else:
                        local = value
                    values += 8
            pos += 4 + _u(data, pos + 2, 2)
        flags = _u(data, at + 8, 2)
        locals_at.append((i, local + shift, csize, flags))
        at += 46 + name_length + extra_length + comment_length
    starts = sorted(l[1] for l in locals_at) + [directory_at]
    for i, local_at, csize, flags in locals_at:
        if _u(data, local_at, 4) != SIG_LOCAL:
            raise ValueError("local header not where its central record says")
        _fields(out, "local", i, local_at, LOCAL_FIELDS)
        name_length, extra_length = _u(data, local_at + 26, 2), _u(data, local_at + 28, 2)
        usize, lcsize = _u(data, local_at + 22, 4), _u(data, local_at + 18, 4)
        holders = [n for n, v in (("usize", usize), ("csize", lcsize)) if v == 0xFFFFFFFF]
        extra_at = local_at + 30 + name_length
        _extra_fields(out, "local", i, data, extra_at, extra_at + extra_length, holders or ["usize", "csize"])
        if flags & 8:
            data_end = extra_at + extra_length + csize
            following = min(s for s in starts if s > local_at)
            room = following - data_end
            at = data_end
            if room in (16, 24) and _u(data, at, 4) == SIG_DESCRIPTOR:
                out.append(Field("descriptor", i, "signature", at, 4))
                at += 4
                room -= 4
            if room in (12, 20):
                wide = 4 if room == 12 else 8
                _fields(out, "descriptor", i, at, [("crc", 4), ("csize", wide), ("usize", wide)])
    return out


# ---------------------------------------------------------------------------
# Changes.

SAME_FIELD = {"crc", "csize", "usize", "flags", "method", "version_needed", "made_by", "time", "date", "name_length",
              "extra_length", "offset", "count", "size", "disk", "mtime", "id", "length", "name_crc"}


def mutate(data, fields, rng):
    """`data` with one or two fields changed: (bytes, [description], [(record kind, field name)])."""
    out = bytearray(data)
    notes, changes = [], []
    by_name, by_kind = {}, {}
    for f in fields:
        by_name.setdefault(f.name, []).append(f)
        by_kind.setdefault(f.kind, []).append(f)
    for _ in range(2 if rng.random() < 0.3 else 1):
        # Each record kind the archive holds as likely as another.
        field = rng.choice(by_kind[rng.choice(sorted(by_kind))])
        width, old = field.width, _u(out, field.offset, field.width)
        top = (1 << (8 * width)) - 1
        how = rng.random()
        if how < 0.35:
            value = rng.choice([0, 1, 2, top, top - 1, 0xFFFF & top, 0xFFFFFFFF & top, 0x7FFF & top,
                                (old + 1) & top, (old - 1) & top])
            kind = "boundary"
        elif how < 0.55 and field.name in ("flags", "made_by", "version_needed", "method", "external", "internal",
                                          "version", "disk"):
            value = old ^ (1 << rng.randrange(8 * width))
            kind = "bit"
        elif how < 0.8:
            others = [f for f in by_name.get(field.name, []) if f is not field]
            if field.name not in SAME_FIELD or not others:
                others = [f for f in fields if f.width == width and f is not field]
            if not others:
                continue
            source = rng.choice(others)
            value = _u(out, source.offset, width)
            kind = f"from {source.text()}"
        else:
            value = rng.getrandbits(8 * width)
            kind = "random"
        out[field.offset:field.offset + width] = value.to_bytes(width, "little")
        notes.append(f"{field.text()} {old:#x}->{value:#x} ({kind})")
        changes.append((field.kind, field.name))
    return bytes(out), notes, changes


# ---------------------------------------------------------------------------
# Names.

NAME_BYTES = {
    "ascii": b"Assets/Plain/a.cs",
    "cp437": b"Assets/caf\x82/\xe6s.cs",             # café/µs.cs in code page 437
    "utf8": "Assets/Café/Señal.cs".encode(),
    "utf8-japanese": "Assets/日本語/テスト.cs".encode(),
    "invalid-utf8": b"Assets/a\xff\xc3.cs",
}
HOSTS = [0, 3, 10, 11, 19, 6, 14]
UNICODE_PATHS = ["none", "valid", "stale", "malformed", "version2", "not-utf8", "empty"]


def name_matrix():
    """(label, archive bytes) for each combination of flags, host, name bytes and Unicode Path field."""
    given = "Assets/Given/名前.cs".encode()
    text = b"class N {}\n"
    setting = Item("ProjectSettings/ProjectVersion.txt", b"m_EditorVersion: 2022.3.22f1\n")
    out = []
    for name_kind, stored in NAME_BYTES.items():
        for host in HOSTS:
            for central_flag in (0, 0x800):
                for local_flag in (0, 0x800):
                    if host not in (0, 3) and central_flag != local_flag:
                        continue  # the flags' disagreement is shown on two hosts
                    for upath in UNICODE_PATHS:
                        field = {"none": b"", "valid": unicode_path(stored, given),
                                 "stale": unicode_path(stored, given, crc=zlib.crc32(stored) ^ 1),
                                 "malformed": extra(0x7075, b"\x01\x00"),
                                 "version2": unicode_path(stored, given, version=2),
                                 "not-utf8": unicode_path(stored, b"Assets/\xff.cs"),
                                 "empty": unicode_path(stored, b"")}[upath]
                        item = Item(stored, text, made_by=(host << 8) | 20, flags=central_flag,
                                    local_flags=local_flag, central_extra=field, local_extra=field)
                        label = f"name={name_kind} host={host} flag={central_flag >> 11}/{local_flag >> 11} upath={upath}"
                        out.append((label, build([item, setting])))
    return out


def name_rule(info, extra_fields):
    """Which reader's name the project's rule follows for one entry zipfile listed: "python" or "unzip"."""
    flagged = info.flag_bits & 0x800
    if flagged:
        return "python"
    raw = info.orig_filename.encode("cp437")
    pos = 0
    while pos + 4 <= len(extra_fields):
        header_id, length = struct.unpack_from("<HH", extra_fields, pos)
        body = extra_fields[pos + 4:pos + 4 + length]
        # unzip takes a field of version 1 for the stored name's CRC-32, with a name.
        if header_id == 0x7075 and len(body) > 5 and body[0] == 1 and struct.unpack_from("<I", body, 1)[0] == zlib.crc32(raw):
            return "unzip"
        pos += 4 + length
    if info.create_system in (3, 19):
        try:
            raw.decode("utf-8")
            return "unzip"
        except UnicodeDecodeError:
            pass
    return "python"


def mutation_case(bases, rng):
    """A base archive's name and one change of it: (base name, bytes, notes, [(record kind, field name)])."""
    # Half of the changes fall on the made archives, which carry the fields the writers here do not write.
    made = sorted(n for n in bases if n.startswith("synthetic"))
    written = sorted(n for n in bases if not n.startswith("synthetic"))
    name = rng.choice(made if not written or (made and rng.random() < 0.5) else written)
    data, fields = bases[name]
    changed, notes, changes = mutate(data, fields, rng)
    return name, changed, notes, changes


def bases_parsed(archives):
    """{name: (bytes, fields)} for the archives that parse."""
    out = {}
    for name, data in archives.items():
        try:
            out[name] = (data, parse(data))
        except ValueError:
            continue
    return out


if __name__ == "__main__":
    rng = random.Random(1)
    for name, data in synthetic_bases().items():
        print(name, len(parse(data)))
