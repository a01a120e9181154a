#!/usr/bin/env python3
"""QX_MQTT against a real broker: mosquitto, started by the test on a free loopback port with a
configuration of its own and waited for by its log, never by a fixed sleep; the messages read
back with mosquitto_sub.

    mqtt_test.py QX_READ QX_LINEGEN CASE

Exit 0: passed, 1: failed, 77: the case cannot run here (no mosquitto, or a qx_read built
without libmosquitto).
"""
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from case_support import Failed, Skip, check, dies_with_the_test, wait_for

# Every key of the table, as the screen shows them.
TABLE_KEYS = "0123456789*#+-ABПС☺♣▲▼"
# What a rig's reader says when its line ends before the ESC typed to it.
LINE_ENDED = ("qx_read: the line has ended: reception goes on until ESC comes on standard "
              "input, or a signal ends it (Ctrl-C, SIGTERM)\n")


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Broker:
    """A mosquitto of the test's own, on 127.0.0.1 at a free port, its log in the folder."""

    def __init__(self, folder, extra=""):
        self.folder = folder
        self.port = free_port()
        self.config = os.path.join(folder, "broker.conf")
        self.log = os.path.join(folder, "broker.log")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write("listener %d 127.0.0.1\n" % self.port)
            # Run as the user running the test (as root, mosquitto would become its own user).
            f.write("user %s\n" % pwd.getpwuid(os.geteuid()).pw_name)
            f.write("log_dest file %s\nlog_type all\n" % self.log)
            f.write(extra)
            if "allow_anonymous" not in extra:
                f.write("allow_anonymous true\n")
        self.process = None

    def start(self):
        before = len(read(self.log))
        with open(os.path.join(self.folder, "broker.out"), "a", encoding="utf-8") as out:
            self.process = subprocess.Popen(["mosquitto", "-c", self.config], stdout=out,
                                            stderr=subprocess.STDOUT,
                                            preexec_fn=dies_with_the_test)
        listening = "listen socket on port %d" % self.port
        wait_for("the broker to listen", lambda: listening in read(self.log)[before:]
                 or self.process.poll() is not None, 20)
        check(self.process.poll() is None, "the broker did not start: " + read(self.log)[before:]
              + read(os.path.join(self.folder, "broker.out")))

    def logged(self, text, since=0):
        return text in read(self.log)[since:]

    def signal(self, number):
        self.process.send_signal(number)

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)

    def url(self, topic, scheme="mqtt", user=""):
        return "%s://%s127.0.0.1:%d/%s" % (scheme, user + "@" if user else "", self.port, topic)


class Subscriber:
    """mosquitto_sub on TOPIC/#, each message a line "topic payload" in its file; `name` is its
    client id, which the broker's log names when it has subscribed."""

    def __init__(self, broker, name, topics, *options):
        self.path = os.path.join(broker.folder, name + ".txt")
        self.output = open(self.path, "w", encoding="utf-8")
        since = len(read(broker.log))
        arguments = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-i", name, "-v"]
        for topic in topics:
            arguments += ["-t", topic]
        self.process = subprocess.Popen(arguments + list(options), stdout=self.output,
                                        stderr=subprocess.STDOUT, preexec_fn=dies_with_the_test)
        wait_for(name + " to subscribe", lambda: broker.logged("Sending SUBACK to " + name, since))

    def messages(self, topic=None):
        found = []
        for line in read(self.path).splitlines():
            name, _, payload = line.partition(" ")
            if topic is None or name == topic:
                found.append((name, payload))
        return found

    def payloads(self, topic):
        return [payload for _, payload in self.messages(topic)]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.output.close()


def retained(broker, topic, count, *options):
    """The retained messages on `topic`, read by a subscriber that comes after them."""
    done = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-v",
                           "-t", topic, "--retained-only", "-C", str(count), "-W", "10"]
                          + list(options), capture_output=True, text=True, timeout=30)
    return [tuple(line.partition(" ")[::2]) for line in done.stdout.splitlines()]


