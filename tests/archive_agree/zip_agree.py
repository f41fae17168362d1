#!/usr/bin/env python3
"""Quenlow's ZIP reader against Python's zipfile and Info-ZIP's unzip.

Builds small archives from a seed across the ways their end records can be
laid out (comments, trailing bytes, one or two central directories over the
same local headers, declared sizes and offsets, bytes in front, ZIP64 end
records) and reads each with the three readers. Quenlow may accept an
archive only where zipfile and unzip both accept it and list the same names,
and must then list exactly those; where they part ways or either refuses, it
must refuse. Where it refuses what both readers take alike, the layout must
be one of STRICTER below, with the reason and the text the reader gives.

  zip_agree.py --probe PATH                 the fixed run of the test command
  zip_agree.py --probe PATH --count N --seed S [--jobs J] [--keep DIR]
                                            a longer campaign of random layouts
"""

import argparse
import json
import multiprocessing
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

SIG_LOCAL, SIG_CENTRAL, SIG_END = 0x04034B50, 0x02014B50, 0x06054B50
SIG_END64, SIG_LOCATOR, SIG_DESCRIPTOR = 0x06064B50, 0x07064B50, 0x08074B50

# ---------------------------------------------------------------------------
# Archives, record by record.


class Entry:
    def __init__(self, name, data, deflate, descriptor):
        self.name, self.data, self.deflate, self.descriptor = name.encode(), data, deflate, descriptor
        self.crc = zlib.crc32(data)
        if deflate:
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            self.packed = packer.compress(data) + packer.flush()
        else:
            self.packed = data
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
# The readers.


def python_read(path):
    """zipfile's listing, then every entry read through its CRC-32 check."""
    try:
        with zipfile.ZipFile(path) as zf:
            names = zf.namelist()
            for info in zf.infolist():
                with zf.open(info) as f:
                    while f.read(65536):
                        pass
        return True, names
    except Exception as e:  # every failure is a refusal, whatever its kind
        return False, f"{type(e).__name__}: {e}"


def unzip_read(path):
    """unzip -Z1's listing and unzip -tq's test: exit 0 or 1 (warnings) for both is acceptance."""
    env = dict(os.environ, LC_ALL="C")
    runs = [subprocess.run(["unzip", *args, path], capture_output=True, stdin=subprocess.DEVNULL, env=env, timeout=120)
            for args in (["-Z1"], ["-tq"])]
    if any(r.returncode not in (0, 1) for r in runs):
        return False, "exit " + "/".join(str(r.returncode) for r in runs)
    names = runs[0].stdout.decode("utf-8", "replace").splitlines()
    if runs[0].returncode == 1 and names == ["Empty zipfile."]:
        names = []
    return True, names


class Probe:
    """Quenlow's reading, through the probe program: one process, a line each way."""

    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def read(self, path):
        self.process.stdin.write(path + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"the probe stopped (exit {self.process.wait()}) reading {path}")
        answer = json.loads(line)
        return (True, answer["names"]) if answer["accepted"] else (False, answer["error"])

    def close(self):
        self.process.stdin.close()
        if self.process.wait() != 0:
            raise RuntimeError(f"the probe failed: exit {self.process.returncode}")


# Where Quenlow refuses what both readers read alike: the layout, why the
# refusal is wanted, and the text it refuses with.
def _ends_with(layout, kinds):
    return layout.get("comment") in kinds or layout.get("trailing") in kinds


PAST_END = {"past-end", "archive-past-end", "end-record-past-end", "partial-end-record"}
STRICTER = [
    ("the last end record's comment runs past the end of the file: the record does not describe this file, and "
     "where the comment is cut short readers differ on what else to take",
     lambda layout: _ends_with(layout, PAST_END), "comment runs past the end of the file"),
    ("the last end record (one a partial record in a comment or trailing bytes makes) gives disk numbers: "
     "both readers take it for an empty archive, Quenlow takes no archive that spans disks",
     lambda layout: _ends_with(layout, {"partial-end-record"}), "Multi-disk archives are not supported"),
    ("a ZIP64 end record whose size field is not 44 (an extensible data sector, or too short): Python reads the "
     "56 bytes in front of the locator, unzip the record the locator names, and no writer met uses the sector",
     lambda layout: layout.get("zip64") in ("size-field", "extensible", "nested"),
     "Invalid ZIP64 end of central directory record"),
    ("a central directory signature at the very offset the end record gives, after leading bytes, while the "
     "directory read is the one that ends at the end record: a reader that takes the offset as written (one "
     "without self-extractor support) lists what stands there",
     lambda layout: (layout.get("prefix") in ("raw-directory-signature", "raw-directory-copy")
                     or _ends_with(layout, {"archive"})),
     "The central directory does not end where its end record begins"),
]


