"""The testbed's stand-in web service, seen by Python's urllib with the testbed's CA."""

import hashlib
import http.client
import http.cookiejar
import json
import os
import secrets
import ssl
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request

import tb

BASE = tb.ENV["TESTBED_HTTPS_BASE"]


def opener(context=None, redirects=True, cookies=None):
    handlers = [urllib.request.HTTPSHandler(context=context or tb.tls_context())]
    if not redirects:
        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args):
                return None
        handlers.append(NoRedirect())
    if cookies is not None:
        handlers.append(urllib.request.HTTPCookieProcessor(cookies))
    return urllib.request.build_opener(*handlers)


def post(path, body, base=BASE, **kwargs):
    """POSTs a form body (text, already encoded) and returns (status, headers, parsed JSON or bytes)."""
    request = urllib.request.Request(base + path, data=body.encode("ascii"), headers={
        "Content-Type": "application/x-www-form-urlencoded"})
    return fetch(request, **kwargs)


def fetch(request, **kwargs):
    try:
        with opener(**kwargs).open(request, timeout=tb.TIMEOUT) as reply:
            status, headers, data = reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as error:
        status, headers, data = error.code, error.headers, error.read()
    try:
        return status, headers, json.loads(data)
    except ValueError:
        return status, headers, data


def form(fields):
    return urllib.parse.urlencode(fields)


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


