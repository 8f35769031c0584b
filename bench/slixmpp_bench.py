"""Login time and stanza round trip of an independent XMPP client (Debian's python3-slixmpp)
against the testbed's Prosody, for the XMPP benchmark to set beside the kit's numbers.

    VELMAR_TESTBED=<run-dir> python3 slixmpp_bench.py USER LOGINS ROUND_TRIPS

Prints one JSON object: {"login_ms": [...], "round_trip_ms": [...]}."""

import asyncio
import json
import os
import sys
import time

import slixmpp

TIMEOUT = 10


# The testbed's own description of the running instance ($VELMAR_TESTBED).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "testbed"))
import tb  # noqa: E402

ENV, ACCOUNTS = tb.ENV, tb.ACCOUNTS


async def login(user, resource):
    """A logged-in client and the milliseconds from connecting to the session's start."""
    jid = "%s@%s/%s" % (user, ENV["TESTBED_DOMAIN"], resource)
    client = slixmpp.ClientXMPP(jid, ACCOUNTS[user]["xmpp_password"])
    client.ca_certs = ENV["TESTBED_CA"]
    client.register_plugin("xep_0199")
    started = asyncio.ensure_future(client.wait_until("session_start", TIMEOUT))
    begin = time.perf_counter()
    client.connect((ENV["TESTBED_ADDRESS"], int(ENV["TESTBED_XMPP_PORT"])))
    await started
    return client, (time.perf_counter() - begin) * 1000.0


async def close(client):
    closed = asyncio.ensure_future(client.wait_until("disconnected", TIMEOUT))
    client.disconnect()
    try:
        await closed
    except asyncio.TimeoutError:
        pass


async def main(user, logins, round_trips):
    login_ms = []
    for i in range(logins):
        client, ms = await login(user, "bench-%d" % i)
        login_ms.append(ms)
        await close(client)

    client, _ = await login(user, "bench-rtt")
    round_trip_ms = []
    for _ in range(round_trips):
        begin = time.perf_counter()
        await client["xep_0199"].send_ping(ENV["TESTBED_DOMAIN"], timeout=TIMEOUT)
        round_trip_ms.append((time.perf_counter() - begin) * 1000.0)
    await close(client)
    print(json.dumps({"login_ms": login_ms, "round_trip_ms": round_trip_ms}))


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3])))
