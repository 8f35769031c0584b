#!/usr/bin/env python3
"""Stand-in for the meeting service's web server: the JSON exchanges that the client uses, the
downloads, and test-only endpoints for the HTTP transport's tests. Python standard library only.

Every path is served both under "/velmar-server" (the service segment of the client's base URLs)
and without it."""

import argparse
import http.server
import json
import os
import re
import secrets
import signal
import ssl
import sys
import threading
import urllib.parse

import content

SERVICE_PREFIX = "/velmar-server"
ATTACHMENT_PREFIX = "/meeting/file/"
SESSION_COOKIE = "VELMARSESSION"
MAX_BODY = 1 << 20
STALL_SECONDS = 30
# A login or version check whose "version" holds "hold-T" waits at most this long for
# /test/release?token=T.
HOLD_SECONDS = 60


class State:
    """What the service remembers between requests; shared by all listeners."""

    def __init__(self, accounts, version):
        self.accounts = {a["user"]: a for a in accounts}
        self.version = version
        self.lock = threading.Lock()
        self.sessions = {}      # cookie value -> user
        self.im_states = {}     # user -> last posted presence code
        self.hits = {}          # test token -> request count
        self.requests = {}      # user -> [request], see Handler._record_request
        self.held = Holds()


class Holds:
    """Login and version checks held until a test releases them: each release of a token frees
    the oldest request still waiting with it."""

    def __init__(self):
        self.cond = threading.Condition()
        self.arrived = {}   # token -> requests that arrived holding it
        self.released = {}  # token -> releases so far
        self.waiting = {}   # token -> requests waiting now

    def wait(self, token):
        with self.cond:
            ticket = self.arrived.get(token, 0)
            self.arrived[token] = ticket + 1
            self.waiting[token] = self.waiting.get(token, 0) + 1
            try:
                self.cond.wait_for(lambda: self.released.get(token, 0) > ticket, HOLD_SECONDS)
            finally:
                self.waiting[token] -= 1

    def release(self, token):
        with self.cond:
            self.released[token] = self.released.get(token, 0) + 1
            self.cond.notify_all()

    def count(self, token):
        with self.cond:
            return self.waiting.get(token, 0)


def hold_token(version):
    match = re.search(r"hold-([A-Za-z0-9_]+)", version)
    return match.group(1) if match else None


