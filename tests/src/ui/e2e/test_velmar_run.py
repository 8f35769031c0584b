"""The real velmar program, end to end, on a private X server with private XDG folders and no
window manager: alice logs in and the home page talks to the web service; a second login of
alice elsewhere forces the program offline, and it starts itself again; a signed full update runs
and a badly signed one starts nothing."""

import asyncio
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "testbed"))
import tb  # noqa: E402

VELMAR = os.environ["VELMAR_BINARY"]
DEADLINE = 60


def wait_for(what, probe, seconds=DEADLINE):
    """Polls probe until it returns something true; fails with what after the deadline."""
    end = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + (what() if callable(what) else what))
        time.sleep(0.1)


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


class Display:
    """A private Xvfb, found through -displayfd; one screen of each size given."""

    def __init__(self, *sizes):
        read, write = os.pipe()
        screens = []
        for number, size in enumerate(sizes or ("1280x1024",)):
            screens += ["-screen", str(number), size + "x24"]
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), *screens,
                                         "-nolisten", "tcp"],
                                        pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.name = ":" + number.decode().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(10)


class VelmarRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="velmar-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = dict(os.environ)
        for key, sub in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_RUNTIME_DIR", "runtime"), ("HOME", "home")):
            os.makedirs(os.path.join(self.home, sub), mode=0o700)
            self.env[key] = os.path.join(self.home, sub)
        self.env.update(DISPLAY=self.display.name, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.data = os.path.join(self.env["XDG_DATA_HOME"], "velmar")
        os.makedirs(os.path.join(self.data, "Config"), mode=0o700)
        shutil.copy(os.path.join(ROOT, "resources", "Config", "velmar.qss"),
                    os.path.join(self.data, "Config", "velmar.qss"))
        self.others = []

    def settings(self, version=None):
        text = subprocess.run([os.path.join(ROOT, "testbed", "testbed.sh"), "settings",
                               os.environ["VELMAR_TESTBED"]], check=True,
                              capture_output=True, text=True).stdout
        if version is not None:
            text = "\n".join("Version=" + version if line.startswith("Version=") else line
                             for line in text.splitlines()) + "\n"
        with open(os.path.join(self.data, "Config", "velconfig.ini"), "w",
                  encoding="utf-8") as f:
            f.write(text)

    def start(self):
        # Output goes to a file: a full pipe would stop the program.
        log = tempfile.TemporaryFile(dir=self.home)
        process = subprocess.Popen([VELMAR], env=self.env, stdout=log, stderr=log)
        process.log = log
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
        process.wait(10)
        process.log.close()

    @staticmethod
    def output(process):
        process.log.seek(0)
        return process.log.read().decode(errors="replace")[-4000:]

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                              text=True).stdout.split()

    def windows(self, title, pid=None, visible=True):
        args = ["search"] + (["--onlyvisible"] if visible else [])
        args += (["--pid", str(pid)] if pid else []) + ["--name", "^%s$" % title]
        return self.xdotool(*args)

    def wait_window(self, title, process):
        def probe():
            if process is not None and process.poll() is not None:
                raise AssertionError("velmar ended (%s) before %r appeared: %s" % (
                    process.returncode, title, self.output(process)))
            return self.windows(title, process.pid if process else None)
        return wait_for("window %s (%s)" % (title, self.output(process) if process else ""),
                        probe)[0]

    def key(self, window, *keys):
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--window", window, "--clearmodifiers", *keys)

    def log_in(self, process, user, password):
        """Types the account into the dialog and presses Enter until the dialog goes: while the
        start-up version check runs, the dialog ignores Enter."""
        login = self.wait_window("Login", process)
        self.xdotool("windowfocus", "--sync", login)
        self.xdotool("type", "--delay", "30", user)
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "30", password)

        def accepted():
            if process.poll() is not None:
                return True
            if login not in self.windows("Login", process.pid):
                return True
            self.xdotool("key", "--window", login, "Return")
            time.sleep(0.5)
            return False
        wait_for(lambda: "the login dialog to close: " + self.output(process), accepted)
        self.assertIsNone(process.poll(), self.output(process))

    def ended(self, process):
        process.wait(DEADLINE)
        return process.returncode, self.output(process)

    @staticmethod
    def requests_of(user):
        url = "%s/test/requests?user=%s" % (tb.ENV["TESTBED_HTTPS_BASE"], user)
        with urllib.request.urlopen(url, context=tb.tls_context(), timeout=10) as answer:
            return json.load(answer)["result"]["requests"]

    def test_login_forced_offline_and_restart(self):
        self.settings()
        account = tb.ACCOUNTS["alice"]
        first_request = len(self.requests_of("alice"))
        velmar = self.start()
        self.log_in(velmar, "alice", account["password"])

        # The dialog's login check; the page's own login check (the session cookie only); then
        # the preference posts that the bridge makes once the page reports the login.
        def page_traffic():
            made = self.requests_of("alice")[first_request:]
            paths = [r["path"] for r in made]
            kinds = [dict(r["form"]).get("type") for r in made
                     if r["path"] == "/preference/find-current.json"]
            if "/user/current.json" in paths and {"Font", "HotKey"} <= set(kinds):
                return made
            return None
        made = wait_for("the page's requests", page_traffic)
        paths = [r["path"] for r in made]
        self.assertEqual(paths[0], "/user/pre-login-check.json", paths)
        self.assertLess(paths.index("/user/current.json"),
                        paths.index("/preference/find-current.json"), paths)
        for r in made[1:]:
            self.assertIn("VELMARSESSION=", r["cookie"], r)
        # Neither the password nor its hash leaves in anything but the dialog's check.
        later = json.dumps(made[1:], ensure_ascii=False)
        self.assertNotIn(account["password"], later)
        self.assertNotIn(account["xmpp_password"], later)
        self.assertEqual(velmar.poll(), None)

        # alice logs in elsewhere: the server forces this session offline.
        async def elsewhere():
            client = tb.Client("alice", resource="elsewhere")
            self.assertTrue(await client.login())
            await client.close()
        asyncio.run(elsewhere())
        box = self.wait_window("系统消息", velmar)
        self.key(box, "Return")
        code, err = self.ended(velmar)
        self.assertEqual(code, 0, err)

        # The program started itself again: a new login dialog, in another process.
        again = wait_for("the restarted login dialog", lambda: self.windows("Login"))[0]
        pid = int(self.xdotool("getwindowpid", again)[0])
        self.assertNotEqual(pid, velmar.pid)
        os.kill(pid, signal.SIGKILL)

    def test_signed_full_update_runs_and_badsig_starts_nothing(self):
        marker = os.path.join(self.data, "velmar_update.ran")
        program = os.path.join(self.data, "velmar_update")
        # A one-part client version is not comparable part by part: the full program is offered.
        # "badsig" makes the service sign the other download.
        for version, signed in (("old-badsig", False), ("old", True)):
            with self.subTest(version=version):
                self.settings(version)
                velmar = self.start()
                self.wait_window("升级确认", velmar)
                # Confirms the offer, then dismisses what the download tells, until the end.
                def answered():
                    if velmar.poll() is not None:
                        return True
                    for box in self.windows("升级确认", velmar.pid):
                        self.key(box, "Return")
                    time.sleep(0.1)
                    return False
                wait_for(lambda: "the end after the update: " + self.output(velmar), answered)
                code, err = self.ended(velmar)
                self.assertEqual(code, 255, err)  # -1 as the system reports it
                if signed:
                    ran = wait_for("the update's marker", lambda: read_text(marker))
                    self.assertIn(self.data, ran)
                    self.assertTrue(os.access(program, os.X_OK))
                else:
                    self.assertFalse(os.path.exists(program))
                    self.assertFalse(os.path.exists(marker))


if __name__ == "__main__":
    unittest.main()
