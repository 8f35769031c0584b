"""Configuration files of the testbed's Prosody instances and of coturn."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def _lua(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def prosody_config(run_dir, name, address, port, domain, certificate, key, with_components):
    """The main instance (with_components) carries the whole service; the extra instances only
    present another certificate on another port, for tests of refused servers."""
    base = os.path.join(run_dir, "prosody")
    lines = [
        "run_as_root = true",
        "daemonize = false",
        "pidfile = " + _lua(os.path.join(base, name + ".pid")),
        "data_path = " + _lua(os.path.join(base, "data")),
        "plugin_paths = { " + _lua(os.path.join(HERE, "prosody-modules")) + " }",
        "log = { { levels = { min = %s }, to = \"file\", filename = "
        % _lua(os.environ.get("VELMAR_TESTBED_LOG_LEVEL", "info"))
        + _lua(os.path.join(base, name + ".log")) + " } }",
        "interfaces = { " + _lua(address) + " }",
        "local_interfaces = { " + _lua(address) + " }",
        "c2s_ports = { %d }" % port,
        "c2s_direct_tls_ports = { }",
        "s2s_ports = { }",
        "c2s_require_encryption = true",
        "allow_registration = false",
        "authentication = \"internal_hashed\"",
        "storage = \"internal\"",
        "certificates = " + _lua(os.path.dirname(certificate)),
        "ssl = { certificate = %s, key = %s }" % (_lua(certificate), _lua(key)),
        "modules_enabled = { \"roster\", \"saslauth\", \"tls\", \"disco\", \"ping\", "
        "\"external_services\", \"velmar_force_offline\" }",
        "modules_disabled = { \"s2s\", \"s2s_auth_certs\", \"offline\" }",
        "external_services = {",
        "  { type = \"stun\", transport = \"udp\", host = %s, port = 3478 }," % _lua(address),
        "  { type = \"turn\", transport = \"udp\", host = %s, port = 3478 }," % _lua(address),
        "}",
        "",
        "VirtualHost " + _lua(domain),
    ]
    if with_components:
        lines += [
            "",
            "Component " + _lua("conference." + domain) + " \"muc\"",
            "  modules_enabled = { \"velmar_room_nick\" }",
            "  velmar_user_domain = " + _lua(domain),
            "  muc_room_locking = false",
            "  muc_room_default_history_length = 0",
            "  muc_tombstones = false",
            "",
            "Component " + _lua("pubsub." + domain) + " \"pubsub\"",
            "  modules_enabled = { \"velmar_room_pubsub\" }",
            "  velmar_room_service = " + _lua("conference." + domain),
            "  expose_publisher = true",
            "  pubsub_max_items = 1024",
        ]
    return "\n".join(lines) + "\n"


def coturn_config(run_dir, address, domain, accounts, relay_ports):
    base = os.path.join(run_dir, "coturn")
    lines = [
        "listening-ip=" + address,
        "relay-ip=" + address,
        "listening-port=3478",
        "min-port=%d" % relay_ports[0],
        "max-port=%d" % relay_ports[1],
        "realm=" + domain,
        "server-name=" + domain,
        "lt-cred-mech",
        "fingerprint",
        "no-tls",
        "no-dtls",
        "no-tcp",
        "no-tcp-relay",
        "no-cli",
        "no-rfc5780",
        "no-multicast-peers",
        "allow-loopback-peers",
        "userdb=" + os.path.join(base, "turndb"),
        "pidfile=" + os.path.join(base, "turnserver.pid"),
        "log-file=" + os.path.join(base, "turnserver.log"),
        "simple-log",
        "no-stdout-log",
    ]
    for account in accounts:
        lines.append("user=%s:%s" % (account["turn_user"], account["turn_password"]))
    return "\n".join(lines) + "\n"