def parse_form(text):
    """application/x-www-form-urlencoded: "+" is a blank, percent-escapes are UTF-8."""
    return urllib.parse.parse_qsl(text, keep_blank_values=True, encoding="utf-8",
                                  errors="replace")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "velmar-testbed"
    sys_version = ""
    timeout = 30
    # An answer's head and body are two writes. With Nagle's algorithm the body waited for the
    # client's delayed ACK of the head (40 ms) on every request of a kept-alive connection, as
    # web servers' usual TCP_NODELAY avoids.
    disable_nagle_algorithm = True

    # --- plumbing -------------------------------------------------------------------------

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            self.connection.do_handshake()

    def log_message(self, fmt, *args):
        self.server.log("%s %s" % (self.address_string(), fmt % args))

    def _send(self, status, body, content_type="application/json; charset=utf-8", headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, value, status=200, headers=()):
        self._send(status, json.dumps(value, ensure_ascii=False), headers=headers)

    def _result(self, result, status=200, headers=()):
        self._json({"result": result}, status, headers)

    def _read_body(self):
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        length = int(length)
        if length < 0 or length > MAX_BODY:
            raise ValueError("body too large")
        return self.rfile.read(length)

    def _cookie(self, name):
        for part in (self.headers.get("Cookie") or "").split(";"):
            key, _, value = part.strip().partition("=")
            if key == name:
                return value
        return None

    def _redirect(self, location, body=b"", content_type="text/plain"):
        self._send(302, body, content_type, headers=[("Location", location)])

    # --- dispatch -------------------------------------------------------------------------

    def do_GET(self):
        self._dispatch()

    def do_POST(self):
        self._dispatch()

    def do_HEAD(self):
        self._dispatch()

    def _dispatch(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if path == SERVICE_PREFIX or path.startswith(SERVICE_PREFIX + "/"):
            path = path[len(SERVICE_PREFIX):] or "/"
        try:
            body = self._read_body()
        except ValueError:
            self._send(400, "bad Content-Length", "text/plain")
            self.close_connection = True
            return
        self.query = parse_form(url.query)
        self.raw_body = body
        self.form = parse_form(body.decode("utf-8", errors="replace"))
        self.fields = dict(self.form)
        if not path.startswith("/test/"):
            self._record_request(path)
        route = ROUTES.get(path)
        if route:
            route(self)
        elif path.startswith("/test/"):
            test_route(self, path[len("/test/"):])
        elif path.startswith(ATTACHMENT_PREFIX):
            self.attachment(urllib.parse.unquote(path[len(ATTACHMENT_PREFIX):], errors="replace"))
        elif path.startswith("/files/"):
            self._file(urllib.parse.unquote(path[len("/files/"):], errors="replace"))
        else:
            self._send(404, "not found", "text/plain")

    def _record_request(self, path):
        """Keeps the request for /test/requests under the user whose session cookie it carries,
        or, for a login check, under the user name it names."""
        user = self._session_user()
        if path == "/user/pre-login-check.json":
            user = self.fields.get("username", user)
        if user is None:
            return
        entry = {"method": self.command, "path": path, "query": self.query, "form": self.form,
                 "raw": self.raw_body.decode("utf-8", errors="backslashreplace"),
                 "cookie": self.headers.get("Cookie", "")}
        with self.server.state.lock:
            self.server.state.requests.setdefault(user, []).append(entry)

    # --- the service's exchanges ----------------------------------------------------------

    def login_check(self):
        if self.server.context is None:
            # The password hash works as the password itself: never take it in clear.
            self._send(403, "HTTPS only", "text/plain")
            return
        state = self.server.state
        user = self.fields.get("username", "")
        password = self.fields.get("password", "")
        client_version = self.fields.get("version", "")
        token = hold_token(client_version)
        if token:
            state.held.wait(token)
        if user == content.VERSION_CHECK_USER:
            if password == content.md5_hex(content.VERSION_CHECK_PASSWORD):
                # A client version holding "demand" is told that it must update.
                code = "030013" if "demand" in client_version else "000000"
                self._result({"retCode": code, "version": state.version})
            else:
                self._result({"retCode": "040002"})
            return
        account = state.accounts.get(user)
        if account is None or password != account["xmpp_password"]:
            self._result({"retCode": "030005"})
            return
        result = {"retCode": account["login_ret_code"], "nickname": account["nickname"],
                  "version": state.version}
        if account["userid"]:
            result["userid"] = account["userid"]
        token = secrets.token_hex(16)
        with state.lock:
            state.sessions[token] = user
        self._result(result, headers=[
            ("Set-Cookie", "%s=%s; Path=/; Secure; HttpOnly" % (SESSION_COOKIE, token))])

    def _session_user(self):
        with self.server.state.lock:
            return self.server.state.sessions.get(self._cookie(SESSION_COOKIE))

    def im_state_change(self):
        user = self._session_user()
        if user is None:
            self._result({"retCode": "040002"})
            return
        with self.server.state.lock:
            self.server.state.im_states[user] = self.fields.get("imState", "")
        self._result({"retCode": "000000"})

    def current_user(self):
        user = self._session_user()
        if user is None:
            self._result({"retCode": "040002"})
            return
        account = self.server.state.accounts[user]
        self._result({"retCode": "000000",
                      "data": {"username": user, "userid": account["userid"],
                               "nickname": account["nickname"]}})

    def find_user(self):
        if self._session_user() is None:
            self._result({"retCode": "040002"})
            return
        found = content.find_user(self.server.state.accounts, self.fields.get("username", ""),
                                  self.server.base + SERVICE_PREFIX)
        if found is None:
            self._result({"retCode": "030005"})
            return
        self._result({"retCode": "000000", "data": found})

    def find_preferences(self):
        kind = self.fields.get("type", "")
        self._result({"retCode": "000000",
                      "data": {"preferences": content.PREFERENCES.get(kind, [])}})

    def find_records(self):
        meeting = self.fields.get("meetingid", "")
        records = [] if meeting == "empty" else content.chat_records(meeting)
        self._result({"retCode": "000000", "data": {"records": records}})

    def find_files(self):
        meeting = self.fields.get("meetingid", dict(self.query).get("meetingid", ""))
        files = content.room_files(meeting, self.server.base + SERVICE_PREFIX + ATTACHMENT_PREFIX,
                                   self.server.files)
        self._result({"retCode": "000000", "data": {"meetingid": meeting, "files": files}})

    def attachment(self, attach_id):
        """A room file by its id; "broken" answers 500, "cut" closes the connection halfway
        through, "stall" holds it halfway (a download to cancel or to kill while it runs),
        "unsized" sends its body without a length and ends it by closing."""
        if attach_id == "broken":
            self._send(500, "<html><body><h1>500 Internal Server Error</h1></body></html>",
                       "text/html")
        elif attach_id == "stall":
            stall(self, 4096)
        elif attach_id == "cut":
            data = self.server.files["big.bin"]
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif attach_id == "unsized":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(self.server.files["attachment.txt"])
            self.wfile.flush()
            self.close_connection = True
        elif attach_id in content.ATTACHMENTS:
            self._file(content.ATTACHMENTS[attach_id][0])
        else:
            self._send(404, "no such file", "text/plain")

    def update_package(self):
        self._update_file("update.zip", "velmar_update")

    def update_program(self):
        self._update_file("velmar_update", "update.zip")

    def update_package_signature(self):
        self._update_file("update.zip.sig", "velmar_update.sig")

    def update_program_signature(self):
        self._update_file("velmar_update.sig", "update.zip.sig")

    def _update_file(self, name, other):
        """An update download or its signature. The client's version (the "version" query)
        picks a faulty answer: "badsig" signs the other download, "redirect" moves the
        download elsewhere, "error" answers with an error page, "short" ends the
        connection halfway through the download and "stall" holds it halfway."""
        version = dict(self.query).get("version", "")
        signature = name.endswith(".sig")
        if "badsig" in version and signature:
            name = other
        elif "redirect" in version and not signature:
            plain = urllib.parse.urlencode({"version": version.replace("redirect", "moved")})
            self._redirect("%s?%s" % (urllib.parse.urlsplit(self.path).path, plain))
            return
        elif "error" in version and not signature:
            self._send(500, "<html><body><h1>500 Internal Server Error</h1></body></html>",
                       "text/html")
            return
        elif "stall" in version and not signature:
            stall(self, 4096)
            return
        elif "short" in version and not signature:
            data = self.server.files[name]
            self.send_response(200)
            self.send_header("Content-Type", content.content_type(name))
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self._file(name)

    def web_page(self):
        self._send(200, content.page(os.path.basename(urllib.parse.urlsplit(self.path).path)),
                   "text/html; charset=utf-8")

    def _file(self, name):
        data = self.server.files.get(name)
        if data is None:
            self._send(404, "no such file", "text/plain")
            return
        self._send(200, data, content.content_type(name))


ROUTES = {
    "/user/pre-login-check.json": Handler.login_check,
    "/user/im-state-change.json": Handler.im_state_change,
    "/user/current.json": Handler.current_user,
    "/user/find-user.json": Handler.find_user,
    "/preference/find-current.json": Handler.find_preferences,
    "/meeting/find-record-all.json": Handler.find_records,
    "/meeting/files.json": Handler.find_files,
    "/client-file/download": Handler.update_package,
    "/client-file/download.sig": Handler.update_package_signature,
    "/client/download": Handler.update_program,
    "/client/download.sig": Handler.update_program_signature,
    "/website/register.html": Handler.web_page,
    "/website/findback.html": Handler.web_page,
}


def _count_hit(handler):
    token = dict(handler.query).get("token")
    if token:
        with handler.server.state.lock:
            handler.server.state.hits[token] = handler.server.state.hits.get(token, 0) + 1
    return token


def test_route(h, name):
    """Test-only answers for the transport's tests (see README.md)."""
    head, _, rest = name.partition("/")
    query = dict(h.query)
    token = _count_hit(h) if name != "hits" else None
    suffix = "?" + urllib.parse.urlencode({"token": token}) if token else ""
    if name == "echo":
        h._result({"method": h.command, "form": h.form, "fields": h.fields, "query": h.query,
                   "raw": h.raw_body.decode("utf-8", errors="backslashreplace"),
                   "contentType": h.headers.get("Content-Type", ""),
                   "userAgent": h.headers.get("User-Agent", ""),
                   "cookie": h.headers.get("Cookie", "")})
    elif name == "result-object":
        h._result({"retCode": "000000", "text": "结果 ok", "number": 7})
    elif name == "result-empty-object":
        h._result({})
    elif name == "result-array":
        h._result([{"a": 1}])
    elif name == "result-text":
        h._result("text")
    elif name == "result-absent":
        h._json({"retCode": "000000"})
    elif name == "not-json":
        h._send(200, "this is not JSON {", "text/plain")
    elif name == "repeated-name":
        h._send(200, '{"result": {"retCode": "000000", "data": {"list": [1]}}, '
                     '"result": {"retCode": "000000", "data": {"list": [2]}}}',
                "application/json")
    elif name == "top-level-array":
        h._json([{"result": {}}])
    elif head == "status" and rest.isdigit():
        h._json({"result": {"status": int(rest)}}, status=int(rest))
    elif head in ("redirect", "redirect-abs", "redirect-url", "redirect-body") and rest.isdigit():
        left = int(rest)
        if left == 0:
            h._result({"redirected": "done", "path": h.path})
        elif head == "redirect":
            h._redirect("%d%s" % (left - 1, suffix))        # relative to this path
        elif head == "redirect-abs":
            h._redirect("%s/test/redirect-abs/%d%s" % (SERVICE_PREFIX, left - 1, suffix))
        elif head == "redirect-url":
            h._redirect("%s%s/test/redirect-url/%d%s" % (h.server.base, SERVICE_PREFIX, left - 1,
                                                         suffix))
        else:
            h._redirect("%d%s" % (left - 1, suffix),
                        json.dumps({"result": {"redirect": left}}).encode(), "application/json")
    elif name == "redirect-loop":
        h._redirect("redirect-loop" + suffix)
    elif name == "stall":
        stall(h, int(query.get("bytes", "0") or 0))
    elif name == "hits":
        with h.server.state.lock:
            h._result({"hits": h.server.state.hits.get(query.get("token"), 0)})
    elif name == "requests":
        with h.server.state.lock:
            h._result({"requests": list(h.server.state.requests.get(query.get("user"), []))})
    elif name == "release":
        h.server.state.held.release(query.get("token", ""))
        h._result({"released": query.get("token", "")})
    elif name == "held":
        h._result({"waiting": h.server.state.held.count(query.get("token", ""))})
    elif name == "im-state":
        with h.server.state.lock:
            h._result({"imState": h.server.state.im_states.get(query.get("user"))})
    else:
        h._send(404, "no such test endpoint", "text/plain")


def stall(h, sent):
    """Answers with a body of 2 * `sent` bytes but sends only the first `sent` (no answer at all
    for 0), then waits until the client gives up (at most STALL_SECONDS): a download or a request
    that a client can cancel while it is certainly still running."""
    sent = max(0, min(sent, MAX_BODY))
    if sent:
        h.send_response(200)
        h.send_header("Content-Type", "application/octet-stream")
        h.send_header("Content-Length", str(2 * sent))
        h.end_headers()
        h.wfile.write(bytes(sent))
        h.wfile.flush()
    h.close_connection = True
    h.connection.settimeout(STALL_SECONDS)
    try:
        while h.connection.recv(4096):
            pass
    except OSError:
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, port, state, files, log, context=None):
        self.state, self.files, self.log, self.context = state, files, log, context
        host = address if ":" not in address else "[%s]" % address
        self.base = "%s://%s:%d" % ("https" if context else "http", host, port)
        super().__init__((address, port), Handler)

    def get_request(self):
        sock, peer = self.socket.accept()
        if self.context:
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, peer

    def handle_error(self, request, client_address):
        self.log("%s: %s" % (client_address[0], sys.exc_info()[1]))