def stricter_reason(layout, error):
    for reason, applies, text in STRICTER:
        if applies(layout) and text in error:
            return reason
    return None


def judge(layout, path, probe):
    """The verdict on one archive: ("accepted" | "refused" | "stricter", reason) or ("FAIL", why)."""
    py, uz, q = python_read(path), unzip_read(path), probe.read(path)
    agreed = py[0] and uz[0] and py[1] == uz[1]
    facts = f"python={py} unzip={uz} quenlow={q}"
    if agreed and q[0]:
        if q[1] == py[1]:
            return "accepted", None
        return "FAIL", f"lists other names than both readers: {facts}"
    if agreed:
        reason = stricter_reason(layout, q[1])
        if reason:
            return "stricter", reason
        return "FAIL", f"refuses what both readers read alike: {facts}"
    if q[0]:
        return "FAIL", f"accepts what the readers {'list differently' if py[0] and uz[0] else 'refuse'}: {facts}"
    return "refused", None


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


TOOL_SCRIPT = r"""
import os, sys, zipfile
folder = sys.argv[1]
def fill(zf, force64=False):
    for i, name in enumerate(["Assets/a.cs", "Assets/Sub/b.txt", "ProjectSettings/ProjectVersion.txt"]):
        info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
        with zf.open(info, "w", force_zip64=force64) as f:
            f.write(("text %d\n" % i * 40).encode())
with zipfile.ZipFile(os.path.join(folder, "python-plain.zip"), "w") as zf:
    fill(zf)
with zipfile.ZipFile(os.path.join(folder, "python-zip64.zip"), "w") as zf:
    fill(zf, True)
with zipfile.ZipFile(os.path.join(folder, "python-comment.zip"), "w") as zf:
    fill(zf)
    zf.comment = b"a comment"
with open(os.path.join(folder, "python-prefix.zip"), "wb") as f:
    f.write(b"#!/bin/sh\nexit 0\n")
with zipfile.ZipFile(os.path.join(folder, "python-prefix.zip"), "a") as zf:
    fill(zf, True)
"""


def tool_archives(folder):
    """Archives from Info-ZIP's zip and Python's zipfile, by name."""
    source = os.path.join(folder, "source")
    for name in ("Assets/a.cs", "Assets/Sub/b.txt", "ProjectSettings/ProjectVersion.txt"):
        os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
        with open(os.path.join(source, name), "w") as f:
            f.write(f"{name}\n" * 30)

    def sh(command):
        subprocess.run(["sh", "-c", command], cwd=source, check=True, stdout=subprocess.DEVNULL)

    out = {}
    for name, command in [
        ("zip-plain", "zip -q -r ../zip-plain.zip ."),
        ("zip-zip64", "zip -q -r -fz ../zip-zip64.zip ."),
        ("zip-streamed", "zip -q -r - . | cat > ../zip-streamed.zip"),
        ("zip-comment", "zip -q -r ../zip-comment.zip . && echo 'a comment' | zip -q -z ../zip-comment.zip"),
        ("zip-comment-junk", "cp ../zip-comment.zip ../zip-comment-junk.zip && printf 'junk' >> ../zip-comment-junk.zip"),
        ("zip-raw-stub", "printf '#!/bin/sh\\nexit 0\\n' | cat - ../zip-plain.zip > ../zip-raw-stub.zip"),
        ("zip-adjusted-stub", "cp ../zip-raw-stub.zip ../zip-adjusted-stub.zip && zip -q -A ../zip-adjusted-stub.zip"),
        ("zip-raw-stub-zip64", "printf '#!/bin/sh\\nexit 0\\n' | cat - ../zip-zip64.zip > ../zip-raw-stub-zip64.zip"),
    ]:
        sh(command)
        out[name] = os.path.join(folder, name + ".zip")
    script = os.path.join(folder, "make.py")
    with open(script, "w") as f:
        f.write(TOOL_SCRIPT)
    subprocess.run([sys.executable, script, folder], check=True)
    for name in ("python-plain", "python-zip64", "python-comment", "python-prefix"):
        out[name] = os.path.join(folder, name + ".zip")
    return out


# ---------------------------------------------------------------------------
# Runs.

_worker = {}


def _worker_start(program, folder):
    _worker["probe"] = Probe(program)
    _worker["folder"] = tempfile.mkdtemp(dir=folder)


