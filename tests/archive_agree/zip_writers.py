#!/usr/bin/env python3
"""Archives from the real ZIP writers on this machine, made at test time.

  zip_writers.py [--package ID@VERSION] OUTDIR

Writes into OUTDIR:
  sources/workspace/   a Unity workspace (ProjectSettings/ProjectVersion.txt,
                       Assets/ with ASCII, accented and Japanese names, an
                       empty file, a compressible text and random bytes)
  sources/package/     a package (package.json at its root, name
                       "com.quenlow.writers", version "1.0.0" unless
                       --package names others, files under
                       Runtime/ with the same kinds of names)
  <name>.zip           each writer's archive of one of the two folders
and prints one JSON object on stdout, mapping each archive's file name to
  {"writer": "<the command or API>", "source": "<absolute folder it was
   made from>", "kind": "workspace" | "package", "expect": "accepted"}
  {"writer": ..., "source": ..., "kind": ..., "expect": "refused",
   "why": "<why Quenlow must refuse it>"}
  {"writer": ..., "missing": true}   (the writer's program is not installed;
                                      no file is written)
An accepted archive restores byte for byte to its "source" folder (a
workspace) or installs as that package. Info-ZIP's zip and Python are
required (exit 1 without zip); bsdtar (Debian: libarchive-tools) and 7zz
(Debian: 7zip) are reported missing when absent. Writers run under
LC_ALL=C.UTF-8 and TZ=UTC unless a variant says otherwise, over files with
fixed times, so the same machine writes the same archives.

From Python: `import zip_writers; zip_writers.make(outdir)` returns the
same mapping.
"""

import json
import os
import random
import shutil
import subprocess
import sys
import zipfile

PACKAGE_NAME, PACKAGE_VERSION = "com.quenlow.writers", "1.0.0"
FIXED_TIME = 1704164646  # 2024-01-02 03:04:06 UTC: even seconds, as DOS times hold them

PROJECT_VERSION = "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\n"


def _files(prefix):
    noise = random.Random(79).randbytes(3000)
    text = "".join(f"    public int Field{i} = {i * 7};\n" for i in range(600))
    return {
        f"{prefix}/Hello.cs": "class Hello {}\n",
        f"{prefix}/Café/Señal.cs": "// señal\nclass Senal {}\n",
        f"{prefix}/日本語/テスト.cs": "// テスト\nclass Test {}\n",
        f"{prefix}/Big/Fields.cs": "class Fields {\n" + text + "}\n",
        f"{prefix}/Big/noise.bin": noise,
        f"{prefix}/Empty.txt": "",
    }


def _write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
    for folder, dirs, names in os.walk(root, topdown=False):
        for name in names + dirs:
            os.utime(os.path.join(folder, name), (FIXED_TIME, FIXED_TIME))
    os.utime(root, (FIXED_TIME, FIXED_TIME))


def sources(outdir, named=(PACKAGE_NAME, PACKAGE_VERSION)):
    """The two source folders, written afresh: {"workspace": path, "package": path}."""
    out = {}
    workspace = os.path.join(outdir, "sources", "workspace")
    files = _files("Assets")
    files["ProjectSettings/ProjectVersion.txt"] = PROJECT_VERSION
    out["workspace"] = (workspace, files)
    package = os.path.join(outdir, "sources", "package")
    files = _files("Runtime")
    # Named for a test that serves it: the manifest it reviews names the package by its id.
    manifest = ({"name": named[0], "version": named[1], "displayName": named[0], "vpmDependencies": {}}
                if named != (PACKAGE_NAME, PACKAGE_VERSION) else
                {"name": PACKAGE_NAME, "version": PACKAGE_VERSION, "displayName": "Writers", "unity": "2022.3"})
    files["package.json"] = json.dumps(manifest, indent=2) + "\n"
    out["package"] = (package, files)
    for root, files in out.values():
        shutil.rmtree(root, ignore_errors=True)
        _write_tree(root, files)
    return {kind: root for kind, (root, _) in out.items()}


class _Unseekable:
    """A stream zipfile cannot seek or tell, as a pipe: entries then carry data descriptors."""

    def __init__(self, f):
        self._f = f

    def write(self, data):
        return self._f.write(data)

    def flush(self):
        self._f.flush()


def _python_write(target, source, variant):
    names = []
    for folder, _, files in os.walk(source):
        names += [os.path.relpath(os.path.join(folder, n), source) for n in files]
    method = zipfile.ZIP_STORED if variant == "stored" else zipfile.ZIP_DEFLATED
    with open(target, "wb") as raw:
        stream = _Unseekable(raw) if variant == "stream" else raw
        with zipfile.ZipFile(stream, "w", method) as zf:
            for name in sorted(names):
                info = zipfile.ZipInfo.from_file(os.path.join(source, name), name)
                info.compress_type = method
                with open(os.path.join(source, name), "rb") as f, \
                        zf.open(info, "w", force_zip64=variant == "zip64") as out:
                    shutil.copyfileobj(f, out)


