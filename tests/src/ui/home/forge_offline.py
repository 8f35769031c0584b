"""Sends the account named first a "force-to-offline" message from another account's session
(the second name): a forgery, which the client must ignore. Ends once the server took it.
With "--login" as the second argument it logs the account itself in elsewhere instead, which
makes the server force the client offline."""

import asyncio
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testbed"))
import tb  # noqa: E402


async def login_elsewhere(target):
    client = tb.Client(target, resource="elsewhere")
    if not await client.login():
        return 1
    await client.close()
    return 0


async def main(target, forger):
    if forger == "--login":
        return await login_elsewhere(target)
    client = tb.Client(forger, resource="forger")
    if not await client.login():
        return 1
    domain = tb.ENV["TESTBED_DOMAIN"]
    for to in ("%s@%s/prc" % (target, domain), "%s@%s" % (target, domain)):
        client.send_raw("<message to='%s' from='%s'><subject>force-to-offline</subject>"
                        "</message>" % (to, domain))
    # A round trip to the server: everything sent before it has been routed.
    await client.get_roster()
    await client.close()
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1], sys.argv[2])))
