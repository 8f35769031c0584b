"""The testbed's accounts: one table that Prosody, coturn and the web service all use."""

import hashlib

DOMAIN = "velmar.test"

# node, plain password, user id ("" = the login answer carries no "userid"), nickname,
# retCode of a successful login check.
_ACCOUNTS = [
    ("alice", "alice-pass", "10001", "爱丽丝", "000000"),
    ("bob", "bob pass+&=", "10002", "Bob", "000000"),
    ("carol", "密码 carol", "10003", "卡罗尔", "000000"),
    ("dave", "dave-pass", "", "Dave", "000000"),
    ("erin", "erin-pass", "10005", "Erin", "030014"),
]
# A pool of plain accounts, so that tests running at the same time need not share one: a second
# login of an account forces its first session offline.
_ACCOUNTS += [("user%02d" % n, "user%02d-pass" % n, "%d" % (20000 + n), "用户%02d" % n, "000000")
              for n in range(1, 100)]
# The testbed's own smoke tests use these.
_ACCOUNTS += [("smoke%d" % n, "smoke%d-pass" % n, "%d" % (30000 + n), "Smoke %d" % n, "000000")
              for n in range(1, 9)]

# The version check logs in with this fixed user name and password.
VERSION_CHECK_USER = "versionCheck"
VERSION_CHECK_PASSWORD = "~#~#~#"


def md5_hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def turn_password(xmpp_password, userid):
    """The relay password the client derives for a room from its password hash and user id."""
    return md5_hex(xmpp_password + "{" + userid + "}")


def accounts():
    result = []
    for node, password, userid, nickname, ret_code in _ACCOUNTS:
        xmpp_password = md5_hex(password)
        result.append({
            "user": node,
            "jid": node + "@" + DOMAIN,
            "password": password,
            "xmpp_password": xmpp_password,
            "userid": userid,
            "nickname": nickname,
            "login_ret_code": ret_code,
            "turn_user": node,
            "turn_password": turn_password(xmpp_password, userid),
        })
    return result