class Run:
    """qx_read with the settings given; its screen and standard error in files."""

    def __init__(self, qx_read, folder, env, name="out", stdin=subprocess.DEVNULL):
        self.folder = folder
        self.screen = os.path.join(folder, name + ".screen")
        self.errors = os.path.join(folder, name + ".err")
        self.text = os.path.join(folder, name + ".txt")
        with open(self.screen, "wb") as out, open(self.errors, "wb") as err:
            self.process = subprocess.Popen([qx_read, self.text], env=dict(
                os.environ, QX_CONSOLE="utf8", **env), stdin=stdin, stdout=out, stderr=err,
                preexec_fn=dies_with_the_test)

    def shown(self):
        """The keys on the screen so far (its last line)."""
        return read(self.screen).rsplit("\n", 1)[-1]

    def wait(self, seconds=60):
        return self.process.wait(seconds)

    def stderr(self):
        """Standard error, but the notice that the rig's line has ended."""
        return read(self.errors).replace(LINE_ENDED, "")

    def file(self):
        with open(self.text, "rb") as f:
            return f.read().replace(b"\r\n", b"").decode("cp866")


class Rig:
    """qx_linegen playing the built-in handset in real time on a line of its own; ESC typed
    to the reader once it has played everything."""

    def __init__(self, linegen, folder, keys):
        self.line = "/dev/shm/qx_mqtt_%d_%d" % (os.getpid(), free_port())
        self.log = os.path.join(folder, "linegen.txt")
        with open(self.log, "wb") as err:
            self.process = subprocess.Popen([linegen, "--delay-ms", "200", "handset:" + keys,
                                             self.line], stderr=err,
                                            preexec_fn=dies_with_the_test)
        wait_for("the line", lambda: os.path.exists(self.line), 10)

    def run(self, qx_read, folder, env):
        reader = Run(qx_read, folder, dict(env, QX_LINE="shm:" + self.line),
                     stdin=subprocess.PIPE)
        return reader

    def end(self, reader):
        wait_for("the generator to play every key",
                 lambda: "changes published" in read(self.log), 120)
        reader.process.stdin.write(b"\x1b")
        reader.process.stdin.close()
        status = reader.wait(60)
        self.process.wait(30)
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        if os.path.exists(self.line):
            os.unlink(self.line)


def first_occurrences(numbers):
    seen, order = set(), []
    for number in numbers:
        if number not in seen:
            seen.add(number)
            order.append(number)
    return order


def is_subsequence(wanted, got):
    it = iter(got)
    return all(any(c == g for g in it) for c in wanted)


def frames_of(subscriber, topic):
    events = [json.loads(payload) for payload in subscriber.payloads(topic)]
    return [event["frame"] for event in events if "frame" in event], events


class Case:
    def __init__(self, qx_read, linegen, folder):
        self.qx_read, self.linegen, self.folder = qx_read, linegen, folder
        self.started = []

    def broker(self, extra=""):
        broker = Broker(self.folder, extra)
        broker.start()
        self.started.append(broker.kill)
        return broker

    def subscriber(self, broker, name, topics, *options):
        subscriber = Subscriber(broker, name, topics, *options)
        self.started.append(subscriber.stop)
        return subscriber

    def rig(self, keys):
        rig = Rig(self.linegen, self.folder, keys)
        self.started.append(rig.stop)
        return rig

    def replay(self, env, name="out"):
        run = Run(self.qx_read, self.folder, env, name)
        status = run.wait(60)
        return status, run

    def cleanup(self):
        for stop in reversed(self.started):
            try:
                stop()
            except Exception:  # cleanup goes on with the rest
                pass


def case_keys(c):
    """Every key of a rig run on TOPIC/key, and every object of the event stream on
    TOPIC/event exactly as QX_EVENTS writes it, in order; the status online, then offline."""
    broker = c.broker()
    subscriber = c.subscriber(broker, "qx_keys", ["qx/line1/#"])
    keys = "0123456789*#" * 3
    rig = c.rig(keys)
    events = os.path.join(c.folder, "events.jsonl")
    reader = rig.run(c.qx_read, c.folder, {"QX_MQTT": broker.url("qx/line1"), "QX_EVENTS": events})
    status = rig.end(reader)
    check(status == 0, "status %d: %s" % (status, reader.stderr()))
    check(reader.stderr() == "", "stderr: " + reader.stderr())
    check(reader.file() == keys, "text " + reader.file())
    with open(events, encoding="utf-8") as f:
        streamed = f.read().splitlines()
    wait_for("the end event", lambda: '"kind":"end"' in read(subscriber.path), 10)
    published = subscriber.payloads("qx/line1/event")
    check(published == streamed, "TOPIC/event is not the event stream:\n%s\n%s" %
          ("\n".join(published[:3]), "\n".join(streamed[:3])))
    check("".join(subscriber.payloads("qx/line1/key")) == keys,
          "TOPIC/key: %r" % subscriber.payloads("qx/line1/key"))
    wait_for("offline", lambda: subscriber.payloads("qx/line1/status")[-1:] == ["offline"], 10)
    check(subscriber.payloads("qx/line1/status") == ["online", "offline"],
          "status: %r" % subscriber.payloads("qx/line1/status"))
    check(retained(broker, "qx/line1/status", 1) == [("qx/line1/status", "offline")],
          "the retained status")


