#!/usr/bin/env python3
"""A report page opened in headless Chromium, driven through its DevTools protocol on a pipe
(--remote-debugging-pipe: JSON messages ended by NUL on descriptors 3 and 4), with the
network off.

    report_browser.py check PAGE.html SHOT.png   the page loads with no console error and no
                                                 request, every picture decoded and drawn at a
                                                 size; a screenshot of the whole page
    report_browser.py shot PAGE.html SHOT.png [WIDTH HEIGHT]
                                                 a screenshot of the page's top (README's)

Exit 0: passed, 1: failed, 77: no Chromium here.
"""
import base64
import fcntl
import json
import os
import pathlib
import select
import shutil
import subprocess
import sys
import tempfile
import time

LIMIT = 60  # seconds for the browser to start, load and answer, in all


class Failed(Exception):
    pass


class Chromium:
    """One headless Chromium of a fresh profile, one page, its events kept."""

    def __init__(self, binary, profile, width, height):
        commands_read, self.commands = os.pipe()
        self.replies, replies_write = os.pipe()
        # The browser's ends moved above 4, so that placing them on 3 and 4 overwrites nothing.
        commands_read, replies_write = (self.above_four(fd) for fd in (commands_read,
                                                                       replies_write))
        arguments = [binary, "--headless", "--remote-debugging-pipe", "--disable-gpu",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--no-first-run", "--no-default-browser-check",
                     "--hide-scrollbars",
                     "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height)]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        arguments.append("about:blank")
        # The protocol's pipe is descriptors 3 (commands) and 4 (replies) in the browser.
        shell = 'exec "$0" "$@" 3<&%d 4>&%d %d<&- %d>&-' % (
            commands_read, replies_write, commands_read, replies_write)
        self.process = subprocess.Popen(["bash", "-c", shell] + arguments,
                                        pass_fds=(commands_read, replies_write),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(commands_read)
        os.close(replies_write)
        self.deadline = time.monotonic() + LIMIT
        self.buffer = b""
        self.events = []
        self.next_id = 0
        self.session = None

    @staticmethod
    def above_four(fd):
        moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(fd)
        return moved

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.receive()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise Failed("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def receive(self):
        while b"\0" not in self.buffer:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise Failed("Chromium did not answer within %d s" % LIMIT)
            ready, _, _ = select.select([self.replies], [], [], left)
            if ready:
                data = os.read(self.replies, 1 << 20)
                if not data:
                    raise Failed("Chromium went away: %s" % self.process.stderr.read(2000))
                self.buffer += data
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def wait_for(self, method):
        for event in self.events:
            if event.get("method") == method:
                return event
        while True:
            event = self.receive()
            self.events.append(event)
            if event.get("method") == method:
                return event

    def close(self):
        try:
            if self.process.poll() is None:
                os.write(self.commands, json.dumps(
                    {"id": 0, "method": "Browser.close"}).encode() + b"\0")
                self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        finally:
            os.close(self.commands)
            os.close(self.replies)
            self.process.stderr.close()


# Each picture once decoded: its natural size and the size it is drawn at.
PICTURES = """
Promise.all([...document.images].map(image => image.decode().then(
  () => ({id: image.id, width: image.naturalWidth, height: image.naturalHeight,
          shownWidth: image.getBoundingClientRect().width,
          shownHeight: image.getBoundingClientRect().height}),
  error => ({id: image.id, error: String(error)}))))
  .then(pictures => JSON.stringify({pictures: pictures,
    sections: [...document.querySelectorAll("section")].map(s => s.id),
    height: document.documentElement.scrollHeight}))
"""


def open_page(page, width, height, folder):
    binary = shutil.which("chromium") or shutil.which("chromium-browser")
    if binary is None:
        print("SKIP: no chromium (apt-get install chromium)")
        sys.exit(77)
    browser = Chromium(binary, os.path.join(folder, "profile"), width, height)
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"}, session=False)
        browser.session = browser.send("Target.attachToTarget", {
            "targetId": target["targetId"], "flatten": True}, session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            browser.send(domain + ".enable")
        browser.send("Network.emulateNetworkConditions", {
            "offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        browser.send("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        browser.send("Page.navigate", {"url": pathlib.Path(page).resolve().as_uri()})
        browser.wait_for("Page.loadEventFired")
        state = json.loads(browser.send("Runtime.evaluate", {
            "expression": PICTURES, "awaitPromise": True, "returnByValue": True})
            ["result"]["value"])
        return browser, state
    except BaseException:
        browser.close()
        raise


def problems(events, page_url):
    """Console errors, exceptions and requests for anything but the page itself."""
    found = []
    for event in events:
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.exceptionThrown":
            found.append("exception: %s" % params["exceptionDetails"].get("text"))
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            found.append("console.%s: %s" % (params["type"], [a.get("value")
                                                                for a in params["args"]]))
        elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
            found.append("console error: %s" % params["entry"]["text"])
        elif method == "Network.requestWillBeSent":
            url = params["request"]["url"]
            if url != page_url and not url.startswith("data:"):
                found.append("request: %s" % url[:200])
    return found


def screenshot(browser, path, clip=None):
    params = {"format": "png", "captureBeyondViewport": clip is None}
    if clip:
        params["clip"] = {"x": 0, "y": 0, "width": clip[0], "height": clip[1], "scale": 1}
    data = base64.b64decode(browser.send("Page.captureScreenshot", params)["data"])
    with open(path, "wb") as file:
        file.write(data)
    return data


def check(page, shot):
    with tempfile.TemporaryDirectory() as folder:
        browser, state = open_page(page, 1200, 900, folder)
        try:
            # The screenshot first: what the page looked like, even when a check fails.
            width = 1200
            data = screenshot(browser, shot, None)
            found = problems(browser.events, pathlib.Path(page).resolve().as_uri())
        finally:
            browser.close()
    if found:
        raise Failed("; ".join(found))
    pictures = state["pictures"]
    if not pictures:
        raise Failed("no pictures on the page")
    for picture in pictures:
        if "error" in picture:
            raise Failed("picture %s not decoded: %s" % (picture["id"], picture["error"]))
        if min(picture["width"], picture["height"], picture["shownWidth"],
               picture["shownHeight"]) <= 0:
            raise Failed("picture %s drawn at no size: %r" % (picture["id"], picture))
    shot_width, shot_height = (int.from_bytes(data[at:at + 4], "big") for at in (16, 20))
    if data[:8] != b"\x89PNG\r\n\x1a\n" or not 0 < shot_width <= width or shot_height <= 0:
        raise Failed("the screenshot is no PNG of the page: %r" % data[:24])
    return state


def shot(page, path, width, height):
    with tempfile.TemporaryDirectory() as folder:
        browser, _ = open_page(page, width, height, folder)
        try:
            screenshot(browser, path, (width, height))
        finally:
            browser.close()


def main():
    try:
        if sys.argv[1] == "check":
            state = check(sys.argv[2], sys.argv[3])
            print("pictures: %s; sections: %s" % (
                ", ".join(p["id"] for p in state["pictures"]), ", ".join(state["sections"])))
        elif sys.argv[1] == "shot":
            size = [int(n) for n in sys.argv[4:6]] or [1000, 1300]
            shot(sys.argv[2], sys.argv[3], *size)
        else:
            print(__doc__)
            return 2
    except Failed as failure:
        print("FAIL: %s" % failure)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
