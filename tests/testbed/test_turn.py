"""The testbed's coturn, seen by a small independent TURN client (RFC 5766 over UDP with
long-term credentials): the derived room password allocates a relay that reaches a peer on
loopback and back; a wrong password is refused."""

import hashlib
import hmac
import os
import socket
import struct
import unittest

import tb

COOKIE = 0x2112A442
ALLOCATE, CREATE_PERMISSION, SEND_INDICATION, DATA_INDICATION = 0x0003, 0x0008, 0x0016, 0x0017
SUCCESS, ERROR = 0x0100, 0x0110
USERNAME, MESSAGE_INTEGRITY, ERROR_CODE, REALM, NONCE = 0x0006, 0x0008, 0x0009, 0x0014, 0x0015
XOR_PEER_ADDRESS, DATA, XOR_RELAYED_ADDRESS, REQUESTED_TRANSPORT = 0x0012, 0x0013, 0x0016, 0x0019


def xor_address(host, port):
    raw = socket.inet_aton(host)
    cookie = struct.pack(">I", COOKIE)
    return struct.pack(">BBH", 0, 1, port ^ (COOKIE >> 16)) + bytes(
        a ^ b for a, b in zip(raw, cookie))


def parse_xor_address(value):
    port = struct.unpack(">H", value[2:4])[0] ^ (COOKIE >> 16)
    host = bytes(a ^ b for a, b in zip(value[4:8], struct.pack(">I", COOKIE)))
    return socket.inet_ntoa(host), port


def encode(kind, attributes, key=None):
    transaction = os.urandom(12)
    body = b""
    for attr, value in attributes:
        body += struct.pack(">HH", attr, len(value)) + value + b"\0" * (-len(value) % 4)
    if key is not None:
        header = struct.pack(">HHI", kind, len(body) + 24, COOKIE) + transaction
        digest = hmac.new(key, header + body, hashlib.sha1).digest()
        body += struct.pack(">HH", MESSAGE_INTEGRITY, 20) + digest
    return struct.pack(">HHI", kind, len(body), COOKIE) + transaction + body, transaction


def decode(data):
    kind, length, _ = struct.unpack(">HHI", data[:8])
    attributes, offset = {}, 20
    while offset < 20 + length:
        attr, size = struct.unpack(">HH", data[offset:offset + 4])
        attributes.setdefault(attr, data[offset + 4:offset + 4 + size])
        offset += 4 + size + (-size % 4)
    return kind, data[8:20], attributes


class TurnClient:
    def __init__(self, user, password):
        self.user, self.password = user, password
        self.server = (tb.ENV["TESTBED_ADDRESS"], int(tb.ENV["TESTBED_TURN_PORT"]))
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.settimeout(tb.TIMEOUT)
        self.realm = self.nonce = self.key = None

    def close(self):
        self.sock.close()

    def request(self, kind, attributes):
        """Sends a request (authenticated once the realm is known); returns (class, attributes)."""
        if self.key is not None:
            attributes = attributes + [(USERNAME, self.user.encode()), (REALM, self.realm),
                                       (NONCE, self.nonce)]
        message, transaction = encode(kind, attributes, self.key)
        self.sock.sendto(message, self.server)
        while True:
            answer_kind, answer_transaction, answer = decode(self.sock.recv(2048))
            if answer_transaction == transaction:
                return answer_kind & 0x0110, answer

    def allocate(self):
        """Returns the relayed address, or the error code of the authenticated attempt."""
        transport = [(REQUESTED_TRANSPORT, b"\x11\0\0\0")]
        result, answer = self.request(ALLOCATE, transport)
        assert result == ERROR and answer[ERROR_CODE][2:4] == b"\x04\x01", answer  # 401 first
        self.realm, self.nonce = answer[REALM], answer[NONCE]
        self.key = hashlib.md5(b"%s:%s:%s" % (self.user.encode(), self.realm,
                                              self.password.encode())).digest()
        result, answer = self.request(ALLOCATE, transport)
        if result == SUCCESS:
            return parse_xor_address(answer[XOR_RELAYED_ADDRESS])
        code = answer[ERROR_CODE]
        return code[2] * 100 + code[3]


class TurnTest(unittest.TestCase):

    def test_wrong_password_is_refused(self):
        account = tb.ACCOUNTS["smoke7"]
        for user, password in ((account["turn_user"], "0" * 32),
                               (account["turn_user"], account["xmpp_password"]),
                               ("nobody", account["turn_password"])):
            with self.subTest(user=user, password=password):
                client = TurnClient(user, password)
                try:
                    self.assertEqual(client.allocate(), 401)
                finally:
                    client.close()

    def test_room_password_relays_to_a_loopback_peer(self):
        account = tb.ACCOUNTS["smoke7"]
        client = TurnClient(account["turn_user"], account["turn_password"])
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer.settimeout(tb.TIMEOUT)
        try:
            relay = client.allocate()
            self.assertIsInstance(relay, tuple)
            self.assertEqual(relay[0], tb.ENV["TESTBED_ADDRESS"])
            peer.bind((tb.ENV["TESTBED_ADDRESS"], 0))
            peer_address = xor_address(*peer.getsockname())
            result, _ = client.request(CREATE_PERMISSION, [(XOR_PEER_ADDRESS, peer_address)])
            self.assertEqual(result, SUCCESS)

            indication, _ = encode(SEND_INDICATION, [(XOR_PEER_ADDRESS, peer_address),
                                                     (DATA, "到对端".encode())])
            client.sock.sendto(indication, client.server)
            data, source = peer.recvfrom(2048)
            self.assertEqual((data.decode(), source), ("到对端", relay))

            peer.sendto(b"back", relay)
            kind, _, attributes = decode(client.sock.recv(2048))
            self.assertEqual((kind, attributes[DATA]), (DATA_INDICATION, b"back"))
        finally:
            peer.close()
            client.close()


if __name__ == "__main__":
    unittest.main()
