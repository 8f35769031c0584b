"""An independent room member (slixmpp) that a test drives line by line on stdin, to send what a
velmar client never would. Answers one line on stdout per command:

    login <user>           -> "ok" once the session has started
    join <room JID>        -> "joined <nick>" once the room has confirmed the entry
    raw <stanza>           -> "ok" once the stanza is written to the stream
    iq <stanza>            -> "result" or "error <condition>" (the iq gets a fresh id)
    quit                   -> ends the session and the program
"""

import asyncio
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed"))

import slixmpp  # noqa: E402
from slixmpp.exceptions import IqError, IqTimeout  # noqa: E402
from slixmpp.xmlstream import ET  # noqa: E402

import tb  # noqa: E402
from test_room_pubsub import join  # noqa: E402


def answer(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def iq(client, text):
    stanza = slixmpp.Iq(client, xml=ET.fromstring(text))
    stanza["id"] = client.new_id()
    try:
        await stanza.send(timeout=tb.TIMEOUT)
        return "result"
    except IqError as e:
        return "error " + e.iq["error"]["condition"]
    except IqTimeout:
        return "error timeout"


async def main():
    loop = asyncio.get_running_loop()
    client = None
    while True:
        line = (await loop.run_in_executor(None, sys.stdin.readline)).rstrip("\n")
        command, _, rest = line.partition(" ")
        if command == "login":
            client = tb.Client(rest)
            client.presences = asyncio.Queue()
            client.add_event_handler("presence", client.presences.put_nowait)
            answer("ok" if await client.login() else "error login")
        elif command == "join":
            answer("joined " + await join(client, rest, client.boundjid.user))
        elif command == "raw":
            client.send_raw(rest)
            answer("ok")
        elif command == "iq":
            answer(await iq(client, rest))
        else:
            if client:
                await client.close()
            answer("ok")
            return


if __name__ == "__main__":
    asyncio.run(main())
