#!/usr/bin/env python3
"""Quenlow's ZIP reader against Python's zipfile and Info-ZIP's unzip.

Reads archives with the three readers: small ones whose end records are laid
out in many ways (comments, trailing bytes, one or two central directories
over the same local headers, declared sizes and offsets, bytes in front,
ZIP64 end records); the real writers' archives (zip_writers.py); the same
and small made ones (zip_fields.py) with one or two fields of any record
changed (local header, central record, each extra field, data descriptor,
end record, ZIP64 end record and locator) to a boundary value, a random one
or the same field's value in another record; and a matrix of names (UTF-8
flag in either header, the maker's host, ASCII, code page 437, UTF-8 and
invalid bytes, a Unicode Path field valid, stale or malformed).

Quenlow may accept an archive only where zipfile and unzip both accept it
and list the same entries, and must then list each entry's name as the
reader whose rule applies reads it: zipfile for flagged names and for those
read as code page 437, unzip (under a UTF-8 locale) for unflagged names made
on Unix or macOS that are valid UTF-8 and for names a Unicode Path field
gives. Where Quenlow refuses what both readers take alike, the case must be
one of STRICTER below, with the reason and the text the reader gives. A
probe that aborts, hangs or ends with a sanitizer report fails the run; its
case is named and its archive kept.

  zip_agree.py --probe PATH [--keep DIR]    the fixed run of the test command
  zip_agree.py --probe PATH --count N --seed S [--jobs J] [--keep DIR]
                                            a campaign of random cases
  zip_agree.py --probe PATH --only S:I      one case again, as a failure names it
  zip_agree.py --probe PATH --check-broken-probe
                                            a stand-in probe that aborts, hangs
                                            or leaks must fail a small run
"""

import argparse
import json
import multiprocessing
import os
import queue
import random
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zip_fields  # noqa: E402
import zip_writers  # noqa: E402

SIG_LOCAL, SIG_CENTRAL, SIG_END = 0x04034B50, 0x02014B50, 0x06054B50
SIG_END64, SIG_LOCATOR, SIG_DESCRIPTOR = 0x06064B50, 0x07064B50, 0x08074B50

# ---------------------------------------------------------------------------
# Archives, record by record.


class Entry:
    def __init__(self, name, data, deflate, descriptor):
        self.name, self.data, self.deflate, self.descriptor = name.encode(), data, deflate, descriptor
        self.crc = zlib.crc32(data)
        self.packed = zip_fields.deflate_raw(data) if deflate else data
        self.flags = 8 if descriptor else 0
        self.method = 8 if deflate else 0

    def local(self):
        sizes = (0, 0, 0) if self.descriptor else (self.crc, len(self.packed), len(self.data))
        out = struct.pack("<IHHHHHIIIHH", SIG_LOCAL, 20, self.flags, self.method, 0, 0x21, *sizes, len(self.name), 0)
        out += self.name + self.packed
        if self.descriptor:
            out += struct.pack("<IIII", SIG_DESCRIPTOR, self.crc, len(self.packed), len(self.data))
        return out

    def central(self, offset):
        return struct.pack("<IHHHHHHIIIHHHHHII", SIG_CENTRAL, (3 << 8) | 20, 20, self.flags, self.method, 0, 0x21,
                           self.crc, len(self.packed), len(self.data), len(self.name), 0, 0, 0, 0, 0o100644 << 16,
                           offset) + self.name


def end_record(count, size, offset, comment_length, disk=0):
    return struct.pack("<IHHHHIIH", SIG_END, disk, disk, count, count, size, offset, comment_length)


def end64_record(count, size, offset, size_field=44):
    return struct.pack("<IQHHIIQQQQ", SIG_END64, size_field, (3 << 8) | 45, 45, 0, 0, count, count, size, offset)


def locator(offset):
    return struct.pack("<IIQI", SIG_LOCATOR, 0, offset, 1)


PLACEHOLDER_END = (0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)

# The dimensions of a layout and their choices.
DIMENSIONS = {
    "prefix": ["none", "raw", "adjusted", "raw-directory-signature", "raw-directory-copy", "raw-end64-copy"],
    "directories": ["one", "two-adjacent", "two-apart"],
    "target": ["last", "first"],  # the directory the end records name
    "size": ["exact", "short", "long", "both"],
    "offset": ["exact", "other", "misshifted"],
    "count": ["exact", "other", "one-more"],
    "comment": ["none", "fitting", "past-end", "end-record", "end-record-past-end", "archive", "archive-past-end",
                "partial-end-record"],
    "trailing": ["none", "junk", "end-record", "end-record-past-end", "archive", "partial-end-record"],
    "zip64": ["none", "plain", "apart", "apart-alone", "extensible", "nested", "locator-elsewhere", "size-field",
              "locator-only"],
    "fields32": ["placeholder", "equal", "different"],
    "entries": ["stored", "deflate", "mixed", "descriptors"],
}

# Mostly the plain choice, so that each layout varies a few dimensions.
COMMON = {"prefix": "none", "directories": "one", "target": "last", "size": "exact", "offset": "exact",
          "count": "exact", "comment": "none", "trailing": "none", "zip64": "none", "fields32": "placeholder",
          "entries": "mixed"}


def layout_random(rng):
    layout = {}
    for name, choices in DIMENSIONS.items():
        layout[name] = rng.choice(choices) if rng.random() < 0.45 else COMMON[name]
    layout["pick"] = rng.randrange(1 << 30)  # entry names, data and gap sizes
    return layout


def layout_text(layout):
    return " ".join(f"{k}={layout[k]}" for k in DIMENSIONS if layout[k] != COMMON[k]) or "plain"


