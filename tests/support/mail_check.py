#!/usr/bin/python3
# Reads one message the test mail server stored (smtp_sink.py: the two
# envelope lines, then the DATA bytes) as a strict mail reader does, and
# prints what is wrong with it, one finding a line; nothing when all is well.
# Findings: parse defects of the message, its header fields and its parts;
# lines over 998 octets; bytes over 0x7f (the message travelled as 7-bit
# text); and values that decode otherwise than the files of the expectation
# folder (the second argument) say: "subject", "from-name", "to" and "cc"
# (the addresses, one a line) and "body" (the plain text, LF line ends).
import os
import sys
from email import policy
from email.parser import BytesParser

path, expected_dir = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    data = f.read().split(b"\n", 2)[2]

for number, line in enumerate(data.split(b"\r\n"), 1):
    if len(line) > 998:
        print("line %d has %d octets" % (number, len(line)))
    if any(byte > 0x7F for byte in line):
        print("line %d holds 8-bit bytes" % number)

message = BytesParser(policy=policy.default).parsebytes(data)
for part in message.walk():
    for defect in part.defects:
        print("defect: %r" % defect)
    for name, value in part.items():
        for defect in getattr(value, "defects", ()):
            print("defect in %s: %r" % (name, defect))


def compare(name, got):
    wanted_path = os.path.join(expected_dir, name)
    if not os.path.exists(wanted_path):
        return
    with open(wanted_path, encoding="utf-8", newline="") as f:
        wanted = f.read()
    if got != wanted:
        print("%s: %r, expected %r" % (name, got, wanted))


def addresses(field):
    value = message[field]
    return "\n".join(a.addr_spec for a in value.addresses) if value is not None else ""


compare("subject", str(message["subject"]))
compare("from-name", message["from"].addresses[0].display_name if message["from"] else "")
compare("to", addresses("to"))
compare("cc", addresses("cc"))
body = message.get_body(("plain",))
compare("body", body.get_content().replace("\r\n", "\n") if body is not None else "")
