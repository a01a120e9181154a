#!/usr/bin/env python3
"""A report page opened in a real browser with the network off: headless Chromium, driven
through its DevTools protocol on a pipe (--remote-debugging-pipe: JSON messages ended by NUL
on descriptors 3 and 4), or with --firefox headless Firefox ESR, driven through WebDriver
BiDi on a websocket (--remote-debugging-port).

    report_browser.py [--firefox] check PAGE.html SHOT.png
                                   the page loads with no console error and no request, every
                                   picture decoded and drawn at a size; a screenshot of the
                                   whole page
    report_browser.py [--firefox] shot PAGE.html SHOT.png [WIDTH HEIGHT]
                                   a screenshot of the page's top (README's)

Exit 0: passed, 1: failed, 77: no such browser here (or, for Firefox, no python3-websocket).
"""
import base64
import collections
import fcntl
import importlib.util
import json
import os
import pathlib
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

LIMIT = 60  # seconds for the browser to start, load and answer, in all


class Failed(Exception):
    pass


class Chromium:
    """One headless Chromium of a fresh profile, one page, its events kept."""

    binaries = ("chromium", "chromium-browser")
    install = "apt-get install chromium"

    def __init__(self, binary, folder, width, height):
        profile = os.path.join(folder, "profile")
        self.width, self.height = width, height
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

    def load(self, url):
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)
        self.session = self.send("Target.attachToTarget", {
            "targetId": target["targetId"], "flatten": True}, session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.send(domain + ".enable")
        self.send("Network.emulateNetworkConditions", {
            "offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        self.send("Emulation.setDeviceMetricsOverride", {
            "width": self.width, "height": self.height, "deviceScaleFactor": 1,
            "mobile": False})
        self.send("Page.navigate", {"url": url})
        self.wait_for("Page.loadEventFired")

    def evaluate(self, expression):
        return self.send("Runtime.evaluate", {
            "expression": expression, "awaitPromise": True, "returnByValue": True})[
                "result"]["value"]

    def screenshot(self, clip=None):
        params = {"format": "png", "captureBeyondViewport": clip is None}
        if clip:
            params["clip"] = {"x": 0, "y": 0, "width": clip[0], "height": clip[1], "scale": 1}
        return base64.b64decode(self.send("Page.captureScreenshot", params)["data"])

    def problems(self, page_url):
        """Console errors, exceptions and requests for anything but the page itself."""
        found = []
        for event in self.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                details = params["exceptionDetails"]
                found.append("exception: %s %s" % (details.get("text"), details.get(
                    "exception", {}).get("description", "").split("\n")[0]))
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error",
                                                                                "assert"):
                found.append("console.%s: %s" % (params["type"], [
                    a.get("value") for a in params["args"]]))
            elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
                found.append("console error: %s" % params["entry"]["text"])
            elif method == "Network.requestWillBeSent":
                url = params["request"]["url"]
                if url != page_url and not url.startswith("data:"):
                    found.append("request: %s" % url[:200])
        return found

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


