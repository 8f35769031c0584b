#!/usr/bin/env python3
"""Signed update files for the update tests, made with the testbed's key tools.

  package.py key <folder>                  an Ed25519 key pair: update-signing.{key,pub}
  package.py sign <key folder> <file>...   <file>.sig for each file
  package.py zip <package> <name> <file>... a zip that holds each file under its name
                                           (pairs of archive name and file to store)
"""

import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testbed"))
import pki  # noqa: E402


def main(argv):
    command, rest = argv[1], argv[2:]
    if command == "key":
        os.makedirs(rest[0], exist_ok=True)
        pki.make_signing_key(rest[0])
    elif command == "sign":
        for path in rest[1:]:
            pki.sign_file(rest[0], os.path.abspath(path))
    elif command == "zip":
        with zipfile.ZipFile(rest[0], "w") as package:
            for name, path in zip(rest[1::2], rest[2::2]):
                info = zipfile.ZipInfo.from_file(path, name)
                with open(path, "rb") as f:
                    package.writestr(info, f.read())
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
