#!/usr/bin/env python3
"""The analytics client's process while the service takes 8 s to answer one upload: its
context switches (voluntary and not, summed over its threads from /proc/PID/task/*/status)
and its CPU time (/proc/PID/stat), from just after the upload arrived until the answer left.

The client is tests/analytics/analytics_crash_child of BUILD_DIR (the tree's build/default
by default), in its own process as the host runs it; the service is a stand-in on loopback
that answers its first upload with 200, 8 s late. An earlier build whose uploader looked at
its request every millisecond made 4,000 to 7,000 voluntary switches and took 0.13 to 0.23 s
of CPU in those 7.8 s (three runs); one whose uploader sleeps until the answer makes one or
two and takes none that the kernel counts.

Usage: bench/analytics/slow_answer.py [BUILD_DIR]   (runs in a network namespace of its own
when it can)
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

if not os.environ.get("QF_NETNS") and subprocess.run(
        ["unshare", "-n", "true"], stderr=subprocess.DEVNULL).returncode == 0:
    os.environ["QF_NETNS"] = "1"
    os.execvp("unshare", ["unshare", "-n", "bash", "-c", 'ip link set lo up && exec "$0" "$@"',
                          sys.executable, *sys.argv])

DELAY = 8.0
SETTLE = 0.2  # after the upload arrived: the client's send is over
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "default")
client = os.path.join(build, "tests/analytics/analytics_crash_child")
received = threading.Event()
answered = threading.Event()


class Service(http.server.BaseHTTPRequestHandler):
    slow = False

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        measured = self.slow and not received.is_set()
        if measured:
            received.set()
            time.sleep(DELAY)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        try:
            self.wfile.write(b"{}")
        except OSError:
            pass  # a client killed while it waited
        if measured:
            answered.set()

    def log_message(self, *args):
        pass


def figures(pid):
    voluntary = involuntary = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as status:
            for line in status:
                if line.startswith("voluntary_ctxt_switches:"):
                    voluntary += int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches:"):
                    involuntary += int(line.split()[1])
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime
    return voluntary, involuntary, cpu


class SlowService(Service):
    slow = True


def serve(handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return "http://127.0.0.1:%d/v1/batch" % server.server_address[1]


# Two services, so that an upload of the killed client cannot be the one measured.
quick, slowly = serve(Service), serve(SlowService)
storage = tempfile.mkdtemp(prefix="slow-answer-")
try:
    # Events left queued on disk by a client killed mid-run, while the service was quick.
    track = subprocess.Popen([client, storage, quick, "key", "1", "track"],
                             stdout=subprocess.DEVNULL)
    time.sleep(0.5)
    track.kill()
    track.wait()
    drain = subprocess.Popen([client, storage, slowly, "key", "1", "drain"])
    try:
        if not received.wait(10):
            sys.exit("slow_answer: no upload arrived")
        time.sleep(SETTLE)
        before = figures(drain.pid)
        answered.wait(DELAY + 5)
        after = figures(drain.pid)
    finally:
        drain.kill()
        drain.wait()
finally:
    shutil.rmtree(storage, ignore_errors=True)
print("%s: during one %.1f s answer, %d voluntary and %d involuntary context switches, "
      "%.2f s of CPU" % (client, DELAY - SETTLE, after[0] - before[0], after[1] - before[1],
                         after[2] - before[2]))
