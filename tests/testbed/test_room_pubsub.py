"""Rooms and room nodes of the testbed, seen by independent clients: nicks are user names, a chat
round trip, and media-state items that only their publisher may replace or retract."""

import asyncio
import secrets
import unittest

from slixmpp.exceptions import IqError
from slixmpp.xmlstream import ET

import tb

MUC = "http://jabber.org/protocol/muc"
PUBSUB = "http://jabber.org/protocol/pubsub"
EVENT = "http://jabber.org/protocol/pubsub#event"
MEDIA = "quenlor:muc#media"


async def join(client, room, nick):
    """Joins the room asking for `nick`; returns the nick that the room gave."""
    presence = client.make_presence(pto="%s/%s" % (room, nick))
    presence.append(ET.Element("{%s}x" % MUC))
    presence.send()
    while True:
        stanza = await asyncio.wait_for(client.presences.get(), tb.TIMEOUT)
        x = stanza.xml.find("{%s#user}x" % MUC)
        if stanza["from"].bare == room and x is not None and any(
                s.get("code") == "110" for s in x.findall("{%s#user}status" % MUC)):
            return stanza["from"].resource


def media_item(state, nick):
    item = ET.Element("{%s}item" % PUBSUB, id="%s:%s" % (state, nick))
    ET.SubElement(item, "{%s}%s" % (MEDIA, state), nick=nick)
    return item


async def pubsub_set(client, node, action, item):
    iq = client.make_iq_set(ito=tb.ENV["TESTBED_PUBSUB"])
    pubsub = ET.SubElement(iq.xml, "{%s}pubsub" % PUBSUB)
    ET.SubElement(pubsub, "{%s}%s" % (PUBSUB, action), node=node).append(item)
    return await iq.send(timeout=tb.TIMEOUT)


async def items(client, node):
    iq = client.make_iq_get(ito=tb.ENV["TESTBED_PUBSUB"])
    ET.SubElement(ET.SubElement(iq.xml, "{%s}pubsub" % PUBSUB), "{%s}items" % PUBSUB, node=node)
    answer = await iq.send(timeout=tb.TIMEOUT)
    return answer.xml.findall(".//{%s}item" % PUBSUB)


def event_items(message, node):
    found = message.xml.find("{%s}event/{%s}items" % (EVENT, EVENT))
    if found is None or found.get("node") != node:
        return None
    return list(found)


class RoomTest(unittest.IsolatedAsyncioTestCase):

    async def asyncSetUp(self):
        self.room_id = "tb-" + secrets.token_hex(4)
        self.room = "%s@%s" % (self.room_id, tb.ENV["TESTBED_ROOMS"])
        self.clients = []
        for user in ("smoke4", "smoke5", "smoke6"):
            client = tb.Client(user)
            client.presences = asyncio.Queue()
            client.add_event_handler("presence", client.presences.put_nowait)
            self.assertTrue(await client.login())
            self.clients.append(client)
        self.a, self.b, self.outsider = self.clients
        self.assertEqual(await join(self.a, self.room, "someone-else"), "smoke4")
        self.assertEqual(await join(self.b, self.room, "smoke5"), "smoke5")

    async def asyncTearDown(self):
        for client in self.clients:
            await client.close()

    async def test_groupchat_round_trip_of_non_ascii_text(self):
        text = "你好 & <b>ünïcödé</b>"
        self.a.send_message(mto=self.room, mbody=text, mtype="groupchat")
        message = await self.b.next_message(lambda m: m["type"] == "groupchat" and m["body"])
        self.assertEqual(str(message["from"]), self.room + "/smoke4")
        self.assertEqual(message["body"], text)

        # A later member gets no replayed history: the first chat it sees is the next one.
        self.assertEqual(await join(self.outsider, self.room, "smoke6"), "smoke6")
        self.a.send_message(mto=self.room, mbody="after", mtype="groupchat")
        message = await self.outsider.next_message(lambda m: m["body"])
        self.assertEqual(message["body"], "after")

    async def test_items_are_published_and_retracted_by_their_publisher_only(self):
        node = self.room_id
        publisher = self.room + "/smoke4"
        item_id = "audio-mute:smoke4"

        with self.assertRaises(IqError) as refused:
            await pubsub_set(self.outsider, node, "publish", media_item("audio-mute", "smoke6"))
        self.assertEqual(refused.exception.condition, "forbidden")

        await pubsub_set(self.a, node, "publish", media_item("audio-mute", "smoke4"))
        message = await self.b.next_message(lambda m: event_items(m, node))
        (item,) = event_items(message, node)
        self.assertEqual((item.get("id"), item.get("publisher")), (item_id, publisher))
        payload = item.find("{%s}audio-mute" % MEDIA)
        self.assertEqual(payload.get("nick"), "smoke4")

        (stored,) = await items(self.b, node)
        self.assertEqual((stored.get("id"), stored.get("publisher")), (item_id, publisher))

        for action in ("publish", "retract"):
            with self.subTest(others_may_not=action):
                with self.assertRaises(IqError) as refused:
                    await pubsub_set(self.b, node, action, media_item("audio-mute", "smoke4"))
                self.assertEqual(refused.exception.condition, "forbidden")

        # Nor may anyone take an id that names another member before that member
        # has used it: the member would be locked out of its own item.
        with self.assertRaises(IqError) as refused:
            await pubsub_set(self.b, node, "publish", media_item("video-mute", "smoke4"))
        self.assertEqual(refused.exception.condition, "forbidden")

        retract = ET.Element("{%s}item" % PUBSUB, id=item_id)
        await pubsub_set(self.a, node, "retract", retract)
        message = await self.b.next_message(
            lambda m: event_items(m, node) and event_items(m, node)[0].tag.endswith("retract"))
        self.assertEqual(event_items(message, node)[0].get("id"), item_id)
        self.assertEqual(await items(self.b, node), [])


if __name__ == "__main__":
    unittest.main()