def keys_through_an_outage(c, outage):
    """A rig run whose broker stops in the middle, and goes on or is killed and started again:
    reception goes on meanwhile, and every key and event comes afterwards, in order, none lost
    (QoS 1 may repeat a message sent as the broker went)."""
    extra = ""
    if outage == "killed":
        # The subscriber's session outlives the broker's death: saved (SIGUSR1) before the run.
        extra = "persistence true\npersistence_location %s/\nqueue_qos0_messages true\n" % c.folder
    broker = c.broker(extra)
    subscriber = c.subscriber(broker, "qx_outage", ["qx/line/#"], "-c", "-q", "1")
    if outage == "killed":
        broker.signal(signal.SIGUSR1)
        wait_for("the broker to save its sessions",
                 lambda: broker.logged("Saving in-memory database"), 10)
    keys = "0123456789" * 20
    rig = c.rig(keys)
    reader = rig.run(c.qx_read, c.folder, {"QX_MQTT": broker.url("qx/line")})
    wait_for("20 keys through the broker",
             lambda: len(subscriber.payloads("qx/line/key")) >= 20, 60)
    shown = len(reader.shown())
    # The broker stops taking messages: some 3 s of keys on the screen meanwhile, the messages
    # in flight not acknowledged. Then it goes on; or is killed, those messages lost with it,
    # and started again.
    broker.signal(signal.SIGSTOP)
    wait_for("keys shown meanwhile", lambda: len(reader.shown()) >= shown + 50, 60)
    if outage == "stopped":
        broker.signal(signal.SIGCONT)
    else:
        broker.kill()
        broker.start()
    status = rig.end(reader)
    check(status == 0, "status %d: %s" % (status, reader.stderr()))
    check(reader.file() == keys, "text " + reader.file())
    wait_for("the end event", lambda: '"kind":"end"' in read(subscriber.path), 30)
    frames, events = frames_of(subscriber, "qx/line/event")
    got = subscriber.payloads("qx/line/key")
    if outage == "stopped":
        check(frames == list(range(1, len(keys) + 1)), "frames: %r" % frames)
        check("".join(got) == keys, "keys: %r" % got)
        check(reader.stderr() == "", "stderr: " + reader.stderr())
    else:
        check(first_occurrences(frames) == list(range(1, len(keys) + 1)), "frames: %r" % frames)
        check(is_subsequence(keys, got) and len(got) <= len(keys) + 40, "keys: %r" % got)
        lines = reader.stderr().splitlines()
        check(len(lines) == 2 and "was lost" in lines[0] and " again; " in lines[1],
              "stderr: " + reader.stderr())
    check(events[-1]["kind"] == "end" and events[-1]["keys"] == len(keys), "end: %r" % events[-1])


def case_broker_stopped(c):
    keys_through_an_outage(c, "stopped")


def case_broker_killed(c):
    keys_through_an_outage(c, "killed")


