#!/usr/bin/env python3
"""Starts, stops and reports the testbed: Prosody (the service plus two instances that present
refused certificates), coturn and the stand-in web service, all on one loopback address."""

import hashlib
import hmac
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "web"))

import accounts as accounts_module  # noqa: E402
import configs  # noqa: E402
import content  # noqa: E402
import pki  # noqa: E402

DOMAIN = accounts_module.DOMAIN
SERVICE = "velmar-server"
PORTS = {
    "XMPP_PORT": 5222, "XMPP_UNTRUSTED_PORT": 5223, "XMPP_WRONGHOST_PORT": 5224,
    "TURN_PORT": 3478,
    "HTTPS_PORT": 8443, "HTTPS_UNTRUSTED_PORT": 8444, "HTTPS_WRONGHOST_PORT": 8445,
    "HTTP_PORT": 8080,
}
TCP_PORTS = [p for k, p in PORTS.items() if k != "TURN_PORT"]
UDP_PORTS = [PORTS["TURN_PORT"]]
RELAY_PORTS = (49152, 49999)
START_TIMEOUT = 20.0
STOP_TIMEOUT = 5.0
LOCKS = os.path.join(tempfile.gettempdir(), "velmar-testbed-addresses")
OWN_PARTS = ["certs", "prosody", "coturn", "web", "pids", "testbed.env", "accounts.json"]
SERVICES = ["prosody", "prosody-untrusted", "prosody-wronghost", "coturn", "web"]


def fail(message):
    print("testbed: " + message, file=sys.stderr)
    sys.exit(1)


# --- processes -------------------------------------------------------------------------------

def _pid_file(run_dir, name):
    return os.path.join(run_dir, "pids", name + ".pid")


def _our_pid(run_dir, name):
    """The pid of our service `name` when it still runs (its command line names the run folder)."""
    try:
        with open(_pid_file(run_dir, name)) as f:
            pid = int(f.read().strip())
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmdline = f.read()
    except (OSError, ValueError):
        return None
    return pid if (os.path.abspath(run_dir) + "/").encode() in cmdline else None


def _launch(run_dir, name, argv, log):
    # A process group of its own, so that a run killed as a group leaves the service to `stop`,
    # but not a session of its own: the kernel schedules each session as one group, and a
    # service alone in its group was seen runnable and given no processor for 9 to 60 seconds
    # while the tests' group kept both processors busy (logins and calls then timed out).
    out = open(log, "ab")
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                            process_group=0, close_fds=True)
    out.close()
    with open(_pid_file(run_dir, name), "w") as f:
        f.write("%d\n" % proc.pid)
    return proc


def _stop_services(run_dir):
    pids = {name: _our_pid(run_dir, name) for name in SERVICES}
    for pid in pids.values():
        if pid:
            _kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + STOP_TIMEOUT
    for name, pid in pids.items():
        while pid and _our_pid(run_dir, name) == pid and time.monotonic() < deadline:
            _reap(pid)
            time.sleep(0.05)
        if pid and _our_pid(run_dir, name) == pid:
            _kill(pid, signal.SIGKILL)
        try:
            os.unlink(_pid_file(run_dir, name))
        except OSError:
            pass


def _kill(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def _reap(pid):
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


# --- addresses -------------------------------------------------------------------------------

def _taken_port(address):
    """The first of our ports that cannot be bound on `address`, as (port, "tcp"|"udp"), or None."""
    for kind, proto, ports in ((socket.SOCK_STREAM, "tcp", TCP_PORTS),
                               (socket.SOCK_DGRAM, "udp", UDP_PORTS)):
        for port in ports:
            s = socket.socket(socket.AF_INET, kind)
            try:
                s.bind((address, port))
            except OSError:
                return port, proto
            finally:
                s.close()
    return None


def _sockets_on(port, proto):
    """Sockets of this network namespace bound to `port` (TCP: listening), from /proc/net:
    a list of (ip, "ip:port", inode, whether the ip is a wildcard)."""
    found = []
    for family in ("", "6"):
        try:
            with open("/proc/net/%s%s" % (proto, family)) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) < 10:
                continue
            hex_address, hex_port = fields[1].rsplit(":", 1)
            if int(hex_port, 16) != port or (proto == "tcp" and fields[3] != "0A"):
                continue
            if family:
                raw = bytes.fromhex(hex_address)
                words = b"".join(raw[i:i + 4][::-1] for i in range(0, 16, 4))
                ip = socket.inet_ntop(socket.AF_INET6, words)
                shown = "[%s]:%d" % (ip, port)
            else:
                ip = socket.inet_ntoa(bytes.fromhex(hex_address)[::-1])
                shown = "%s:%d" % (ip, port)
            found.append((ip, shown, fields[9], set(hex_address) == {"0"}))
    return found


