"""Test certificates: a trusted CA with the server certificate, an untrusted CA with a certificate
for the same names, and a certificate from the trusted CA that names another host."""

import os
import subprocess

OTHER_HOST = "elsewhere.invalid"


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, timeout=30,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _make_ca(directory, name, subject):
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", name + ".key", "-out", name + ".crt", "-days", "30", "-subj", subject,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)


def _make_leaf(directory, name, ca, common_name, alt_names):
    with open(os.path.join(directory, name + ".ext"), "w") as ext:
        ext.write("basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=" + ",".join(alt_names) + "\n")
    _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + common_name,
             cwd=directory)
    _openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
             "-CAcreateserial", "-out", name + ".crt", "-days", "30", "-extfile", name + ".ext",
             cwd=directory)
    os.chmod(os.path.join(directory, name + ".key"), 0o600)


def make_certificates(directory, domain, address):
    """Writes ca.crt, server.{crt,key}, untrusted-ca.crt, untrusted.{crt,key}, wronghost.{crt,key}."""
    os.makedirs(directory, exist_ok=True)
    names = ["DNS:" + domain, "DNS:*." + domain, "DNS:localhost", "IP:127.0.0.1", "IP:" + address]
    _make_ca(directory, "ca", "/CN=velmar testbed CA")
    _make_leaf(directory, "server", "ca", domain, names)
    _make_ca(directory, "untrusted-ca", "/CN=velmar testbed untrusted CA")
    _make_leaf(directory, "untrusted", "untrusted-ca", domain, names)
    _make_leaf(directory, "wronghost", "ca", OTHER_HOST, ["DNS:" + OTHER_HOST])
    for name in ("ca", "untrusted-ca"):
        os.chmod(os.path.join(directory, name + ".key"), 0o600)


def make_signing_key(directory):
    """An Ed25519 key pair for the update downloads: update-signing.key and update-signing.pub."""
    _openssl("genpkey", "-algorithm", "ed25519", "-out", "update-signing.key", cwd=directory)
    os.chmod(os.path.join(directory, "update-signing.key"), 0o600)
    _openssl("pkey", "-in", "update-signing.key", "-pubout", "-out", "update-signing.pub",
             cwd=directory)


def sign_file(key_directory, path):
    """Writes the detached Ed25519 signature of path to path + ".sig"."""
    _openssl("pkeyutl", "-sign", "-rawin", "-inkey", "update-signing.key", "-in", path,
             "-out", path + ".sig", cwd=key_directory)
