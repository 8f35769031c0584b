"""Publish to peer notification of an independent XMPP client (Debian's python3-slixmpp) in a
testbed room, for the room benchmark to set beside the velmar clients' numbers: one member
turns its audio-mute state on and off, the other times each change until its notification.

    VELMAR_TESTBED=<run-dir> python3 slixmpp_publish_bench.py PUBLISHER PEER ROOM_ID CHANGES

Prints one JSON object: {"publish_ms": [...]}."""

import asyncio
import json
import os
import sys
import time

from slixmpp.xmlstream import ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "testbed"))
import tb  # noqa: E402
from test_room_pubsub import PUBSUB, event_items, join, media_item, pubsub_set  # noqa: E402


async def main(publisher, peer, room_id, changes):
    room = "%s@%s" % (room_id, tb.ENV["TESTBED_ROOMS"])
    clients = []
    for user in (publisher, peer):
        client = tb.Client(user)
        client.presences = asyncio.Queue()
        client.add_event_handler("presence", client.presences.put_nowait)
        if not await client.login():
            raise SystemExit("login failed: " + user)
        await join(client, room, user)
        clients.append(client)
    a, b = clients
    item_id = "audio-mute:%s" % publisher
    times = []
    for n in range(changes):
        if n % 2 == 0:
            change = media_item("audio-mute", publisher)
            action = "publish"
        else:
            change = ET.Element("{%s}item" % PUBSUB, id=item_id)
            action = "retract"
        start = time.perf_counter()
        sent = asyncio.ensure_future(pubsub_set(a, room_id, action, change))
        await b.next_message(lambda m: event_items(m, room_id))
        times.append((time.perf_counter() - start) * 1000)
        await sent
    for client in clients:
        await client.close()
    print(json.dumps({"publish_ms": times}))


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])))