def _owner_of(inode):
    """"name (pid N)" of a process that holds the socket with `inode`, or None."""
    target = "socket:[%s]" % inode
    for pid in filter(str.isdigit, os.listdir("/proc")):
        fd_dir = "/proc/%s/fd" % pid
        try:
            if not any(os.readlink(os.path.join(fd_dir, fd)) == target
                       for fd in os.listdir(fd_dir)):
                continue
            with open("/proc/%s/comm" % pid) as f:
                return "%s (pid %s)" % (f.read().strip(), pid)
        except OSError:
            continue
    return None


def _port_problem(port, proto, address=None):
    """Says who holds `port`/`proto` on every address (or on `address`) and how to free it;
    None when no such holder is seen and no `address` was named."""
    holders = [h for h in _sockets_on(port, proto) if h[3] or h[0] == address]
    if not holders and address is None:
        return None
    if holders:
        who = ", ".join("%s on %s" % (_owner_of(inode) or "a process of another user or "
                                      "namespace", shown)
                        for _, shown, inode, _ in holders)
    else:
        who = "a socket that /proc/net does not show"
    return ("port %d/%s is taken by %s. The testbed needs ports %s on its own loopback address; "
            "a program listening on every address (0.0.0.0 or [::]), such as a packaged Prosody "
            "or coturn, blocks them all. Stop it (for a system service: systemctl stop <name>, "
            "or kill the pid), or make it listen on one address only (see: ss -ltnup)"
            % (port, proto, who, ", ".join(map(str, sorted(PORTS.values())))))


def _lock_is_stale(lock):
    try:
        with open(os.path.join(lock, "owner")) as f:
            owner = f.read().strip()
    except OSError:
        return time.time() - os.stat(lock).st_mtime > 60   # a start that died before writing
    return not any(_our_pid(owner, name) for name in SERVICES)


def _reserve_address(run_dir):
    """Picks a free 127.X.Y.1 (or the loopback address that VELMAR_TESTBED_ADDRESS names) and
    reserves it for this run folder until stop."""
    if not os.path.isdir(LOCKS):
        os.makedirs(LOCKS, exist_ok=True)
        try:
            os.chmod(LOCKS, 0o1777)     # shared by every user's instances, like /tmp itself
        except OSError:
            pass
    rng = random.SystemRandom()
    wanted = os.environ.get("VELMAR_TESTBED_ADDRESS")
    if wanted and not (wanted.startswith("127.") and _is_ipv4(wanted)):
        fail("VELMAR_TESTBED_ADDRESS must be a loopback address 127.X.Y.Z, not " + wanted)
    taken = None
    for _ in range(1 if wanted else 200):
        address = wanted or "127.%d.%d.1" % (rng.randint(1, 254), rng.randint(0, 255))
        lock = os.path.join(LOCKS, address)
        try:
            os.mkdir(lock)
        except FileExistsError:
            try:
                if not _lock_is_stale(lock):
                    continue
                shutil.rmtree(lock)
                os.mkdir(lock)
            except OSError:
                continue
        taken = _taken_port(address)
        taken_on = address
        if not taken:
            with open(os.path.join(lock, "owner"), "w") as f:
                f.write(os.path.abspath(run_dir) + "\n")
            return address
        shutil.rmtree(lock, ignore_errors=True)
        # A port held on every address leaves no loopback address free: say so at once.
        everywhere = None if wanted else _port_problem(*taken)
        if everywhere:
            fail("no free loopback address: " + everywhere)
    if taken:
        fail("no free loopback address %s: %s"
             % (wanted or "127.X.Y.1", _port_problem(*taken, address=taken_on)))
    fail("no free loopback address %s: every candidate is reserved by another testbed in %s"
         % (wanted or "127.X.Y.1", LOCKS))


def _is_ipv4(text):
    try:
        return socket.inet_aton(text) and text.count(".") == 3
    except OSError:
        return False


