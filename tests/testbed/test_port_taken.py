"""A program that holds one of the testbed's ports stops the start with a message that names the
port, the program and how to free it. Runs in a network namespace of its own, so the listener
it starts disturbs no other testbed on this machine."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTBED = os.path.join(HERE, "..", "..", "testbed", "testbed.sh")
INSIDE = "VELMAR_PORT_TAKEN_NETNS"

if os.environ.get(INSIDE) != "1":
    # Once more, as root of a new user and network namespace with only a loopback device.
    os.environ[INSIDE] = "1"
    sys.stdout.flush()
    os.execvp("unshare", ["unshare", "--user", "--map-root-user", "--net", "--",
                          sys.executable] + sys.argv)

subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

LISTENER = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM if sys.argv[2] == "tcp" else socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[3])))
if sys.argv[2] == "tcp":
    s.listen()
print("ready", flush=True)
sys.stdin.read()
"""


class PortTakenTest(unittest.TestCase):
    def start_with(self, bind_address, proto, port, wanted=None):
        """Holds `port` on `bind_address` in a child process and starts the testbed; returns
        (exit status, stderr, seconds taken, the holder's pid)."""
        with subprocess.Popen([sys.executable, "-c", LISTENER, bind_address, proto, str(port)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as holder:
            self.assertEqual("ready", holder.stdout.readline().strip())
            try:
                return self.start_testbed(wanted) + (holder.pid,)
            finally:
                holder.stdin.close()

    def start_testbed(self, wanted):
        run_dir = tempfile.mkdtemp(prefix="velmar-port-taken-")
        self.addCleanup(shutil.rmtree, run_dir, True)
        env = dict(os.environ, TMPDIR=run_dir)
        env.pop("VELMAR_TESTBED_ADDRESS", None)
        if wanted:
            env["VELMAR_TESTBED_ADDRESS"] = wanted
        began = time.monotonic()
        done = subprocess.run([TESTBED, "start", os.path.join(run_dir, "run")], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60)
        self.assertEqual([], os.listdir(os.path.join(run_dir, "run", "pids")),
                         "nothing may run after a refused start")
        return done.returncode, done.stderr, time.monotonic() - began

    def test_the_message_names_port_program_and_remedy(self):
        cases = [
            # (held on, protocol, port, VELMAR_TESTBED_ADDRESS)
            ("0.0.0.0", "tcp", 5222, None),        # a packaged Prosody
            ("0.0.0.0", "udp", 3478, None),        # a packaged coturn
            ("0.0.0.0", "tcp", 8443, None),
            ("127.0.0.1", "tcp", 5222, "127.0.0.1"),
        ]
        for held_on, proto, port, wanted in cases:
            with self.subTest(held_on=held_on, proto=proto, port=port, wanted=wanted):
                status, stderr, seconds, pid = self.start_with(held_on, proto, port, wanted)
                self.assertEqual(1, status, stderr)
                self.assertIn("no free loopback address", stderr)
                self.assertIn("port %d/%s is taken by" % (port, proto), stderr)
                self.assertIn("(pid %d) on %s:%d" % (pid, held_on, port), stderr)
                self.assertIn("systemctl stop", stderr)
                self.assertIn("ss -ltnup", stderr)
                # Said at once, not after trying every loopback address.
                self.assertLess(seconds, 20)


if __name__ == "__main__":
    unittest.main()