# name, program, writer text, shell command (cwd is the source folder, $OUT
# the archive), and for a refused archive why.
STUB = "printf '#!/bin/sh\\necho self-extracting\\nexit 0\\n'"
ZIP_VARIANTS = [
    ("zip-r", "zip -r", "zip -q -r \"$OUT\" ."),
    ("zip-fz", "zip -r -fz (ZIP64 forced)", "zip -q -r -fz \"$OUT\" ."),
    ("zip-0", "zip -r -0 (stored)", "zip -q -r -0 \"$OUT\" ."),
    ("zip-9", "zip -r -9", "zip -q -r -9 \"$OUT\" ."),
    ("zip-D", "zip -r -D (no directory entries)", "zip -q -r -D \"$OUT\" ."),
    ("zip-pipe", "find . | zip -@ - | cat (names from a pipe, streamed to a pipe)",
     "find . -mindepth 1 | LC_ALL=C sort | zip -q -@ - | cat > \"$OUT\""),
    ("zip-A", "zip -A behind a shell stub (offsets adjusted)",
     f"zip -q -r \"$OUT.tmp\" . && {{ {STUB}; cat \"$OUT.tmp\"; }} > \"$OUT\" && rm \"$OUT.tmp\" && zip -q -A \"$OUT\""),
    ("zip-stub", "zip -r, a shell stub put in front (offsets not adjusted)",
     f"zip -q -r \"$OUT.tmp\" . && {{ {STUB}; cat \"$OUT.tmp\"; }} > \"$OUT\" && rm \"$OUT.tmp\""),
    ("zip-c-locale", "zip -r under LC_ALL=C (names as raw bytes, no Unicode Path field)",
     "LC_ALL=C zip -q -r \"$OUT\" ."),
]
BSDTAR_VARIANTS = [
    ("bsdtar", "bsdtar --format zip (deflate)", "bsdtar --format zip -cf \"$OUT\" *"),
    ("bsdtar-store", "bsdtar --format zip --options zip:compression=store",
     "bsdtar --format zip --options zip:compression=store -cf \"$OUT\" *"),
    ("bsdtar-zip64", "bsdtar --format zip --options zip:zip64",
     "bsdtar --format zip --options zip:zip64 -cf \"$OUT\" *"),
    ("bsdtar-dot", "bsdtar --format zip run on . (every name starts ./)",
     "bsdtar --format zip -cf \"$OUT\" .",
     "every entry's name starts with a ./ component (and one is ./ itself): the name rules refuse . components"),
]
SEVENZIP_VARIANTS = [
    ("7zz", "7zz a -tzip", "7zz a -tzip -bd \"$OUT\" . >/dev/null"),
    ("7zz-mx0", "7zz a -tzip -mx0 (stored)", "7zz a -tzip -bd -mx0 \"$OUT\" . >/dev/null"),
    ("7zz-mx9", "7zz a -tzip -mx9", "7zz a -tzip -bd -mx9 \"$OUT\" . >/dev/null"),
    ("7zz-mcu", "7zz a -tzip -mcu (UTF-8 names flagged)", "7zz a -tzip -bd -mcu \"$OUT\" . >/dev/null"),
    ("7zz-pipe", "7zz a -tzip -so (to a pipe)", "7zz a -tzip -bd -so unused.zip . | cat > \"$OUT\""),
]
PYTHON_VARIANTS = [
    ("python-stored", "Python zipfile, ZIP_STORED", "stored"),
    ("python-deflated", "Python zipfile, ZIP_DEFLATED", "deflated"),
    ("python-zip64", "Python zipfile, force_zip64", "zip64"),
    ("python-stream", "Python zipfile to an unseekable stream (data descriptors)", "stream"),
]


def make(outdir, package=(PACKAGE_NAME, PACKAGE_VERSION)):
    """Writes the sources and every archive into `outdir`; returns the mapping printed by main."""
    os.makedirs(outdir, exist_ok=True)
    outdir = os.path.abspath(outdir)
    roots = sources(outdir, package)
    env = dict(os.environ, LC_ALL="C.UTF-8", TZ="UTC")
    env.pop("ZIPOPT", None)
    env.pop("ZIP", None)
    result = {}
    tools = [("zip", ZIP_VARIANTS), ("bsdtar", BSDTAR_VARIANTS), ("7zz", SEVENZIP_VARIANTS)]
    for program, variants in tools:
        present = shutil.which(program) is not None
        if not present and program == "zip":
            raise RuntimeError("zip is not installed (scripts/deps.sh --tests)")
        for name, writer, command, *why in variants:
            for kind, root in roots.items():
                file = f"{name}-{kind}.zip"
                if not present:
                    result[file] = {"writer": writer, "missing": True}
                    continue
                target = os.path.join(outdir, file)
                if os.path.exists(target):
                    os.remove(target)
                subprocess.run(["sh", "-c", command], cwd=root, env=dict(env, OUT=target), check=True,
                               stdin=subprocess.DEVNULL)
                entry = {"writer": writer, "source": root, "kind": kind, "expect": "refused" if why else "accepted"}
                if why:
                    entry["why"] = why[0]
                result[file] = entry
    for name, writer, variant in PYTHON_VARIANTS:
        for kind, root in roots.items():
            file = f"{name}-{kind}.zip"
            _python_write(os.path.join(outdir, file), root, variant)
            result[file] = {"writer": writer, "source": root, "kind": kind, "expect": "accepted"}
    return result


def main():
    args = sys.argv[1:]
    package = (PACKAGE_NAME, PACKAGE_VERSION)
    if len(args) == 3 and args[0] == "--package" and "@" in args[1]:
        package = tuple(args[1].split("@", 1))
        args = args[2:]
    if len(args) != 1 or args[0].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        result = make(args[0], package)
    except (RuntimeError, subprocess.CalledProcessError) as e:
        print(f"zip_writers: {e}", file=sys.stderr)
        return 1
    json.dump(result, sys.stdout, indent=1, ensure_ascii=False)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