def case_replay(c):
    """A replay's messages, handed over in blocks, through a broker that stalls again and again
    once the replay is over (each stall shorter than the end's patience, all of them longer):
    every object of the event stream on TOPIC/event byte for byte as QX_EVENTS writes it, every
    key on TOPIC/key, in order, none lost, and nothing on standard error."""
    broker = c.broker("max_queued_messages 0\n")
    subscriber = c.subscriber(broker, "qx_replay", ["qx/replay/#"], "-q", "1")
    keys = "0123456789*#" * 2500
    events = os.path.join(c.folder, "events.jsonl")
    run = Run(c.qx_read, c.folder, {"QX_LINE": "handset:" + keys, "QX_EVENTS": events,
                                    "QX_MQTT": broker.url("qx/replay"),
                                    "QX_MQTT_DISCOVERY": "off"})
    wait_for("the replay's end", lambda: '"kind":"end"' in read(events), 60)
    received = lambda: os.path.getsize(subscriber.path)
    for _ in range(4):
        broker.signal(signal.SIGSTOP)
        time.sleep(1.0)  # the stall itself, not a wait for anything
        before = received()
        broker.signal(signal.SIGCONT)
        if run.process.poll() is not None:
            break
        wait_for("the broker to go on", lambda: received() > before or
                 run.process.poll() is not None, 10)
    status = run.wait(60)
    check(status == 0 and run.stderr() == "", "status %d: %s" % (status, run.stderr()))
    check(run.file() == keys, "text " + run.file()[:80])
    with open(events, encoding="utf-8") as f:
        streamed = f.read().splitlines()
    wait_for("offline", lambda: subscriber.payloads("qx/replay/status")[-1:] == ["offline"], 30)
    published = subscriber.payloads("qx/replay/event")
    check(published == streamed, "TOPIC/event is not the event stream: %d objects of %d" %
          (len(published), len(streamed)))
    check("".join(subscriber.payloads("qx/replay/key")) == keys, "TOPIC/key: %d keys" %
          len(subscriber.payloads("qx/replay/key")))
    check(subscriber.payloads("qx/replay/status") == ["online", "offline"],
          "status: %r" % subscriber.payloads("qx/replay/status"))


def case_no_broker(c):
    """No broker at start: one notice naming it, reception as always, and at the end one line
    of what was not delivered."""
    port = free_port()
    status, run = c.replay({"QX_LINE": "handset:0123",
                            "QX_MQTT": "mqtt://127.0.0.1:%d/qx/none" % port})
    check(status == 0, "status %d: %s" % (status, run.stderr()))
    check(run.file() == "0123", "text " + run.file())
    broker = "127.0.0.1:%d" % port
    check(run.stderr() ==
          "qx_read: QX_MQTT: cannot reach the broker at %s: Connection refused; messages wait "
          "for it (up to 64 MiB), and it is tried again every 1 to 30 s\n"
          "qx_read: QX_MQTT: 11 of 11 messages were not delivered: the broker could not be "
          "reached: Connection refused (%s)\n" % (broker, broker), "stderr: " + run.stderr())


def case_discovery(c):
    """Home Assistant's discovery: retained, one device trigger per key of the table with the
    fields Home Assistant requires, under the prefix; a device for each line; none when off."""
    broker = c.broker()
    for topic, prefix in (("qx/bench", None), ("qx/lab", None), ("qx/quiet", "off"),
                          ("qx/other", "ha")):
        env = {"QX_LINE": "handset:0", "QX_MQTT": broker.url(topic)}
        if prefix:
            env["QX_MQTT_DISCOVERY"] = prefix
        status, run = c.replay(env, topic.replace("/", "_"))
        check(status == 0 and run.stderr() == "", "%s: %d: %s" % (topic, status, run.stderr()))
    configs = retained(broker, "homeassistant/#", 2 * len(TABLE_KEYS))
    check(len(configs) == 2 * len(TABLE_KEYS), "%d configs" % len(configs))
    devices = {}
    for topic, payload in configs:
        match = re.fullmatch(r"homeassistant/device_automation/([A-Za-z0-9_-]+)/([A-Za-z0-9_-]+)"
                             r"/config", topic)
        check(match, "discovery topic " + topic)
        config = json.loads(payload)
        for field in ("automation_type", "topic", "type", "subtype", "device"):
            check(field in config, "%s: no %s: %s" % (topic, field, payload))
        check(config["automation_type"] == "trigger", payload)
        check(config["device"]["identifiers"] and config["device"]["name"], payload)
        line = config["topic"].rsplit("/", 1)[0]
        check(config["topic"] == line + "/key", payload)
        devices.setdefault(config["device"]["identifiers"][0], []).append(config)
    check(len(devices) == 2, "devices: %r" % list(devices))
    for identifier, triggers in devices.items():
        check(sorted(t["payload"] for t in triggers) == sorted(TABLE_KEYS),
              "%s: keys %r" % (identifier, [t["payload"] for t in triggers]))
        check(len({(t["type"], t["subtype"]) for t in triggers}) == len(TABLE_KEYS),
              "%s: type and subtype not unique" % identifier)
    other = retained(broker, "ha/#", len(TABLE_KEYS))
    check(len(other) == len(TABLE_KEYS) and all(t.startswith("ha/device_automation/") for t, _ in other),
          "the prefix ha: %d" % len(other))