def _release_address(run_dir):
    env = read_env(run_dir)
    address = env.get("TESTBED_ADDRESS")
    if not address:
        return
    lock = os.path.join(LOCKS, address)
    try:
        with open(os.path.join(lock, "owner")) as f:
            if f.read().strip() != os.path.abspath(run_dir):
                return
    except OSError:
        return
    shutil.rmtree(lock, ignore_errors=True)


# --- readiness -------------------------------------------------------------------------------

def _tcp_open(address, port):
    try:
        with socket.create_connection((address, port), timeout=0.5):
            return True
    except OSError:
        return False


def _stun_answers(address, port):
    """Sends a STUN binding request and waits briefly for any answer with its transaction id."""
    transaction = os.urandom(12)
    request = b"\x00\x01\x00\x00\x21\x12\xa4\x42" + transaction
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.5)
        try:
            s.sendto(request, (address, port))
            answer, _ = s.recvfrom(2048)
        except OSError:
            return False
    return answer[8:20] == transaction


def _wait_ready(run_dir, procs, checks):
    deadline = time.monotonic() + START_TIMEOUT
    pending = dict(checks)
    while pending:
        for name, proc in procs.items():
            if proc.poll() is not None:
                return "%s ended with status %s" % (name, proc.returncode)
        for name in list(pending):
            if pending[name]():
                del pending[name]
        if not pending:
            break
        if time.monotonic() > deadline:
            return "not ready after %.0f s: %s" % (START_TIMEOUT, ", ".join(sorted(pending)))
        time.sleep(0.1)
    return None


# --- files -----------------------------------------------------------------------------------

def read_env(run_dir):
    env = {}
    try:
        with open(os.path.join(run_dir, "testbed.env"), encoding="utf-8") as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if key and not key.startswith("#"):
                    env[key] = value.strip("'")
    except OSError:
        pass
    return env


def _env_lines(run_dir, address):
    certs = os.path.join(os.path.abspath(run_dir), "certs")
    https = "https://%s:%d" % (address, PORTS["HTTPS_PORT"])
    http = "http://%s:%d" % (address, PORTS["HTTP_PORT"])
    values = {
        "TESTBED_DIR": os.path.abspath(run_dir),
        "TESTBED_ADDRESS": address,
        "TESTBED_DOMAIN": DOMAIN,
        "TESTBED_ROOMS": "conference." + DOMAIN,
        "TESTBED_PUBSUB": "pubsub." + DOMAIN,
        "TESTBED_SERVICE": SERVICE,
        "TESTBED_CA": os.path.join(certs, "ca.crt"),
        "TESTBED_UNTRUSTED_CA": os.path.join(certs, "untrusted-ca.crt"),
        "TESTBED_WRONGHOST_NAME": pki.OTHER_HOST,
        "TESTBED_HTTPS_BASE": "%s/%s" % (https, SERVICE),
        "TESTBED_HTTP_BASE": "%s/%s" % (http, SERVICE),
        "TESTBED_HTTPS_UNTRUSTED_BASE": "https://%s:%d/%s" % (address, PORTS["HTTPS_UNTRUSTED_PORT"],
                                                              SERVICE),
        "TESTBED_HTTPS_WRONGHOST_BASE": "https://%s:%d/%s" % (address, PORTS["HTTPS_WRONGHOST_PORT"],
                                                              SERVICE),
        "TESTBED_WEB_ROOT": http + "/",
        "TESTBED_ACCOUNTS": os.path.join(os.path.abspath(run_dir), "accounts.json"),
        "TESTBED_UPDATE_PUBKEY": os.path.join(certs, "update-signing.pub"),
        "TESTBED_WEB_VERSION": web_version(),
    }
    for key, port in PORTS.items():
        values["TESTBED_" + key] = str(port)
    lines = ["# velmar testbed instance (written by testbed/testbed.sh start)"]
    lines += ["%s='%s'" % (key, values[key]) for key in values]
    return "\n".join(lines) + "\n"


def web_version():
    """The client version that the web service calls current."""
    return os.environ.get("VELMAR_TESTBED_WEB_VERSION") or "v0.0.0001"


# --- commands --------------------------------------------------------------------------------

