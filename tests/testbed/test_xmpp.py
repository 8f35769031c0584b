"""The testbed's Prosody, seen by an independent client: login over STARTTLS, the refused
certificates, the forced offline of an older session and the relay information."""

import asyncio
import socket
import ssl
import unittest

from slixmpp.xmlstream import ET

import tb

STREAM_OPEN = ("<?xml version='1.0'?><stream:stream to='%s' version='1.0' xmlns='jabber:client' "
               "xmlns:stream='http://etherx.jabber.org/streams'>")


def starttls_certificate_error(port, cafile=None):
    """Opens a stream on the port, asks for STARTTLS and returns the verification error of the
    certificate that the server then presents (None when it verifies for the domain)."""
    domain = tb.ENV["TESTBED_DOMAIN"]
    with socket.create_connection((tb.ENV["TESTBED_ADDRESS"], port), timeout=tb.TIMEOUT) as sock:
        sock.sendall((STREAM_OPEN % domain).encode())
        received = b""
        while b"</stream:features>" not in received:
            chunk = sock.recv(4096)
            if not chunk:
                raise AssertionError("stream closed before its features")
            received += chunk
        assert b"urn:ietf:params:xml:ns:xmpp-tls" in received, received
        sock.sendall(b"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")
        received = b""
        while b"<proceed" not in received:
            received += sock.recv(4096)
        try:
            with tb.tls_context(cafile).wrap_socket(sock, server_hostname=domain):
                return None
        except ssl.SSLCertVerificationError as error:
            return error.verify_message


class XmppTest(unittest.IsolatedAsyncioTestCase):

    async def test_login_over_starttls_and_wrong_password(self):
        for password, expected in ((None, True), ("0" * 32, False)):
            with self.subTest(password=password):
                client = tb.Client("smoke1", password=password)
                self.assertEqual(await client.login(), expected)
                if expected:
                    self.assertTrue(client.is_connected())
                await client.close()

    def test_certificates_of_the_refusing_instances(self):
        cases = [
            ("XMPP_PORT", None, None),
            ("XMPP_UNTRUSTED_PORT", None, "unable to get local issuer certificate"),
            ("XMPP_UNTRUSTED_PORT", tb.ENV["TESTBED_UNTRUSTED_CA"], None),
            ("XMPP_WRONGHOST_PORT", None, "Hostname mismatch"),
        ]
        for port_key, cafile, error in cases:
            with self.subTest(port=port_key, cafile=cafile):
                message = starttls_certificate_error(int(tb.ENV["TESTBED_" + port_key]), cafile)
                if error is None:
                    self.assertIsNone(message)
                else:
                    self.assertIn(error, message or "")

    async def test_second_login_forces_the_old_session_offline(self):
        for old_resource in ("first", "prc"):
            with self.subTest(old_resource=old_resource):
                old = tb.Client("smoke2", resource=old_resource)
                self.assertTrue(await old.login())
                new = tb.Client("smoke2", resource="prc")
                self.assertTrue(await new.login())
                message = await old.next_message(lambda m: m["subject"] == "force-to-offline")
                self.assertEqual(str(message["from"]), tb.ENV["TESTBED_DOMAIN"])
                self.assertEqual(message.xml[0].tag, "{jabber:client}subject")
                await asyncio.wait_for(old.closed.wait(), tb.TIMEOUT)
                self.assertTrue(new.is_connected())
                self.assertTrue(new.messages.empty())
                await new.close()

    async def test_server_answers_pings(self):
        client = tb.Client("smoke3", resource="ping")
        self.assertTrue(await client.login())
        iq = client.make_iq_get(ito=tb.ENV["TESTBED_DOMAIN"])
        iq.append(ET.Element("{urn:xmpp:ping}ping"))
        answer = await iq.send(timeout=tb.TIMEOUT)
        self.assertEqual(answer["type"], "result")
        await client.close()

    async def test_relay_information(self):
        client = tb.Client("smoke3")
        self.assertTrue(await client.login())
        iq = client.make_iq_get(ito=tb.ENV["TESTBED_DOMAIN"])
        iq.append(ET.Element("{urn:xmpp:extdisco:2}services"))
        answer = await iq.send(timeout=tb.TIMEOUT)
        services = answer.xml.find("{urn:xmpp:extdisco:2}services")
        found = {(s.get("type"), s.get("host"), s.get("port"), s.get("transport"))
                 for s in services.findall("{urn:xmpp:extdisco:2}service")}
        address, port = tb.ENV["TESTBED_ADDRESS"], tb.ENV["TESTBED_TURN_PORT"]
        self.assertEqual(found, {("stun", address, port, "udp"), ("turn", address, port, "udp")})
        await client.close()


if __name__ == "__main__":
    unittest.main()