def make_certificates(folder):
    """A CA of the test's own and the broker's certificate, for 127.0.0.1, signed by it; and a
    second CA that signed nothing of the broker's."""
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], cwd=folder, check=True, capture_output=True,
                       timeout=60)
    for ca in ("ca", "other"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca + ".key", "-out",
                ca + ".crt", "-days", "2", "-subj", "/CN=qx_read test " + ca)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "names.ext"), "w", encoding="utf-8") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "names.ext")


def case_tls(c):
    """mqtts:// against the same broker with a certificate the test makes, and a user with a
    password from its file: the keys arrive; a CA that did not sign the broker's certificate,
    or a wrong password, is a notice, reception as always."""
    if not shutil.which("openssl") or not shutil.which("mosquitto_passwd"):
        raise Skip("needs openssl and mosquitto_passwd")
    make_certificates(c.folder)
    passwords = os.path.join(c.folder, "passwords")
    subprocess.run(["mosquitto_passwd", "-b", "-c", passwords, "bench", "s3cret"], check=True,
                   capture_output=True, timeout=30)
    with open(os.path.join(c.folder, "password"), "w", encoding="utf-8") as f:
        f.write("s3cret\n")
    with open(os.path.join(c.folder, "wrong"), "w", encoding="utf-8") as f:
        f.write("guess\n")
    folder = c.folder
    broker = c.broker("allow_anonymous false\npassword_file %s\ncafile %s/ca.crt\ncertfile "
                      "%s/server.crt\nkeyfile %s/server.key\n" % (passwords, folder, folder, folder))
    subscriber = c.subscriber(broker, "qx_tls", ["qx/tls/key"], "--cafile",
                              os.path.join(folder, "ca.crt"), "-u", "bench", "-P", "s3cret")
    url = broker.url("qx/tls", "mqtts", "bench")
    status, run = c.replay({"QX_LINE": "handset:0123", "QX_MQTT": url, "QX_MQTT_DISCOVERY": "off",
                            "QX_MQTT_CA": os.path.join(folder, "ca.crt"),
                            "QX_MQTT_PASSWORD_FILE": os.path.join(folder, "password")})
    check(status == 0 and run.stderr() == "", "status %d: %s" % (status, run.stderr()))
    wait_for("the keys over TLS", lambda: len(subscriber.payloads("qx/tls/key")) == 4, 10)
    check("".join(subscriber.payloads("qx/tls/key")) == "0123", "keys: %r" % subscriber.messages())
    for what, ca, password, why in (("another CA", "other.crt", "password", "Protocol error"),
                                    ("a wrong password", "ca.crt", "wrong", "not authorised")):
        status, run = c.replay({"QX_LINE": "handset:0", "QX_MQTT": url,
                                "QX_MQTT_CA": os.path.join(folder, ca),
                                "QX_MQTT_PASSWORD_FILE": os.path.join(folder, password)},
                               what.replace(" ", "_"))
        check(status == 0 and run.file() == "0", "%s: status %d" % (what, status))
        lines = run.stderr().splitlines()
        check(len(lines) == 2 and lines[0].startswith("qx_read: QX_MQTT: cannot reach the broker")
              and "not delivered" in lines[1], "%s: stderr: %s" % (what, run.stderr()))


CASES = {"keys": case_keys, "broker-stopped": case_broker_stopped,
         "broker-killed": case_broker_killed, "replay": case_replay, "no-broker": case_no_broker,
         "discovery": case_discovery, "tls": case_tls}


def main():
    qx_read, linegen, name = sys.argv[1:4]
    for tool in ("mosquitto", "mosquitto_sub"):
        if not shutil.which(tool):
            print("SKIP: needs %s (apt-get install mosquitto mosquitto-clients)" % tool)
            return 77
    with tempfile.TemporaryDirectory() as folder:
        probe = subprocess.run([qx_read, "probe.txt"], capture_output=True, text=True, cwd=folder,
                               env=dict(os.environ, QX_LINE="handset:1",
                                        QX_MQTT="mqtt://127.0.0.1:1/x"), timeout=30)
        if "built without libmosquitto" in probe.stderr:
            print("SKIP: built without libmosquitto")
            return 77
        case = Case(qx_read, linegen, folder)
        try:
            CASES[name](case)
        except Failed as failure:
            print("FAIL: %s" % failure)
            for log in ("broker.log", "linegen.txt"):
                print("--- %s:\n%s" % (log, read(os.path.join(folder, log))[-3000:]))
            return 1
        except Skip as skip:
            print("SKIP: %s" % skip)
            return 77
        finally:
            case.cleanup()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
