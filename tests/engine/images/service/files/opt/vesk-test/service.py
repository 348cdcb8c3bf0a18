"""A stand-in for one of the stack's own services: answers the health check (GET /health) and
the setup interface's state (GET /setup/state) on VESK_PORT. VESK_TEST_NEVER_HEALTHY=1 makes a
service that runs but never becomes healthy. `--check` is the container's health check.
Plain sockets only: the image's Python is the minimal one."""

import os
import socket
import sys
import threading

PORT = int(os.environ.get("VESK_PORT", "8420"))


def answer(path):
    if path == "/health":
        if os.environ.get("VESK_TEST_NEVER_HEALTHY") == "1":
            return 503, '{"ok": false}'
        return 200, '{"ok": true}'
    if path == "/setup/state":
        return 200, '{"configured": false}'
    return 404, '{"error": "not found"}'


def serve(connection):
    with connection:
        request = b""
        while b"\r\n\r\n" not in request and len(request) < 65536:
            chunk = connection.recv(4096)
            if not chunk:
                return
            request += chunk
        parts = request.split(b"\r\n", 1)[0].split()
        path = parts[1].decode("latin-1") if len(parts) >= 2 else "/"
        status, body = answer(path)
        data = body.encode()
        connection.sendall(b"HTTP/1.0 %d X\r\nContent-Type: application/json\r\n"
                           b"Content-Length: %d\r\n\r\n" % (status, len(data)) + data)


def check():
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=4) as s:
            s.sendall(b"GET /health HTTP/1.0\r\n\r\n")
            reply = s.recv(64)
        return 0 if reply.split(b" ")[1:2] == [b"200"] else 1
    except Exception:
        return 1


if len(sys.argv) > 1 and sys.argv[1] == "--check":
    sys.exit(check())
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("0.0.0.0", PORT))
listener.listen(16)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
