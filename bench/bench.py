#!/usr/bin/env python3
"""Runs the Kestrel benchmark and prints a table of medians with their anchors.

    bench.py --build DIR --data FILE [--runs 5] [--scale-data FILE]

DIR holds the Release build (kestrel and kestrel_bench); FILE is the CSV made
by generate.py; the scale data (a larger CSV) is loaded into a database by the
sqlite3 shell for the scale rows. Everything runs in a fresh temporary
directory on an Xvfb display of its own. Standard library only; the X11 client library is reached
through ctypes to read the main window's pixels.
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

SCHEMA = """CREATE TABLE qslmgrs (
id_qslmgrs INTEGER NOT NULL PRIMARY KEY,
call VARCHAR(20),
qsl_via VARCHAR(20),
date_to VARCHAR(8)
);
CREATE INDEX id_qslmgrs ON qslmgrs(id_qslmgrs);
CREATE INDEX call ON qslmgrs(call);
CREATE INDEX qsl_via ON qslmgrs(qsl_via);
CREATE INDEX date_to ON qslmgrs(date_to);
CREATE TABLE version(vernr INTEGER DEFAULT 1);
"""

IMPORT_SQL = """.separator ";"
BEGIN;
CREATE TEMP TABLE csv(call,qsl_via,date_to);
.import {data} csv
INSERT INTO qslmgrs(call,qsl_via,date_to) SELECT call,qsl_via,date_to FROM csv;
COMMIT;
"""

BROWSE_SQL = "select * from qslmgrs order by call"

DUPES_SQL = """BEGIN;
CREATE TEMP TABLE groups AS
  SELECT call,qsl_via,min(date_to) AS date_to FROM qslmgrs GROUP BY call,qsl_via;
