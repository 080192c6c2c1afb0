"""The real executable where the system fails it: standard streams closed at
start, standard output a pipe that nobody reads, a limit on the size of the
files it writes, and memory running out during an import."""

import os
import resource
import sqlite3
import subprocess
import unittest

from kestrel_e2e import (Program, SessionTestCase, create_database, error_box_message,
                         error_box_text, require_tools)

# The buttons in the bottom panel (50 high), each 75 x 25 at Top 13: New at
# Left 8, Delete at Left 184. Their centres, from the window's bottom edge.
NEW_X, DELETE_X, BUTTON_FROM_BOTTOM = 8 + 37, 184 + 37, 50 - (13 + 12)
# The editor's OK button: Left 160, Top 8, 75 x 25.
EDITOR_OK = (160 + 37, 8 + 12)


def rows(path):
    con = sqlite3.connect(path)
    try:
        return con.execute("select call, qsl_via, date_to from qslmgrs").fetchall()
    finally:
        con.close()


class SoundnessTestCase(SessionTestCase):

    def answer_ok_and_go_on(self, p, box, message):
        """The default error box shows the message; after OK the program runs on."""
        self.assertEqual(error_box_message(message), error_box_text(self.s, box))
        self.s.key(box, "Return")  # OK
        p.wait_no_window("kestrel")
        self.assertTrue(p.running())

    def type_into_file_dialog(self, p, win, downs, title, path):
        """Opens the File menu's item that lies the given number of Downs from
        its top, and types the path into its file dialog (not yet taken)."""
        self.s.key(win, "F10")  # the File menu opens
        p.wait_window("kestrel")
        self.s.xdotool("key", *(["Down"] * downs + ["Return"]))
        dialog = p.wait_window(title)
        self.s.activate(dialog)
        self.s.xdotool("type", "--delay", "20", path)


@require_tools
class ClosedStandardOutput(SoundnessTestCase):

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
        self.s.click(win, DELETE_X, h - BUTTON_FROM_BOTTOM)
        self.s.key(p.wait_window("Question ..."), "Return")  # Yes
        box = p.wait_window("kestrel")
        self.answer_ok_and_go_on(p, box, "Invalid file handle.")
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
class UnreadPipeOnStandardOutput(SoundnessTestCase):
    """As "kestrel | head -1" after head has ended: writing to standard output
    raises SIGPIPE, which must not end the program."""

    def test_new_reports_broken_pipe_and_stores_nothing(self):
        entry = ("DL1ABC", "DJ9XY", "2301")
        create_database(self.s.db_path(), [entry])
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            # The child starts with SIGPIPE at its default action (subprocess
            # restores it), as from a shell.
            p, win = self.start_main(stdout=write_end)
        finally:
            os.close(write_end)
        _, _, _, h = self.s.geometry(win)
        self.s.click(win, NEW_X, h - BUTTON_FROM_BOTTOM)
        editor = p.wait_window("New QSL manager")
        self.s.key(editor, "D", "L", "2", "N", "E", "W")
        self.s.click(editor, *EDITOR_OK)
        box = p.wait_window("kestrel")
        self.answer_ok_and_go_on(p, box, "Broken pipe.")
        # The trace line is written before the insert runs.
        self.assertEqual([entry], rows(self.s.db_path()))
        self.s.key(win, "ctrl+q")
        self.assertEqual(0, p.wait_exit())
        self.assertEqual([entry], rows(self.s.db_path()))


@require_tools
class FileSizeLimit(SoundnessTestCase):
    """As "ulimit -f" sets it: a write past the limit raises SIGXFSZ, which
    must not end the program; the write fails instead."""

    LIMIT = 100000

    def test_export_past_the_limit_reports_the_failed_write_and_goes_on(self):
        create_database(self.s.db_path(),
                        [("DL%05d" % i, "DJ9XY", "2301") for i in range(20000)])
        self.s.use_filename_entry_chooser()

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (self.LIMIT, self.LIMIT))
        p, win = self.start_main(preexec_fn=limit_file_size)

        self.type_into_file_dialog(p, win, 2, "Save file", "export.csv")  # Export ...
        self.s.xdotool("key", "Return")
        box = p.wait_window("kestrel")
        self.answer_ok_and_go_on(p, box, "File too large.")
        # What fitted under the limit was written out.
        self.assertEqual(self.LIMIT, os.path.getsize(os.path.join(self.s.tmp, "export.csv")))
        self.s.key(win, "ctrl+q")
        self.assertEqual(0, p.wait_exit())
        self.assertTrue(os.path.isfile(self.s.settings_path()), "the placement was not saved")


@require_tools
class OutOfMemory(SoundnessTestCase):

    def test_import_of_an_endless_file_reads_out_of_memory_and_stores_nothing(self):
        create_database(self.s.db_path())
        self.s.use_filename_entry_chooser()
        p, win = self.start_main()
        self.type_into_file_dialog(p, win, 1, "Open file", "/dev/zero")  # Import ...
        # Room for the running program and 256 MB more: the endless line
        # outgrows it. The cap comes only now, once the file chooser has
        # started its threads (each with its stack and its own memory arena,
        # nearly 300 MB of address space between them): under the cap they
        # would not all fit, and the toolkit aborts when a thread cannot be
        # made.
        with open("/proc/%d/status" % p.pid) as f:
            vm = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
        limit = vm + (256 << 20)
        resource.prlimit(p.pid, resource.RLIMIT_AS, (limit, limit))
        self.s.xdotool("key", "Return")
        box = p.wait_window("kestrel", timeout=60)
        self.answer_ok_and_go_on(p, box, "Out of memory.")
        self.assertIn(b"EOutOfMemory: Out of memory\n", p.stdout())
        self.s.key(win, "ctrl+q")
        self.assertEqual(0, p.wait_exit())
        self.assertEqual([], rows(self.s.db_path()))


if __name__ == "__main__":
    unittest.main()
