#!/usr/bin/python3
"""Acts as the member on the account stand-in's sign-in page in a running Chromium.

Finds the page whose address contains "/authorize" through the DevTools port named in
Chromium's log, waits until its form is there, optionally follows its link to the other mode
(account creation or sign-in), fills in the e-mail address and the password (from the
environment, so that no command line shows it) and presses the button. With "expect-error" it then waits
for the page to come back with its error line and prints that line.

Usage: SIGN_IN_EMAIL=... SIGN_IN_PASSWORD=... fill_sign_in.py CHROMIUM_LOG submit|expect-error [switch]
"""
import json
import os
import sys
import time

sys.dont_write_bytecode = True  # no cache of devtools.py in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from devtools import Browser, DevToolsError, browser_endpoint  # noqa: E402


def evaluate(browser, session, script):
    try:
        result = browser.call("Runtime.evaluate", session, expression=script, returnByValue=True)
    except DevToolsError:  # a page between two documents has no context to run in
        return None
    return result.get("result", {}).get("value")


def wait_for(what, check, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    sys.exit(f"timed out waiting for {what}")


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in ("submit", "expect-error"):
        sys.exit(__doc__)
    log_path, action = sys.argv[1:3]
    switch = len(sys.argv) == 4 and sys.argv[3] == "switch"
    browser = Browser(browser_endpoint(log_path))

    def sign_in_page():
        pages = browser.pages("/authorize")
        return pages[0] if pages else None

    target = wait_for("the sign-in page", sign_in_page)
    session = browser.call("Target.attachToTarget", targetId=target["targetId"],
                           flatten=True)["sessionId"]
    form_ready = "document.readyState === 'complete' && !!document.getElementById('account-form')"
    wait_for("the sign-in form", lambda: evaluate(browser, session, form_ready))
    if switch:
        evaluate(browser, session, "document.getElementById('switch-mode').click(); true")
        time.sleep(0.5)
        wait_for("the other form", lambda: evaluate(browser, session, form_ready))
    email = json.dumps(os.environ["SIGN_IN_EMAIL"])
    password = json.dumps(os.environ["SIGN_IN_PASSWORD"])
    evaluate(browser, session, f"""
        document.getElementById('email').value = {email};
        document.getElementById('password').value = {password};
        document.getElementById('submit').click();
        true""")
    if action == "expect-error":
        time.sleep(0.5)
        error = wait_for("the error line", lambda: evaluate(
            browser, session, "document.readyState === 'complete' && "
                              "document.getElementById('error') && "
                              "document.getElementById('error').textContent"))
        print(error)


if __name__ == "__main__":
    try:
        main()
    except DevToolsError as e:
        sys.exit(str(e))