def _worker_layout(job):
    seed, index = job
    layout = layout_random(random.Random(f"{seed}:{index}"))
    path = os.path.join(_worker["folder"], "a.zip")
    data = archive_build(layout)
    with open(path, "wb") as f:
        f.write(data)
    verdict, detail = judge(layout, path, _worker["probe"])
    return index, layout, verdict, detail, data if verdict == "FAIL" else None


def report(results, keep):
    """Counts and failures; answers whether all passed."""
    counts, stricter, failures = {"accepted": 0, "refused": 0, "stricter": 0, "FAIL": 0}, {}, []
    for name, layout, verdict, detail, data in results:
        counts[verdict] += 1
        if verdict == "stricter":
            stricter[detail] = stricter.get(detail, 0) + 1
        if verdict == "FAIL":
            failures.append((name, layout, detail))
            if keep and data is not None:
                os.makedirs(keep, exist_ok=True)
                with open(os.path.join(keep, f"{name}.zip"), "wb") as f:
                    f.write(data)
    print(f"layouts {len(results)}: accepted {counts['accepted']}, refused {counts['refused'] + counts['stricter']} "
          f"(where a reader refuses or they differ: {counts['refused']}; stricter than both: {counts['stricter']}), "
          f"failed {counts['FAIL']}")
    for reason, n in sorted(stricter.items()):
        print(f"  stricter than both, {n}: {reason}")
    for name, layout, detail in failures[:50]:
        print(f"FAIL {name} [{layout if isinstance(layout, str) else layout_text(layout)}]: {detail}")
    return not failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", required=True, help="the zip_probe program")
    parser.add_argument("--seed", default="1")
    parser.add_argument("--count", type=int, default=None, help="random layouts only, this many (a campaign)")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--keep", help="a folder for the archives of failed layouts")
    parser.add_argument("--only", type=int, help="one layout of the campaign, by index (with --seed)")
    parser.add_argument("--seeds", help="write the named layouts' archives to this folder (fuzz seeds) and stop")
    args = parser.parse_args()
    if args.seeds:
        os.makedirs(args.seeds, exist_ok=True)
        for layout in named_layouts():
            name = "end_" + layout_text(layout).replace("=", "_").replace(" ", "__").replace("-", "_")
            with open(os.path.join(args.seeds, name), "wb") as f:
                f.write(archive_build(layout))
        return 0
    missing = [tool for tool in ("unzip", "zip") if not shutil.which(tool)]
    if missing:
        print(f"zip_agree: {', '.join(missing)} not installed (scripts/deps.sh --tests)", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="zip-agree-") as folder:
        results = []
        if args.only is not None:
            _worker_start(args.probe, folder)
            index, layout, verdict, detail, _ = _worker_layout((args.seed, args.only))
            print(layout_text(layout), verdict, detail or "")
            _worker["probe"].close()
            return 0 if verdict != "FAIL" else 1
        if args.count is None:
            # The test command's run: named layouts, the tools' archives, and
            # a few hundred random ones.
            probe = Probe(args.probe)
            path = os.path.join(folder, "a.zip")
            for i, layout in enumerate(named_layouts()):
                with open(path, "wb") as f:
                    f.write(archive_build(layout))
                verdict, detail = judge(layout, path, probe)
                print(f"named {layout_text(layout)}: {verdict} {detail or ''}")
                results.append((f"named-{i}", layout, verdict, detail, None))
            for name, tool_path in tool_archives(folder).items():
                verdict, detail = judge({"tool": name}, tool_path, probe)
                # What these tools write is read alike by everyone, Quenlow too.
                if verdict != "accepted":
                    verdict, detail = "FAIL", f"a tool's archive not accepted alike: {verdict} {detail or ''}"
                results.append((name, name, verdict, detail, None))
            probe.close()
            count, jobs = 400, 1
        else:
            count, jobs = args.count, args.jobs
        jobs_list = [(args.seed, i) for i in range(count)]
        with multiprocessing.Pool(jobs, _worker_start, (args.probe, folder)) as pool:
            for index, layout, verdict, detail, data in pool.imap_unordered(_worker_layout, jobs_list, chunksize=50):
                results.append((f"{args.seed}:{index}", layout, verdict, detail, data))
                if args.count is not None and len(results) % 10000 == 0:
                    failed = sum(1 for r in results if r[2] == "FAIL")
                    print(f"{len(results)} of {count} layouts read, {failed} failed", file=sys.stderr, flush=True)
        ok = report(results, args.keep)
        if args.count is not None:
            print(f"seed {args.seed}, {count} layouts, {jobs} jobs")
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
