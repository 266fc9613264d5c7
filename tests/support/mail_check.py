#!/usr/bin/python3
# Reads one message the test mail server stored (smtp_sink.py: the two
# envelope lines, then the DATA bytes) as a strict mail reader does, and
# prints what is wrong with it, one finding a line; nothing when all is well.
# Findings: parse defects of the message, its header fields and its parts;
# lines over 998 octets; header lines holding an encoded word over 76
# characters (RFC 2047); bytes over 0x7f (the message travelled as 7-bit
# text); and values that decode otherwise than the files of the expectation
# folder (the second argument) say: "subject", "from-name", "to" and "cc"
# (the addresses, one a line), "body" (the plain text, LF line ends) and
# "attachments" (the file names of the parts that have one, one a line).
# The "name" parameter of an attachment's Content-Type may hold an encoded
# word in its quotes, as the readers that know no RFC 2231 parameter want:
# the reader's defects for that form alone are no finding.
import os
import re
import sys
from email import policy
from email.header import decode_header, make_header
from email.parser import BytesParser

path, expected_dir = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    data = f.read().split(b"\n", 2)[2]

in_head = True
for number, line in enumerate(data.split(b"\r\n"), 1):
    if len(line) > 998:
        print("line %d has %d octets" % (number, len(line)))
    if line.startswith(b"--"):
        in_head = True
    elif line == b"":
        in_head = False
    elif in_head and b"=?" in line and len(line) > 76:
        print("header line %d holds an encoded word and has %d characters" % (number, len(line)))
    if any(byte > 0x7F for byte in line):
        print("line %d holds 8-bit bytes" % number)

message = BytesParser(policy=policy.default).parsebytes(data)
for part in message.walk():
    for defect in part.defects:
        print("defect: %r" % defect)
    raw = dict((name.lower(), value) for name, value in part.raw_items())
    for name, value in part.items():
        old_reader_form = name.lower() == "content-type" and 'name="=?' in raw.get(
            "content-type", "")
        for defect in getattr(value, "defects", ()):
            if old_reader_form and str(defect) in (
                    "encoded word inside quoted string",
                    "missing trailing whitespace after encoded-word"):
                continue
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
def display_name(field):
    # The name before the address, decoded as RFC 2047 says. (The address
    # parser puts a blank between two adjacent encoded words of a name,
    # where RFC 2047 drops the white space between them; the header
    # module's decoder drops it.)
    raw = next((value for name, value in message.raw_items() if name.lower() == field), None)
    if raw is None or "<" not in raw:
        return ""
    name = raw.replace("\r\n", "").replace("\n", "")
    name = name[:name.rfind("<")].strip()
    if len(name) >= 2 and name[0] == name[-1] == '"':
        name = re.sub(r"\\(.)", r"\1", name[1:-1])
    return str(make_header(decode_header(name)))


compare("from-name", display_name("from"))
compare("to", addresses("to"))
compare("cc", addresses("cc"))
body = message.get_body(("plain",))
compare("body", body.get_content().replace("\r\n", "\n") if body is not None else "")
compare("attachments", "\n".join(part.get_filename() for part in message.walk()
                                  if part.get_filename() is not None))
