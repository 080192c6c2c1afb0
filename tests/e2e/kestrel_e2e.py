"""Shared helpers for the end-to-end tests of the kestrel executable.

Every session owns a private X server (Xvfb), optionally the openbox window
manager, and a temporary HOME / XDG_CONFIG_HOME.  Every process it starts is
ended by its own PID when the session closes.
"""

import ctypes
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest

EXE = os.environ.get("KESTREL_EXE", "")
SCREEN_W, SCREEN_H = 1280, 1024
STORED_CLIENT = (706, 516)  # client size of the main window as designed
TIMEOUT = 15.0



def require_tools(testcase_cls):
    """Skip a test class when the executable or the X tools are missing."""
    missing = [t for t in ("Xvfb", "xdotool", "xwininfo", "xprop") if not shutil.which(t)]
    if not EXE or not os.access(EXE, os.X_OK):
        return unittest.skip("KESTREL_EXE does not name an executable")(testcase_cls)
    if missing:
        return unittest.skip("missing tools: " + ", ".join(missing))(testcase_cls)
    return testcase_cls


def wait_for(predicate, timeout=TIMEOUT, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


class Program:
    """One run of the executable."""

    def __init__(self, session, popen, stdout_path, stderr_path):
        self.session = session
        self.popen = popen
        self.pid = popen.pid
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read()

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def running(self):
        return self.popen.poll() is None

    def wait_exit(self, timeout=TIMEOUT):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end; stdout:\n%r" % self.stdout())

    def windows(self, name=None):
        """Visible top-level windows of this process, optionally by exact title."""
        out = self.session.xdotool("search", "--all", "--onlyvisible", "--pid", self.pid,
                                   "--name", "", check=False)
        ws = out.split()
        if name is not None:
            # xdotool matches names without regard to case: compare exactly.
            ws = [w for w in ws if self.session.window_name(w) == name]
        return ws

    def wait_window(self, name, timeout=TIMEOUT):
        def found():
            if not self.running():
                raise AssertionError("the program ended (code %s) before showing %r; stdout:\n%r"
                                     % (self.popen.returncode, name, self.stdout()))
            ws = self.windows(name)
            return ws[0] if ws else None
        try:
            return wait_for(found, timeout, what="window %r" % name)
        except AssertionError as e:
            # What the program said so far tells a slow start from a stuck one.
            raise AssertionError("%s; windows of the process: %r; stdout:\n%r\nstderr:\n%r"
                                 % (e, self.windows(), self.stdout(), self.stderr())) from None

    def wait_no_window(self, name, timeout=TIMEOUT):
        wait_for(lambda: not self.running() or not self.windows(name), timeout,
                 what="window %r to go" % name)

    def kill(self):
        if self.popen.poll() is None:
            self.popen.kill()
            self.popen.wait(5)


class Session:
    """A private display, optional window manager and a temporary home."""

    def __init__(self, wm=True):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-test-e2e-")
        self.home = os.path.join(self.tmp, "home")
        self.config = os.path.join(self.tmp, "config")
        os.makedirs(self.home)
        os.makedirs(self.config)
        self._procs = []
        self.display = None
        try:
            self._start_x()
            if wm:
                self._start_wm()
        except BaseException:
            self.close()
            raise

    # -- infrastructure ----------------------------------------------------
    def _spawn(self, args, **kw):
        p = subprocess.Popen(args, stdin=subprocess.DEVNULL, **kw)
        self._procs.append(p)
        return p

    def _start_x(self):
        r, w = os.pipe()
        try:
            self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0",
                         "%dx%dx24" % (SCREEN_W, SCREEN_H), "-nolisten", "tcp", "-noreset"],
                        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(w)
            w = None
            data = b""
            deadline = time.monotonic() + TIMEOUT
            while not data.endswith(b"\n"):
                if time.monotonic() > deadline:
                    raise RuntimeError("Xvfb did not report its display")
                chunk = os.read(r, 64)
                if not chunk:
                    raise RuntimeError("Xvfb ended without a display")
                data += chunk
            self.display = ":" + data.decode().strip()
        finally:
            os.close(r)
            if w is not None:
                os.close(w)

    def _start_wm(self):
        self._spawn(["openbox", "--sm-disable"], env=self.env(),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "window id #" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                    check=False),
                 what="the window manager")

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_CONFIG_HOME", "HOME", "DISPLAY", "XAUTHORITY",
                            "DBUS_SESSION_BUS_ADDRESS", "GTK_MODULES")}
        env.update(DISPLAY=self.display, HOME=self.home, XDG_CONFIG_HOME=self.config,
                   NO_AT_BRIDGE="1", LC_ALL="C.UTF-8")
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def run(self, args, check=True):
        r = subprocess.run(args, env=self.env(), capture_output=True, text=True, timeout=TIMEOUT)
        if check and r.returncode != 0:
            raise AssertionError("%s failed: %s" % (args, r.stderr))
        return r.stdout

    def xdotool(self, *args, check=True):
        return self.run(["xdotool"] + [str(a) for a in args], check=check)

    def close(self):
        for p in reversed(self._procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(5)
        self._procs.clear()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # -- the program -------------------------------------------------------
    def start(self, exe=None, stdout=None, preexec_fn=None, **env):
        """Starts the executable; standard output goes to a file of its own
        unless stdout names another descriptor. preexec_fn runs in the child
        before the exec (to set a limit, for instance)."""
        exe = exe or EXE
        out = os.path.join(self.tmp, "stdout-%d.txt" % len(self._procs))
        err = os.path.join(self.tmp, "stderr-%d.txt" % len(self._procs))
        with open(out, "wb") as f, open(err, "wb") as e:
            p = self._spawn([exe], env=self.env(**env), stdout=f if stdout is None else stdout,
                            stderr=e, cwd=self.tmp, preexec_fn=preexec_fn)
        return Program(self, p, out, err)

    def use_filename_entry_chooser(self):
        """Makes the file chooser start with a location entry in the working
        folder, so that a typed path is taken as it is."""
        chooser = os.path.join(self.config, "gtk-2.0")
        os.makedirs(chooser, exist_ok=True)
        with open(os.path.join(chooser, "gtkfilechooser.ini"), "w") as f:
            f.write("[Filechooser Settings]\nLocationMode=filename-entry\nStartupMode=cwd\n")

    # -- input -------------------------------------------------------------
    def activate(self, window):
        self.xdotool("windowactivate", "--sync", window, check=False)
        wait_for(lambda: self.xdotool("getactivewindow", check=False).strip() == str(window),
                 what="window %s to get the focus" % window)

    def key(self, window, *keys):
        """Types keys (XTEST) into the window after giving it the focus."""
        self.activate(window)
        self.xdotool("key", "--clearmodifiers", *keys)

    def click(self, window, x, y):
        """Clicks at (x, y) relative to the window's client area."""
        self.activate(window)
        self.xdotool("mousemove", "--window", window, x, y)
        self.xdotool("click", "1")

    def request_close(self, window):
        """Asks the window manager to close a window (_NET_CLOSE_WINDOW), as a task bar's
        Close does; it reaches a minimised window too."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        dpy = x11.XOpenDisplay(self.display.encode())
        if not dpy:
            raise AssertionError("cannot open display " + self.display)
        try:
            event = Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.send_event = 1
            event.xclient.display = dpy
            event.xclient.window = int(window)
            event.xclient.message_type = x11.XInternAtom(dpy, b"_NET_CLOSE_WINDOW", 0)
            event.xclient.format = 32
            event.xclient.data[1] = 2  # from a pager or task bar
            redirect = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
            x11.XSendEvent(dpy, x11.XDefaultRootWindow(dpy), 0, redirect, ctypes.byref(event))
            x11.XFlush(dpy)
        finally:
            x11.XCloseDisplay(dpy)

    # -- reading -------------------------------------------------------------
    def geometry(self, window, frame=False):
        """(x, y, width, height) of a window's client area (or WM frame) on the screen."""
        args = ["xwininfo", "-id", str(window)] + (["-frame"] if frame else [])
        out = self.run(args)

        def num(label):
            return int(re.search(label + r":\s+(-?\d+)", out).group(1))
        return (num("Absolute upper-left X"), num("Absolute upper-left Y"),
                num("Width"), num("Height"))

    def frame_origin(self, window):
        """Screen position of the window manager's frame around the window."""
        x, y, _, _ = self.geometry(window)
        out = self.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"])
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
        if not m:
            return x, y
        left, _, top, _ = (int(g) for g in m.groups())
        return x - left, y - top

    def window_name(self, window):
        return self.xdotool("getwindowname", window, check=False).rstrip("\n")

    def net_wm_state(self, window):
        return self.run(["xprop", "-id", str(window), "_NET_WM_STATE"], check=False)

    # -- files ---------------------------------------------------------------
    def db_path(self, app="kestrel", base=None):
        return os.path.join(base or self.config, app, "kestrel.sq3")

    def settings_path(self, app="kestrel", base=None):
        return os.path.join(base or self.config, app + ".cfg")


SCHEMA = [
    "CREATE TABLE qslmgrs (\nid_qslmgrs INTEGER NOT NULL PRIMARY KEY,\ncall VARCHAR(20),\n"
    "qsl_via VARCHAR(20),\ndate_to VARCHAR(8)\n)",
    "CREATE INDEX id_qslmgrs ON qslmgrs(id_qslmgrs)",
    "CREATE INDEX call ON qslmgrs(call)",
    "CREATE INDEX qsl_via ON qslmgrs(qsl_via)",
    "CREATE INDEX date_to ON qslmgrs(date_to)",
    "CREATE TABLE version(vernr INTEGER DEFAULT 1)",
]


def create_database(path, rows=()):
    """Creates a database with the program's schema and the given (call, via, date) rows."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    con = sqlite3.connect(path)
    try:
        for stmt in SCHEMA:
            con.execute(stmt)
        con.executemany("insert into qslmgrs(call, qsl_via, date_to) values (?, ?, ?)", rows)
        con.commit()
    finally:
        con.close()


def read_schema(path):
    """{(type, name): sql} of the database's schema objects."""
    con = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        return {(t, n): s for t, n, s in con.execute("select type, name, sql from sqlite_master")}
    finally:
        con.close()


# Prints the X PRIMARY selection of the display named by DISPLAY (exit code 1
# when there is none). Run as a process of its own, so that no X connection
# of the test outlives the session's X server.
_READ_PRIMARY = """
import sys, tkinter
root = tkinter.Tk()
root.withdraw()
try:
    sys.stdout.write(root.selection_get(selection="PRIMARY", type="UTF8_STRING"))
except tkinter.TclError:
    sys.exit(1)
"""


def error_box_text(session, box):
    """The text of the default error box. Its text is selectable: Tab twice
    moves the focus from OK over Cancel onto it, GTK then selects it all (the
    X PRIMARY selection), and Shift+Tab twice takes the focus back to OK."""
    def selected():
        r = subprocess.run(["python3", "-c", _READ_PRIMARY], env=session.env(),
                           capture_output=True, text=True, timeout=10)
        return r.stdout if r.returncode == 0 else None
    session.key(box, "Tab", "Tab")
    try:
        return wait_for(selected, what="the box's text to be selected")
    finally:
        session.key(box, "shift+Tab", "shift+Tab")


def error_box_message(message):
    """The default error box's whole text for a message that ends in "."."""
    return message + "\n\nPress OK to ignore and risk data corruption.\n" \
        "Press Cancel to kill the program."


class SessionTestCase(unittest.TestCase):
    """A test case with a fresh session per test."""

    WM = True

    def setUp(self):
        self.s = Session(wm=self.WM)
        self.addCleanup(self.s.close)

    def start(self, exe=None, **kw):
        p = self.s.start(exe, **kw)
        self.addCleanup(p.kill)
        return p

    def start_main(self, exe=None, **kw):
        """Starts the program and waits for its main window."""
        p = self.start(exe, **kw)
        return p, p.wait_window("Kestrel")
