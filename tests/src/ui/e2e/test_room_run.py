"""Two velmar programs meet in a room, end to end, on one private X server (no window manager)
with two screens, each program on its own and with its own XDG folders: user61 (A) on screen 0,
user62 (B) on screen 1, so that A's shared screen never shows B's view of it. Both log in through
the login dialog and enter one room through the home page's form; then, in this order (the tests
are numbered), they see their member rows, chat both ways, B calls with its camera on, A shares
its screen with a tiled pattern at its top left and B views it at 100 %, A grants B control (B's
clicks and keys reach a window of the test; after the withdrawal they no longer do), B chats
while its pointer moves over the view, B views the desktop fitted to its panel (50 % on A's
screen size), goes full screen (its window covers its screen and shows the pattern fitted to
it, also once the toolbar slid away), leaves by the toolbar's button, goes again and leaves when
A stops sharing, and both programs end by their close buttons. B's typing goes through XSendEvent to its window, wherever the X input
focus is."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import uuid

import xscreen
from test_velmar_run import DEADLINE, Display, ROOT, VELMAR, read_text, tb, wait_for

# The main window's size (the room page fills it).
WINDOW = (998, 715)
# A's screen: the view of 618 x 472 fits it at 50 % (one spare column).
SHARED_SCREEN = (1232, 920)
# B's screen: room for B's window away from its top left.
VIEWER_SCREEN = (1280, 1024)
# Where the room page's controls lie in the main window.
ORDER_PULL = (338, 625)        # the handle under the expanded web-page area
CHAT_EDITOR = (836, 601)
CHAT_SEND = (934, 664)
VIDEO = (19, 666)
SETTINGS = (130, 666)
SHARE = (215, 666)
CONTROL = (314, 666)
FULL_SCREEN = (510, 666)
# The toolbar, and its full-screen button in it (at the top edge of the full-screen window).
TOOLBAR = (671, 39)
FULL_SCREEN_IN_TOOLBAR = (510, 24)
CLOSE = (978, 12)
SCALE_FIT = (289, 538)         # in the settings window, a child of the room page
SCALE_ORIGINAL = (399, 538)
SETTINGS_CLOSE = (663, 193)
VIEW = (31, 163, 618, 472)     # the shared view: x, y, width, height
# The pattern on A's screen: tiles of TILE pixels.
COLUMNS, ROWS, TILE = 6, 4, 32
# The recording windows, one on each screen: A injects where the pointer is, and the X server
# moves a pointer that A moves on B's screen within that screen.
RECORDER = (0, 300, 200, 160)
# Lines that a sanitizer, Qt or the C++ runtime writes when something breaks.
CRASH_MARKS = ("AddressSanitizer", "runtime error:", "Segmentation fault", "terminate called",
               "QObject::~QObject", "Aborted", "ASSERT")


class Program:
    """One velmar process of one user, with its own data, config and runtime folders."""

    def __init__(self, display, user, screen):
        self.user = user
        self.home = tempfile.mkdtemp(prefix="velmar-room-%s-" % user)
        self.env = dict(os.environ)
        for key, sub in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_RUNTIME_DIR", "runtime"), ("HOME", "home")):
            os.makedirs(os.path.join(self.home, sub), mode=0o700)
            self.env[key] = os.path.join(self.home, sub)
        self.env.update(DISPLAY="%s.%d" % (display.name, screen), LANG="C.UTF-8",
                        LC_ALL="C.UTF-8")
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
            # A plain-text log: the test reads it. The close button ends the program.
            f.write(settings + "[Client]\nLog=tstamp-verbose-base64\n"
                    "[CloseTips]\nIsShow=false\nIsExit=true\n")
        self.output = tempfile.TemporaryFile(dir=self.home)
        self.process = subprocess.Popen([VELMAR], env=self.env, stdout=self.output,
                                        stderr=self.output)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)
        self.output.close()
        shutil.rmtree(self.home, True)

    def tail(self, size=3000):
        self.output.seek(0)
        return self.output.read().decode(errors="replace")[-size:]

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

    def click(self, window, point, button="1"):
        self.xdotool("mousemove", "--window", window, str(point[0]), str(point[1]),
                     "click", button)

    def type(self, window, text):
        """Typed through XSendEvent to |window|: the X input focus stays where it is."""
        self.xdotool("type", "--window", window, "--delay", "30", text)

    def wait_line(self, marker, text, seconds=DEADLINE):
        """Waits for the log line |marker| |text|."""
        return wait_for(lambda: "%s's log line %r %r (seen %s)" % (
            self.user, marker, text, self.lines(marker)[-10:]),
                        lambda: self.alive() and text in self.lines(marker), seconds)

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
            # A loaded program shows the page late: typing again then goes into the page.
            end = time.monotonic() + 5
            while time.monotonic() < end:
                if room in self.lines("room page shown:"):
                    return True
                time.sleep(0.2)
            return False
        wait_for(lambda: "%s to show room %s: %s\nits log: %s" % (
            self.user, room, self.tail(), self.log()[-3000:]), shown,
                 seconds=2 * DEADLINE)
        return window


def scaled_pattern(percent):
    """The pattern as a view at |percent| shows it, sampled at the centre of each view pixel."""
    width, height = COLUMNS * TILE * percent // 100, ROWS * TILE * percent // 100
    pixels = [xscreen.pattern_colour(int((x + 0.5) * 100 / percent) // TILE,
                                     int((y + 0.5) * 100 / percent) // TILE)
              for y in range(height) for x in range(width)]
    return xscreen.Picture(width, height, pixels)


def near_tile_edge(position, percent):
    """Whether the view pixel |position| lies within two view pixels of a tile edge of the
    pattern at |percent| (measured from the pixel's centre)."""
    source = (position + 0.5) * 100 / percent
    return min(source % TILE, TILE - source % TILE) * percent / 100 < 2


def difference(picture, expected, dx, dy, percent):
    """The mean and the largest channel difference of |expected| (the pattern at |percent|)
    against |picture| at (dx, dy); pixels within two of a tile edge count only into the mean
    (smoothing blends neighbouring tiles there)."""
    total, largest = 0, 0
    edge_x = [near_tile_edge(x, percent) for x in range(expected.width)]
    edge_y = [near_tile_edge(y, percent) for y in range(expected.height)]
    for y in range(expected.height):
        for x in range(expected.width):
            got, want = picture.at(dx + x, dy + y), expected.at(x, y)
            d = max(abs(a - b) for a, b in zip(got, want))
            total += d
            if not (edge_x[x] or edge_y[y]):
                largest = max(largest, d)
    return total / (expected.width * expected.height), largest


def around(x, y):
    """Offsets near (x, y): where a centred picture lies, give or take rounding."""
    return [(x + dx, y + dy) for dx in range(-2, 3) for dy in range(-2, 3)
            if x + dx >= 0 and y + dy >= 0]


def shows_scaled(picture, percent, offsets):
    """Whether |picture| shows the pattern at |percent| at one of |offsets|: tile insides
    within 8 of the pattern's colours, a mean difference below 4."""
    expected = scaled_pattern(percent)
    for dx, dy in offsets:
        mean, largest = difference(picture, expected, dx, dy, percent)
        if mean < 4 and largest <= 8:
            return True
    return False


class RoomRun(unittest.TestCase):
    USERS = ("user61", "user62")

    @classmethod
    def setUpClass(cls):
        cls.display = Display("%dx%d" % SHARED_SCREEN, "%dx%d" % VIEWER_SCREEN)
        cls.room = "e2e-" + uuid.uuid4().hex[:12]
        cls.programs = []
        cls.screens = []
        try:
            cls.screens = [xscreen.XDisplay(cls.display.name, n) for n in (0, 1)]
            # One after the other: a new login dialog takes the keyboard.
            for screen, user in enumerate(cls.USERS):
                cls.programs.append(Program(cls.display, user, screen))
                cls.programs[-1].log_in()
            cls.windows = [program.enter_room(cls.room) for program in cls.programs]
        except BaseException:
            cls.tearDownClass()
            raise
        cls.a, cls.b = cls.programs
        cls.wa, cls.wb = cls.windows
        # The windows leave the top left of their screens to the pattern and the recorders.
        for program, window, screen in ((cls.a, cls.wa, SHARED_SCREEN),
                                        (cls.b, cls.wb, VIEWER_SCREEN)):
            program.xdotool("windowmove", window, str(screen[0] - WINDOW[0]),
                            str(screen[1] - WINDOW[1]))
        cls.pattern = cls.screens[0].pattern_window(0, 0, COLUMNS, ROWS, TILE)
        cls.recorders = [screen.recorder_window(*RECORDER) for screen in cls.screens]
        cls.recorder = cls.recorders[0]

    @classmethod
    def tearDownClass(cls):
        for program in cls.programs:
            program.close()
        for screen in cls.screens:
            screen.close()
        cls.display.close()

    def view_picture(self, origin=None, size=VIEW[2:]):
        """What B's screen shows where the shared view lies (or at |origin|)."""
        if origin is None:
            x, y = self.b.geometry(self.wb)[:2]
            origin = (x + VIEW[0], y + VIEW[1])
        return self.screens[1].picture(*origin, *size)

    def wait_view(self, what, percent, offsets, origin=None, size=VIEW[2:]):
        wait_for(lambda: "B's view to show the pattern %s: %s" % (what, self.b.tail(1500)),
                 lambda: self.b.alive() and shows_scaled(
                     self.view_picture(origin, size), percent, offsets))

    def choose_scale(self, choice, what, percent, offsets):
        """Chooses |choice| in B's settings window until the view shows the pattern at
        |percent|: a loaded program may show the window after the click meant for it."""
        def shown():
            for point in (SETTINGS, choice, SETTINGS_CLOSE):
                self.b.click(self.wb, point)
            end = time.monotonic() + 5
            while time.monotonic() < end:
                if self.b.alive() and shows_scaled(self.view_picture(), percent, offsets):
                    return True
                time.sleep(0.2)
            return False
        wait_for(lambda: "B's view to show the pattern %s: %s" % (what, self.b.tail(1500)),
                 shown)

    def in_view(self, x, y):
        """The main-window point of B's view point (x, y)."""
        return (VIEW[0] + x, VIEW[1] + y)

    def presses(self):
        return self.screens[0].presses() + self.screens[1].presses()

    def recorded(self, want, seconds=DEADLINE):
        seen = []

        def probe():
            seen.extend(self.presses())
            return all(w in seen for w in want)
        wait_for(lambda: "the recorder to get %s (got %s)" % (want, seen), probe, seconds)
        return seen

    def until_recorded(self, point, want):
        """Clicks B's view at |point| (where the view last saw the pointer) until the
        recorder has |want|."""
        seen = []

        def probe():
            self.b.xdotool("mousemove", "--window", self.wb, *map(str, self.in_view(*point)),
                           "click", "1")
            end = time.monotonic() + 1
            while time.monotonic() < end:
                seen.extend(self.presses())
                if all(w in seen for w in want):
                    return True
                time.sleep(0.05)
            return False
        wait_for(lambda: "the recorder to get %s (got %s)" % (want, seen), probe)
        return seen

    @staticmethod
    def typed(seen):
        """The text of the key presses among |seen|."""
        return "".join(press[1] for press in seen if press[0] == "key")

    def until_typed(self, text):
        """Types |text| to B's window (its view has B's keyboard focus) until the recorder on
        A's screen, which has the X input focus, got it all: A drops a viewer's keys for a
        moment after its own user's input, as it drops clicks."""
        seen = []

        def probe():
            self.b.type(self.wb, text)
            end = time.monotonic() + 2
            while time.monotonic() < end:
                seen.extend(self.presses())
                if text in self.typed(seen):
                    return True
                time.sleep(0.05)
            return False
        wait_for(lambda: "A's recorder to get the keys %r (got %r)" % (
            text, self.typed(seen)), probe)
        return seen

    def test_1_each_shows_two_member_rows_own_first(self):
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
        # The web-page area over the display panel slides up: the panels show.
        for program, window in zip(self.programs, self.windows):
            def collapsed():
                program.alive()
                tree = subprocess.run(["xwininfo", "-tree", "-id", window], env=program.env,
                                      capture_output=True, text=True).stdout
                if "677x102+1+36" in tree and "677x15+1+138" in tree:
                    return True
                if "677x582+1+36" in tree and "677x15+1+618" in tree:
                    program.click(window, ORDER_PULL)
                return False
            wait_for(lambda: "%s's web-page area to slide up" % program.user, collapsed)

    def send_chat(self, sender, window, text):
        sender.click(window, CHAT_EDITOR)
        # Empty first: keys of a late retry of the room form may have landed there.
        sender.xdotool("key", "--window", window, "ctrl+a", "BackSpace")
        sender.type(window, text)
        sender.click(window, CHAT_SEND)

    def test_2_chat_both_ways(self):
        for (sender, ws), receiver in (((self.a, self.wa), self.b),
                                       ((self.b, self.wb), self.a)):
            text = "hello from %s %s" % (sender.user, uuid.uuid4().hex[:8])
            self.send_chat(sender, ws, text)
            receiver.wait_line("chat view line:", text)
            sender.wait_line("chat view line:", text)

    def test_3_call_with_video(self):
        # The member with the greater name calls once both are in the room.
        for program, other in ((self.a, "user62"), (self.b, "user61")):
            program.wait_line("member row", other + " User status on")
        # B's camera (the engine's test camera, a frame counter on black) in A's video area.
        self.b.click(self.wb, VIDEO)
        self.a.wait_line("member row", "user62 Video on")
        x, y = self.a.geometry(self.wa)[:2]
        area = (x + VIEW[0], y + VIEW[1], VIEW[2], VIEW[3])
        pictures, seen = [], set()

        def moving():
            self.a.alive()
            pictures[:] = pictures[-1:] + [self.screens[0].picture(*area).pixels]
            seen.add(hash(tuple(pictures[-1])))
            return len(pictures) > 1 and pictures[-1] != pictures[-2] and \
                len(set(pictures[-1])) > 1

        def events(program):
            """The end of |program|'s log without stanzas."""
            return "\n".join(line for line in program.log().splitlines()[-400:]
                             if "] " in line and line.split("] ", 1)[1][:1] not in " <"
                             and not any(m in line for m in ("ping", "SEND >", "RECV <")))

        def what():
            return ("B's picture to move in A's video area (%d different pictures, the last of "
                    "%d colours)\nA's log ends: %s\nB's log ends: %s" % (
                        len(seen), len(set(pictures[-1])) if pictures else 0,
                        events(self.a), events(self.b)))
        wait_for(what, moving)
        self.b.click(self.wb, VIDEO)
        self.a.wait_line("member row", "user62 Video off")

    def test_4_shared_desktop_at_100_percent(self):
        self.a.click(self.wa, SHARE)
        self.b.wait_line("member row", "user61 DesktopShare on")
        # The view starts at the stored choice, fitted (1232 x 920 in 618 x 472: 50 %, 616 x 460
        # centred); B chooses the original size.
        self.wait_view("fitted at 50 % (the stored choice)", 50, around(1, 6))
        # Unscaled, the view shows the top left of A's screen, pixel for pixel.
        pattern = self.screens[0].picture(0, 0, COLUMNS * TILE, ROWS * TILE)
        self.assertTrue(shows_scaled(pattern, 100, [(0, 0)]))
        self.choose_scale(SCALE_ORIGINAL, "at 100 %", 100, [(0, 0)])
        self.assertEqual(self.view_picture().crop(0, 0, pattern.width, pattern.height).pixels,
                         pattern.pixels)

    def test_5_control_between_grant_and_withdrawal(self):
        rx, ry = RECORDER[:2]
        first, second, third = (rx + 40, ry + 30), (rx + 120, ry + 60), (rx + 160, ry + 120)
        # The pointer reaches the view while it may not control: its moves stay in B.
        self.b.xdotool("mousemove", "--window", self.wb, *map(str, self.in_view(*first)))
        self.a.click(self.wa, CONTROL)
        self.b.wait_line("member row", "user61 Control on")
        # Back where the view last saw it (no move to send), a click: A injects it at the same
        # point. A drops a viewer's input for a moment after its own user
        # moved the pointer (here: to the control button), so the click is repeated until it
        # arrives.
        self.until_recorded(first, [("button", 1, first[0] - rx, first[1] - ry)])
        # The click gave B's view B's keyboard focus, and B's window the X input focus. One X
        # server holds both screens: A injects keys where the X input focus is, so the
        # recorder on A's screen takes it; B's keys go to B's window by XSendEvent.
        self.a.xdotool("windowfocus", "--sync", str(self.recorder))
        self.presses()
        self.until_typed("granted%s" % uuid.uuid4().hex[:8])

        self.a.click(self.wa, CONTROL)
        self.b.wait_line("member row", "user61 Control off")
        self.presses()
        # Clicks for three seconds, well past that moment, then keys for two more: none
        # arrives. Then a grant again lets the next click through, and the withdrawn
        # period's never arrive.
        quiet = []
        end = time.monotonic() + 3
        while time.monotonic() < end:
            self.b.xdotool("mousemove", "--window", self.wb,
                           *map(str, self.in_view(*second)), "click", "1")
            quiet.extend(self.presses())
            time.sleep(0.3)
        self.a.xdotool("windowfocus", "--sync", str(self.recorder))
        withdrawn = "withdrawn%s" % uuid.uuid4().hex[:8]
        end = time.monotonic() + 2
        while time.monotonic() < end:
            self.b.type(self.wb, withdrawn)
            quiet.extend(self.presses())
        self.b.xdotool("mousemove", "--window", self.wb, *map(str, self.in_view(*third)))
        quiet.extend(self.presses())
        self.assertEqual(quiet, [])
        self.a.click(self.wa, CONTROL)
        self.b.wait_line("member row", "user61 Control on")
        seen = self.until_recorded(third, [("button", 1, third[0] - rx, third[1] - ry)])
        self.assertNotIn(("button", 1, second[0] - rx, second[1] - ry), seen)
        self.assertEqual(self.typed(seen), "")
        self.a.click(self.wa, CONTROL)
        self.b.wait_line("member row", "user61 Control off")

    def test_6_chat_typed_while_the_pointer_moves_over_the_view(self):
        text = "moving %s" % uuid.uuid4().hex[:8]
        self.b.click(self.wb, CHAT_EDITOR)
        for n, character in enumerate(text):
            self.b.xdotool("mousemove", "--window", self.wb,
                           *map(str, self.in_view(40 + 37 * n % 500, 30 + 23 * n % 400)))
            self.b.type(self.wb, character)
        self.b.click(self.wb, CHAT_SEND)
        self.a.wait_line("chat view line:", text)
        self.b.wait_line("chat view line:", text)

    def full_screen_window(self):
        """B's window that covers B's screen, once it is there."""
        def found():
            self.b.alive()
            return next((w for w in self.b.windows()
                         if self.b.geometry(w) == (0, 0) + VIEWER_SCREEN), None)
        return wait_for(lambda: "a window of B over its screen %s (B's windows: %s)" % (
            VIEWER_SCREEN, [self.b.geometry(w) for w in self.b.windows()]), found)

    def toolbars(self, window):
        """Where the toolbars' windows among |window|'s children lie, as (x, y)."""
        tree = subprocess.run(["xwininfo", "-tree", "-id", window], env=self.b.env,
                              capture_output=True, text=True).stdout
        return [(int(x), int(y)) for x, y in
                re.findall(r"\b%dx%d\+(-?\d+)\+(-?\d+)" % TOOLBAR, tree)]

    def wait_toolbar(self, window, y, pointer=None):
        """Waits until the toolbar of B's full-screen |window| lies at |y|, centred; meanwhile
        moves the pointer to and fro beside |pointer| (a point of |window|), if given."""
        want = [((VIEWER_SCREEN[0] - TOOLBAR[0]) // 2, y)]
        moves = {"n": 0}

        def there():
            self.b.alive()
            if self.toolbars(window) == want:
                return True
            if pointer:
                moves["n"] += 1
                self.b.xdotool("mousemove", "--window", window, str(pointer[0] + moves["n"] % 2),
                               str(pointer[1]))
            return False
        wait_for(lambda: "B's toolbar at %s (seen %s)" % (want, self.toolbars(window)), there)

    def wait_full_screen_lines(self, state, count):
        """Waits until B has logged entering (state "true") or leaving full screen |count|
        times."""
        marker = "bFullScreen_ = bStatus ="
        wait_for(lambda: "B's %d. line %r %s (seen %s)" % (
            count, marker, state, self.b.lines(marker)),
                 lambda: self.b.alive() and self.b.lines(marker).count(state) >= count)

    def wait_main_window_back(self):
        """Waits until B's main window shows again where it was and no window of B covers its
        screen."""
        wait_for(lambda: "B's main window to show again (B's windows: %s)" % [
            self.b.geometry(w) for w in self.b.windows()],
                 lambda: self.b.alive() and self.wb in self.b.windows() and not any(
                     self.b.geometry(w) == (0, 0) + VIEWER_SCREEN for w in self.b.windows()))
        self.assertEqual(self.b.geometry(self.wb),
                         (VIEWER_SCREEN[0] - WINDOW[0], VIEWER_SCREEN[1] - WINDOW[1]) + WINDOW)

    def test_7_fitted_in_the_panel_then_full_screen_and_back(self):
        # 1232 x 920 in 618 x 472: 50 %, 616 x 460 centred.
        self.choose_scale(SCALE_FIT, "fitted at 50 %", 50, around(1, 6))

        # Full screen: no window manager places the window, the program does. It covers B's
        # screen and fits A's screen to it: 1232 x 920 in 1280 x 1024 at 103 %, 1269 x 948
        # centred. The toolbar lies at the top edge's middle, clear of the pattern's place.
        self.b.click(self.wb, FULL_SCREEN)
        self.wait_full_screen_lines("true", 1)
        full = self.full_screen_window()
        self.wait_toolbar(full, 0)
        self.wait_view("full screen, fitted at 103 %", 103, around(5, 38), (0, 0), (220, 180))
        # The pointer away from the top edge: the toolbar slides up out of sight, and the view
        # shows where it lay (black above the picture).
        self.wait_toolbar(full, -TOOLBAR[1], pointer=(640, 600))
        band = ((VIEWER_SCREEN[0] - TOOLBAR[0]) // 2, 0, TOOLBAR[0], 38)
        wait_for(lambda: "black where the toolbar lay: %s" % set(
            self.screens[1].picture(*band).pixels),
                 lambda: set(self.screens[1].picture(*band).pixels) == {(0, 0, 0)})
        # The pointer at the toolbar's full-screen button brings it down; a click leaves.
        button = ((VIEWER_SCREEN[0] - TOOLBAR[0]) // 2 + FULL_SCREEN_IN_TOOLBAR[0],
                  FULL_SCREEN_IN_TOOLBAR[1])
        self.wait_toolbar(full, 0, pointer=button)
        self.b.click(full, button)
        self.wait_full_screen_lines("false", 1)
        self.wait_main_window_back()
        self.wait_view("fitted at 50 % in the panel again", 50, around(1, 6))

        # Full screen again; sharing ends: the viewer leaves full screen by itself.
        self.b.click(self.wb, FULL_SCREEN)
        self.wait_full_screen_lines("true", 2)
        self.full_screen_window()
        self.a.click(self.wa, SHARE)
        self.b.wait_line("member row", "user61 DesktopShare off")
        self.wait_full_screen_lines("false", 2)
        self.wait_main_window_back()

    def test_8_both_end_cleanly(self):
        for program, window in zip(self.programs, self.windows):
            program.xdotool("windowraise", window)
            program.click(window, CLOSE)
        for program in self.programs:
            try:
                code = program.process.wait(DEADLINE)
            except subprocess.TimeoutExpired:
                self.fail("%s did not end: %s" % (program.user, program.tail()))
            output = program.tail(200000)
            # A sanitizer's report from its first line (where the fault and its frees are).
            report = output.find("ERROR: AddressSanitizer")
            self.assertEqual(code, 0, output[report:report + 12000] if report >= 0
                             else output[-3000:])
            for mark in CRASH_MARKS:
                self.assertNotIn(mark, output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
