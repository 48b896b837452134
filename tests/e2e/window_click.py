#!/usr/bin/python3
"""Clicks a button of the app window, as a member's mouse would, for the end-to-end tests.

Reaches the host's Chromium through its DevTools port (named in Chromium's log), attaches to
the app window's page, waits until the button with the given data-path is shown enabled and
clicks in its middle through the browser's own input.

Usage: window_click.py CHROMIUM_LOG DATA_PATH
"""
import json
import os
import sys
import time

sys.dont_write_bytecode = True  # no cache of devtools.py in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devtools  # noqa: E402


class Session:
    """The browser's connection, attached to one page."""

    def __init__(self, browser, target_id):
        self.browser = browser
        self.id = browser.call("Target.attachToTarget", targetId=target_id, flatten=True)["sessionId"]

    def call(self, method, **params):
        return self.browser.call(method, session=self.id, **params)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    log_path, path = sys.argv[1:]
    browser = devtools.Browser(devtools.browser_endpoint(log_path))
    deadline = time.monotonic() + 60
    centre = None
    while centre is None:
        if time.monotonic() > deadline:
            sys.exit(f"no enabled button {path} in the app window")
        pages = [t for t in browser.call("Target.getTargets")["targetInfos"]
                 if t["type"] == "page" and t["url"].startswith("data:text/html")]
        if pages:
            session = Session(browser, pages[0]["targetId"])
            selector = json.dumps('button[data-path="%s"]' % path)
            centre = session.call(
                "Runtime.evaluate", returnByValue=True,
                expression="(b => b && !b.disabled ? (r => [r.x + r.width / 2, r.y + r.height / 2])"
                           "(b.getBoundingClientRect()) : null)(document.querySelector(%s))" % selector,
            )["result"].get("value")
        if centre is None:
            time.sleep(0.1)
    for kind in ("mousePressed", "mouseReleased"):
        session.call("Input.dispatchMouseEvent", type=kind, x=centre[0], y=centre[1],
                     button="left", clickCount=1)


if __name__ == "__main__":
    try:
        main()
    except devtools.DevToolsError as e:
        sys.exit(str(e))
