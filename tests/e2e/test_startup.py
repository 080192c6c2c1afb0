"""Start-up, the default error box at start-up, closing, and the application name."""

import os
import shutil
import sqlite3
import unittest

from kestrel_e2e import (SCHEMA, SessionTestCase, create_database, read_schema, require_tools)

# The close button lies in the bottom panel (50 high): Left 616, Top 13, 75 x 25,
# anchored to the right edge.
CLOSE_FROM_RIGHT = 706 - (616 + 37)
CLOSE_FROM_BOTTOM = 50 - (13 + 12)


@require_tools
class FirstRun(SessionTestCase):

    def test_first_run_creates_schema_and_shows_the_main_window(self):
        p, win = self.start_main()
        db = self.s.db_path()
        self.assertTrue(os.path.isfile(db))
        schema = read_schema(db)
        expected = {
            ("table", "qslmgrs"): SCHEMA[0],
            ("table", "version"): SCHEMA[5],
            ("index", "id_qslmgrs"): SCHEMA[1],
            ("index", "call"): SCHEMA[2],
            ("index", "qsl_via"): SCHEMA[3],
            ("index", "date_to"): SCHEMA[4],
        }
        self.assertEqual(expected, schema)
        con = sqlite3.connect(db)
        try:
            self.assertEqual([(0,), (0,)], [con.execute("select count(*) from %s" % t).fetchone()
                                            for t in ("qslmgrs", "version")])
        finally:
            con.close()
        # The editor dialog's start-up instance stays hidden: one window only.
        self.assertEqual([win], p.windows())

        # The main window carries the application icon in all six sizes.
        icon = self.s.run(["xprop", "-len", "100000000", "-id", str(win), "-notype", "32c",
                            "_NET_WM_ICON"])
        values = [int(v) for v in icon.split("=", 1)[1].replace(",", " ").split()]
        sizes, at = [], 0
        while at + 1 < len(values):
            sizes.append((values[at], values[at + 1]))
            at += 2 + values[at] * values[at + 1]
        self.assertEqual(sorted(sizes), [(n, n) for n in (16, 32, 48, 64, 128, 256)])

        self.s.key(win, "ctrl+q")
        self.assertEqual(0, p.wait_exit())
        self.assertEqual(b"", p.stdout())
        self.assertNotIn(b"Gtk-", p.stderr())

    def test_second_run_keeps_the_existing_entries(self):
        rows = [("DL1ABC", "DJ9XY", "2301"), ("A61XX", "EA7FTR", "")]
        create_database(self.s.db_path(), rows)
        p, win = self.start_main()
        self.s.key(win, "ctrl+q")
        self.assertEqual(0, p.wait_exit())
        self.assertEqual(b"", p.stdout())
        con = sqlite3.connect(self.s.db_path())
        try:
            got = con.execute("select call, qsl_via, date_to from qslmgrs order by id_qslmgrs")
            self.assertEqual(rows, got.fetchall())
        finally:
            con.close()

    def test_empty_xdg_config_home_falls_back_to_home_dot_config(self):
        base = os.path.join(self.s.home, ".config")
        os.makedirs(base)
        p, win = self.start_main(XDG_CONFIG_HOME="")
        self.assertTrue(os.path.isfile(self.s.db_path(base=base)))
        self.assertFalse(os.path.exists(os.path.join(self.s.config, "kestrel")))
        self.s.key(win, "ctrl+q")
        self.assertEqual(0, p.wait_exit())
        self.assertTrue(os.path.isfile(self.s.settings_path(base=base)))


