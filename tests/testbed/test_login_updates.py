"""The web service's answers for the login dialog's tests: the recorded requests of a user, held
checks released one at a time, the demanded update, the faulty update downloads, the update
program's marker and the settings that name the signing key."""

import concurrent.futures
import http.client
import http.cookiejar
import os
import secrets
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import tb
from test_web import BASE, fetch, form, md5, post

HERE = os.path.dirname(os.path.abspath(__file__))
TESTBED = os.path.join(os.path.dirname(os.path.dirname(HERE)), "testbed")


def check(user, password, version):
    return post("/user/pre-login-check.json", form(
        [("username", user), ("password", password), ("version", version)]))[2]["result"]


def version_check(version):
    return check("versionCheck", md5("~#~#~#"), version)


def get(path):
    return fetch(urllib.request.Request(BASE + path))


def verifies(data, signature):
    with tempfile.TemporaryDirectory() as folder:
        files = [os.path.join(folder, n) for n in ("data", "sig")]
        for name, content in zip(files, (data, signature)):
            with open(name, "wb") as f:
                f.write(content)
        return subprocess.run(
            ["openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey",
             tb.ENV["TESTBED_UPDATE_PUBKEY"], "-in", files[0], "-sigfile", files[1]],
            capture_output=True, timeout=tb.TIMEOUT).returncode == 0


def wait_until(predicate):
    deadline = time.monotonic() + tb.TIMEOUT
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("condition not reached in time")
        time.sleep(0.02)


class LoginServiceTest(unittest.TestCase):

    def test_requests_of_a_user_are_recorded(self):
        alice = tb.ACCOUNTS["alice"]
        before = len(post("/test/requests?user=alice", "")[2]["result"]["requests"])
        cookies = http.cookiejar.CookieJar()
        post("/user/pre-login-check.json", form(
            [("username", "alice"), ("password", alice["xmpp_password"]), ("version", "v")]),
            cookies=cookies)
        post("/user/im-state-change.json", form([("imState", "2")]), cookies=cookies)
        post("/preference/find-current.json", form([("type", "Font")]))  # no session: not hers
        requests = post("/test/requests?user=alice", "")[2]["result"]["requests"][before:]
        self.assertEqual([(r["method"], r["path"]) for r in requests],
                         [("POST", "/user/pre-login-check.json"),
                          ("POST", "/user/im-state-change.json")])
        self.assertEqual(requests[0]["form"][0], ["username", "alice"])
        self.assertIn("VELMARSESSION=", requests[1]["cookie"])
        self.assertEqual(requests[1]["raw"], "imState=2")

    def test_held_checks_are_released_one_at_a_time_in_arrival_order(self):
        token = secrets.token_hex(6)
        version = "v0.0.0001-hold-" + token
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            first = pool.submit(version_check, version)
            wait_until(lambda: post("/test/held?token=" + token, "")[2]["result"]["waiting"] == 1)
            second = pool.submit(check, "alice", md5("wrong"), version)
            wait_until(lambda: post("/test/held?token=" + token, "")[2]["result"]["waiting"] == 2)
            self.assertFalse(first.done() or second.done())
            post("/test/release?token=" + token, "")
            self.assertEqual(first.result(tb.TIMEOUT)["retCode"], "000000")
            self.assertFalse(second.done())
            post("/test/release?token=" + token, "")
            self.assertEqual(second.result(tb.TIMEOUT)["retCode"], "030005")
        # Another token's release frees nothing of this one, and checks without one pass.
        self.assertEqual(version_check("v0.0.0001")["retCode"], "000000")

    def test_demanded_update(self):
        answer = version_check("v0.0.0001-demand")
        self.assertEqual((answer["retCode"], answer["version"]),
                         ("030013", tb.ENV["TESTBED_WEB_VERSION"]))
        self.assertEqual(version_check("v0.0.0001")["retCode"], "000000")

    def test_faulty_update_downloads(self):
        for path in ("/client/download", "/client-file/download"):
            good = get(path + "?version=v1")[2]
            with self.subTest(path=path, kind="good"):
                self.assertTrue(verifies(good, get(path + ".sig?version=v1")[2]))
            with self.subTest(path=path, kind="badsig"):
                status, _, data = get(path + "?version=v1-badsig")
                signature = get(path + ".sig?version=v1-badsig")[2]
                self.assertEqual((status, data), (200, good))
                self.assertEqual(len(signature), 64)
                self.assertFalse(verifies(data, signature))
            with self.subTest(path=path, kind="redirect"):
                url = urllib.parse.urlsplit(BASE)
                connection = http.client.HTTPSConnection(url.hostname, url.port,
                                                         timeout=tb.TIMEOUT,
                                                         context=tb.tls_context())
                connection.request("GET", url.path + path + "?version=v1-redirect")
                reply = connection.getresponse()
                reply.read()
                connection.close()
                self.assertEqual(reply.status, 302)
                self.assertEqual(get(path + "?version=v1-redirect")[2], good)  # followed
            with self.subTest(path=path, kind="error"):
                status, headers, data = get(path + "?version=v1-error")
                self.assertEqual((status, headers["Content-Type"]), (500, "text/html"))
                self.assertIn(b"Internal Server Error", data)
            with self.subTest(path=path, kind="short"):
                url = urllib.parse.urlsplit(BASE)
                connection = http.client.HTTPSConnection(url.hostname, url.port,
                                                         timeout=tb.TIMEOUT,
                                                         context=tb.tls_context())
                connection.request("GET", url.path + path + "?version=v1-short")
                reply = connection.getresponse()
                self.assertEqual(int(reply.headers["Content-Length"]), len(good))
                with self.assertRaises(http.client.IncompleteRead):
                    reply.read()
                connection.close()

    def test_update_program_leaves_its_marker_where_it_runs(self):
        program = get("/client/download?version=v1")[2]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "velmar_update")
            with open(path, "wb") as f:
                f.write(program)
            os.chmod(path, 0o700)
            subprocess.run([path, "one", "two"], cwd=folder, check=True, timeout=tb.TIMEOUT)
            with open(os.path.join(folder, "velmar_update.ran"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "velmar_update ran in %s with 2 arguments\n" % folder)

    def test_settings_name_the_update_key(self):
        settings = subprocess.run(
            [os.path.join(TESTBED, "testbed.sh"), "settings", os.environ["VELMAR_TESTBED"]],
            capture_output=True, text=True, check=True, timeout=tb.TIMEOUT).stdout
        self.assertIn("Update_key=%s\n" % tb.ENV["TESTBED_UPDATE_PUBKEY"], settings)
        self.assertIn("Ca_file=%s\n" % tb.ENV["TESTBED_CA"], settings)


if __name__ == "__main__":
    sys.exit(unittest.main())
