#!/usr/bin/env python3
"""Converts the largest image an S2 file can address with quorvel and its peers, side by side.

The image is the full 24-bit space: 16 MiB of data in 32-byte records with CR LF line ends and
one upper-address record per 64 KiB, about 40 MB of hex. Each round runs every tool once, in
turn, so that the machine's noise falls on all of them alike, and each run starts with nothing
left to write back from the run before it. There are two floors, both quorvel_floor converting
nothing: the default mode's (the same reads and writes as quorvel, 4096-byte blocks in and out,
the same output length), and --standard's (the same bytes in its 64 KiB blocks, written into a
new file beside the target, then renamed). The default mode is held to the first, --standard and
each window to the second, and the crops, which write half the lines, to the second writing as much
as they do. The table
gives the median time, the hex read per second, the peak resident memory, and the medians over
the rounds of each tool's processor time less its floor's, of its time over its floor's in the
same round, and of its time over quorvel's. quorvel's output is checked against the image and
against objcopy's, so that a fast wrong answer cannot pass.

With --windows, the Windows builds run instead, under wine, each against its own floor built for
Windows by the same compiler (quorvel_floor.exe in the same build directory), in records of 32
bytes and of 16, the default mode against its floor and --standard, the move and the crop
against their own (the crop's writing as much as it does): the table gives, per build, record
size and mode, the median times and the median of the per-round ratios. Without a WINEPREFIX in
the environment, the script makes a prefix of its own and keeps one persistent wine server
running for the whole run.

Usage: bench/run.py [--rounds N] [--quorvel PATH] [--floor PATH] [--baseline PATH] [--work DIR]
       bench/run.py --windows build-windows-i686 [--windows build-windows-x86_64] [--rounds N]
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

IMAGE_SIZE = 1 << 24
RECORD = 32
STANDARD_BLOCK = 65536


def record(kind, offset, data):
    total = len(data) + (offset >> 8) + (offset & 0xFF) + kind + sum(data)
    return ":%02X%04X%02X%s%02X\r\n" % (len(data), offset, kind, data.hex().upper(), -total & 0xFF)


def write_image(path, data, upper_type, record_size=RECORD, base_bank=0):
    """The image as Intel HEX, its upper-address records of type `upper_type` (FF or 04), from
    the 64 KiB bank `base_bank` on."""
    with open(path, "w", newline="") as out:
        lines = []
        for bank in range((len(data) + 0xFFFF) >> 16):
            upper = base_bank + bank
            lines.append(record(upper_type, 0, bytes([upper >> 8, upper & 0xFF])))
            base = bank << 16
            for offset in range(0, min(1 << 16, len(data) - base), record_size):
                lines.append(record(0, offset, data[base + offset : base + offset + record_size]))
            if len(lines) > 20000:
                out.write("".join(lines))
                lines = []
        out.write("".join(lines))


def s_record(kind, address, data=b""):
    """An S-record of type `kind` with its address in the type's 2, 3 or 4 bytes, CR LF ended."""
    field = address.to_bytes({1: 2, 2: 3, 3: 4, 7: 4, 8: 3, 9: 2}[kind], "big") + data
    count = len(field) + 1
    return "S%d%02X%s%02X\r\n" % (kind, count, field.hex().upper(), ~(count + sum(field)) & 0xFF)


def write_s3_image(path, data, base):
    """The image as an ARM toolchain writes it in S-records: S3 records of RECORD bytes from `base`,
    its start address in the S7 record."""
    with open(path, "w", newline="") as out:
        lines = []
        for offset in range(0, len(data), RECORD):
            lines.append(s_record(3, base + offset, data[offset : offset + RECORD]))
            if len(lines) > 20000:
                out.write("".join(lines))
                lines = []
        lines.append(s_record(7, base))
        out.write("".join(lines))


def end_record(path):
    with open(path, "a", newline="") as out:
        out.write(":00000001FF\r\n")


def run(command, cwd):
    """Wall time in seconds, peak resident memory in KiB and processor time in seconds of one run.

    The memory is GNU time's figure: a child forked from this script would report the script's
    own memory from before its exec, where GNU time's small process stays below the tools'.
    The processor time, user and system together, is the kernel's exact count for GNU time and
    the tool it waited for; GNU time's own share is the same for every tool. The files written so
    far are synced to the disk first, outside the timing, so that no tool pays for writing back
    what the tool before it wrote.
    """
    os.sync()
    start = time.perf_counter()
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    stderr = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed: %s" % (command[0], stderr))
    return elapsed, int(stderr.strip().splitlines()[-1]), usage.ru_utime + usage.ru_stime