DELETE FROM qslmgrs;
INSERT INTO qslmgrs(call,qsl_via,date_to) SELECT call,qsl_via,date_to FROM groups;
COMMIT;
"""


def timed(cmd, stdin=None, stdout=subprocess.DEVNULL):
    """Wall time of one process in milliseconds, from spawn to exit."""
    start = time.perf_counter()
    proc = subprocess.run(cmd, input=stdin, stdout=stdout, stderr=subprocess.PIPE, check=False)
    elapsed = (time.perf_counter() - start) * 1000
    if proc.returncode != 0:
        sys.exit(f"{cmd[0]} failed: {proc.stderr.decode(errors='replace')}")
    return elapsed


# Builds the scale database: the shell's own import, with a cache large enough
# to keep the build short (the setting is not stored in the file).
BUILD_SQL = "PRAGMA cache_size=-400000;\n" + IMPORT_SQL


def sqlite(db, script):
    subprocess.run(["sqlite3", db], input=script.encode(), check=True, stdout=subprocess.DEVNULL)


def count_rows(db):
    out = subprocess.run(["sqlite3", db, "select count(*) from qslmgrs"], check=True,
                         capture_output=True)
    return int(out.stdout)


# --- X11 through ctypes -------------------------------------------------------

class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XImageFuncs(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in
                ("create_image", "destroy_image", "get_pixel", "put_pixel", "sub_image",
                 "add_pixel")]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("f", XImageFuncs)]


IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(-1 & 0xFFFFFFFFFFFFFFFF)
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class X11:
    """The few Xlib calls needed to find a window by name and read its pixels."""

    def __init__(self, display):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        lib = self.lib
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                   ctypes.POINTER(ctypes.c_char_p)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                             ctypes.POINTER(XWindowAttributes)]
        lib.XGetImage.restype = ctypes.POINTER(XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.dpy = lib.XOpenDisplay(display.encode())
        if not self.dpy:
            sys.exit(f"cannot open display {display}")
        # A window that goes away between two calls is no reason to exit.
        self._handler = ERROR_HANDLER(lambda d, e: 0)
        lib.XSetErrorHandler(self._handler)
        self.root = lib.XDefaultRootWindow(self.dpy)

    def find_viewable(self, name):
        root_ret, parent_ret = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.lib.XQueryTree(self.dpy, self.root, ctypes.byref(root_ret),
                                   ctypes.byref(parent_ret), ctypes.byref(children),
                                   ctypes.byref(count)):
            return None
        found = None
        try:
            for i in range(count.value):
                w = children[i]
                title = ctypes.c_char_p()
                if self.lib.XFetchName(self.dpy, w, ctypes.byref(title)) and title.value:
                    matches = title.value.decode(errors="replace") == name
                    self.lib.XFree(title)
                    if matches and self.attributes(w).map_state == IS_VIEWABLE:
                        found = w
                        break
        finally:
            if children:
                self.lib.XFree(children)
        return found

    def attributes(self, window):
        attrs = XWindowAttributes()
        self.lib.XGetWindowAttributes(self.dpy, window, ctypes.byref(attrs))
        return attrs

    def pixels_crc(self, window):
        attrs = self.attributes(window)
        if attrs.map_state != IS_VIEWABLE or attrs.width <= 0:
            return None
        image = self.lib.XGetImage(self.dpy, window, 0, 0, attrs.width, attrs.height,
                                   ALL_PLANES, Z_PIXMAP)
        if not image:
            return None
        img = image.contents
        crc = zlib.crc32(ctypes.string_at(img.data, img.bytes_per_line * img.height))
        crc ^= (attrs.width << 16) ^ attrs.height
        destroy = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(XImage))(img.f.destroy_image)
        destroy(image)
        return crc


def start_to_drawn(x11, exe, config, settle_ms=1000, limit_s=30):
    """Starts the program and returns (ms until its window first shows its
    settled pixels, peak resident KiB). The settled pixels are the window's
    content once it has not changed for settle_ms."""
    env = dict(os.environ, HOME=os.path.dirname(config.rstrip("/")), XDG_CONFIG_HOME=config)
    start = time.perf_counter()
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = None
        samples = []  # (ms since start, crc)
        while True:
            now = (time.perf_counter() - start) * 1000
            if now > limit_s * 1000:
                sys.exit("the main window did not settle")
            if proc.poll() is not None:
                sys.exit(f"{exe} ended early with code {proc.returncode}")
            if window is None:
                window = x11.find_viewable("Kestrel")
                if window is None:
                    time.sleep(0.001)
                    continue
            crc = x11.pixels_crc(window)
            samples.append((now, crc))
            # Settled: the same pixels for settle_ms.
            same_since = now
            for t, c in reversed(samples):
                if c != crc:
                    break
                same_since = t
            if crc is not None and now - same_since >= settle_ms:
                first = same_since
                break
            time.sleep(0.001)
        with open(f"/proc/{proc.pid}/status") as f:
            hwm = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
        return first, hwm
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                sys.exit("Xvfb did not start")
            number += chunk
    return proc, ":" + number.decode().strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--scale-data")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    data = os.path.abspath(args.data)
    runs = args.runs
    exe, driver = os.path.join(build, "kestrel"), os.path.join(build, "kestrel_bench")
    with open(data, "rb") as f:
        entries = sum(1 for _ in f)

    work = tempfile.mkdtemp(prefix="kestrel-bench-")
    xvfb, display = start_xvfb()
    os.environ["DISPLAY"] = display
    try:
        med = {}
        empty = os.path.join(work, "empty.sq3")
        sqlite(empty, SCHEMA)

        # The database with N entries, made by the shell's import.
        full = os.path.join(work, "full.sq3")
        shutil.copy(empty, full)
        sqlite(full, IMPORT_SQL.format(data=data))
        if count_rows(full) != entries:
            sys.exit("the shell's import did not give every entry")
        scratch = os.path.join(work, "scratch.sq3")
        x11 = X11(display)
        values = {}

        def note(name, value):
            values.setdefault(name, []).append(value)

        # The program's own code in process, one fresh process per run so that
        # each peak of memory starts from the same state.
        def drive(*arguments):
            out = subprocess.run([driver, *arguments, "1"], check=True, capture_output=True,
                                 text=True)
            for line in out.stdout.splitlines():
                name, *numbers = line.split("#")[0].split()
                for v in numbers:
                    note(name, float(v))

        # The real executable: start to the first drawn grid, and peak memory.
        def config_for(label, db):
            config = os.path.join(work, "home-" + label, ".config") + "/"
            os.makedirs(os.path.join(config, "kestrel"))
            shutil.copy(db, os.path.join(config, "kestrel", "kestrel.sq3"))
            return config

        def start(label, config):
            ms, kib = start_to_drawn(x11, exe, config)
            note("start_" + label, ms)
            note("rss_" + label, kib)

        # Each run measures the anchors (the sqlite3 shell on the same file and
        # schema) and the program one after the other, so that a change in the
        # machine's load touches both sides of a ratio alike.
        configs = {"full": config_for("full", full), "empty": config_for("empty", empty)}
        for _ in range(runs):
            shutil.copy(empty, scratch)
            note("a_import", timed(["sqlite3", scratch], IMPORT_SQL.format(data=data).encode()))
            note("a_browse", timed(["sqlite3", full, BROWSE_SQL]))
            shutil.copy(full, scratch)
            note("a_dupes", timed(["sqlite3", scratch], DUPES_SQL.encode()))
            drive(data)
            for label, config in configs.items():
                start(label, config)

        scale_entries = 0
        if args.scale_data:
            big = os.path.join(work, "scale.sq3")
            sqlite(big, SCHEMA)
            sqlite(big, BUILD_SQL.format(data=os.path.abspath(args.scale_data)))
            scale_entries = count_rows(big)
            config = config_for("scale", big)
            for _ in range(runs):
                note("a_browse_scale", timed(["sqlite3", big, BROWSE_SQL]))
                start("scale", config)
                drive("--open", big)
        for name, numbers in values.items():
            med[name] = statistics.median(numbers)

        def ratio_row(name, ours, anchor, target, what):
            ratio = ours / anchor
            return (name, f"{ours:.1f} ms", f"{anchor:.1f} ms", f"{ratio:.2f}x",
                    f"<= {target:.2f}x", ratio <= target, what)

        def absolute_row(name, ms, limit, what="absolute"):
            return (name, f"{ms:.2f} ms", "", "", f"< {limit} ms", ms < limit, what)

        def memory_row(name, ours_kib, base_kib, limit_mb, what):
            extra = (ours_kib - base_kib) / 1024
            return (name, f"{ours_kib / 1024:.1f} MB", f"{base_kib / 1024:.1f} MB",
                    f"+{extra:.1f} MB", f"<= +{limit_mb} MB", extra <= limit_mb, what)

        empty_kib = med["rss_empty"]
        rows = [
            ratio_row("Import (File > Import, trace to a file)", med["import"], med["a_import"],
                      1.8, "sqlite3 .import + INSERT..SELECT, one transaction"),
            ratio_row("Remove dupes (trace to a file)", med["dupes"], med["a_dupes"], 1.6,
                      "sqlite3 grouping query + rewrite, one transaction"),
            ratio_row("Browse open + grid ready (RefreshGrid)", med["browse"], med["a_browse"],
                      1.15, "sqlite3 '" + BROWSE_SQL + "' > /dev/null"),
            ratio_row("Start to first drawn grid (executable)", med["start_full"],
                      med["a_browse"], 1.3, "the same shell query"),
            absolute_row("FindRecord, exact, missing (full walk)", med["findmiss"], 10),
            ("Export (File > Export)", f"{med['export']:.1f} ms", "", "", "none", True,
             "absolute"),
            memory_row("Peak RSS at rest, N entries / empty", med["rss_full"], empty_kib, 12,
                       "VmHWM of the executable, settled window"),
            memory_row("Peak RSS during the import / empty", empty_kib + med["import_peak_kib"],
                       empty_kib, 40, "in process, peak reset before the command"),
            memory_row("Peak RSS during Remove dupes / empty", empty_kib + med["dupes_peak_kib"],
                       empty_kib, 40, "in process, peak reset before the command"),
        ]
        if scale_entries:
            rows += [
                ratio_row(f"Scale {scale_entries:,}: start to first drawn grid",
                          med["start_scale"], med["a_browse_scale"], 1.3,
                          "the shell's browse query on the same file"),
                memory_row(f"Scale {scale_entries:,}: peak RSS at rest / empty",
                           med["rss_scale"], empty_kib, 60, "VmHWM of the executable"),
                absolute_row(f"Scale {scale_entries:,}: FindRecord, missing",
                             med["findmiss_scale"], 20),
            ]
        print(f"\nKestrel benchmark: {entries} entries, median of {runs} runs\n")
        head = ("measure", "Kestrel", "anchor", "ratio", "target", "", "anchor / how")
        widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
        widths[5] = 6

        def line(cells):
            return "| " + " | ".join(str(c).ljust(w) if i in (0, 4, 5, 6) else str(c).rjust(w)
                                     for i, (c, w) in enumerate(zip(cells, widths))) + " |"

        print(line(head))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for name, ours, anchor, ratio, target, ok, what in rows:
            print(line((name, ours, anchor, ratio, target, "ok" if ok else "MISSED", what)))
        print(f"\nStart to first drawn grid, empty database: {med['start_empty']:.1f} ms")
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
