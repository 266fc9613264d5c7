#!/usr/bin/env python3
"""A scripted TLS peer for the HTTPS client tests.

Serves on 127.0.0.1 with the given certificate and key, for a bounded
number of connections and a bounded time. For each connection it records
the SNI name the client sent ("-" for none) and the request head, one JSON
line per connection in the record file, and answers with a small text
reply. The chosen port is written to the port file once it listens.

usage: tls_peer.py CERT KEY PORT_FILE RECORD_FILE [CONNECTIONS] [SECONDS]
"""
import json
import socket
import ssl
import sys
import time


def main():
    cert, key, port_file, record_file = sys.argv[1:5]
    connections = int(sys.argv[5]) if len(sys.argv) > 5 else 4
    seconds = float(sys.argv[6]) if len(sys.argv) > 6 else 60
    deadline = time.monotonic() + seconds

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    names = []

    def remember(_sock, server_name, _ctx):
        names.append(server_name or "-")

    context.sni_callback = remember
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(listener.getsockname()[1]))
    import os
    os.rename(port_file + ".tmp", port_file)

    served = 0
    while served < connections and time.monotonic() < deadline:
        listener.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            raw, _ = listener.accept()
        except (socket.timeout, OSError):
            break
        served += 1
        names.clear()
        record = {"sni": None, "head": "", "error": ""}
        raw.settimeout(10)
        try:
            tls = context.wrap_socket(raw, server_side=True)
            record["sni"] = names[0] if names else "-"
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                piece = tls.recv(4096)
                if not piece:
                    break
                head += piece
            record["head"] = head.decode("latin-1")
            body = b"secure hello"
            tls.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                        + str(len(body)).encode() + b"\r\n\r\n" + body)
            tls.close()
        except (ssl.SSLError, OSError) as error:
            record["sni"] = names[0] if names else record["sni"]
            record["error"] = str(error)
            raw.close()
        with open(record_file, "a") as out:
            out.write(json.dumps(record) + "\n")
    listener.close()


if __name__ == "__main__":
    main()
