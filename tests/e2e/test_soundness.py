"""The real executable where the system fails it: standard streams closed at
start, and memory running out during an import."""

import os
import resource
import sqlite3
import subprocess
import unittest

from kestrel_e2e import Program, SessionTestCase, create_database, error_box_text, require_tools

# The Delete button in the bottom panel (50 high): Left 184, Top 13, 75 x 25.
DELETE_X, DELETE_FROM_BOTTOM = 184 + 37, 50 - (13 + 12)


def rows(path):
    con = sqlite3.connect(path)
    try:
        return con.execute("select call, qsl_via, date_to from qslmgrs").fetchall()
    finally:
        con.close()


@require_tools
class ClosedStandardOutput(SessionTestCase):

    def test_delete_reports_invalid_file_handle_and_keeps_the_row(self):
        entry = ("DL1ABC", "DJ9XY", "2301")
        create_database(self.s.db_path(), [entry])
        # As "kestrel >&-" starts it: descriptor 1 closed.
        popen = self.s._spawn(["sh", "-c", 'exec "$0" >&-', os.environ["KESTREL_EXE"]],
                              env=self.s.env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, cwd=self.s.tmp)
        p = Program(self.s, popen, os.devnull, os.devnull)
        self.addCleanup(p.kill)
        win = p.wait_window("Kestrel")
        _, _, _, h = self.s.geometry(win)
        self.s.click(win, DELETE_X, h - DELETE_FROM_BOTTOM)
        self.s.key(p.wait_window("Question ..."), "Return")  # Yes
        box = p.wait_window("kestrel")
        self.assertEqual("Invalid file handle.\n\nPress OK to ignore and risk data corruption.\n"
                         "Press Cancel to kill the program.", error_box_text(self.s, box))
        self.s.key(box, "Return")  # OK
        p.wait_no_window("kestrel")
        self.assertTrue(p.running())
        self.assertEqual([entry], rows(self.s.db_path()))
        self.s.key(win, "ctrl+q")
        self.assertEqual(0, p.wait_exit())
        self.assertEqual([entry], rows(self.s.db_path()))


@require_tools
class ClosedStandardStreams(SessionTestCase):
    """A standard stream closed at start is opened on /dev/null, so the X
    connection never takes its number: a toolkit warning written to standard
    error (a resource file with an error, read once the display is open)
    would otherwise go into the X connection, and no window would appear."""

    def test_each_closed_stream_is_opened_on_dev_null(self):
        rc = os.path.join(self.s.tmp, "broken.rc")
        with open(rc, "w") as f:
            f.write('style "broken" {\n  bg[NORMAL] = nonsense\n}\n')
        for closed in ((0,), (1,), (2,), (1, 2), (0, 1, 2)):
            with self.subTest(closed=closed):
                redirect = " ".join("%d<&-" % fd if fd == 0 else "%d>&-" % fd for fd in closed)
                popen = self.s._spawn(
                    ["sh", "-c", 'exec "$0" ' + redirect, os.environ["KESTREL_EXE"]],
                    env=self.s.env(GTK2_RC_FILES=rc), stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, cwd=self.s.tmp)
                p = Program(self.s, popen, os.devnull, os.devnull)
                self.addCleanup(p.kill)
                win = p.wait_window("Kestrel")
                for fd in closed:
                    self.assertEqual("/dev/null", os.readlink("/proc/%d/fd/%d" % (p.pid, fd)),
                                     "descriptor %d" % fd)
                self.s.key(win, "ctrl+q")
                self.assertEqual(0, p.wait_exit())


@require_tools
class OutOfMemory(SessionTestCase):

    def test_import_of_an_endless_file_reads_out_of_memory_and_stores_nothing(self):
        create_database(self.s.db_path())
        chooser = os.path.join(self.s.config, "gtk-2.0")
        os.makedirs(chooser)
        with open(os.path.join(chooser, "gtkfilechooser.ini"), "w") as f:
            f.write("[Filechooser Settings]\nLocationMode=filename-entry\nStartupMode=cwd\n")
        p, win = self.start_main()
        # Room for the running program and 256 MB more: the endless line
        # outgrows it.
        with open("/proc/%d/status" % p.pid) as f:
            vm = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
        limit = vm + (256 << 20)
        resource.prlimit(p.pid, resource.RLIMIT_AS, (limit, limit))

        self.s.key(win, "F10")  # the File menu opens
        p.wait_window("kestrel")
        self.s.xdotool("key", "Down", "Return")  # Import ...
        dialog = p.wait_window("Open file")
        self.s.activate(dialog)
        self.s.xdotool("type", "--delay", "20", "/dev/zero")
        self.s.xdotool("key", "Return")
        box = p.wait_window("kestrel", timeout=60)
        self.assertEqual("Out of memory.\n\nPress OK to ignore and risk data corruption.\n"
                         "Press Cancel to kill the program.", error_box_text(self.s, box))
        self.assertIn(b"EOutOfMemory: Out of memory\n", p.stdout())
        self.s.key(box, "Return")  # OK
        p.wait_no_window("kestrel")
        self.assertTrue(p.running())
        self.s.key(win, "ctrl+q")
        self.assertEqual(0, p.wait_exit())
        self.assertEqual([], rows(self.s.db_path()))


if __name__ == "__main__":
    unittest.main()
