#!/usr/bin/python3
"""A small DevTools protocol client for the end-to-end tests, on the standard library and the
WebSocket client of python3-websocket; it runs on Debian's Python, where that package is.

Reaches the app's Chromium through the port that the host's --devtools-port opened (found in
Chromium's log) and acts on the page whose address contains a given text, as a member would.
scripts/drive uses it on the host's own socket instead (Browser(RelaySocket(path))).

Usage:
  devtools.py CHROMIUM_LOG window minimized|normal URL_PART
      minimises the page's window (the app loses focus) or brings it back (regains focus)
  devtools.py CHROMIUM_LOG eval URL_PART EXPRESSION
      waits up to 30 s for the page, runs the script in it and prints its value
  devtools.py CHROMIUM_LOG wait URL_PART EXPRESSION
      the same, again and again until the value is neither false, null nor empty (30 s)
  devtools.py CHROMIUM_LOG close URL_PART
      closes the page, as a member closes its window
  devtools.py CHROMIUM_LOG pages
      prints the address of every page
  devtools.py CHROMIUM_LOG drop URL_PART ADDRESS
      drags the address (a link, or a file as file://) onto the page's middle and drops it, as
      a person drops it from another program
"""
import json
import re
import socket
import sys
import time
from urllib.parse import urlparse

import websocket  # python3-websocket


def browser_endpoint(log_path, timeout=30):
    """The last DevTools address in the browser's log that takes connections. The log is
    appended to at each start of the host, so until the new browser has written its line the
    last one may be a browser that has quit."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(log_path, encoding="utf-8", errors="replace") as log:
                found = re.findall(r"DevTools listening on (ws://127\.0\.0\.1:\d+/\S+)", log.read())
            if found:
                with socket.create_connection(("127.0.0.1", urlparse(found[-1]).port), timeout=5):
                    return found[-1]
        except (FileNotFoundError, ConnectionRefusedError):
            pass
        time.sleep(0.1)
    sys.exit(f"no DevTools address that takes connections in {log_path}")


class WebSocket:
    """The browser's DevTools endpoint: one JSON message a text frame."""

    def __init__(self, url):
        if urlparse(url).hostname != "127.0.0.1":
            sys.exit("the DevTools endpoint must be on loopback")
        try:
            # No Origin header: this client is no web page, and Chromium checks a named one.
            self.connection = websocket.create_connection(url, timeout=30, suppress_origin=True)
        except websocket.WebSocketBadStatusException as e:
            sys.exit(f"the DevTools endpoint refused the connection: {e}")
        except (OSError, websocket.WebSocketException) as e:
            sys.exit(f"the DevTools endpoint cannot be reached: {e}")

    def send(self, text):
        self.connection.send(text)

    def receive(self):
        try:
            opcode, data = self.connection.recv_data()
        except websocket.WebSocketConnectionClosedException:
            opcode, data = websocket.ABNF.OPCODE_CLOSE, b""
        if opcode == websocket.ABNF.OPCODE_CLOSE:
            sys.exit("the DevTools endpoint closed the connection")
        return data.decode()


class RelaySocket:
    """The host's socket in its data folder (devtools.sock): the browser's pipe protocol, one
    JSON message per NUL-terminated frame."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(30)
        try:
            self.sock.connect(path)
        except OSError as e:
            sys.exit(f"no app answers at {path} (is quillfen running on that data folder?): {e}")
        self.pending = b""

    def send(self, text):
        self.sock.sendall(text.encode() + b"\0")

    def receive(self):
        while b"\0" not in self.pending:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                sys.exit("the app closed its socket")
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return message.decode()


class DevToolsError(Exception):
    pass


class Browser:
    def __init__(self, endpoint):
        self.ws = endpoint if isinstance(endpoint, RelaySocket) else WebSocket(endpoint)
        self.next_id = 0

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self.ws.send(json.dumps(message))
        while True:
            answer = json.loads(self.ws.receive())
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise DevToolsError(f"{method} failed: {answer['error']}")
                return answer["result"]

    def pages(self, url_part=""):
        return [t for t in self.call("Target.getTargets")["targetInfos"]
                if t["type"] == "page" and url_part in t["url"]]

    def wait_for_page(self, url_part, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            pages = self.pages(url_part)
            if pages:
                return pages[0]
            if time.monotonic() > deadline:
                addresses = [t["url"] for t in self.pages()]
                sys.exit(f"no page whose address contains {url_part}; pages: {addresses}")
            time.sleep(0.1)

    def on_page(self, page, method, **params):
        """One command in a session of its own on the page."""
        session = self.call("Target.attachToTarget", targetId=page["targetId"],
                            flatten=True)["sessionId"]
        try:
            return self.call(method, session=session, **params)
        finally:
            self.call("Target.detachFromTarget", sessionId=session)

    def evaluate(self, url_part, expression):
        page = self.wait_for_page(url_part)
        result = self.on_page(page, "Runtime.evaluate", expression=expression,
                              returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            return None, result["exceptionDetails"].get("text", "exception")
        return result["result"].get("value"), None


def show(value):
    return value if isinstance(value, str) else json.dumps(value)


def main():
    arguments = {"window": 2, "eval": 2, "wait": 2, "close": 1, "pages": 0, "drop": 2}
    if len(sys.argv) < 3 or len(sys.argv) != 3 + arguments.get(sys.argv[2], -9):
        sys.exit(__doc__)
    log_path, command, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    browser = Browser(browser_endpoint(log_path))
    if command == "window":
        state, url_part = rest
        if state not in ("minimized", "normal"):
            sys.exit(__doc__)
        page = browser.wait_for_page(url_part, timeout=0)
        window = browser.call("Browser.getWindowForTarget", targetId=page["targetId"])
        browser.call("Browser.setWindowBounds", windowId=window["windowId"],
                     bounds={"windowState": state})
    elif command == "eval":
        value, error = browser.evaluate(*rest)
        if error:
            sys.exit(f"the script failed: {error}")
        print(show(value))
    elif command == "wait":
        deadline = time.monotonic() + 30
        while True:
            try:
                value, error = browser.evaluate(*rest)
            except DevToolsError as e:  # a page between two documents has no context
                value, error = None, str(e)
            if not error and value not in (False, None, "", [], {}):
                print(show(value))
                return
            if time.monotonic() > deadline:
                sys.exit(f"the script gave {error or show(value)} for 30 s: {rest[1]}")
            time.sleep(0.2)
    elif command == "drop":
        url_part, address = rest
        page = browser.wait_for_page(url_part)
        middle, _ = browser.evaluate(url_part, "[innerWidth / 2, innerHeight / 2]")
        data = {"items": [{"mimeType": "text/uri-list", "data": address},
                          {"mimeType": "text/plain", "data": address}],
                "dragOperationsMask": 1 | 2 | 16}  # copy, link, move
        session = browser.call("Target.attachToTarget", targetId=page["targetId"],
                               flatten=True)["sessionId"]
        try:
            for kind in ("dragEnter", "dragOver", "drop"):
                browser.call("Input.dispatchDragEvent", session=session, type=kind,
                             x=middle[0], y=middle[1], data=data)
        finally:
            browser.call("Target.detachFromTarget", sessionId=session)
    elif command == "close":
        browser.call("Target.closeTarget", targetId=browser.wait_for_page(rest[0])["targetId"])
    else:
        for page in browser.pages():
            print(page["url"])


if __name__ == "__main__":
    try:
        main()
    except DevToolsError as e:
        sys.exit(str(e))