class Firefox:
    """One headless Firefox ESR of a profile of its own, one tab, driven through WebDriver BiDi,
    its log and request events kept; the websocket is Debian's python3-websocket client. The
    network is off three times over: the profile sends every connection to a proxy on a port
    that is bound here and never listens, and resolves no name; the tab is told it is
    offline; and any request but the page's own is a fault."""

    binaries = ("firefox-esr", "firefox")
    install = "apt-get install firefox-esr python3-websocket"

    def __init__(self, binary, folder, width, height):
        import websocket  # python3-websocket; open_page skips where it is missing
        self.websocket = websocket
        self.width, self.height = width, height
        self.deadline = time.monotonic() + LIMIT
        self.events = []
        self.next_id = 0
        self.context = None
        self.socket = None
        # A port of our own that refuses every connection while the browser runs.
        self.refusing = socket.socket()
        self.refusing.bind(("127.0.0.1", 0))
        profile = os.path.join(folder, "profile")
        os.mkdir(profile)
        with open(os.path.join(profile, "user.js"), "w", encoding="utf-8") as file:
            for name, value in firefox_prefs(self.refusing.getsockname()[1]).items():
                file.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        environment = dict(os.environ, HOME=folder, MOZ_CRASHREPORTER_DISABLE="1")
        # Port 0: the browser takes a free port and says which on standard error.
        self.process = subprocess.Popen(
            [binary, "--headless", "--no-remote", "--profile", profile,
             "--remote-debugging-port", "0", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            env=environment, start_new_session=True)
        self.log = collections.deque(maxlen=20)
        self.address = None
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self.read_log, daemon=True)
        self.reader.start()
        try:
            if not self.ready.wait(self.left()) or self.address is None:
                raise Failed("Firefox did not start its remote protocol: %s" % self.tail())
            # No Origin header: the browser refuses a websocket that claims a web page's origin.
            self.socket = websocket.create_connection(self.address + "/session",
                                                      timeout=self.left(),
                                                      suppress_origin=True)
        except (OSError, websocket.WebSocketException) as error:
            self.close()
            raise Failed("Firefox's remote protocol at %s: %s" % (self.address, error))
        except BaseException:
            self.close()
            raise

    def read_log(self):
        """Standard error to its end: the line that names the protocol's address, then the
        browser's own chatter, kept for a failure's message (and drained, so it never
        blocks on a full pipe)."""
        for raw in self.process.stderr:
            line = raw.decode(errors="replace").rstrip()
            self.log.append(line)
            if line.startswith("WebDriver BiDi listening on "):
                self.address = line.split(" on ", 1)[1].strip()
                self.ready.set()
        self.ready.set()

    def tail(self):
        return " | ".join(self.log) or "nothing on standard error"

    def left(self):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise Failed("Firefox did not answer within %d s" % LIMIT)
        return left

    def send(self, method, params=None):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method,
                                     "params": params or {}}))
        while True:
            try:
                self.socket.settimeout(self.left())
                reply = json.loads(self.socket.recv())
            except self.websocket.WebSocketTimeoutException:
                raise Failed("Firefox did not answer %s within %d s" % (method, LIMIT))
            except (OSError, self.websocket.WebSocketException) as error:
                raise Failed("Firefox went away during %s (%s): %s" % (method, error,
                                                                       self.tail()))
            if reply.get("type") == "event":
                self.events.append(reply)
            elif reply.get("id") == self.next_id:
                if reply.get("type") == "error":
                    raise Failed("%s: %s: %s" % (method, reply.get("error"),
                                                 reply.get("message")))
                return reply["result"]

    def load(self, url):
        self.send("session.new", {"capabilities": {}})
        self.send("session.subscribe", {"events": ["log.entryAdded",
                                                   "network.beforeRequestSent"]})
        self.context = self.send("browsingContext.getTree", {"maxDepth": 0})[
            "contexts"][0]["context"]
        self.send("browsingContext.setViewport", {
            "context": self.context, "viewport": {"width": self.width, "height": self.height},
            "devicePixelRatio": 1})
        try:
            self.send("emulation.setNetworkConditions", {
                "networkConditions": {"type": "offline"}, "contexts": [self.context]})
        except Failed as failure:
            # An older Firefox without the command: the profile's proxy still refuses all.
            if "unknown command" not in str(failure):
                raise
        # Returns once the page's load event has fired.
        self.send("browsingContext.navigate", {"context": self.context, "url": url,
                                               "wait": "complete"})

    def evaluate(self, expression):
        reply = self.send("script.evaluate", {
            "expression": expression, "target": {"context": self.context},
            "awaitPromise": True, "resultOwnership": "none"})
        if reply.get("type") == "exception":
            raise Failed("script: %s" % reply["exceptionDetails"].get("text"))
        return reply["result"]["value"]

    def screenshot(self, clip=None):
        params = {"context": self.context, "origin": "document" if clip is None else "viewport"}
        if clip:
            params["clip"] = {"type": "box", "x": 0, "y": 0, "width": clip[0],
                              "height": clip[1]}
        return base64.b64decode(self.send("browsingContext.captureScreenshot", params)["data"])

    def problems(self, page_url):
        """Errors in the page's log (console.error, an uncaught exception, a refused
        resource) and requests for anything but the page itself."""
        found = []
        for event in self.events:
            method, params = event["method"], event.get("params", {})
            if method == "log.entryAdded" and params.get("level") == "error":
                found.append("%s error: %s" % (params.get("type"), params.get("text")))
            elif method == "network.beforeRequestSent":
                url = params["request"]["url"]
                if url != page_url and not url.startswith("data:"):
                    found.append("request: %s" % url[:200])
        return found

    def close(self):
        try:
            if self.socket is not None and self.process.poll() is None:
                self.send("browser.close")
        except Failed:
            pass
        finally:
            if self.socket is not None:
                self.socket.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                # Stuck: the browser's group, its content processes too.
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
            self.reader.join(timeout=10)
            self.process.stderr.close()
            self.refusing.close()


