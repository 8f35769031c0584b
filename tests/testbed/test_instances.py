"""A second testbed instance runs beside the fixture's on its own loopback address, and stop
leaves nothing behind."""

import os
import socket
import subprocess
import tempfile
import unittest

import tb

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed",
                      "testbed.sh")


def testbed(command, run_dir):
    return subprocess.run([SCRIPT, command, run_dir], capture_output=True, text=True, timeout=150)


def read_env(run_dir):
    with open(os.path.join(run_dir, "testbed.env"), encoding="utf-8") as f:
        return dict(line.strip().replace("'", "").split("=", 1) for line in f
                    if not line.startswith("#"))


def answering(address, port):
    try:
        with socket.create_connection((address, port), timeout=1):
            return True
    except OSError:
        return False


class InstancesTest(unittest.TestCase):

    def test_second_instance_beside_the_first(self):
        with tempfile.TemporaryDirectory() as run_dir:
            started = testbed("start", run_dir)
            try:
                self.assertEqual(started.returncode, 0, started.stderr)
                env = read_env(run_dir)
                address = env["TESTBED_ADDRESS"]
                self.assertNotEqual(address, tb.ENV["TESTBED_ADDRESS"])
                self.assertEqual(testbed("status", run_dir).returncode, 0)
                self.assertEqual(testbed("status", tb.ENV["TESTBED_DIR"]).returncode, 0)
                settings = testbed("settings", run_dir).stdout
                self.assertIn("Ip_https=%s\n" % address, settings)
            finally:
                stopped = testbed("stop", run_dir)
            self.assertEqual(stopped.returncode, 0, stopped.stderr)
            self.assertNotEqual(testbed("status", run_dir).returncode, 0)
            for port in (5222, 5223, 5224, 8080, 8443, 8444, 8445):
                self.assertFalse(answering(address, port), port)
            self.assertTrue(answering(tb.ENV["TESTBED_ADDRESS"], 5222))


if __name__ == "__main__":
    unittest.main()
