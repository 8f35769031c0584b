"""Helpers of the testbed's smoke tests: the running instance's description and an independent
XMPP client (slixmpp) that verifies the server certificate against the testbed's CA."""

import asyncio
import json
import os
import ssl

import slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

TIMEOUT = 10


def env():
    run_dir = os.environ["VELMAR_TESTBED"]
    values = {}
    with open(os.path.join(run_dir, "testbed.env"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key and not key.startswith("#"):
                values[key] = value.strip("'")
    return values


ENV = env()


def accounts():
    with open(ENV["TESTBED_ACCOUNTS"], encoding="utf-8") as f:
        return {a["user"]: a for a in json.load(f)["accounts"]}


ACCOUNTS = accounts()


def tls_context(cafile=None):
    return ssl.create_default_context(cafile=cafile or ENV["TESTBED_CA"])


class Client(slixmpp.ClientXMPP):
    """A slixmpp client of one testbed account that records what reaches it."""

    def __init__(self, user, resource="prc", password=None, plugins=()):
        account = ACCOUNTS[user]
        jid = "%s@%s/%s" % (user, ENV["TESTBED_DOMAIN"], resource)
        super().__init__(jid, password if password is not None else account["xmpp_password"])
        self.ca_certs = ENV["TESTBED_CA"]
        self.messages = asyncio.Queue()
        self.closed = asyncio.Event()
        # Every message stanza, also those without a body (slixmpp's own event needs one).
        self.register_handler(Callback("all messages", MatchXPath("{jabber:client}message"),
                                       self.messages.put_nowait))
        self.add_event_handler("disconnected", lambda _: self.closed.set())
        for plugin in plugins:
            self.register_plugin(plugin)

    async def login(self, port=None):
        """Connects over STARTTLS and returns True at session start, False when refused."""
        started = asyncio.ensure_future(self.wait_until("session_start", TIMEOUT))
        failed = asyncio.ensure_future(self.wait_until("failed_all_auth", TIMEOUT))
        self.connect((ENV["TESTBED_ADDRESS"], int(port or ENV["TESTBED_XMPP_PORT"])))
        done, pending = await asyncio.wait([started, failed], timeout=TIMEOUT,
                                           return_when=asyncio.FIRST_COMPLETED)
        for future in pending:
            future.cancel()
        if started in done:
            self.send_presence()
            await self.get_roster()
            return True
        return False

    async def close(self):
        if self.closed.is_set():
            return
        self.disconnect()
        try:
            await asyncio.wait_for(self.closed.wait(), TIMEOUT)
        except asyncio.TimeoutError:
            pass

    async def next_message(self, predicate=lambda m: True):
        while True:
            message = await asyncio.wait_for(self.messages.get(), TIMEOUT)
            if predicate(message):
                return message