def firefox_prefs(refusing_port):
    return {
        # Every connection, to this machine too, through a proxy that refuses; no name looked up.
        "network.proxy.type": 1,
        "network.proxy.http": "127.0.0.1", "network.proxy.http_port": refusing_port,
        "network.proxy.ssl": "127.0.0.1", "network.proxy.ssl_port": refusing_port,
        "network.proxy.socks": "127.0.0.1", "network.proxy.socks_port": refusing_port,
        "network.proxy.socks_remote_dns": True,
        "network.proxy.no_proxies_on": "",
        "network.proxy.allow_hijacking_localhost": True,
        "network.dns.disabled": True,
        "network.dns.disablePrefetch": True,
        "network.prefetch-next": False,
        "network.http.speculative-parallel-limit": 0,
        "network.captive-portal-service.enabled": False,
        "network.connectivity-service.enabled": False,
        # No telemetry, studies, updates or block lists to fetch.
        "toolkit.telemetry.enabled": False,
        "toolkit.telemetry.unified": False,
        "toolkit.telemetry.archive.enabled": False,
        "datareporting.healthreport.uploadEnabled": False,
        "datareporting.policy.dataSubmissionEnabled": False,
        "app.normandy.enabled": False,
        "app.shield.optoutstudies.enabled": False,
        "messaging-system.rsexperimentloader.enabled": False,
        "app.update.disabledForTesting": True,
        "app.update.auto": False,
        "extensions.update.enabled": False,
        "extensions.getAddons.cache.enabled": False,
        "browser.search.update": False,
        "browser.safebrowsing.malware.enabled": False,
        "browser.safebrowsing.phishing.enabled": False,
        "browser.safebrowsing.downloads.enabled": False,
        "browser.safebrowsing.blockedURIs.enabled": False,
        # No first run, welcome page, default-browser question or restored session.
        "browser.shell.checkDefaultBrowser": False,
        "browser.startup.homepage_override.mstone": "ignore",
        "startup.homepage_welcome_url": "about:blank",
        "browser.startup.page": 0,
        "browser.aboutwelcome.enabled": False,
        "datareporting.policy.firstRunURL": "",
        "browser.newtabpage.enabled": False,
        "browser.sessionstore.resume_from_crash": False,
    }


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


BROWSERS = {"chromium": Chromium, "firefox": Firefox}


def open_page(kind, page, width, height, folder):
    browser_class = BROWSERS[kind]
    binary = next(filter(None, map(shutil.which, browser_class.binaries)), None)
    if binary is None:
        print("SKIP: no %s (%s)" % (browser_class.binaries[0], browser_class.install))
        sys.exit(77)
    if browser_class is Firefox and importlib.util.find_spec("websocket") is None:
        print("SKIP: no websocket client for %s to drive Firefox (apt-get install "
              "python3-websocket)" % sys.executable)
        sys.exit(77)
    browser = browser_class(binary, folder, width, height)
    try:
        browser.load(pathlib.Path(page).resolve().as_uri())
        return browser, json.loads(browser.evaluate(PICTURES))
    except BaseException:
        browser.close()
        raise


def check(kind, page, shot):
    width = 1200
    with tempfile.TemporaryDirectory() as folder:
        browser, state = open_page(kind, page, width, 900, folder)
        try:
            # The screenshot first: what the page looked like, even when a check fails.
            data = browser.screenshot()
            with open(shot, "wb") as file:
                file.write(data)
            found = browser.problems(pathlib.Path(page).resolve().as_uri())
        finally:
            browser.close()
    # Every fault at once, the page's and each picture's.
    pictures = state["pictures"]
    if not pictures:
        found.append("no pictures on the page")
    for picture in pictures:
        if "error" in picture:
            found.append("picture %s not decoded: %s" % (picture["id"], picture["error"]))
        elif min(picture["width"], picture["height"], picture["shownWidth"],
                 picture["shownHeight"]) <= 0:
            found.append("picture %s drawn at no size: %r" % (picture["id"], picture))
    shot_width, shot_height = (int.from_bytes(data[at:at + 4], "big") for at in (16, 20))
    if data[:8] != b"\x89PNG\r\n\x1a\n" or not 0 < shot_width <= width or shot_height <= 0:
        found.append("the screenshot is no PNG of the page: %r" % data[:24])
    if found:
        raise Failed("; ".join(found))
    return state


def shot(kind, page, path, width, height):
    with tempfile.TemporaryDirectory() as folder:
        browser, _ = open_page(kind, page, width, height, folder)
        try:
            data = browser.screenshot((width, height))
        finally:
            browser.close()
    with open(path, "wb") as file:
        file.write(data)


def main():
    arguments = sys.argv[1:]
    kind = "chromium"
    if arguments[:1] == ["--firefox"]:
        kind = "firefox"
        arguments = arguments[1:]
    try:
        if arguments[:1] == ["check"] and len(arguments) == 3:
            state = check(kind, arguments[1], arguments[2])
            print("pictures: %s; sections: %s" % (
                ", ".join(p["id"] for p in state["pictures"]), ", ".join(state["sections"])))
        elif arguments[:1] == ["shot"] and len(arguments) in (3, 5):
            size = [int(n) for n in arguments[3:5]] or [1000, 1300]
            shot(kind, arguments[1], arguments[2], *size)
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