class WebTest(unittest.TestCase):

    def test_login_check(self):
        accounts = tb.ACCOUNTS
        cases = [
            ("alice", accounts["alice"]["xmpp_password"], "000000", "10001", "爱丽丝"),
            ("carol", md5("密码 carol"), "000000", "10003", "卡罗尔"),
            ("dave", accounts["dave"]["xmpp_password"], "000000", None, "Dave"),
            ("erin", accounts["erin"]["xmpp_password"], "030014", "10005", "Erin"),
            ("alice", md5("wrong"), "030005", None, None),
            ("nobody", md5("nobody"), "030005", None, None),
            ("versionCheck", md5("~#~#~#"), "000000", None, None),
            ("versionCheck", md5("other"), "040002", None, None),
        ]
        plain = post("/user/pre-login-check.json", form(
            [("username", "alice"), ("password", accounts["alice"]["xmpp_password"])]),
            base=tb.ENV["TESTBED_HTTP_BASE"])
        self.assertEqual(plain[0::2], (403, b"HTTPS only"))
        for user, password, code, userid, nickname in cases:
            with self.subTest(user=user, password=password):
                status, _, answer = post("/user/pre-login-check.json", form(
                    [("username", user), ("password", password), ("version", "v0.0.0001")]))
                self.assertEqual(status, 200)
                result = answer["result"]
                self.assertEqual(result["retCode"], code)
                self.assertEqual(result.get("userid"), userid)
                self.assertEqual(result.get("nickname"), nickname)
                if code in ("000000", "030014"):
                    self.assertEqual(result["version"], tb.ENV["TESTBED_WEB_VERSION"])

    def test_form_fields_arrive_intact(self):
        value = "a b&c=d+e 中文/%?"
        for encoding, body in (("plus", form([("f", value), ("", "empty name"), ("g", "")])),
                               ("percent", urllib.parse.urlencode(
                                   [("f", value), ("", "empty name"), ("g", "")],
                                   quote_via=urllib.parse.quote))):
            with self.subTest(encoding=encoding):
                status, _, answer = post("/test/echo", body)
                self.assertEqual(status, 200)
                result = answer["result"]
                self.assertEqual(result["form"], [["f", value], ["", "empty name"], ["g", ""]])
                self.assertEqual(result["raw"], body)
                self.assertEqual(result["method"], "POST")
                self.assertEqual(result["contentType"], "application/x-www-form-urlencoded")

    def test_answer_shapes(self):
        cases = [
            ("result-object", 200, {"result": {"retCode": "000000", "text": "结果 ok", "number": 7}}),
            ("result-empty-object", 200, {"result": {}}),
            ("result-array", 200, {"result": [{"a": 1}]}),
            ("result-text", 200, {"result": "text"}),
            ("result-absent", 200, {"retCode": "000000"}),
            ("not-json", 200, b"this is not JSON {"),
            ("top-level-array", 200, [{"result": {}}]),
            ("status/404", 404, {"result": {"status": 404}}),
            ("status/500", 500, {"result": {"status": 500}}),
            ("no-such-endpoint", 404, b"no such test endpoint"),
        ]
        for name, status, body in cases:
            with self.subTest(name=name):
                self.assertEqual(post("/test/" + name, "")[0::2], (status, body))

    def test_redirect_chains(self):
        token = secrets.token_hex(8)
        status, headers, _ = post("/test/redirect/3?token=" + token, "", redirects=False)
        self.assertEqual((status, headers["Location"]), (302, "2?token=" + token))

        for kind in ("redirect", "redirect-abs", "redirect-url", "redirect-body"):
            with self.subTest(kind=kind):
                token = secrets.token_hex(8)
                status, _, answer = fetch("%s/test/%s/3?token=%s" % (BASE, kind, token))
                self.assertEqual((status, answer["result"]["redirected"]), (200, "done"))
                self.assertEqual(post("/test/hits?token=" + token, "")[2]["result"]["hits"], 4)

        status, _, answer = post("/test/redirect-body/1", "", redirects=False)
        self.assertEqual((status, answer), (302, {"result": {"redirect": 1}}))

        token = secrets.token_hex(8)
        status, headers, _ = fetch("%s/test/redirect-loop?token=%s" % (BASE, token))
        self.assertEqual((status, headers["Location"]), (302, "redirect-loop?token=" + token))
        hits = post("/test/hits?token=" + token, "")[2]["result"]["hits"]
        self.assertEqual(hits, urllib.request.HTTPRedirectHandler.max_repeats + 1)  # urllib gave up

    def test_stalled_download_runs_until_the_client_gives_up(self):
        url = urllib.parse.urlsplit(BASE)
        connection = http.client.HTTPSConnection(url.hostname, url.port, timeout=tb.TIMEOUT,
                                                 context=tb.tls_context())
        try:
            connection.request("GET", url.path + "/test/stall?bytes=65536")
            reply = connection.getresponse()
            self.assertEqual(reply.headers["Content-Length"], "131072")
            self.assertEqual(len(reply.read(65536)), 65536)
            connection.sock.settimeout(0.2)
            with self.assertRaises(TimeoutError):
                reply.read(1)
        finally:
            connection.close()

    def test_refused_certificates(self):
        cases = [
            (tb.ENV["TESTBED_HTTPS_UNTRUSTED_BASE"], None, "unable to get local issuer certificate"),
            (tb.ENV["TESTBED_HTTPS_UNTRUSTED_BASE"], tb.ENV["TESTBED_UNTRUSTED_CA"], None),
            (tb.ENV["TESTBED_HTTPS_WRONGHOST_BASE"], None, "IP address mismatch"),
        ]
        for base, cafile, error in cases:
            with self.subTest(base=base, cafile=cafile):
                context = tb.tls_context(cafile)
                if error is None:
                    self.assertEqual(post("/test/result-object", "", base=base,
                                          context=context)[0], 200)
                    continue
                with self.assertRaises(urllib.error.URLError) as refused:
                    post("/test/result-object", "", base=base, context=context)
                self.assertIsInstance(refused.exception.reason, ssl.SSLCertVerificationError)
                self.assertIn(error, refused.exception.reason.verify_message)

    def test_presence_posts_need_the_login_session(self):
        user = tb.ACCOUNTS["user24"]
        self.assertEqual(post("/user/im-state-change.json", form([("imState", "3")]))[2],
                         {"result": {"retCode": "040002"}})
        cookies = http.cookiejar.CookieJar()
        post("/user/pre-login-check.json", form(
            [("username", user["user"]), ("password", user["xmpp_password"]), ("version", "x")]),
            cookies=cookies)
        for state in ("2", "4"):
            answer = post("/user/im-state-change.json", form([("imState", state)]),
                          cookies=cookies)[2]
            self.assertEqual(answer, {"result": {"retCode": "000000"}})
            self.assertEqual(post("/test/im-state?user=user24", "")[2]["result"]["imState"], state)

    def test_current_user_and_member_records_need_the_login_session(self):
        user = tb.ACCOUNTS["user12"]
        for path in ("/user/current.json", "/user/find-user.json"):
            self.assertEqual(post(path, form([("username", "alice")]))[2],
                             {"result": {"retCode": "040002"}})
        cookies = http.cookiejar.CookieJar()
        post("/user/pre-login-check.json", form(
            [("username", "user12"), ("password", user["xmpp_password"]), ("version", "x")]),
            cookies=cookies)
        current = post("/user/current.json", "", cookies=cookies)[2]["result"]
        self.assertEqual(current["data"], {"username": "user12", "userid": user["userid"],
                                           "nickname": user["nickname"]})

        def picture(name):
            found = post("/user/find-user.json", form([("username", name)]), cookies=cookies)[2]
            data = found["result"]["data"]
            self.assertEqual(data["username"], name)
            try:
                with opener().open(data["imageurl"], timeout=tb.TIMEOUT) as reply:
                    return reply.status, reply.read()
            except urllib.error.HTTPError as error:
                return error.code, b""
        status, body = picture("alice")
        self.assertEqual((status, body[:8]), (200, b"\x89PNG\r\n\x1a\n"))
        self.assertEqual(picture("picture-empty"), (200, b""))
        self.assertEqual(picture("picture-missing")[0], 404)
        self.assertEqual(post("/user/find-user.json", form([("username", "nobody")]),
                              cookies=cookies)[2], {"result": {"retCode": "030005"}})

    def test_preferences_and_chat_records(self):
        fonts = post("/preference/find-current.json", form([("type", "Font")]))[2]
        keys = [p["key"] for p in fonts["result"]["data"]["preferences"]]
        self.assertEqual(keys, ["FontFamily", "FontSize", "FontColor", "FontBold", "FontItalics",
                                "FontUnderline"])
        hotkeys = post("/preference/find-current.json", form([("type", "HotKey")]))[2]
        self.assertEqual(hotkeys["result"]["data"]["preferences"],
                         [{"key": "IsEnterSend", "value": "true"}])
        records = post("/meeting/find-record-all.json", form([("meetingid", "room 1")]))[2]
        records = records["result"]["data"]["records"]
        self.assertEqual([r["sender"] for r in records], ["alice", "bob", "carol"])
        self.assertIn("room 1", records[0]["content"])
        empty = post("/meeting/find-record-all.json", form([("meetingid", "empty")]))[2]
        self.assertEqual(empty["result"]["data"]["records"], [])

    def test_downloads(self):
        def get(url):
            return fetch(urllib.request.Request(url))

        with tempfile.TemporaryDirectory() as folder:
            for path in ("/client/download?version=v0.0.0001",
                         "/client-file/download?version=v0.0.0001"):
                with self.subTest(path=path):
                    status, _, data = get(BASE + path)
                    signature = get(BASE + path.replace("?", ".sig?"))[2]
                    self.assertEqual(status, 200)
                    files = [os.path.join(folder, n) for n in ("data", "sig")]
                    for name, content in zip(files, (data, signature)):
                        with open(name, "wb") as f:
                            f.write(content)
                    verify = subprocess.run(
                        ["openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey",
                         tb.ENV["TESTBED_UPDATE_PUBKEY"], "-in", files[0], "-sigfile", files[1]],
                        capture_output=True, timeout=tb.TIMEOUT)
                    self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)

        status, headers, data = get(BASE + "/files/avatar-alice.png")
        self.assertEqual((status, headers["Content-Type"], data[:4]), (200, "image/png", b"\x89PNG"))
        status, _, data = get(BASE + "/files/" + urllib.parse.quote("会议纪要.txt"))
        self.assertEqual((status, data.decode()), (200, "会议纪要\n"))
        self.assertEqual(len(get(BASE + "/files/big.bin")[2]), 2 * 1024 * 1024)
        self.assertEqual(get(BASE + "/files/../accounts.json")[0], 404)
        status, _, page = get(tb.ENV["TESTBED_WEB_ROOT"] + "website/register.html")
        self.assertEqual(status, 200)
        self.assertIn(b"register.html", page)

    def test_room_files(self):
        listing = fetch(urllib.request.Request(
            BASE + "/meeting/files.json?" + form([("meetingid", "会议室 1")])))[2]
        data = listing["result"]["data"]
        self.assertEqual(data["meetingid"], "会议室 1")
        files = {f["attachid"]: f for f in data["files"]}
        self.assertEqual(files["sneaky"]["filename"], "..\\..\\sneaky.txt")
        self.assertEqual(files["minutes"]["url"], BASE + "/meeting/file/minutes")
        status, _, minutes = fetch(urllib.request.Request(files["minutes"]["url"]))
        self.assertEqual((status, minutes.decode(), files["minutes"]["size"]),
                         (200, "会议纪要\n", len("会议纪要\n".encode())))
        self.assertEqual(fetch(urllib.request.Request(files["broken"]["url"]))[0], 500)
        with self.assertRaises(http.client.IncompleteRead):
            fetch(urllib.request.Request(files["cut"]["url"]))
        empty = post("/meeting/files.json", form([("meetingid", "empty")]))[2]
        self.assertEqual(empty["result"]["data"]["files"], [])


if __name__ == "__main__":
    unittest.main()
