"""Two velmar programs meet in a room, end to end: on one private X server (no window manager),
each with its own XDG folders, user61 and user62 log in through the login dialog, type the same
room id into the home page's form and enter; each program shows the room page with two member
rows, its own first. The programs stay in the room for the whole class, so that later steps
(chat, call, desktop sharing) can be added as further tests of it."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
import uuid

from test_velmar_run import DEADLINE, Display, ROOT, VELMAR, read_text, tb, wait_for

# The main window's size (the room page fills it).
WINDOW = (998, 715)


class Program:
    """One velmar process of one user, with its own data, config and runtime folders."""

    def __init__(self, display, user):
        self.user = user
        self.home = tempfile.mkdtemp(prefix="velmar-room-%s-" % user)
        self.env = dict(os.environ)
        for key, sub in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_RUNTIME_DIR", "runtime"), ("HOME", "home")):
            os.makedirs(os.path.join(self.home, sub), mode=0o700)
            self.env[key] = os.path.join(self.home, sub)
        self.env.update(DISPLAY=display.name, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.data = os.path.join(self.env["XDG_DATA_HOME"], "velmar")
        os.makedirs(os.path.join(self.data, "Config"), mode=0o700)
        shutil.copy(os.path.join(ROOT, "resources", "Config", "velmar.qss"),
                    os.path.join(self.data, "Config", "velmar.qss"))
        settings = subprocess.run([os.path.join(ROOT, "testbed", "testbed.sh"), "settings",
                                   os.environ["VELMAR_TESTBED"]], check=True,
                                  capture_output=True, text=True).stdout
        with open(os.path.join(self.data, "Config", "velconfig.ini"), "w",
                  encoding="utf-8") as f:
            # A plain-text log: the test reads it.
            f.write(settings + "[Client]\nLog=tstamp-verbose-base64\n")
        self.output = tempfile.TemporaryFile(dir=self.home)
        self.process = subprocess.Popen([VELMAR], env=self.env, stdout=self.output,
                                        stderr=self.output)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)
        self.output.close()
        shutil.rmtree(self.home, True)

    def tail(self):
        self.output.seek(0)
        return self.output.read().decode(errors="replace")[-3000:]

    def log(self):
        return read_text(os.path.join(self.data, "velmar.log")) or ""

    def lines(self, marker):
        """The texts after |marker| in the program's log, oldest first."""
        return [line.split(marker, 1)[1].strip() for line in self.log().splitlines()
                if marker in line]

    def alive(self):
        if self.process.poll() is not None:
            raise AssertionError("velmar of %s ended (%s): %s" % (
                self.user, self.process.returncode, self.tail()))
        return True

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                              text=True).stdout.split()

    def windows(self, title=None):
        args = ["search", "--onlyvisible", "--pid", str(self.process.pid)]
        return self.xdotool(*(args + (["--name", "^%s$" % title] if title else [])))

    def geometry(self, window):
        values = dict(line.split("=", 1) for line in self.xdotool(
            "getwindowgeometry", "--shell", window) if "=" in line)
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def log_in(self):
        """Types the account into the login dialog's two fields and presses Enter until the
        dialog goes (it ignores Enter while the start-up version check runs); types it again
        when a slow start lost keys."""
        login = wait_for(lambda: "%s's login dialog: %s" % (self.user, self.tail()),
                         lambda: self.alive() and self.windows("Login"))[0]
        attempt = {"at": 0.0}

        def accepted():
            self.alive()
            if login not in self.windows("Login"):
                return True
            if time.monotonic() - attempt["at"] > 15:
                attempt["at"] = time.monotonic()
                self.xdotool("windowfocus", "--sync", login)
                for (x, y), text in (((187, 137), self.user),
                                     ((199, 177), tb.ACCOUNTS[self.user]["password"])):
                    self.xdotool("mousemove", "--window", login, str(x), str(y), "click", "1")
                    self.xdotool("key", "ctrl+a", "BackSpace")
                    self.xdotool("type", "--delay", "30", text)
            self.xdotool("key", "--window", login, "Return")
            time.sleep(0.5)
            return False
        wait_for(lambda: "%s's login to finish: %s" % (self.user, self.tail()), accepted,
                 seconds=2 * DEADLINE)

    def main_window(self):
        def found():
            self.alive()
            for window in self.windows():
                if self.geometry(window)[2:] == WINDOW:
                    return window
            return None
        return wait_for(lambda: "%s's main window: %s" % (self.user, self.tail()), found)

    def enter_room(self, room):
        """Enters |room| through the home page's form: a click on the page's empty lower part
        gives it the keyboard, Tab reaches the room id field, Tab again the enter button. The
        client refuses rooms until the relay information of its XMPP login has arrived, so the
        form is sent again until the room page shows."""
        window = self.main_window()

        def shown():
            self.alive()
            if room in self.lines("room page shown:"):
                return True
            # No window manager: the programs' windows lie on one another, and a click goes to
            # the topmost one.
            self.xdotool("windowraise", window)
            self.xdotool("windowfocus", "--sync", window)
            self.xdotool("mousemove", "--window", window, "900", "690", "click", "1")
            self.xdotool("key", "--delay", "50", "Tab", "ctrl+a")
            self.xdotool("type", "--delay", "20", room)
            self.xdotool("key", "--delay", "50", "Tab", "space")
            time.sleep(1)
            return room in self.lines("room page shown:")
        wait_for(lambda: "%s to show room %s: %s\nits log: %s" % (
            self.user, room, self.tail(), self.log()[-3000:]), shown,
                 seconds=2 * DEADLINE)
        return window


class RoomRun(unittest.TestCase):
    USERS = ("user61", "user62")

    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.room = "e2e-" + uuid.uuid4().hex[:12]
        cls.programs = []
        try:
            # One after the other: a new login dialog takes the keyboard.
            for user in cls.USERS:
                cls.programs.append(Program(cls.display, user))
                cls.programs[-1].log_in()
            cls.windows = [program.enter_room(cls.room) for program in cls.programs]
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for program in cls.programs:
            program.close()
        cls.display.close()

    def test_each_shows_two_member_rows_own_first(self):
        for program, window in zip(self.programs, self.windows):
            others = [u for u in self.USERS if u != program.user]
            expected = ",".join([program.user] + others)

            def rows():
                program.alive()
                seen = program.lines("MemberListPanel rows:")
                return seen and seen[-1] == expected
            wait_for(lambda: "%s's rows %s (seen %s)" % (
                program.user, expected, program.lines("MemberListPanel rows:")), rows)
            # The room page fills the main window, which stays where the program put it.
            self.assertEqual(program.geometry(window)[2:], WINDOW)
            self.assertIn(self.room, program.lines("room page shown:"))


if __name__ == "__main__":
    unittest.main()
