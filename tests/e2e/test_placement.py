"""The main window's placement in the settings file, under a window manager."""

import os
import stat
import unittest

from kestrel_e2e import (SCREEN_W, STORED_CLIENT, SessionTestCase, error_box_message,
                         error_box_text, require_tools, wait_for)


def settings_text(**keys):
    return "[Main]\n" + "".join("%s=%s\n" % kv for kv in keys.items())


@require_tools
class Placement(SessionTestCase):

    def write_settings(self, text):
        with open(self.s.settings_path(), "w") as f:
            f.write(text)

    def read_settings(self):
        with open(self.s.settings_path()) as f:
            return f.read()

    def wait_placed(self, win, x, y, w, h):
        """Waits until the frame is at (x, y) and the window w wide, h tall without menu bar."""
        def placed():
            gx, gy, gw, gh = self.s.geometry(win)
            return (self.s.frame_origin(win), gw) == ((x, y), w) and gh > h
        wait_for(placed, what="the window at %s" % ((x, y, w, h),))
        return self.s.geometry(win)[3] - h  # the menu bar's height

    def close(self, p, win):
        self.s.key(win, "ctrl+q")
        self.assertEqual(0, p.wait_exit())

    def is_maximised(self, win):
        state = self.s.net_wm_state(win)
        return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state

    def test_first_close_writes_the_stored_size_at_10_10(self):
        p, win = self.start_main()
        self.wait_placed(win, 10, 10, *STORED_CLIENT)
        self.close(p, win)
        self.assertEqual(settings_text(width=706, height=516, top=10, left=10, Max=0),
                         self.read_settings())

    def test_stored_placement_is_applied_and_written_back_unchanged(self):
        text = settings_text(width=600, height=400, top=50, left=60, Max=0)
        self.write_settings(text)
        p, win = self.start_main()
        menu = self.wait_placed(win, 60, 50, 600, 400)
        self.assertGreater(menu, 10)
        self.assertFalse(self.is_maximised(win))
        self.close(p, win)
        self.assertEqual(text, self.read_settings())

    def test_window_moved_and_resized_by_the_user_is_saved(self):
        p, win = self.start_main()
        menu = self.wait_placed(win, 10, 10, *STORED_CLIENT)
        self.s.xdotool("windowsize", win, 640, 480 + menu)
        self.s.xdotool("windowmove", win, 200, 150)
        wait_for(lambda: self.s.geometry(win)[2:] == (640, 480 + menu)
                 and self.s.frame_origin(win) != (10, 10), what="the window to move")
        left, top = self.s.frame_origin(win)
        self.close(p, win)
        self.assertEqual(settings_text(width=640, height=480, top=top, left=left, Max=0),
                         self.read_settings())

    def test_max_1_maximises_and_a_close_then_writes_only_max(self):
        for text in (settings_text(width=600, height=400, top=50, left=60, Max=1),
                     settings_text(Max=1),
                     "[Main]\nmax=1\nWIDTH=300\n"):
            with self.subTest(text):
                self.write_settings(text)
                p, win = self.start_main()
                wait_for(lambda: self.is_maximised(win), what="the window to be maximised")
                wait_for(lambda: self.s.geometry(win)[2] == SCREEN_W, what="full screen width")
                self.close(p, win)
                self.assertEqual(text, self.read_settings())

    def test_unmaximised_window_stands_at_its_designed_position(self):
        self.write_settings(settings_text(Max=1))
        p, win = self.start_main()
        wait_for(lambda: self.is_maximised(win) and self.s.geometry(win)[2] == SCREEN_W,
                 what="the window to be maximised")
        # A double click on the title bar ends the maximisation (openbox).
        y = self.s.geometry(win)[1]
        self.s.xdotool("mousemove", SCREEN_W // 2, y - 8)
        self.s.xdotool("click", "--repeat", "2", "--delay", "80", "1")
        self.wait_placed(win, 574, 168, *STORED_CLIENT)
        self.close(p, win)

    def test_minimised_window_is_written_with_its_placement_and_max_0(self):
        self.write_settings(settings_text(width=600, height=400, top=50, left=60, Max=0))
        p, win = self.start_main()
        self.wait_placed(win, 60, 50, 600, 400)
        self.s.xdotool("windowminimize", "--sync", win)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in self.s.net_wm_state(win),
                 what="the window to be minimised")
        self.s.request_close(win)
        self.assertEqual(0, p.wait_exit())
        # The position is where the toolkit sees the minimised frame, which the window
        # manager may have moved while it hid it.
        self.assertRegex(self.read_settings(),
                         r"^\[Main\]\nwidth=600\nheight=400\ntop=-?\d+\nleft=-?\d+\nMax=0\n$")

    def test_only_a_leading_1_counts_as_maximised(self):
        cases = {"true": False, "10": True, "": False, "0": False, "1x": True}
        for value, maximised in cases.items():
            with self.subTest(Max=value):
                self.write_settings(settings_text(Max=value, width=600, height=400, top=50,
                                                  left=60))
                p, win = self.start_main()
                if maximised:
                    wait_for(lambda: self.is_maximised(win), what="the window to be maximised")
                else:
                    self.wait_placed(win, 60, 50, 600, 400)
                    self.assertFalse(self.is_maximised(win))
                self.close(p, win)

    def test_unusable_values_give_the_defaults(self):
        self.write_settings("[Main]\nwidth=abc\nheight=\ntop=x1\n")
        p, win = self.start_main()
        self.wait_placed(win, 10, 10, *STORED_CLIENT)
        self.close(p, win)
        self.assertEqual("[Main]\nwidth=706\nheight=516\ntop=10\nleft=10\nMax=0\n",
                         self.read_settings())

    def test_other_sections_and_comments_survive_a_close(self):
        self.write_settings("[Other]\n; a note\n key = value \n\n[Main]\nleft=60\n")
        p, win = self.start_main()
        self.wait_placed(win, 60, 10, *STORED_CLIENT)
        self.close(p, win)
        self.assertEqual("[Other]\n; a note\nkey=value\n\n"
                         "[Main]\nleft=60\nwidth=706\nheight=516\ntop=10\nMax=0\n",
                         self.read_settings())


