#!/bin/sh
# Starts, stops or reports the local meeting service used by the tests and by scripts/run.sh:
#   testbed/testbed.sh start|stop|status|settings <run-dir>
# "start" writes <run-dir>/testbed.env and <run-dir>/accounts.json; see testbed/README.md.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# Debian's own interpreter: the tests' XMPP client (python3-slixmpp) is installed for it.
export PYTHONDONTWRITEBYTECODE=1
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec timeout 120 "$python" "$here/control.py" "$@"
