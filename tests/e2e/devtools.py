#!/usr/bin/env python3
"""A small DevTools protocol client for the end-to-end tests, on the standard library only.

Reaches the app's Chromium through the port that the host's --devtools-port opened (found in
Chromium's log) and acts on the window of the page whose address contains a given text, as a
member would: minimise it (the app loses focus) or bring it back (the app regains focus).

Usage: devtools.py CHROMIUM_LOG window minimized|normal URL_PART
"""
import base64
import json
import os
import re
import socket
import struct
import sys
import time
from urllib.parse import urlparse


def browser_endpoint(log_path, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(log_path, encoding="utf-8", errors="replace") as log:
                found = re.findall(r"DevTools listening on (ws://127\.0\.0\.1:\d+/\S+)", log.read())
            if found:
                return found[-1]
        except FileNotFoundError:
            pass
        time.sleep(0.1)
    sys.exit(f"no DevTools address in {log_path}")


class WebSocket:
    def __init__(self, url):
        parts = urlparse(url)
        if parts.hostname != "127.0.0.1":
            sys.exit("the DevTools endpoint must be on loopback")
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (f"GET {parts.path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\n"
             "Upgrade: websocket\r\nConnection: Upgrade\r\n"
             f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                sys.exit("the DevTools endpoint closed during the handshake")
            head += chunk
        head, self.pending = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            sys.exit("the DevTools endpoint refused the connection: " + head.decode(errors="replace"))

    def _read(self, count):
        while len(self.pending) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                sys.exit("the DevTools endpoint closed the connection")
            self.pending += chunk
        data, self.pending = self.pending[:count], self.pending[count:]
        return data

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        head = bytes([0x81])
        if len(payload) < 126:
            head += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def receive(self):
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                sys.exit("the DevTools endpoint closed the connection")
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first & 0x80:
                    return message.decode()


class Browser:
    def __init__(self, endpoint):
        self.ws = WebSocket(endpoint)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            answer = json.loads(self.ws.receive())
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    sys.exit(f"{method} failed: {answer['error']}")
                return answer["result"]


def main():
    if len(sys.argv) != 5 or sys.argv[2] != "window" or sys.argv[3] not in ("minimized", "normal"):
        sys.exit(__doc__)
    log_path, _, state, url_part = sys.argv[1:]
    browser = Browser(browser_endpoint(log_path))
    pages = [t for t in browser.call("Target.getTargets")["targetInfos"]
             if t["type"] == "page" and url_part in t["url"]]
    if not pages:
        sys.exit(f"no page whose address contains {url_part}")
    window = browser.call("Browser.getWindowForTarget", targetId=pages[0]["targetId"])
    browser.call("Browser.setWindowBounds", windowId=window["windowId"],
                 bounds={"windowState": state})


if __name__ == "__main__":
    main()