@require_tools
class TinySizes(SessionTestCase):
    """Without a window manager every stored size and position applies exactly."""

    WM = False
    def test_sizes_below_1_become_1_without_toolkit_warnings(self):
        with open(self.s.settings_path(), "w") as f:
            f.write(settings_text(width=0, height=-5, top=-20, left=30000, Max=0))
        p, win = self.start_main()
        wait_for(lambda: self.s.geometry(win)[2] == 1, what="a window 1 pixel wide")
        x, y, _, _ = self.s.geometry(win)
        self.assertEqual((30000, -20), (x, y))
        # No window manager gives the focus: the test gives it.
        self.s.xdotool("windowfocus", win)
        self.s.xdotool("key", "ctrl+q")
        self.assertEqual(0, p.wait_exit())
        with open(self.s.settings_path()) as f:
            self.assertEqual(settings_text(width=1, height=1, top=-20, left=30000, Max=0), f.read())
        self.assertNotIn(b"Gtk-", p.stderr())
        self.assertNotIn(b"GLib-", p.stderr())


@require_tools
class UnwritableSettings(SessionTestCase):
    """The configuration base turns into a plain file while the program runs:
    writing the settings file fails even for root."""

    def start_and_break(self):
        p, win = self.start_main()
        moved = self.s.config + ".moved"
        os.rename(self.s.config, moved)
        with open(self.s.config, "w") as f:
            f.write("not a directory\n")
        return p, win, moved

    def test_cancel_in_the_error_box_ends_with_0_without_writing(self):
        p, win, moved = self.start_and_break()
        self.s.key(win, "ctrl+q")
        box = p.wait_window("kestrel")
        self.assertEqual([win], p.windows("Kestrel"))  # the main window stays open
        self.s.key(box, "Escape")
        self.assertEqual(0, p.wait_exit())
        with open(self.s.config) as f:
            self.assertEqual("not a directory\n", f.read())
        self.assertEqual(["kestrel"], os.listdir(moved))

    def test_ok_keeps_the_program_running_and_a_later_close_saves(self):
        p, win, moved = self.start_and_break()
        self.s.key(win, "ctrl+q")
        box = p.wait_window("kestrel")
        self.s.key(box, "Return")
        p.wait_no_window("kestrel")
        self.assertTrue(p.running())
        self.assertEqual([win], p.windows("Kestrel"))
        os.remove(self.s.config)
        os.rename(moved, self.s.config)
        self.s.key(win, "ctrl+q")
        self.assertEqual(0, p.wait_exit())
        with open(self.s.settings_path()) as f:
            self.assertIn("Max=0\n", f.read())


@require_tools
class SettingsNamedPipe(SessionTestCase):
    """A named pipe where the settings file belongs is a file that cannot be
    read or written: nothing waits on it."""

    def test_errors_are_shown_and_cancel_ends_with_0(self):
        os.mkfifo(self.s.settings_path())
        p = self.start()
        box = p.wait_window("kestrel")  # the show handler's error
        self.assertEqual(error_box_message("Access denied."), error_box_text(self.s, box))
        self.s.key(box, "Return")  # OK: the window is shown all the same
        win = p.wait_window("Kestrel")
        p.wait_no_window("kestrel")
        self.s.key(win, "ctrl+q")
        box = p.wait_window("kestrel")  # writing the placement fails in turn
        self.assertIn("Access denied.", error_box_text(self.s, box))
        self.s.key(box, "Escape")  # Cancel
        self.assertEqual(0, p.wait_exit())
        self.assertTrue(stat.S_ISFIFO(os.stat(self.s.settings_path()).st_mode))


@require_tools
class SettingsNullDevice(SessionTestCase):
    """A settings file linked to the null device reads as empty and takes every write."""

    def test_starts_and_closes_without_a_box(self):
        os.symlink("/dev/null", self.s.settings_path())
        p, win = self.start_main()
        self.assertEqual([], p.windows("kestrel"))  # the show handler is done: no error box
        self.s.key(win, "ctrl+q")
        self.assertEqual(0, p.wait_exit())
        self.assertEqual("/dev/null", os.readlink(self.s.settings_path()))


if __name__ == "__main__":
    unittest.main()
