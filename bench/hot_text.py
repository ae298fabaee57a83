#!/usr/bin/env python3
"""Writes the linker script that puts the code that a run executes at the start of the text.

A static executable's code is mapped from the page cache in blocks of 64 KiB and more (the
kernel maps the pages around each one that faults, and a large folio whole), so the memory that
the code takes is set by how many such blocks a run touches, not by how much of it runs. The C
library's start-up, allocator and system calls are spread among code that no run of quorvel
calls (message catalogues, character sets, printf, dynamic loading), and quorvel's own conversion
among its cold paths (diagnostics, the comparison, the S-record reader). Gathered at the start,
what a run executes takes a few blocks, and the map's worst case stays within its memory.

The script runs the given quorvel under gdb, which stops once at each function that a run reaches
(natively, so that the C library's picks among its variants of memcpy and the like for this
processor are those listed), on a few generated inputs that go through the paths of every kind of
run (the default mode, --standard, a crop with fill and the card, the EPROM
set with the integrity word, the comparison), and lists each function that ran: quorvel's own by
its section (the executable is built with one section per function) and the C library's by the
archive member that holds it. A name that a later build no longer has matches nothing, and what a
later change makes hot and the list lacks stays where it is: the script only moves code, so a
stale list costs memory, never a byte of output. Run it again after a change to the hot paths:

    cmake -S . -B build && cmake --build build && python3 bench/hot_text.py build/quorvel

and commit cmake/hot_text.ld; bench/run.py prints the peak memory that it is for.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# What the static link takes besides quorvel's own objects, as the compiler finds it.
LIBRARIES = ["libc.a", "libgcc.a", "libgcc_eh.a", "libstdc++.a", "crt1.o", "crtbeginT.o"]


def record(kind, address, data):
    body = bytes([len(data), address >> 8, address & 0xFF, kind]) + data
    return ":%s%02X\r\n" % (body.hex().upper(), -sum(body) & 0xFF)


def write_inputs(work):
    """A small program, a dense image of 1 MiB, and a sparse one that touches every 64 KiB block."""
    with open(os.path.join(work, "small.hex"), "w", newline="") as f:
        f.write(record(0, 0x100, bytes(range(32))) + record(1, 0, b""))
    with open(os.path.join(work, "dense.hex"), "w", newline="") as f:
        lines = []
        for address in range(0, 1 << 20, 32):
            if address & 0xFFFF == 0:
                lines.append(record(4, 0, bytes([0, address >> 16])))
            lines.append(record(0, address & 0xFFFF, bytes((address + i) & 0xFF for i in range(32))))
        f.write("".join(lines) + record(1, 0, b""))
    with open(os.path.join(work, "sparse.hex"), "w", newline="") as f:
        lines = []
        for block in range(256):
            lines.append(record(4, 0, bytes([0, block])))
            for address in range(0, 0x10000, 0x1001):
                lines.append(record(0, address, bytes([address & 0xFF, 1, 2])))
        f.write("".join(lines) + record(1, 0, b""))


# In the order in which their code is laid out: each run's functions after those of the runs
# before it, so that the runs first in the list touch the fewest blocks. First the runs whose
# memory matters most, the map's worst cases, whose map takes 2 MiB of the 3 MB that any run may.
RUNS = [
    ["--split", "4", "--crop", "0:0x1000000", "--fill", "0xFF", "--put",
     "crc32-stm32@0xFFFFF8:le", "-q", "-o", "chips.s2", "sparse.hex"],
    ["--report", "--fill", "0xFF", "-q", "-o", "sparse.s2", "sparse.hex", "sparse.hex"],
    ["small"],
    ["--standard", "-q", "dense.hex"],
    ["--put", "crc32@0xFFFFFC:le", "--crop", "0:0x1000000", "--fill", "0xFF", "-q", "-o",
     "put.s2", "sparse.hex"],
    ["--split", "2", "-q", "-o", "pair.s2", "dense.hex"],
    ["--crop", "0x8010:0x80010", "--offset", "0x10", "-q", "-o", "moved.s2", "dense.hex"],
    ["--report", "--record-bytes", "32", "-q", "-o", "dense.std.s2", "dense.hex"],
    ["--compare", "-q", "dense.hex", "dense.std.s2"],
]


# Stops once at the first instruction of each function, and prints those that the run reaches.
GDB_SCRIPT = """
import gdb
gdb.execute("set pagination off")
gdb.execute("starti", to_string=True)
for address in open(ADDRESSES).read().split():
    gdb.Breakpoint("*" + address, internal=True, temporary=True)
