#!/usr/bin/python3
# A mail server for tests on 127.0.0.1 (a free port): every message it
# accepts is stored in the folder given as the first argument as
# "msg-N.txt": the envelope sender on line 1, the recipients separated by
# tabs on line 2, then the DATA bytes as received (dots unstuffed). The port
# goes to "port" in that folder once it listens. Files in the folder steer
# it: "refuse" (one address per line) refuses those recipients with
# "550 5.1.1 user unknown"; "421once" answers 421 to the next DATA once;
# "idle" (seconds, then "421" or "close") ends a session that stays quiet
# that long, as mail servers end idle sessions: with "421 4.4.2 ... timeout
# exceeded" before closing, or by closing alone. It is read when a session
# begins.
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP

FOLDER = sys.argv[1]


class IdleEndingSMTP(SMTP):
    def __init__(self, handler, say421, **kwargs):
        super().__init__(handler, **kwargs)
        self.say421 = say421

    def _timeout_cb(self):
        if self.say421 and self.transport is not None:
            self.transport.write(b"421 4.4.2 sink.test Error: timeout exceeded\r\n")
        super()._timeout_cb()


def make_session(sink):
    try:
        with open(os.path.join(FOLDER, "idle")) as f:
            seconds, how = f.read().split()
        return IdleEndingSMTP(sink, how == "421", hostname="sink.test", timeout=float(seconds))
    except (OSError, ValueError):
        return SMTP(sink, hostname="sink.test")


class Sink:
    def __init__(self):
        self.count = 0

    def _path(self, name):
        return os.path.join(FOLDER, name)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        try:
            with open(self._path("refuse")) as f:
                refused = {line.strip() for line in f if line.strip()}
        except OSError:
            refused = set()
        if address in refused:
            return "550 5.1.1 user unknown"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        flag = self._path("421once")
        if os.path.exists(flag):
            os.remove(flag)
            return "421 4.3.0 try again later"
        self.count += 1
        temp = self._path(".msg-%d.tmp" % self.count)
        with open(temp, "wb") as f:
            f.write((envelope.mail_from or "").encode() + b"\n")
            f.write("\t".join(envelope.rcpt_tos).encode() + b"\n")
            f.write(envelope.original_content or envelope.content or b"")
        os.rename(temp, self._path("msg-%d.txt" % self.count))
        return "250 Message accepted for delivery"


async def main():
    sink = Sink()
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: make_session(sink), host="127.0.0.1", port=0)
    port = server.sockets[0].getsockname()[1]
    temp = os.path.join(FOLDER, ".port.tmp")
    with open(temp, "w") as f:
        f.write(str(port))
    os.rename(temp, os.path.join(FOLDER, "port"))
    await server.serve_forever()


asyncio.run(main())