def start(run_dir):
    os.makedirs(run_dir, exist_ok=True)
    run_dir = os.path.abspath(run_dir)
    stop(run_dir, quiet=True)
    for part in OWN_PARTS:
        path = os.path.join(run_dir, part)
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.unlink(path)
    for part in ("pids", "prosody/data", "coturn", "web/files"):
        os.makedirs(os.path.join(run_dir, part))

    address = _reserve_address(run_dir)
    try:
        _start_reserved(run_dir, address)
    except BaseException:
        _stop_services(run_dir)
        shutil.rmtree(os.path.join(LOCKS, address), ignore_errors=True)
        raise


def _start_reserved(run_dir, address):
    certs = os.path.join(run_dir, "certs")
    pki.make_certificates(certs, DOMAIN, address)
    pki.make_signing_key(certs)
    account_list = accounts_module.accounts()
    accounts_path = os.path.join(run_dir, "accounts.json")
    with open(accounts_path, "w", encoding="utf-8") as f:
        json.dump({"domain": DOMAIN, "accounts": account_list}, f, ensure_ascii=False, indent=2)

    files = os.path.join(run_dir, "web", "files")
    content.make_files(files, account_list)
    for name in ("velmar_update", "update.zip"):
        pki.sign_file(certs, os.path.join(files, name))

    prosody_dir = os.path.join(run_dir, "prosody")
    instances = [
        ("prosody", PORTS["XMPP_PORT"], "server", True),
        ("prosody-untrusted", PORTS["XMPP_UNTRUSTED_PORT"], "untrusted", False),
        ("prosody-wronghost", PORTS["XMPP_WRONGHOST_PORT"], "wronghost", False),
    ]
    for name, port, cert, full in instances:
        with open(os.path.join(prosody_dir, name + ".cfg.lua"), "w", encoding="utf-8") as f:
            f.write(configs.prosody_config(run_dir, name, address, port, DOMAIN,
                                           os.path.join(certs, cert + ".crt"),
                                           os.path.join(certs, cert + ".key"), full))
    main_config = os.path.join(prosody_dir, "prosody.cfg.lua")
    _register(os.path.join(prosody_dir, "data"), account_list)

    coturn_config = os.path.join(run_dir, "coturn", "turnserver.conf")
    with open(coturn_config, "w") as f:
        f.write(configs.coturn_config(run_dir, address, DOMAIN, account_list, RELAY_PORTS))

    procs = {}
    for name, _, _, _ in instances:
        procs[name] = _launch(run_dir, name,
                              ["prosody", "-F", "--config",
                               os.path.join(prosody_dir, name + ".cfg.lua")],
                              os.path.join(prosody_dir, name + ".out"))
    procs["coturn"] = _launch(run_dir, "coturn", ["turnserver", "-c", coturn_config],
                              os.path.join(run_dir, "coturn", "turnserver.out"))
    procs["web"] = _launch(run_dir, "web", [
        sys.executable, os.path.join(HERE, "web", "service.py"), "--address", address,
        "--https-port", str(PORTS["HTTPS_PORT"]),
        "--untrusted-port", str(PORTS["HTTPS_UNTRUSTED_PORT"]),
        "--wronghost-port", str(PORTS["HTTPS_WRONGHOST_PORT"]),
        "--http-port", str(PORTS["HTTP_PORT"]), "--certs", certs, "--files", files,
        "--accounts", accounts_path, "--version", web_version(), "--log", os.path.join(run_dir, "web", "web.log")],
        os.path.join(run_dir, "web", "web.out"))

    checks = {"port %d" % p: (lambda p=p: _tcp_open(address, p)) for p in TCP_PORTS}
    checks["turn"] = lambda: _stun_answers(address, PORTS["TURN_PORT"])
    problem = _wait_ready(run_dir, procs, checks)
    if problem:
        _print_logs(run_dir)
        fail(problem)
    with open(os.path.join(run_dir, "testbed.env"), "w", encoding="utf-8") as f:
        f.write(_env_lines(run_dir, address))
    print("testbed running on %s (%s)" % (address, os.path.join(run_dir, "testbed.env")))