def archive_build(layout):
    """The bytes of `layout`: [prefix] local headers, directories, ZIP64
    records, end record, comment, trailing bytes."""
    rng = random.Random(layout["pick"])
    kind = layout["entries"]
    entries = []
    for i in range(4):
        deflate = kind == "deflate" or (kind in ("mixed", "descriptors") and rng.random() < 0.5)
        data = (f"class E{i} {{}}\n" * rng.randrange(1, 4)).encode()
        entries.append(Entry(f"Assets/e{i}-{rng.randrange(100)}.cs", data, deflate, kind == "descriptors" and i % 2 == 0))
    two = layout["directories"] != "one"
    listed = {"a": sorted(rng.sample(range(4), rng.randrange(1, 3)))}
    listed["b"] = listed["a"]
    while listed["b"] == listed["a"]:
        listed["b"] = sorted(rng.sample(range(4), rng.randrange(1, 3)))
    used = sorted(set(listed["a"]) | (set(listed["b"]) if two else set()))
    body, local_at = b"", {}
    for i in used:
        local_at[i] = len(body)
        body += entries[i].local()
    target = "a" if layout["target"] == "first" or not two else "b"
    other = ("b" if target == "a" else "a") if two else "a"
    zip64 = layout["zip64"]

    # Positions count from the start of the archive proper; `shift` is added
    # to every offset written (a stub whose offsets were adjusted). The
    # first pass learns the positions, the second writes them: no size
    # depends on a value.
    def assemble(shift, prefix_length, known):
        rng = random.Random(layout["pick"] + 1)
        chunks, marks = [], {}
        at = 0

        def put(key, data):
            nonlocal at
            marks[key] = at
            chunks.append(data)
            at += len(data)

        def directory(which):
            return b"".join(entries[i].central(local_at[i] + shift) for i in listed[which])

        def declared(which):
            """count, size, offset as the end records give them for directory `which`."""
            other_one = ("b" if which == "a" else "a") if two else "a"
            size = len(directory(which))
            if layout["size"] == "short":
                size -= 46 + len(entries[listed[which][-1]].name) if len(listed[which]) > 1 else 5
            elif layout["size"] == "long":
                size += 9
            start = known.get(which, 0)
            if layout["size"] == "both" and two:
                size = known.get("b", 0) + len(directory("b")) - known.get("a", 0)
                start = known.get("a", 0)
            if layout["offset"] == "other":
                start = known.get(other_one, 0)
            offset = start + shift
            if layout["offset"] == "misshifted":
                offset = start + (prefix_length if shift == 0 else 0) + (0 if prefix_length else 3)
            count = len(listed[which])
            if layout["count"] == "other":
                count = len(listed[other_one])
            elif layout["count"] == "one-more":
                count += 1
            return count, size, offset

        put("body", body)
        put("a", directory("a"))
        if zip64 == "apart":
            put("record_a", end64_record(*declared(other)))
        if two:
            if layout["directories"] == "two-apart":
                put("gap", bytes(rng.randrange(32, 127) for _ in range(rng.randrange(7, 40))))
            put("b", directory("b"))
        values = declared(target)
        end32 = values
        if zip64 != "none":
            others = declared(other)
            size_field = {"extensible": 44 + 56, "nested": 44 + 76, "size-field": 44 + rng.choice((-4, 8))}
            record = end64_record(*values, size_field.get(zip64, 44))
            if zip64 == "locator-only":
                record = bytes(rng.randrange(32, 127) for _ in range(56))  # no ZIP64 record at all
            put("record", record)
            pointed = marks["record"]
            if zip64 == "apart":
                pointed = marks["record_a"]
            elif zip64 == "apart-alone":
                put("between", b"apart" * rng.randrange(1, 4))
            elif zip64 == "extensible":
                put("sector", end64_record(*others))
            elif zip64 == "nested":
                put("sector", end64_record(*others))
                put("inner_locator", locator(marks["sector"] + shift))
            elif zip64 == "locator-elsewhere":
                pointed = rng.choice((1, marks["a"], len(body) // 2))
            put("locator", locator(pointed + shift))
            end32 = {"placeholder": PLACEHOLDER_END, "equal": values, "different": others}[layout["fields32"]]

        def inner_archive(start, comment_length):
            """A whole archive of its own, to stand at `start`."""
            inner = [Entry(f"Assets/inner{i}.cs", f"class Inner{i} {{}}\n".encode(), False, False) for i in range(2)]
            inner_body, offsets = b"", []
            for e in inner:
                offsets.append(len(inner_body))
                inner_body += e.local()
            base = start + prefix_length if rng.random() < 0.5 else 0  # offsets from the file's start, or its own
            inner_dir = b"".join(e.central(o + base) for e, o in zip(inner, offsets))
            return inner_body + inner_dir + end_record(len(inner), len(inner_dir), len(inner_body) + base, comment_length)

        def other_end(comment_length):
            count, size, offset = declared(other)
            return end_record(count, size, offset, comment_length)

        comment_kind, trailing_kind = layout["comment"], layout["trailing"]
        junk = bytes(rng.randrange(32, 127) for _ in range(rng.randrange(1, 30)))
        trailing = b""
        if trailing_kind == "junk":
            trailing = junk
        elif trailing_kind == "partial-end-record":
            trailing = struct.pack("<I", SIG_END) + b"\0" * rng.randrange(0, 18)
        elif trailing_kind in ("end-record", "end-record-past-end"):
            trailing = other_end(0 if trailing_kind == "end-record" else 65535)
        comment = b""
        comment_start = at + 22
        if comment_kind in ("fitting", "past-end"):
            comment = b"made by hand " + junk
        elif comment_kind in ("end-record", "end-record-past-end"):
            comment = b"c" + other_end(len(trailing) if comment_kind == "end-record" else 65535)
        elif comment_kind in ("archive", "archive-past-end"):
            comment = inner_archive(comment_start, 65535 if comment_kind == "archive-past-end" else len(trailing))
        elif comment_kind == "partial-end-record":
            comment = struct.pack("<I", SIG_END) + b"\0" * rng.randrange(0, 18)
        if trailing_kind == "archive":
            trailing = inner_archive(comment_start + len(comment), 0)
        comment_length = len(comment)
        if comment_kind == "past-end":
            comment_length += len(trailing) + rng.randrange(1, 200)
        count, size, offset = end32
        put("end", end_record(count, size, offset, 0)[:-2] + struct.pack("<H", comment_length) + comment + trailing)
        marks["declared_offset"] = values[2]
        marks["pointed"] = marks.get("locator") and struct.unpack_from("<Q", chunks[-2], 8)[0]
        return b"".join(chunks), marks

    _, known = assemble(0, 0, {})
    _, known = assemble(0, 0, known)  # with the values the records hold, counted from the archive's start
    prefix = b""
    if layout["prefix"] != "none":
        prefix = b"#!/bin/sh\nexec unzip \"$0\"\n"
        stub = layout["prefix"]
        # Something at the offset the records give, counted from the file's
        # start rather than the archive's.
        if stub == "raw-directory-signature":
            prefix = prefix.ljust(known["declared_offset"], b"#") + struct.pack("<I", SIG_CENTRAL) + b"\0" * 12
        elif stub == "raw-directory-copy":
            first, _ = assemble(0, 0, known)
            prefix = prefix.ljust(known["declared_offset"], b"#") + first[known[other]:known[other] + 46 + 20]
        elif stub == "raw-end64-copy" and known.get("pointed") is not None:
            prefix = prefix.ljust(known["pointed"], b"#") + end64_record(1, 46, 0)
        prefix += b"\nexit 0\n"
    data, _ = assemble(len(prefix) if layout["prefix"] == "adjusted" else 0, len(prefix), known)
    return prefix + data


# ---------------------------------------------------------------------------
# Layouts named for what they show, and archives the real tools write.

def named_layouts():
    def of(**dims):
        layout = dict(COMMON, pick=7)
        layout.update(dims)
        return layout
    two = {"directories": "two-adjacent"}
    return [
        # A whole second archive where readers look last for an end record.
        of(comment="archive-past-end", **two),
        of(comment="archive", **two),
        of(trailing="archive", comment="fitting", **two),
        of(comment="end-record-past-end", **two),
        of(trailing="end-record", comment="fitting", **two),
        # Two ZIP64 end records, or two readings of one.
        of(zip64="apart", **two),
        of(zip64="extensible", **two),
        of(zip64="nested", **two),
        of(zip64="plain", fields32="different", **two),
        of(zip64="plain", fields32="equal"),
        of(zip64="size-field"),
        of(zip64="apart-alone"),
        # Self-extractors, and stubs holding what a reader may take for a record.
        of(prefix="raw"),
        of(prefix="adjusted"),
        of(prefix="raw", zip64="plain"),
        of(prefix="adjusted", zip64="plain"),
        of(prefix="raw-directory-signature"),
        of(prefix="raw-directory-copy", **two),
        of(prefix="raw-end64-copy", zip64="plain"),
        of(comment="fitting", trailing="junk"),
        of(comment="past-end"),
    ]



# ---------------------------------------------------------------------------
# The readers.


def python_read(path):
    """zipfile's listing, every entry read through its CRC-32 check: (True, [ZipInfo]) or (False, why)."""
    try:
        with zipfile.ZipFile(path) as zf:
            infos = zf.infolist()
            for info in infos:
                with zf.open(info) as f:
                    while f.read(65536):
                        pass
        return True, infos
    except Exception as e:  # every failure is a refusal, whatever its kind
        return False, f"{type(e).__name__}: {e}"


def unzip_read(path):
    """unzip -t's test and listing under a UTF-8 locale: exit 0 or 1 (warnings) is acceptance. Names are as
    unzip would write them; one that is not UTF-8 is None."""
    env = dict(os.environ, LC_ALL="C.UTF-8")
    try:
        run = subprocess.run(["unzip", "-t", path], capture_output=True, stdin=subprocess.DEVNULL, env=env, timeout=120)
    except subprocess.TimeoutExpired:
        return False, "unzip -t ran over two minutes"
    if run.returncode not in (0, 1):
        return False, f"unzip -t: exit {run.returncode}"
    lines = [line for line in run.stdout.split(b"\n") if line.startswith(b"    testing: ")]
    if not all(line.rstrip().endswith(b" OK") for line in lines):
        # A warning stands between the name and its "OK": the listing gives the names alone.
        try:
            listing = subprocess.run(["unzip", "-Z1", path], capture_output=True, stdin=subprocess.DEVNULL, env=env,
                                     timeout=120)
        except subprocess.TimeoutExpired:
            return False, "unzip -Z1 ran over two minutes"
        if listing.returncode not in (0, 1):
            return False, f"unzip -Z1: exit {listing.returncode}"
        raw = [] if listing.stdout.strip() == b"Empty zipfile." else listing.stdout.split(b"\n")[:-1]
    else:
        raw = [line[13:].rstrip()[:-2].rstrip() for line in lines]  # "OK" follows, after padding
    names = []
    for name in raw:
        try:
            names.append(name.decode("utf-8"))
        except UnicodeDecodeError:
            names.append(None)
    return True, names


class ProbeBroken(Exception):
    """The probe aborted, crashed, hung or wrote a sanitizer report."""


SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "Sanitizer:DEADLYSIGNAL",
                   "ERROR: UndefinedBehaviorSanitizer")


class Probe:
    """Quenlow's reading, through the probe program: one process, a line each way, its standard error in a file."""

    def __init__(self, command, log):
        self.command, self.log_path = command, log
        self.log = open(log, "w+b")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log)

    def report(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def _broken(self, what):
        if self.process.poll() is None:
            self.process.kill()
        code = self.process.wait()
        report = self.report().strip()
        raise ProbeBroken(f"{what} (exit {code})" + (f":\n{report[-4000:]}" if report else ""))

    def read(self, path, timeout):
        try:
            self.process.stdin.write(path.encode() + b"\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            self._broken("the probe had stopped")
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            self._broken(f"the probe gave no answer within {timeout} s")
        line = self.process.stdout.readline()
        if not line:
            self._broken("the probe stopped")
        answer = json.loads(line)
        return (True, answer["names"]) if answer["accepted"] else (False, answer["error"])

    def close(self):
        """None when the probe ended well, else what went wrong."""
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        try:
            code = self.process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        report = self.report()
        self.log.close()
        if code != 0 or any(mark in report for mark in SANITIZER_MARKS):
            return f"exit {code}" + (f":\n{report.strip()[-4000:]}" if report.strip() else "")
        return None


def python_behaviour(folder):
    """How this zipfile reads ZIP64 end records, found by reading small crafted archives."""
    items = [zip_fields.Item("Assets/a.cs", b"class A {}\n")]
    body = items[0].local()
    directory = items[0].central(0)

    def archive(sector, pointed=None):
        """Entry, directory, ZIP64 end record (with `sector` after it), locator (naming `pointed`, else the
        record), end record of placeholders."""
        record_at = len(body) + len(directory)
        record = struct.pack("<IQHHIIQQQQ", SIG_END64, 44 + len(sector), (3 << 8) | 45, 45, 0, 0, 1, 1,
                             len(directory), len(body)) + sector
        return (body + directory + record + locator(record_at if pointed is None else pointed)
                + struct.pack("<IHHHHIIH", SIG_END, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))

    def reads(data):
        path = os.path.join(folder, "behaviour.zip")
        with open(path, "wb") as f:
            f.write(data)
        return python_read(path)[0]

    return {
        "reads the ZIP64 end record at the locator's offset (an extensible data sector after it)":
            reads(archive(b"sector")),
        "refuses a ZIP64 locator whose offset does not name the record before it":
            not reads(archive(b"", pointed=0)),
    }


# ---------------------------------------------------------------------------
# Where Quenlow refuses what both readers read alike: the case, why the
# refusal is wanted, and the texts it refuses with.
def _ends_with(layout, kinds):
    return layout.get("comment") in kinds or layout.get("trailing") in kinds


def _layout(test):
    return lambda case: case.get("layout") is not None and test(case["layout"])


def _changed(test):
    """A field change whose changed fields (record kind, field name) pass `test`."""
    return lambda case: bool(case.get("changes")) and any(test(kind, name) for kind, name in case["changes"])


def _names(test):
    """A case of the names matrix whose dimensions pass `test`."""
    return lambda case: "names" in case and test(case["names"])


def _holds_unicode_path(case):
    return (_names(lambda d: d["upath"] != "none")(case) or case.get("base") == "synthetic-unicode"
            or _changed(lambda kind, name: name == "id")(case))  # another field made one


PAST_END = {"past-end", "archive-past-end", "end-record-past-end", "partial-end-record"}
DISK_FIELDS = {("end", "disk"), ("end", "directory_disk"), ("end", "disk_count"), ("end", "count"),
               ("central", "disk"), ("end64", "disk"), ("end64", "directory_disk"), ("end64", "disk_count"),
               ("end64", "count"), ("locator", "disk"), ("locator", "total_disks"), ("extra_zip64", "disk")}
STRICTER = [
    ("the last end record's comment runs past the end of the file: the record does not describe this file, and "
     "where the comment is cut short readers differ on what else to take",
     lambda case: (_layout(lambda layout: _ends_with(layout, PAST_END))(case)
                   or _changed(lambda kind, name: (kind, name) == ("end", "comment_length"))(case)),
     ("comment runs past the end of the file",)),
    ("the last end record (one a partial record in a comment or trailing bytes makes) gives disk numbers: "
     "both readers take it for an empty archive, Quenlow takes no archive that spans disks",
     _layout(lambda layout: _ends_with(layout, {"partial-end-record"})), ("Multi-disk archives are not supported",)),
    ("disk numbers, or a count of the entries on this disk that differs from the whole count, in the end "
     "records or a central record: both readers pass over them, no writer met writes them for one file, and "
     "Quenlow takes no archive that spans disks",
     _changed(lambda kind, name: (kind, name) in DISK_FIELDS), ("Multi-disk archives are not supported",)),
    ("a ZIP64 end record whose size field is not 44 (an extensible data sector, or too short), or that does not "
     "stand right before its locator: older zipfile reads the 56 bytes in front of the locator, unzip and newer "
     "zipfile the record the locator names, and no writer met puts anything between the two",
     lambda case: (_layout(lambda layout: layout.get("zip64") in ("size-field", "extensible", "nested", "apart",
                                                                  "apart-alone", "locator-elsewhere"))(case)
                   or _changed(lambda kind, name: (kind, name) in (("end64", "record_size"),
                                                                   ("locator", "offset")))(case)),
     ("Invalid ZIP64 end of central directory record", "The ZIP64 end record does not end where its locator begins",
      "The central directory does not end where the ZIP64 end record begins")),
    ("a central directory signature at the very offset the end record gives, after leading bytes, while the "
     "directory read is the one that ends at the end record: a reader that takes the offset as written (one "
     "without self-extractor support) lists what stands there",
     _layout(lambda layout: (layout.get("prefix") in ("raw-directory-signature", "raw-directory-copy")
                             or _ends_with(layout, {"archive"}))),
     ("The central directory does not end where its end record begins",)),
    ("a local header whose method, sizes or CRC-32 differ from its central record's (where bit 3 does not put "
     "them in a descriptor), also where a ZIP64 field the placeholders need is missing: both readers take the "
     "central record's, but the two headers of one entry then say two things, which no writer writes, and unzip "
     "takes the local values where a descriptor is announced",
     _changed(lambda kind, name: kind in ("local", "central", "extra_zip64", "descriptor")
              or name in ("id", "length")),
     ("Local header compression method differs", "Local header sizes or CRC-32 differ", "differs from the central",
      "differ from the central")),
    ("a stored entry whose two sizes differ: no writer writes one, and the data's end is then one size's word "
     "against the other's",
     _changed(lambda kind, name: name in ("csize", "usize", "method", "id", "length")),
     ("Stored entry sizes differ",)),
    ("a compressed size that is not the size of the entry's data: it runs into the next entry or the central "
     "directory, or the deflate stream ends before it; both readers stop where the stream ends, and no writer "
     "writes such a size",
     _changed(lambda kind, name: name in ("csize", "offset", "id", "length")),
     ("Entry overlaps the central directory", "Overlapping entries", "Deflate stream does not end at the entry's "
                                                                      "declared size",
      "Data descriptor has no room before what follows", "Deflate stream runs past the entry's declared size")),
    ("an end record whose directory size and offset name no records while its count gives some: both readers "
     "list an empty archive, and no writer writes a count without its records",
     _changed(lambda kind, name: kind in ("end", "end64") and name in ("size", "offset", "count")),
     ("The central directory holds",)),
    ("an uncompressed size that is not the size the data inflates to, or that overflows the archive's total: "
     "both readers go by the deflate stream's end, and no writer writes such a size",
     _changed(lambda kind, name: name in ("usize", "id", "length")),
     ("Invalid checksum", "uncompressed size", "The archive size overflowed")),
    ("a central record whose name, extra or comment length does not fit the directory the end records give "
     "(its last record reaching into the end records): both readers stop at the declared size, and no writer "
     "writes such a length",
     _changed(lambda kind, name: name in ("name_length", "extra_length", "comment_length", "length")),
     ("Invalid central directory header",)),
    ("a ZIP64 extra field longer or shorter than the values its record's placeholders call for: zipfile reads "
     "what it needs and passes over the rest, and no writer writes one",
     _changed(lambda kind, name: kind == "extra_zip64" or name in ("csize", "usize", "offset", "disk", "id",
                                                                  "length", "extra_length")),
     ("ZIP64 extra field has the wrong length",)),
    ("an entry its attributes make a symbolic link (Unix mode 0120000): restore and install take no links",
     _changed(lambda kind, name: (kind, name) in (("central", "external"), ("central", "made_by"))),
     ("This archive contains symbolic links",)),
    ("general-purpose flag bits other than 1-3 and 11 (encryption, patched data, strong encryption, enhanced "
     "deflate, masked headers, the reserved bits), in either header: no writer met sets them; zipfile refuses "
     "bits 5 and 6, unzip bit 0 and local bits it cannot honour, and both pass over the others",
     lambda case: _changed(lambda kind, name: name == "flags")(case),
     ("General purpose flags",)),
    ("bit 3 or the UTF-8 flag set in one header only: both readers take the central record's, but with a "
     "non-ASCII name zipfile then refuses (the names differ), and no writer sets them in one header only",
     lambda case: (_names(lambda d: d["flag"] in ("0/1", "1/0"))(case)
                   or _changed(lambda kind, name: name == "flags")(case)),
     ("Local header flags differ from the central directory",)),
    ("a version needed to extract above 4.5 (the most the methods Quenlow reads need), in either header: unzip "
     "skips such entries in the central record and zipfile refuses above 6.3; in the local header both pass "
     "over it, but no writer met writes more there than in the central record",
     _changed(lambda kind, name: name == "version_needed"), ("Version needed to extract",)),
    ("an extra area whose fields do not fill it whole (a field running past its end, or one to three bytes "
     "left over): zipfile passes over up to three bytes left, unzip refuses a local field running past, and no "
     "writer leaves either",
     _changed(lambda kind, name: kind.startswith("extra_") or name in ("extra_length", "name_length")),
     ("Extra field runs past the end of its area",)),
    ("a flagged name beside a valid Unicode Path field giving another name: unzip and zipfile before 3.12 keep "
     "the flagged name, zipfile 3.12 and later take the field's",
     _holds_unicode_path, ("Unicode path field differs from the entry's name",)),
    ("a Unicode Path field for the stored name whose name is not UTF-8, or shorter than its fixed part: zipfile "
     "3.12 and later refuse both ('Corrupt unicode path extra field'), unzip writes such a name's bytes as they are",
     _holds_unicode_path, ("Unicode path field is not UTF-8", "Malformed Unicode path field",
                           "Unicode path field is malformed")),
]


def stricter_reason(case, error):
    for reason, applies, texts in STRICTER:
        if applies(case) and any(text in error for text in texts):
            return reason
    return None


def expected_names(py_infos, uz_names):
    """The names the project's rule gives, each from the reader whose rule applies, or None when the two
    readers list different numbers of entries."""
    if len(py_infos) != len(uz_names):
        return None
    out = []
    for info, uz in zip(py_infos, uz_names):
        if zip_fields.name_rule(info, info.extra) == "unzip":
            if uz is None:
                return None  # unzip's name is not UTF-8: nothing to take
            out.append(uz)
        else:
            out.append(info.filename)
    return out


def judge(case, path, probe, timeout):
    """The verdict on one archive: ("accepted" | "refused" | "stricter", reason) or ("FAIL", why)."""
    q = probe.read(path, timeout)
    py = python_read(path)
    if not q[0] and not py[0]:
        return "refused", None  # unzip's answer changes nothing
    uz = unzip_read(path)
    expected = expected_names(py[1], uz[1]) if py[0] and uz[0] else None
    agreed = expected is not None
    shown_py = [i.filename for i in py[1]] if py[0] else py[1]
    facts = f"python={shown_py} unzip={uz[1]} quenlow={q[1]}"
    if agreed and q[0]:
        if q[1] == expected:
            return "accepted", None
        return "FAIL", f"lists other names than the rule's reader (expected {expected}): {facts}"
    if agreed:
        reason = stricter_reason(case, q[1])
        if reason:
            return "stricter", reason
        return "FAIL", f"refuses what both readers read alike: {facts}"
    if q[0]:
        what = ("the readers list differently" if py[0] and uz[0] else
                "both readers refuse" if not py[0] and not uz[0] else "Python refuses" if not py[0] else "unzip refuses")
        return "FAIL", f"accepts what {what}: {facts}"
    return "refused", None


# ---------------------------------------------------------------------------
# The cases: end-record layouts, field changes, names, named layouts and the
# real writers' archives. A case is made from its id alone, in any process.

FIELD_SHARE = 4  # of every five campaign indexes, these many are field changes


def case_make(case_id, context):
    """(case, archive bytes) for `case_id`: "S:I" (seed S, index I), "name:K", "named:K", "writer:FILE"."""
    kind, _, rest = case_id.partition(":")
    if kind == "name":
        label, data = context["names"][int(rest)]
        dims = dict(part.split("=") for part in label.split())
        return {"id": case_id, "label": label, "names": dims, "kinds": {"names"}}, data
    if kind == "named":
        layout = named_layouts()[int(rest)]
        return {"id": case_id, "label": layout_text(layout), "layout": layout, "kinds": {"end layout"}}, \
            archive_build(layout)
    if kind == "writer":
        with open(os.path.join(context["writers_folder"], rest), "rb") as f:
            return {"id": case_id, "label": rest, "writer": context["writers"][rest], "kinds": {"writer"}}, f.read()
    seed, index = kind, int(rest)
    rng = random.Random(f"{seed}:{index}")
    if index % 5 >= FIELD_SHARE or not context["bases"]:
        layout = layout_random(rng)
        return {"id": case_id, "label": layout_text(layout), "layout": layout, "kinds": {"end layout"}}, \
            archive_build(layout)
    base, data, notes, changes = zip_fields.mutation_case(context["bases"], rng)
    kinds = {kind for kind, _ in changes}
    return {"id": case_id, "label": f"{base}: " + "; ".join(notes), "base": base, "changes": changes,
            "kinds": kinds}, data


def context_make(folder, with_writers=True):
    """What every case draws on: the writers' archives (made here), the synthetic bases, the names matrix."""
    context = {"writers": {}, "writers_folder": os.path.join(folder, "writers"), "names": zip_fields.name_matrix()}
    archives = dict(zip_fields.synthetic_bases())
    if with_writers:
        context["writers"] = zip_writers.make(context["writers_folder"])
        for name, entry in context["writers"].items():
            if entry.get("expect") == "accepted":
                with open(os.path.join(context["writers_folder"], name), "rb") as f:
                    archives[name] = f.read()
    context["bases"] = zip_fields.bases_parsed(archives)
    return context


def case_judge(case_id, context, folder, probe, timeout, keep):
    """One case, judged: (case, verdict, detail). A probe that breaks keeps the archive and re-raises."""
    case, data = case_make(case_id, context)
    path = os.path.join(folder, case_id.replace("/", "_") + ".zip")
    with open(path, "wb") as f:
        f.write(data)
    try:
        verdict, detail = judge(case, path, probe, timeout)
        if "writer" in case:
            # What the writers make is read alike by everyone, Quenlow too, but for what the name rules refuse.
            expect = case["writer"]["expect"]
            if expect == "accepted" and verdict != "accepted":
                verdict, detail = "FAIL", f"{case['writer']['writer']}: not accepted alike: {verdict} {detail or ''}"
            elif expect == "refused":
                if verdict == "accepted":
                    verdict, detail = "FAIL", f"{case['writer']['writer']}: accepted, but {case['writer']['why']}"
                else:
                    verdict, detail = "writer-refused", case["writer"]["why"]
        if verdict == "FAIL" and keep:
            archive_keep(keep, case_id, data)
        return case, verdict, detail
    except ProbeBroken:
        if keep:
            archive_keep(keep, case_id, data)
        raise
    finally:
        os.remove(path)


def archive_keep(keep, case_id, data):
    os.makedirs(keep, exist_ok=True)
    with open(os.path.join(keep, f"{case_id}.zip"), "wb") as f:
        f.write(data)


def worker(worker_id, command, context, folder, timeout, keep, tasks, results):
    """Judges the cases `tasks` hands out until it gets None; a broken probe is reported and started afresh;
    at the end the probe is closed and its exit and standard error checked."""
    own = os.path.join(folder, f"worker{worker_id}")
    os.makedirs(own, exist_ok=True)
    log = os.path.join(own, "probe.log")
    probe = Probe(command, log)
    while True:
        batch = tasks.get()
        if batch is None:
            break
        answers = []
        for case_id in batch:
            try:
                case, verdict, detail = case_judge(case_id, context, own, probe, timeout, keep)
                answers.append((case_id, case["label"], sorted(case["kinds"]), verdict, detail))
            except ProbeBroken as e:
                answers.append((case_id, case_id, [], "PROBE", str(e)))
                probe = Probe(command, log)
            except Exception:  # a fault of the comparison's own: named like any failure, the run goes on
                answers.append((case_id, case_id, [], "FAIL", "the comparison failed: " + traceback.format_exc()))
        results.put(("cases", answers))
    results.put(("closed", worker_id, probe.close()))


def run(case_ids, command, context, folder, jobs, timeout, keep, progress=False):
    """Every case judged by `jobs` workers: ([(id, label, kinds, verdict, detail)], [probe close failures])."""
    tasks, results = multiprocessing.Queue(), multiprocessing.Queue()
    batches = [case_ids[i:i + 20] for i in range(0, len(case_ids), 20)]
    for batch in batches:
        tasks.put(batch)
    for _ in range(jobs):
        tasks.put(None)
    workers = [multiprocessing.Process(target=worker, args=(w, command, context, folder, timeout, keep, tasks, results))
               for w in range(jobs)]
    for w in workers:
        w.start()
    answers, closes, closed, step = [], [], 0, 0
    while closed < jobs:
        try:
            message = results.get(timeout=30)
        except queue.Empty:
            dead = [w for w in workers if not w.is_alive() and w.exitcode != 0]
            if dead:
                raise RuntimeError(f"a worker ended with exit {dead[0].exitcode}")
            continue
        if message[0] == "cases":
            answers += message[1]
            if progress and len(answers) // 10000 > step:
                step = len(answers) // 10000
                failed = sum(1 for a in answers if a[3] in ("FAIL", "PROBE"))
                print(f"{len(answers)} of {len(case_ids)} archives read, {failed} failed", file=sys.stderr, flush=True)
        else:
            closed += 1
            if message[2]:
                closes.append(f"worker {message[1]}'s probe ended badly: {message[2]}")
    for w in workers:
        w.join()
    return answers, closes


def report(answers, closes, keep=None):
    """Counts and failures (all of them in KEEP/failures.txt); answers whether all passed."""
    counts, stricter, failures, per_kind = {}, {}, [], {}
    for case_id, label, kinds, verdict, detail in answers:
        counts[verdict] = counts.get(verdict, 0) + 1
        for kind in kinds or ["(probe broke)"]:
            per_kind.setdefault(kind, {}).setdefault(verdict, 0)
            per_kind[kind][verdict] += 1
        if verdict == "stricter":
            stricter[detail] = stricter.get(detail, 0) + 1
        if verdict in ("FAIL", "PROBE"):
            failures.append((case_id, label, verdict, detail))
    c = lambda k: counts.get(k, 0)  # noqa: E731
    print(f"archives {len(answers)}: accepted {c('accepted')}, refused {c('refused') + c('stricter') + c('writer-refused')} "
          f"(where a reader refuses or they differ: {c('refused')}; stricter than both: {c('stricter')}; "
          f"a writer's archive the name rules refuse: {c('writer-refused')}), failed {c('FAIL')}, "
          f"probe broke {c('PROBE')}")
    print("by the record kind changed (an archive with two changes counts for each kind):")
    for kind in sorted(per_kind):
        v = per_kind[kind]
        print(f"  {kind}: {sum(v.values())} ({', '.join(f'{k} {n}' for k, n in sorted(v.items()))})")
    for reason, n in sorted(stricter.items()):
        print(f"  stricter than both, {n}: {reason}")
    writers = {}
    for case_id, label, kinds, verdict, detail in answers:
        if kinds == ["writer"]:
            writers.setdefault(verdict, []).append(label[:-4] if label.endswith(".zip") else label)
    for verdict, names in sorted(writers.items()):
        print(f"writers' archives, {verdict}: {', '.join(sorted(names))}")
    for case_id, label, verdict, detail in failures[:50]:
        print(f"{verdict} {case_id} [{label}]: {detail}")
    if len(failures) > 50:
        print(f"... and {len(failures) - 50} more" + (f" (all in {keep}/failures.txt)" if keep else ""))
    if keep and failures:
        os.makedirs(keep, exist_ok=True)
        with open(os.path.join(keep, "failures.txt"), "w") as f:
            for case_id, label, verdict, detail in failures:
                f.write(f"{verdict} {case_id} [{label}]: {detail}\n")
    for line in closes:
        print(f"PROBE {line}")
    return not failures and not closes


def wrap_probe(program, abort_on, hang_on, exit_with):
    """A stand-in probe for showing that the comparison survives a broken one: forwards each line to the real
    probe, but aborts (or hangs) on the archive whose file name is given, and may end with a leak-like report."""
    real = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    for line in sys.stdin.buffer:
        name = os.path.basename(line.decode().strip())
        if abort_on and name == abort_on:
            sys.stderr.write("==1==ERROR: AddressSanitizer: stand-in report for the comparison's own test\n")
            sys.stderr.flush()
            os.abort()
        if hang_on and name == hang_on:
            time.sleep(3600)
        real.stdin.write(line)
        real.stdin.flush()
        sys.stdout.buffer.write(real.stdout.readline())
        sys.stdout.buffer.flush()
    real.stdin.close()
    code = real.wait()
    if exit_with:
        sys.stderr.write("==1==ERROR: LeakSanitizer: detected memory leaks (stand-in)\n")
        return exit_with
    return code


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", required=True, help="the zip_probe program")
    parser.add_argument("--seed", default="1")
    parser.add_argument("--count", type=int, default=None, help="random cases only, this many (a campaign)")
    parser.add_argument("--fixed-count", type=int, default=2500, help="random cases in the fixed run")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--keep", help="a folder for the archives of failed cases and of those that break the probe")
    parser.add_argument("--only", help="one case by its id (S:I as a failure names it, name:K, named:K)")
    parser.add_argument("--timeout", type=float, default=120, help="seconds the probe may take over one archive")
    parser.add_argument("--seeds", help="write the named layouts' archives and chosen field changes to this folder "
                                        "(fuzz seeds) and stop")
    parser.add_argument("--wrap-probe", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--synthetic-only", action="store_true",
                        help="field changes of the made archives only, no writers' archives (case ids then name "
                             "other cases than a full run's)")
    parser.add_argument("--check-broken-probe", action="store_true",
                        help="show that a probe that aborts, hangs or ends with a leak report fails the run, "
                             "names the case and keeps its archive")
    parser.add_argument("--abort-on", help="(test of the comparison) a stand-in probe aborts on this archive, S:I")
    parser.add_argument("--hang-on", help="(test of the comparison) a stand-in probe hangs on this archive, S:I")
    parser.add_argument("--exit-with", type=int, default=0,
                        help="(test of the comparison) the stand-in probe ends with this status and a leak report")
    args = parser.parse_args()
    if args.wrap_probe:
        return wrap_probe(args.probe, args.abort_on and args.abort_on + ".zip",
                          args.hang_on and args.hang_on + ".zip", args.exit_with)
    command = [args.probe]
    if args.abort_on or args.hang_on or args.exit_with:
        command = [sys.executable, os.path.abspath(__file__), "--wrap-probe", "--probe", args.probe]
        for option in ("abort_on", "hang_on"):
            if getattr(args, option):
                command += ["--" + option.replace("_", "-"), getattr(args, option)]
        command += ["--exit-with", str(args.exit_with)]
    if args.seeds:
        return seeds_write(args.seeds)
    if args.check_broken_probe:
        return check_broken_probe(args.probe)
    missing = [tool for tool in ("unzip", "zip") if not shutil.which(tool)]
    if missing:
        print(f"zip_agree: {', '.join(missing)} not installed (scripts/deps.sh --tests)", file=sys.stderr)
        return 1
    print(f"Python {sys.version.split()[0]} ({sys.executable}), zipfile from {zipfile.__file__}")
    with tempfile.TemporaryDirectory(prefix="zip-agree-") as folder:
        for what, yes in python_behaviour(folder).items():
            print(f"  zipfile {'does' if yes else 'does not'}: {what}")
        context = context_make(folder, with_writers=not args.synthetic_only)
        print(f"bases for field changes: {len(context['bases'])} "
              f"({sum(1 for n in context['bases'] if n.startswith('synthetic'))} synthetic)")
        missing_writers = sorted({e["writer"].split()[0] for e in context["writers"].values() if e.get("missing")})
        if missing_writers:
            print(f"writers not installed here: {', '.join(missing_writers)}")
        if args.only is not None:
            only = args.only if ":" in args.only else f"{args.seed}:{args.only}"
            answers, closes = run([only], command, context, folder, 1, args.timeout, args.keep)
            for case_id, label, kinds, verdict, detail in answers:
                print(f"{case_id} [{label}] {verdict} {detail or ''}")
            return 0 if report(answers, closes, args.keep) else 1
        if args.count is None:
            # The test command's run: named layouts, the writers' archives, the names matrix and random cases.
            ids = [f"named:{i}" for i in range(len(named_layouts()))]
            ids += [f"writer:{name}" for name, e in context["writers"].items() if not e.get("missing")]
            ids += [f"name:{i}" for i in range(len(context["names"]))]
            ids += [f"{args.seed}:{i}" for i in range(args.fixed_count)]
        else:
            ids = [f"{args.seed}:{i}" for i in range(args.count)]
        started = time.monotonic()
        answers, closes = run(ids, command, context, folder, args.jobs, args.timeout, args.keep,
                              progress=args.count is not None)
        ok = report(answers, closes, args.keep)
        print(f"seed {args.seed}, {len(ids)} archives, {args.jobs} jobs, {time.monotonic() - started:.0f} s")
        if not ok and args.keep:
            print(f"archives of the failures kept in {args.keep}")
        return 0 if ok else 1


def check_broken_probe(program):
    """Runs small campaigns through a stand-in probe that aborts, hangs, or ends with a leak report: each must
    fail without a traceback, name what broke and keep the archive that broke it."""
    checks = [(["--abort-on", "7:5"], "PROBE 7:5 ", "7:5.zip", "stand-in report"),
              (["--hang-on", "7:3", "--timeout", "5"], "PROBE 7:3 ", "7:3.zip", "no answer within"),
              (["--exit-with", "23"], "probe ended badly: exit 23", None, "LeakSanitizer")]
    failed = []
    for options, line, kept, text in checks:
        with tempfile.TemporaryDirectory(prefix="zip-agree-check-") as keep:
            run = subprocess.run([sys.executable, os.path.abspath(__file__), "--probe", program, "--count", "12",
                                  "--seed", "7", "--jobs", "2", "--synthetic-only", "--keep", keep, *options],
                                 capture_output=True, text=True, timeout=600)
            out = run.stdout + run.stderr
            problems = [what for what, bad in [
                ("exit 0", run.returncode == 0), ("a traceback", "Traceback" in out), (f"no '{line}'", line not in out),
                (f"no '{text}'", text not in out),
                (f"{kept} not kept", kept is not None and not os.path.exists(os.path.join(keep, kept)))] if bad]
        print(f"broken probe {' '.join(options)}: {'; '.join(problems) if problems else 'run failed as it should'}")
        if problems:
            failed.append(out)
    for out in failed:
        print(out[-3000:])
    return 1 if failed else 0


# Field changes worth a fuzzer's start: each is a form no writer writes, on a small made archive.
SEED_CHANGES = [
    ("synthetic-descriptors", "central[0].flags", lambda v: v | 0x40),           # strong encryption
    ("synthetic-descriptors", "central[1].flags", lambda v: v | 0x20),           # patched data
    ("synthetic-descriptors", "local[1].version_needed", lambda v: 50),
    ("synthetic-descriptors", "central[0].version_needed", lambda v: 64),
    ("synthetic-descriptors", "descriptor[0].crc", lambda v: v ^ 1),
    ("synthetic-descriptors", "descriptor[2].csize", lambda v: v + 1),           # a 64-bit descriptor
    ("synthetic-descriptors", "local[0].flags", lambda v: v & ~8),              # bit 3 in the central record only
    ("synthetic-extras", "extra_timestamp[central[0]].length", lambda v: 40),   # past the extra area
    ("synthetic-extras", "extra_timestamp[local[0]].length", lambda v: 40),
    ("synthetic-extras", "extra_unix_7875[local[0]].uid_size", lambda v: 200),
    ("synthetic-extras", "extra_unix_5855[local[2]].length", lambda v: 4),
    ("synthetic-zip64", "locator[0].total_disks", lambda v: 0),
    ("synthetic-zip64", "locator[0].offset", lambda v: 0),
    ("synthetic-zip64", "extra_zip64[central[0]].offset", lambda v: v + 1),
    ("synthetic-zip64", "extra_zip64[local[1]].csize", lambda v: 0),
    ("synthetic-unicode", "extra_unicode_path[central[0]].length", lambda v: 3),  # shorter than its fixed part
    ("synthetic-unicode", "extra_unicode_path[central[0]].name_crc", lambda v: v ^ 1),  # stale
]
SEED_NAMES = ["name=invalid-utf8 host=3 flag=1/1 upath=none", "name=cp437 host=0 flag=0/0 upath=none",
              "name=utf8 host=3 flag=1/0 upath=none", "name=cp437 host=0 flag=0/0 upath=valid",
              "name=utf8 host=3 flag=0/0 upath=none", "name=ascii host=3 flag=1/1 upath=valid"]


def seeds_write(folder):
    """Fuzz seeds: the named layouts, chosen field changes and names."""
    os.makedirs(folder, exist_ok=True)

    def put(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    for layout in named_layouts():
        put("end_" + layout_text(layout).replace("=", "_").replace(" ", "__").replace("-", "_"), archive_build(layout))
    bases = zip_fields.bases_parsed(zip_fields.synthetic_bases())
    for base, field, change in SEED_CHANGES:
        data, fields = bases[base]
        found = next(f for f in fields if f.text() == field)
        out = bytearray(data)
        value = change(int.from_bytes(out[found.offset:found.offset + found.width], "little"))
        out[found.offset:found.offset + found.width] = (value & ((1 << (8 * found.width)) - 1)).to_bytes(
            found.width, "little")
        name = f"field_{base.split('-')[1]}_{field}".replace("[", "_").replace("]", "").replace(".", "_")
        put(name, bytes(out))
    for label, data in zip_fields.name_matrix():
        if label in SEED_NAMES:
            put(label.replace("=", "_").replace(" ", "__").replace("/", "").replace("-", "_"), data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