reached = []
while True:
    try:
        gdb.execute("continue", to_string=True)
    except gdb.error:
        break
    if not gdb.selected_inferior().pid:
        break
    reached.append(int(gdb.parse_and_eval("$pc")))
with open(REACHED, "w") as f:
    f.write(" ".join(str(a) for a in reached))
"""


def functions(binary):
    """The start address of each function of the executable, with its names."""
    names = {}
    for line in subprocess.run(["nm", binary], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwWiI":
            names.setdefault(int(parts[0], 16), []).append(parts[2])
    return names


def executed_functions(quorvel, work, names):
    """The functions that the runs reach, natively (the C library's picks for this processor
    among its variants of memcpy and the like are those that run here), each with the index of
    the first run that reaches it."""
    addresses = os.path.join(work, "addresses")
    with open(addresses, "w") as f:
        f.write(" ".join(hex(a) for a in names))
    script = os.path.join(work, "reach.py")
    reached = os.path.join(work, "reached")
    with open(script, "w") as f:
        f.write("ADDRESSES = %r\nREACHED = %r\n" % (addresses, reached) + GDB_SCRIPT)
    first = {}
    # Each run twice: once making its s2 file, once replacing it.
    for index, arguments in [(i, a) for i, a in enumerate(RUNS) for _ in range(2)]:
        subprocess.run(["gdb", "-q", "-batch", "-x", script, "--args", quorvel] + arguments,
                       cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(reached) as f:
            for address in f.read().split():
                first.setdefault(int(address), index)
    return first


def archive_members(path):
    """Each symbol that an archive defines, with the members that hold it: where several do, the
    one that the link takes is among them."""
    members = {}
    member = None if path.endswith(".a") else os.path.basename(path)
    for line in subprocess.run(["nm", "--defined-only", path], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        if line.endswith(".o:"):
            member = line[:-1]
            continue
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwWiI" and member is not None:
            members.setdefault(parts[2], []).append(member)
    return members


def library_path(name):
    path = subprocess.run(["c++", "-print-file-name=" + name], capture_output=True, text=True,
                          check=True).stdout.strip()
    return path if os.path.isabs(path) else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("quorvel", help="a static build of quorvel")
    parser.add_argument("--output", default=os.path.join(os.path.dirname(__file__), "..", "cmake",
                                                         "hot_text.ld"))
    args = parser.parse_args()
    if shutil.which("gdb") is None:
        sys.exit("gdb is not installed (apt-get install gdb)")
    quorvel = os.path.abspath(args.quorvel)
    names = functions(quorvel)
    work = tempfile.mkdtemp(prefix="quorvel-hot-")
    write_inputs(work)
    reached = executed_functions(quorvel, work, names)
    shutil.rmtree(work)
    libraries = {}
    for library in LIBRARIES:
        path = library_path(library)
        if path is not None:
            libraries[library] = archive_members(path)
    # Each pattern, placed by the first run that reaches it and then by where the build put it.
    placed = {}
    for address, run in reached.items():
        patterns = []
        for name in names[address]:
            for library, defined in libraries.items():
                patterns += ["*%s(.text .text.*)" % (library if member == library else
                                                     library + ":" + member)
                             for member in defined.get(name, [])]
        if not patterns:
            # quorvel's own, in a section of its own, whose name ends in the function's: a
            # clone's too (.lto_priv.0, .constprop.0), whose numbers a later build may give to
            # other clones, which then take its place.
            patterns = ["*(.text.%s)" % name for name in names[address]]
        for pattern in patterns:
            placed[pattern] = min(placed.get(pattern, (run, address)), (run, address))
    order = sorted(placed, key=placed.get)
    lines = [
        "/* The code that quorvel's runs execute, gathered at the start of the text: written by",
        "   bench/hot_text.py, which says why. It moves code and changes nothing else. */",
        "SECTIONS",
        "{",
        "  .text.hot_first :",
        "  {",
        "    *(.text.startup .text.startup.*)",
    ]
    lines += ["    " + pattern for pattern in order]
    lines += ["  }", "}", "INSERT BEFORE .text;", ""]
    with open(args.output, "w") as f:
        f.write("\n".join(lines))
    print("%s: %d members of the libraries and functions of quorvel's" % (args.output, len(order)))


if __name__ == "__main__":
    main()