@require_tools
class Closing(SessionTestCase):

    def close_by_button(self, win):
        x, y, w, h = self.s.geometry(win)
        self.s.click(win, w - CLOSE_FROM_RIGHT, h - CLOSE_FROM_BOTTOM)

    def test_each_way_of_closing_saves_the_placement_and_exits_0(self):
        ways = {
            "ctrl+q": lambda win: self.s.key(win, "ctrl+q"),
            "close button": self.close_by_button,
            # openbox's Alt+F4 asks the window to close (WM_DELETE_WINDOW), as its close box does.
            "close box": lambda win: self.s.key(win, "alt+F4"),
        }
        for name, close in ways.items():
            with self.subTest(name):
                settings = self.s.settings_path()
                if os.path.exists(settings):
                    os.remove(settings)
                p, win = self.start_main()
                close(win)
                self.assertEqual(0, p.wait_exit())
                self.assertTrue(os.path.isfile(settings))
                self.assertEqual(b"", p.stdout())


@require_tools
class StartupFailure(SessionTestCase):
    """A database that cannot be opened: the error box, then exit 217 or 0."""

    def broken_dir(self, db):
        os.makedirs(db)

    def broken_garbage(self, db):
        os.makedirs(os.path.dirname(db))
        with open(db, "wb") as f:
            f.write(b"call;via;date\n" * 200)

    def test_error_box_answers_give_the_exit_codes(self):
        answers = {"Return": 217, "Escape": 0, "alt+F4": 0}
        for broken in (self.broken_dir, self.broken_garbage):
            for key, code in answers.items():
                with self.subTest(broken.__name__, answer=key):
                    shutil.rmtree(self.s.config)
                    os.makedirs(self.s.config)
                    broken(self.s.db_path())
                    p = self.start()
                    box = p.wait_window("kestrel")
                    self.assertEqual([], p.windows("Kestrel"))
                    self.s.key(box, key)
                    self.assertEqual(code, p.wait_exit())
                    self.assertFalse(os.path.exists(self.s.settings_path()))

    def test_missing_configuration_base_fails_without_creating_it(self):
        base = os.path.join(self.s.tmp, "nowhere")
        p = self.start(XDG_CONFIG_HOME=base)
        box = p.wait_window("kestrel")
        self.s.key(box, "Return")
        self.assertEqual(217, p.wait_exit())
        self.assertFalse(os.path.exists(base))


@require_tools
class ApplicationName(SessionTestCase):

    def copy_exe(self, name):
        d = os.path.join(self.s.tmp, "bin")
        os.makedirs(d, exist_ok=True)
        path = os.path.join(d, name)
        shutil.copy2(os.environ["KESTREL_EXE"], path)
        return path

    def test_renamed_executable_uses_its_own_name(self):
        for file_name, app in (("qslmgr.bin", "qslmgr"), ("qsl.mgr.bin", "qsl.mgr"),
                               ("plain", "plain")):
            with self.subTest(file_name):
                p, win = self.start_main(self.copy_exe(file_name))
                self.assertTrue(os.path.isfile(self.s.db_path(app)))
                self.s.key(win, "ctrl+q")
                self.assertEqual(0, p.wait_exit())
                self.assertTrue(os.path.isfile(self.s.settings_path(app)))
        self.assertEqual(["plain", "plain.cfg", "qsl.mgr", "qsl.mgr.cfg", "qslmgr", "qslmgr.cfg"],
                         sorted(os.listdir(self.s.config)))

    def test_symbolic_link_keeps_the_name_of_its_target(self):
        link = os.path.join(self.s.tmp, "other")
        os.symlink(os.path.abspath(os.environ["KESTREL_EXE"]), link)
        p, win = self.start_main(link)
        self.s.key(win, "ctrl+q")
        self.assertEqual(0, p.wait_exit())
        self.assertEqual(["kestrel", "kestrel.cfg"], sorted(os.listdir(self.s.config)))

    def test_renamed_executable_captions_the_error_box(self):
        exe = self.copy_exe("qslmgr.bin")
        os.makedirs(self.s.db_path("qslmgr"))
        p = self.start(exe)
        box = p.wait_window("qslmgr")
        self.s.key(box, "Escape")
        self.assertEqual(0, p.wait_exit())


if __name__ == "__main__":
    unittest.main()
