#!/usr/bin/python3
"""A capturing SMTP server for the tests: listens on 127.0.0.1 on a port of its choosing,
prints the port on a line of its own, and keeps every message it receives as
<folder>/msg-<n>.eml (envelope sender and recipients first, then the data with LF line ends). Ends when
its standard input closes."""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP


class Keep:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        final = os.path.join(self.folder, "msg-%d.eml" % self.count)
        part = final + ".part"
        with open(part, "wb") as f:
            f.write(b"X-Envelope-From: " + envelope.mail_from.encode() + b"\n")
            f.write(b"X-Envelope-To: " + ",".join(envelope.rcpt_tos).encode() + b"\n")
            data = envelope.original_content or envelope.content
            data = data if isinstance(data, bytes) else data.encode()
            f.write(data.replace(b"\r\n", b"\n"))
        os.rename(part, final)
        return "250 OK"


async def main(folder):
    loop = asyncio.get_running_loop()
    handler = Keep(folder)
    server = await loop.create_server(lambda: SMTP(handler, hostname="capture"), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    done = loop.create_future()
    loop.add_reader(sys.stdin.fileno(), lambda: done.done() or (not os.read(sys.stdin.fileno(), 1) and done.set_result(None)))
    await done
    server.close()


asyncio.run(main(sys.argv[1]))