def objcopy_binary(source, kind, target, cwd):
    subprocess.run(["objcopy", "-I", kind, "-O", "binary", source, target], cwd=cwd, check=True)
    with open(os.path.join(cwd, target), "rb") as f:
        return f.read()


def windows(args):
    """The Windows builds under wine, each against its own floor, in records of 32 and 16 bytes."""
    for tool in ("wine", "wineserver", "wineboot", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed (apt-get install wine wine32 wine64 time)" % tool)
    builds = [os.path.abspath(d) for d in args.windows]
    for build in builds:
        for program in ("quorvel.exe", "quorvel_floor.exe"):
            if not os.path.exists(os.path.join(build, program)):
                sys.exit("%s is missing: build %s first" % (program, build))
    environment = dict(os.environ, WINEDEBUG="-all")
    own_prefix = "WINEPREFIX" not in os.environ
    if own_prefix:
        environment["WINEPREFIX"] = tempfile.mkdtemp(prefix="quorvel-wine-")
        subprocess.run(["wineboot", "-i"], env=environment, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=environment, check=True)
    # One persistent server for every run, so that none pays for starting one, and one program
    # run first with its output thrown away: the services that wine starts with it keep the
    # output of that program open for as long as the server lives.
    # (A server that already runs in the prefix stays, and the call says so with its status.)
    subprocess.run(["wineserver", "-p"], env=environment, check=False)
    subprocess.run(["wine", os.path.join(builds[0], "quorvel.exe"), "--version"], env=environment,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ.update(environment)
    work = args.work or tempfile.mkdtemp(prefix="quorvel-bench-")
    os.makedirs(work, exist_ok=True)
    data = random.Random(1998).randbytes(IMAGE_SIZE)
    try:
        rows = []
        for record_size in (32, 16):
            write_image(os.path.join(work, "image.hex"), data, 0xFF, record_size)
            end_record(os.path.join(work, "image.hex"))
            hex_size = os.path.getsize(os.path.join(work, "image.hex"))
            shutil.copy(os.path.join(work, "image.hex"), os.path.join(work, "standard.hex"))
            # The image at 0x08000000 for the move, and with type 04 records for the crop, whose
            # floor writes what the crop writes.
            write_image(os.path.join(work, "moved.hex"), data, 0x04, record_size, base_bank=0x0800)
            end_record(os.path.join(work, "moved.hex"))
            write_image(os.path.join(work, "cropped.hex"), data, 0x04, record_size)
            end_record(os.path.join(work, "cropped.hex"))
            shutil.copy(os.path.join(work, "cropped.hex"), os.path.join(work, "floor_cropped.hex"))
            for build in builds:
                quorvel = ["wine", os.path.join(build, "quorvel.exe"), "image"]
                run(quorvel, work)  # warms the server and gives the output's length
                s2_size = os.path.getsize(os.path.join(work, "image.s2"))
                floor_exe = os.path.join(build, "quorvel_floor.exe")
                exe = os.path.join(build, "quorvel.exe")
                crop = ["wine", exe, "--crop", "0:0x800000", "cropped"]
                run(crop, work)
                cropped_size = os.path.getsize(os.path.join(work, "cropped.s2"))
                commands = {
                    "floor": ["wine", floor_exe, "image.hex", "floor.s2", str(s2_size), str(hex_size)],
                    "quorvel": quorvel,
                    "standard floor": ["wine", floor_exe, "standard.hex", "standard.s2", str(s2_size),
                                       str(hex_size), str(STANDARD_BLOCK), "replace"],
                    "quorvel --standard": ["wine", os.path.join(build, "quorvel.exe"), "--standard",
                                           "standard"],
                    "quorvel --report": ["wine", os.path.join(build, "quorvel.exe"), "--report",
                                         "-q", "-o", "report.s2", "standard.hex"],
                    "quorvel --record-bytes 32": ["wine", os.path.join(build, "quorvel.exe"),
                                                  "--record-bytes", "32", "-o", "gathered.s2",
                                                  "standard.hex"],
                    "quorvel --offset -0x08000000": ["wine", exe, "--offset", "-0x08000000",
                                                     "moved"],
                    "cropped floor": ["wine", floor_exe, "floor_cropped.hex", "floor_cropped.s2",
                                      str(cropped_size), str(hex_size), str(STANDARD_BLOCK),
                                      "replace"],
                    "quorvel --crop 0:0x800000": crop,
                }
                times = {name: [] for name in commands}
                for _ in range(args.rounds):
                    for name, command in commands.items():
                        times[name].append(run(command, work)[0])
                for out in ("image.s2", "standard.s2", "moved.s2", "cropped.s2"):
                    with open(os.path.join(work, out), "rb") as f:
                        s2 = f.read()
                    if not s2.endswith(b"S804000000FB\r\n\x1a"):
                        sys.exit("%s: %s does not end in the S8 line and 0x1A" % (build, out))
                for mode, tool, floor in (("default", "quorvel", "floor"),
                                          ("--standard", "quorvel --standard", "standard floor"),
                                          ("--offset -0x08000000", "quorvel --offset -0x08000000",
                                           "standard floor"),
                                          ("--crop 0:0x800000", "quorvel --crop 0:0x800000",
                                           "cropped floor"),
                                          ("--report / --standard", "quorvel --report",
                                           "quorvel --standard"),
                                          ("--record-bytes 32 / --standard",
                                           "quorvel --record-bytes 32", "quorvel --standard")):
                    ratio = statistics.median(q / f for q, f in zip(times[tool], times[floor]))
                    rows.append((os.path.relpath(build), record_size, mode,
                                 statistics.median(times[floor]), statistics.median(times[tool]),
                                 ratio))
        print("Windows builds under wine: %d MiB of data; %d rounds" % (IMAGE_SIZE >> 20, args.rounds))
        print()
        print("| build | record bytes | mode | floor (or peer) median s | quorvel median s "
              "| time / floor's (or peer's) |")
        print("|---|---:|---|---:|---:|---:|")
        for build, record_size, mode, floor_time, quorvel_time, ratio in rows:
            print("| %s | %d | %s | %.3f | %.3f | %.2f |"
                  % (build, record_size, mode, floor_time, quorvel_time, ratio))
    finally:
        if own_prefix:
            subprocess.run(["wineserver", "-k"], env=environment, check=False)
            shutil.rmtree(environment["WINEPREFIX"], ignore_errors=True)
        if args.work is None:
            shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quorvel", default=os.path.join(os.path.dirname(__file__), "..", "build", "quorvel"))
    parser.add_argument("--floor", default=os.path.join(os.path.dirname(__file__), "..", "build", "quorvel_floor"))
    parser.add_argument("--baseline", default=None, help="another quorvel build to time beside this one")
    parser.add_argument("--work", default=None, help="directory for the files (default: a temporary one)")
    parser.add_argument("--windows", action="append", default=[],
                        help="a Windows build directory to time under wine instead")
    args = parser.parse_args()
    if args.windows:
        windows(args)
        return
    quorvel = os.path.abspath(args.quorvel)
    floor = os.path.abspath(args.floor)
    if shutil.which("srec_cat") is None and os.geteuid() == 0:
        subprocess.run(["apt-get", "install", "-y", "-q", "srecord"], check=False)
    if not os.path.exists(floor):
        sys.exit("%s is missing: build the project first" % floor)
    for tool in ("objcopy", "srec_cat", "dd", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed (apt-get install binutils srecord time)" % tool)

    work = args.work or tempfile.mkdtemp(prefix="quorvel-bench-")
    os.makedirs(work, exist_ok=True)
    data = random.Random(1998).randbytes(IMAGE_SIZE)
    write_image(os.path.join(work, "image.hex"), data, 0xFF)
    end_record(os.path.join(work, "image.hex"))
    write_image(os.path.join(work, "image04.hex"), data, 0x04)
    end_record(os.path.join(work, "image04.hex"))
    write_image(os.path.join(work, "image16.hex"), data, 0x04, 16)
    end_record(os.path.join(work, "image16.hex"))
    hex_size = os.path.getsize(os.path.join(work, "image.hex"))
    hex16_size = os.path.getsize(os.path.join(work, "image16.hex"))

    # quorvel once first, for the length of output that the floors write.
    run([quorvel, "image"], work)
    s2_size = os.path.getsize(os.path.join(work, "image.s2"))
    run([quorvel, "--standard", "image16"], work)
    s2_16_size = os.path.getsize(os.path.join(work, "image16.s2"))
    tools = {
        "floor": [floor, "image.hex", "floor.s2", str(s2_size), str(hex_size)],
        "quorvel": [quorvel, "image"],
        "objcopy": ["objcopy", "-I", "ihex", "-O", "srec", "--srec-len=16", "image04.hex", "objcopy.srec"],
        "srec_cat": ["srec_cat", "image04.hex", "-intel", "-o", "srec_cat.srec", "-motorola", "-address-length=3"],
        "dd bs=4096": ["dd", "if=image.hex", "of=copy.hex", "bs=4096", "status=none"],
    }
    # Windows: one that keeps every 64 KiB segment whole, a move, and two crops of 8 MiB, one at
    # segment ends and one from inside a record to inside another, which keeps as many lines; and
    # --standard beside them, which they imply: it writes a new file and renames it. The crops
    # are held to a floor that writes what they write, half the image's lines.
    # The image at 0x08000000, as an STM32's flash, for --offset -0x08000000.
    write_image(os.path.join(work, "moved.hex"), data, 0x04, base_bank=0x0800)
    end_record(os.path.join(work, "moved.hex"))
    for name in ("standard.hex", "window.hex", "cropped.hex", "cut.hex", "standard_cropped.hex",
                 "standard16.hex"):
        shutil.copy(os.path.join(work, "image04.hex" if name != "standard16.hex" else "image16.hex"),
                    os.path.join(work, name))
    run([quorvel, "--crop", "0:0x800000", "cropped"], work)
    s2_cropped_size = os.path.getsize(os.path.join(work, "cropped.s2"))
    tools["floor --standard"] = [floor, "standard.hex", "standard.s2", str(s2_size), str(hex_size),
                                 str(STANDARD_BLOCK), "replace"]
    tools["quorvel --standard"] = [quorvel, "--standard", "standard"]
    tools["floor --standard, 16-byte records"] = [
        floor, "standard16.hex", "standard16.s2", str(s2_16_size), str(hex16_size),
        str(STANDARD_BLOCK), "replace"]
    tools["quorvel --standard, 16-byte records"] = [quorvel, "--standard", "standard16"]
    tools["quorvel --offset 0"] = [quorvel, "--offset", "0", "window"]
    tools["quorvel --offset -0x08000000"] = [quorvel, "--offset", "-0x08000000", "moved"]
    tools["floor --standard, cropped"] = [floor, "standard_cropped.hex", "standard_cropped.s2",
                                          str(s2_cropped_size), str(hex_size),
                                          str(STANDARD_BLOCK), "replace"]
    tools["quorvel --crop 0:0x800000"] = [quorvel, "--crop", "0:0x800000", "cropped"]
    tools["quorvel --crop 0x8010:0x808010"] = [quorvel, "--crop", "0x8010:0x808010", "cut"]
    # As a Makefile's rule runs it: quiet, into a file named anywhere.
    os.makedirs(os.path.join(work, "out"), exist_ok=True)
    shutil.copy(os.path.join(work, "image04.hex"), os.path.join(work, "quiet.hex"))
    tools["quorvel -q -o out/quiet.s2"] = [quorvel, "-q", "-o", "out/quiet.s2", "quiet.hex"]
    # The image's options on the same image, and the fill of a sparse image over the whole 24-bit
    # space, which writes about as many lines: each against --standard's time.
    for name in ("report.hex", "gathered.hex"):
        shutil.copy(os.path.join(work, "image04.hex"), os.path.join(work, name))
    with open(os.path.join(work, "sparse.hex"), "w", newline="") as f:
        for bank in range(0, 256, 4):
            f.write(record(4, 0, bytes([0, bank])))
            f.write(record(0, 0x1000, data[bank * RECORD : (bank + 1) * RECORD]))
        f.write(":00000001FF\r\n")
    tools["quorvel --report"] = [quorvel, "--report", "report"]
    # What writing the new file through to the disk costs, against --standard's time: the disk's
    # time for the whole s2 file, which the conversion does not come near.
    shutil.copy(os.path.join(work, "image04.hex"), os.path.join(work, "synced.hex"))
    tools["quorvel --sync"] = [quorvel, "--sync", "synced"]
    tools["quorvel --record-bytes 32"] = [quorvel, "--record-bytes", "32", "gathered"]
    tools["quorvel --fill 0xFF, sparse image"] = [quorvel, "--crop", "0:0x1000000", "--fill", "0xFF",
                                                  "sparse"]
    # S-records in: an ARM toolchain's S3 file of the image at 08000000, moved into S2; and the
    # comparison of the image's hex file with the s2 file that quorvel writes from it, which
    # reads both (its status 0 is checked as every tool's is). Both against --standard's time.
    write_s3_image(os.path.join(work, "s3image.s3"), data, 0x08000000)
    tools["quorvel --offset -0x08000000, S3"] = [quorvel, "--offset", "-0x08000000", "s3image.s3"]
    shutil.copy(os.path.join(work, "image04.hex"), os.path.join(work, "compared.hex"))
    run([quorvel, "-q", "compared"], work)
    tools["quorvel --compare hex s2"] = [quorvel, "--compare", "compared.hex", "compared.s2"]
    # The integrity word over the whole space, filled, at its last four addresses, which the image
    # leaves free for it: every byte of the image goes into the CRC. Against --standard's time.
    write_image(os.path.join(work, "put.hex"), data[:-4], 0x04)
    end_record(os.path.join(work, "put.hex"))
    tools["quorvel --put crc32 --fill 0xFF"] = [quorvel, "--crop", "0:0x1000000", "--fill", "0xFF",
                                                "--put", "crc32@0xFFFFFC:le", "put"]
    # The EPROM sets of a 16-bit and a 32-bit bus, each chip in a file of its own.
    for lanes in (2, 4):
        shutil.copy(os.path.join(work, "image04.hex"), os.path.join(work, "split%d.hex" % lanes))
        tools["quorvel --split %d" % lanes] = [quorvel, "--split", str(lanes), "split%d" % lanes]
    if args.baseline:
        baseline = os.path.abspath(args.baseline)
        shutil.copy(os.path.join(work, "image.hex"), os.path.join(work, "baseline.hex"))
        shutil.copy(os.path.join(work, "image04.hex"), os.path.join(work, "baseline04.hex"))
        tools["quorvel (baseline)"] = [baseline, "baseline"]
        tools["quorvel --standard (baseline)"] = [baseline, "--standard", "baseline04"]
        # The windows too, each on a copy of its own.
        for name, command in list(tools.items()):
            # (Not the S-records' own: the baseline reads Intel HEX alone.)
            if (name.startswith("quorvel --offset") or name.startswith("quorvel --crop")) and \
                    not name.endswith(", S3"):
                stem = "baseline_" + command[-1]
                shutil.copy(os.path.join(work, command[-1] + ".hex"), os.path.join(work, stem + ".hex"))
                tools[name + " (baseline)"] = [baseline] + command[1:-1] + [stem]
    floor_of = {name: "floor" for name in tools}
    for name in tools:
        if name.startswith("quorvel -") or name.startswith("floor --standard"):
            floor_of[name] = ("floor --standard, 16-byte records" if "16-byte" in name
                              else "floor --standard, cropped" if "crop" in name
                              else "floor --standard")
    times = {name: [] for name in tools}
    cpu = {name: [] for name in tools}
    memory = {name: 0 for name in tools}
    for _ in range(args.rounds):
        for name, command in tools.items():
            elapsed, rss, processor = run(command, work)
            times[name].append(elapsed)
            cpu[name].append(processor)
            memory[name] = max(memory[name], rss)

    # A fast wrong answer must not pass: quorvel's records must carry the image, as objcopy's do.
    with open(os.path.join(work, "image.s2"), "rb") as f:
        s2 = f.read()
    if not s2.endswith(b"S804000000FB\r\n\x1a"):
        sys.exit("quorvel's output does not end in the S8 line and 0x1A")
    with open(os.path.join(work, "quorvel.srec"), "wb") as f:
        f.write(s2[:-1])
    from_quorvel = objcopy_binary("quorvel.srec", "srec", "quorvel.bin", work)
    from_objcopy = objcopy_binary("objcopy.srec", "srec", "objcopy.bin", work)
    if from_quorvel != data or from_objcopy != data:
        sys.exit("the outputs do not decode to the image (quorvel %s, objcopy %s)"
                 % (from_quorvel == data, from_objcopy == data))
    # The S3 image moved into S2 holds it too, as the hex file's conversion writes it.
    with open(os.path.join(work, "s3image.s2"), "rb") as f:
        if f.read() != s2:
            sys.exit("quorvel's S2 file of the S3 image is not that of the hex file")
    # The word put over the whole space must be the CRC-32 of the image before it, as zlib has it.
    with open(os.path.join(work, "put.s2"), "rb") as f:
        s2 = f.read()
    with open(os.path.join(work, "put.srec"), "wb") as f:
        f.write(s2[:-1])
    put = objcopy_binary("put.srec", "srec", "put.bin", work)
    if put[:-4] != data[:-4] or int.from_bytes(put[-4:], "little") != zlib.crc32(data[:-4]):
        sys.exit("quorvel's --put output is not the image followed by its CRC-32")
    # The chips of each set, put back together, must be the image.
    for lanes in (2, 4):
        chips = []
        for chip in range(lanes):
            name = "split%d.%d" % (lanes, chip)
            with open(os.path.join(work, name + ".s2"), "rb") as f:
                s2 = f.read()
            with open(os.path.join(work, name + ".srec"), "wb") as f:
                f.write(s2[:-1])
            chips.append(objcopy_binary(name + ".srec", "srec", name + ".bin", work))
        together = bytearray(IMAGE_SIZE)
        for chip, content in enumerate(chips):
            together[chip::lanes] = content
        if bytes(together) != data:
            sys.exit("quorvel's --split %d chips do not put back together into the image" % lanes)
    # And each crop's to the bytes of the image that it keeps.
    for name, low, high in (("cropped", 0, 0x800000), ("cut", 0x8010, 0x808010)):
        with open(os.path.join(work, name + ".s2"), "rb") as f:
            s2 = f.read()
        with open(os.path.join(work, name + ".srec"), "wb") as f:
            f.write(s2[:-1])
        if objcopy_binary(name + ".srec", "srec", name + ".bin", work) != data[low:high]:
            sys.exit("quorvel's %s output does not decode to the bytes it keeps" % name)

    processor = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            processor = next(line.split(":", 1)[1].strip()
                             for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    print("Image: %d MiB of data, %.1f MB of hex; %d rounds; %s, %d cores"
          % (IMAGE_SIZE >> 20, hex_size / 1e6, args.rounds, processor, os.cpu_count()))
    print()
    # The processor time over the floor's is what a tool spends beyond the same reads and
    # writes: for quorvel, the conversion's own work. It moves far less with the machine's load
    # than the time does.
    print("| tool | its floor | median s | MB/s of hex | peak RSS MB | CPU ms over floor's "
          "| time / floor's | time / quorvel's | time / --standard's |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for name in tools:
        own = floor_of[name]
        median = statistics.median(times[name])
        over_floor = statistics.median(t / f for t, f in zip(times[name], times[own]))
        over_quorvel = statistics.median(t / q for t, q in zip(times[name], times["quorvel"]))
        cpu_over_floor = statistics.median(c - f for c, f in zip(cpu[name], cpu[own]))
        over_standard = statistics.median(
            t / q for t, q in zip(times[name], times["quorvel --standard"]))
        print("| %s | %s | %.3f | %.0f | %.1f | %.1f | %.2f | %.2f | %.2f |"
              % (name, own, median, hex_size / median / 1e6, memory[name] / 1024,
                 1e3 * cpu_over_floor, over_floor, over_quorvel, over_standard))
    print()
    print("quorvel's output decodes to the image, as objcopy's does, and each crop's to its bytes.")
    for name, most in (("quorvel --offset -0x08000000, S3", 3), ("quorvel --compare hex s2", 4)):
        ratio = statistics.median(t / q for t, q in zip(times[name], times["quorvel --standard"]))
        print("%s: %.2f of --standard's time on the Intel HEX image (at most %d)"
              % (name, ratio, most))

    # Memory must not grow with the file: 1 KB, the image, and the image ten times over.
    with open(os.path.join(work, "small.hex"), "w", newline="") as f:
        for offset in range(0, 24 * RECORD, RECORD):
            f.write(record(0, offset, data[offset : offset + RECORD]))
        f.write(":00000001FF\r\n")
    with open(os.path.join(work, "image.hex"), "rb") as f:
        body = f.read()[: -len(b":00000001FF\r\n")]
    with open(os.path.join(work, "tenfold.hex"), "wb") as f:
        for _ in range(10):
            f.write(body)
        f.write(b":00000001FF\r\n")
    peaks = []
    for name in ("small", "image", "tenfold"):
        size = os.path.getsize(os.path.join(work, name + ".hex"))
        _, rss, _ = run([quorvel, name], work)
        peaks.append(rss)
        print("quorvel on %9.1f KB of hex: peak RSS %d KiB" % (size / 1e3, rss))
    print("spread of the peaks: %d KiB" % (max(peaks) - min(peaks)))
    # The map of written addresses is the one piece of memory that grows with the image: at most
    # 2 MiB, for an image that writes the whole space, here ten times over.
    for name in ("small", "image", "tenfold"):
        _, rss, _ = run([quorvel, "--report", "--record-bytes", "32", "-q", "-o", name + ".std.s2",
                         name + ".hex"], work)
        print("quorvel --report --record-bytes 32 on %s: peak RSS %d KiB" % (name, rss))
    # The map's worst case: one byte every 65 addresses, so that every 64 KiB block of the space
    # is touched and none is whole, alone and merged three times over.
    with open(os.path.join(work, "scattered.hex"), "w", newline="") as f:
        lines = []
        for address in range(0, 1 << 24, 65):
            if address >> 16 != (address - 65) >> 16 or address == 0:
                lines.append(record(4, 0, bytes([0, address >> 16])))
            lines.append(record(0, address & 0xFFFF, bytes([address & 0xFF])))
        f.write("".join(lines) + ":00000001FF\r\n")
    for inputs in (["scattered.hex"], ["scattered.hex"] * 3):
        _, rss, _ = run([quorvel, "--report", "--fill", "0xFF", "-q", "-o", "scattered.s2"] + inputs,
                        work)
        print("quorvel --report --fill 0xFF on the scattered image x%d: peak RSS %d KiB (%.2f MB)"
              % (len(inputs), rss, rss * 1024 / 1e6))
    # --compare with the map's worst case on both sides: the scattered image against its s2 file,
    # the same, and against the same addresses with every byte other, which reads both again and
    # again.
    run([quorvel, "-q", "-o", "scattered.s2", "scattered.hex"], work)
    with open(os.path.join(work, "scattered.hex"), newline="") as f, \
            open(os.path.join(work, "scattered_other.hex"), "w", newline="") as out:
        for line in f:
            body = bytes.fromhex(line[1:].strip())
            if body[3] == 0 and body[0] == 1:
                line = record(0, body[1] << 8 | body[2], bytes([body[4] ^ 0xFF]))
            out.write(line)
    for other, status in (("scattered.s2", 0), ("scattered_other.hex", 1)):
        os.sync()
        process = subprocess.run(["/usr/bin/time", "-f", "%M %e", quorvel, "--compare", "-q",
                                  "scattered.hex", other], cwd=work, stderr=subprocess.PIPE,
                                 text=True)
        if process.returncode != status:
            sys.exit("quorvel --compare scattered.hex %s: status %d" % (other, process.returncode))
        rss, seconds = process.stderr.split()[-2:]
        print("quorvel --compare on the scattered image and %s: peak RSS %s KiB (%.2f MB), %s s"
              % (other, rss, int(rss) * 1024 / 1e6, seconds))
    # The same with the EPROM set and the integrity word of a 32-bit bus, over the whole space: one
    # gathering line for each chip, and the engine of the CRC, besides the map. The word's
    # addresses, FFFFF8 to FFFFFB, are no multiple of 65.
    _, rss, _ = run([quorvel, "--split", "4", "--crop", "0:0x1000000", "--fill", "0xFF", "--put",
                     "crc32-stm32@0xFFFFF8:le", "-q", "-o", "scattered.s2", "scattered.hex"], work)
    print("quorvel --split 4 --fill 0xFF --put crc32-stm32 on the scattered image: peak RSS %d KiB "
          "(%.2f MB)" % (rss, rss * 1024 / 1e6))
    if args.work is None:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