def _register(data_dir, account_list):
    """Writes the accounts into Prosody's account store, as its hashed-password provider keeps
    them (SCRAM-SHA-1 keys of the password, a random salt, 10000 iterations). Running
    prosodyctl once per account took long enough on a busy machine to miss the start-up
    deadline."""
    folder = os.path.join(data_dir, _prosody_store_name(DOMAIN), "accounts")
    os.makedirs(folder, exist_ok=True)
    for account in account_list:
        password = account["xmpp_password"].encode("utf-8")
        salt = str(uuid.uuid4())
        iterations = 10000
        salted = hashlib.pbkdf2_hmac("sha1", password, salt.encode("ascii"), iterations)
        client_key = hmac.new(salted, b"Client Key", "sha1").digest()
        stored_key = hashlib.sha1(client_key).hexdigest()
        server_key = hmac.new(salted, b"Server Key", "sha1").hexdigest()
        path = os.path.join(folder, _prosody_store_name(account["user"]) + ".dat")
        with open(path, "w", encoding="ascii") as f:
            f.write('return {\n\t["server_key"] = "%s";\n\t["salt"] = "%s";\n'
                    '\t["stored_key"] = "%s";\n\t["iteration_count"] = %d;\n};\n'
                    % (server_key, salt, stored_key, iterations))


def _prosody_store_name(name):
    """Prosody's file name of a host or user: every character but letters and digits as %xx."""
    return "".join(c if c.isascii() and c.isalnum() else "%%%02x" % ord(c) for c in name)


def _print_logs(run_dir):
    for log in ("prosody/prosody.log", "prosody/prosody.out", "coturn/turnserver.log",
                "coturn/turnserver.out", "web/web.out"):
        path = os.path.join(run_dir, log)
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                tail = f.readlines()[-15:]
            print("--- %s\n%s" % (log, "".join(tail)), file=sys.stderr)


def stop(run_dir, quiet=False):
    run_dir = os.path.abspath(run_dir)
    running = [name for name in SERVICES if _our_pid(run_dir, name)]
    _stop_services(run_dir)
    _release_address(run_dir)
    if not quiet:
        print("testbed stopped" + (" (%s)" % ", ".join(running) if running else ""))


def status(run_dir):
    run_dir = os.path.abspath(run_dir)
    env = read_env(run_dir)
    address = env.get("TESTBED_ADDRESS")
    ok = address is not None
    print("address: %s" % (address or "none"))
    for name in SERVICES:
        pid = _our_pid(run_dir, name)
        ok = ok and pid is not None
        print("%-18s %s" % (name, "running (pid %d)" % pid if pid else "not running"))
    if ok:
        for port in TCP_PORTS:
            if not _tcp_open(address, port):
                print("port %d not answering" % port)
                ok = False
        if not _stun_answers(address, PORTS["TURN_PORT"]):
            print("TURN port %d not answering" % PORTS["TURN_PORT"])
            ok = False
    return 0 if ok else 1


def settings(run_dir):
    """Prints the [Server] settings with which velmar talks to this instance."""
    env = read_env(run_dir)
    if "TESTBED_ADDRESS" not in env:
        fail("no testbed instance in " + run_dir)
    print("[Server]")
    for key, value in (("Name", env["TESTBED_DOMAIN"]), ("Ip_https", env["TESTBED_ADDRESS"]),
                       ("Port_https", env["TESTBED_HTTPS_PORT"]),
                       ("Ip_http", env["TESTBED_ADDRESS"]), ("Port_http", env["TESTBED_HTTP_PORT"]),
                       ("Service", env["TESTBED_SERVICE"]),
                       ("Chatroom_domain", env["TESTBED_ROOMS"]),
                       ("Server_domain", env["TESTBED_DOMAIN"]),
                       ("Version", env["TESTBED_WEB_VERSION"]),
                       ("Ca_file", env["TESTBED_CA"]),
                       ("Update_key", env["TESTBED_UPDATE_PUBKEY"])):
        print("%s=%s" % (key, value))
    return 0


def main(argv):
    if len(argv) != 3 or argv[1] not in ("start", "stop", "status", "settings"):
        print("usage: testbed.sh start|stop|status|settings <run-dir>", file=sys.stderr)
        return 2
    command, run_dir = argv[1], argv[2]
    # A start cut short by its time limit still stops what it started (see start()).
    signal.signal(signal.SIGTERM, lambda *_: fail("stopped by SIGTERM"))
    if command == "start":
        start(run_dir)
        return 0
    if command == "stop":
        stop(run_dir)
        return 0
    if command == "settings":
        return settings(run_dir)
    return status(run_dir)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