def tls_context(certs, name):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(certs, name + ".crt"), os.path.join(certs, name + ".key"))
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--https-port", type=int, default=8443)
    parser.add_argument("--untrusted-port", type=int, default=8444)
    parser.add_argument("--wronghost-port", type=int, default=8445)
    parser.add_argument("--http-port", type=int, default=8080)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--files", required=True)
    parser.add_argument("--accounts", required=True)
    parser.add_argument("--version", default="v0.0.0001")
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    log_file = open(args.log, "a", buffering=1, encoding="utf-8")
    log_lock = threading.Lock()

    def log(line):
        with log_lock:
            log_file.write(line + "\n")

    with open(args.accounts, encoding="utf-8") as f:
        state = State(json.load(f)["accounts"], args.version)
    files = content.load_files(args.files)
    servers = [
        Server(args.address, args.https_port, state, files, log, tls_context(args.certs, "server")),
        Server(args.address, args.untrusted_port, state, files, log,
               tls_context(args.certs, "untrusted")),
        Server(args.address, args.wronghost_port, state, files, log,
               tls_context(args.certs, "wronghost")),
        Server(args.address, args.http_port, state, files, log),
    ]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
        log("listening on " + server.base)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.wait(1):
        pass
    log("stopping")


if __name__ == "__main__":
    main()
