"""The login button to XMPP online, the real velmar program beside an independent reference, in
one run against a running testbed:

    VELMAR_TESTBED=<run-dir> python3 bench/login_bench.py <build>/bin/velmar [RUNS]

velmar runs on a private Xvfb with private XDG folders, logged in as user71. Its times run from
Enter in the login dialog's password field (pressed once the start-up version check has been
answered) to two of the program's own log lines on standard error (the settings ask for verbose
lines there): the controller's "logged in..." (the XMPP session is bound and the presence sent:
online for everyone else) and the main window's "XMPP login success" (the window has heard of
it on the GUI thread). They cover the web login check, the main window with its home page, and
the XMPP login. The reference, as user72: a Python HTTPS form post of the same login check on a
new connection, plus a slixmpp login (STARTTLS, SASL, bind, session); its time is their sum.
velmar is to take at most that sum.

Prints a table of medians (and each run's milliseconds)."""

import asyncio
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "testbed"))
import tb  # noqa: E402

sys.path.insert(0, HERE)
import slixmpp_bench  # noqa: E402

# The end-to-end test's private X server; the test module reads the program's path on import.
os.environ.setdefault("VELMAR_BINARY", "velmar")
sys.path.insert(0, os.path.join(ROOT, "tests", "src", "ui", "e2e"))
from test_velmar_run import Display  # noqa: E402


VELMAR_USER = "user71"
REFERENCE_USER = "user72"
DEADLINE = 60


def wait_for(what, probe, seconds=DEADLINE, every=0.002):
    end = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise RuntimeError("timed out waiting for " + (what() if callable(what) else what))
        time.sleep(every)


def velmar_once(binary, display):
    """Milliseconds from Enter in the login dialog to the kit's "logged in..." and to the main
    window's "XMPP login success"."""
    home = tempfile.mkdtemp(prefix="velmar-login-bench-")
    try:
        env = dict(os.environ)
        for key, sub in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_RUNTIME_DIR", "runtime"), ("HOME", "home")):
            os.makedirs(os.path.join(home, sub), mode=0o700)
            env[key] = os.path.join(home, sub)
        env.update(DISPLAY=display.name, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        config = os.path.join(env["XDG_DATA_HOME"], "velmar", "Config")
        os.makedirs(config, mode=0o700)
        shutil.copy(os.path.join(ROOT, "resources", "Config", "velmar.qss"), config)
        settings = subprocess.run([os.path.join(ROOT, "testbed", "testbed.sh"), "settings",
                                   os.environ["VELMAR_TESTBED"]], check=True,
                                  capture_output=True, text=True).stdout
        with open(os.path.join(config, "velconfig.ini"), "w", encoding="utf-8") as f:
            f.write(settings + "[Client]\nLog=verbose-debug-base64\n")

        def xdotool(*args):
            return subprocess.run(["xdotool", *args], env=env, capture_output=True,
                                  text=True).stdout.split()

        err_path = os.path.join(home, "stderr")
        with open(err_path, "wb") as err:
            process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=err)
        try:
            def output():
                with open(err_path, "rb") as f:
                    return f.read().decode(errors="replace")

            login = wait_for("the login dialog", lambda: xdotool(
                "search", "--onlyvisible", "--pid", str(process.pid), "--name", "^Login$"),
                every=0.05)[0]
            # The start-up version check has been answered; a moment later the dialog shows its
            # fields again and takes the account and Enter. A press that comes too early is
            # ignored: then no check starts and the timing begins again with the next press.
            check = "send http request /user/pre-login-check.json"
            wait_for(lambda: "the version check's answer: " + output()[-1500:],
                     lambda: "receive check no error response" in output(), every=0.05)
            time.sleep(0.3)
            xdotool("windowfocus", "--sync", login)
            xdotool("type", "--delay", "20", VELMAR_USER)
            xdotool("key", "Tab")
            xdotool("type", "--delay", "20", tb.ACCOUNTS[VELMAR_USER]["password"])
            for _ in range(10):
                begin = time.perf_counter()
                xdotool("key", "--window", login, "Return")
                try:
                    wait_for("the login check", lambda: output().count(check) >= 2, seconds=2)
                    break
                except RuntimeError:
                    pass
            else:
                raise RuntimeError("the dialog took no Enter: " + output()[-1500:])
            # The kit's session is up (bound, presence sent) on the signalling thread; the main
            # window hears of it on the GUI thread.
            seen = {}
            def online():
                text = output()
                for key, line in (("kit", "logged in...\n"), ("window", "XMPP login success\n")):
                    if key not in seen and line in text:
                        seen[key] = time.perf_counter()
                return len(seen) == 2 or process.poll() is not None
            wait_for("XMPP online", online)
            if process.poll() is not None:
                raise RuntimeError("velmar ended: " + output()[-2000:])
            if os.environ.get("LOGIN_BENCH_LOG"):
                print(output(), file=sys.stderr)
            return tuple((seen[key] - begin) * 1000.0 for key in ("kit", "window"))
        finally:
            process.kill()
            process.wait(10)
    finally:
        shutil.rmtree(home, True)


def https_check_once():
    """A new HTTPS connection and the login check's form post, as the dialog sends it."""
    account = tb.ACCOUNTS[REFERENCE_USER]
    body = urllib.parse.urlencode({"username": REFERENCE_USER,
                                   "password": account["xmpp_password"],
                                   "version": "v0.0.0001"}).encode()
    context = tb.tls_context()
    begin = time.perf_counter()
    request = urllib.request.Request(tb.ENV["TESTBED_HTTPS_BASE"] + "/user/pre-login-check.json",
                                     data=body, method="POST")
    with urllib.request.urlopen(request, context=context, timeout=10) as answer:
        result = json.load(answer)["result"]
    ms = (time.perf_counter() - begin) * 1000.0
    if result.get("retCode") != "000000":
        raise RuntimeError("reference login check refused: %r" % result)
    return ms


def slixmpp_once():
    """Connecting to the session's start, as the XMPP benchmark times slixmpp."""
    async def run():
        client, ms = await slixmpp_bench.login(REFERENCE_USER, "login-bench")
        await slixmpp_bench.close(client)
        return ms
    return asyncio.run(run())


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    binary = os.path.abspath(argv[1])
    runs = int(argv[2]) if len(argv) > 2 else 5
    kit, velmar, https, xmpp = [], [], [], []
    display = Display()
    try:
        for _ in range(runs):
            session, window = velmar_once(binary, display)
            kit.append(session)
            velmar.append(window)
            https.append(https_check_once())
            xmpp.append(slixmpp_once())
    finally:
        display.close()
    reference = [a + b for a, b in zip(https, xmpp)]
    rows = (("velmar: Enter to the kit's XMPP session (%s)" % VELMAR_USER, kit),
            ("velmar: Enter to the main window's XMPP online (%s)" % VELMAR_USER, velmar),
            ("Python HTTPS login check (%s)" % REFERENCE_USER, https),
            ("slixmpp login (%s)" % REFERENCE_USER, xmpp),
            ("reference: check + slixmpp login", reference))
    print("| what | median ms | runs (ms) |")
    print("|---|---:|---|")
    for name, values in rows:
        print("| %s | %.1f | %s |" % (name, statistics.median(values),
                                      " ".join("%.0f" % v for v in values)))
    for name, values in (("kit's session", kit), ("main window", velmar)):
        print("velmar (%s) / reference, medians: %.2f (target: at most 1)"
              % (name, statistics.median(values) / statistics.median(reference)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
