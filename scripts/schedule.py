#!/usr/bin/env python3
"""Runs the tests of several build trees as one queue, on the cores this
process may use, as their trees become ready.

  schedule.py OUT_DIR LOAD_FLAVOUR FLAVOUR[:WEIGHT]...

Each flavour is ready once OUT_DIR/<flavour>.tests.json exists (what
`ctest --show-only=json-v1` printed for it), or given up once
OUT_DIR/<flavour>.tests.none does (its build failed). LOAD_FLAVOUR holds the
cases that load the machine: they run one at a time on a lane of their own,
a pair of cores for each four cores (ROUTER_LOAD_PAIRS overrides), else one
lane over every core. The other tests mostly wait on timers and peers:
twice as many as there are cores run side by side, a test of WEIGHT 2 (one
that computes, as under a sanitizer or an emulator) counting as two. Beside a load case
on shared cores, fewer than a core's worth of them run; with pairs they keep
to the other cores until the load cases are done.

Each test runs as ctest would run it (its command, environment, working
folder and time limit), its output printed when it fails. Per flavour,
OUT_DIR/<flavour>.failed lists the failed cases and OUT_DIR/<flavour>.span
the seconds from its first start to its last end; OUT_DIR/<LOAD_FLAVOUR>.done
appears once the load cases are done. Exits 1 when a case failed or a
flavour was given up.
"""
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

DEFAULT_TIMEOUT = 300.0


def allowed_cpus():
    return sorted(os.sched_getaffinity(0))


class Test:
    def __init__(self, flavour, weight, listed, order):
        self.flavour = flavour
        self.weight = weight
        self.name = listed["name"]
        self.command = listed.get("command")
        self.order = order
        props = {p["name"]: p["value"] for p in listed.get("properties", [])}
        self.timeout = float(props.get("TIMEOUT", DEFAULT_TIMEOUT)) or DEFAULT_TIMEOUT
        self.cwd = props.get("WORKING_DIRECTORY")
        self.env = dict(os.environ)
        for pair in props.get("ENVIRONMENT", []):
            key, _, value = pair.partition("=")
            self.env[key] = value
        self.skip = [re.compile(r) for r in props.get("SKIP_REGULAR_EXPRESSION", [])]
        self.cost = float(props.get("COST", 0))
        self.proc = None
        self.out = None
        self.started = 0.0
        self.cpus = None


class Flavour:
    def __init__(self, name, weight):
        self.name = name
        self.weight = weight
        self.state = "waiting"  # ready, none
        self.total = 0
        self.done = 0
        self.failed = []
        self.first = None
        self.last = None


def main():
    out_dir, load_name = sys.argv[1], sys.argv[2]
    flavours = {load_name: Flavour(load_name, 0)}
    order = [load_name]
    for arg in sys.argv[3:]:
        name, _, weight = arg.partition(":")
        flavours[name] = Flavour(name, int(weight or 1))
        order.append(name)

    cpus = allowed_cpus()
    n = len(cpus)
    pairs = int(os.environ.get("ROUTER_LOAD_PAIRS", n // 4 if n >= 4 else 0))
    pairs = max(0, min(pairs, (n - 1) // 2))
    if pairs:
        lanes = [set(cpus[n - 2 * g - 2:n - 2 * g]) for g in range(pairs)]
        rest = set(cpus[:n - 2 * pairs])
    else:
        lanes = [set(cpus)]
        rest = set(cpus)
    lane_busy = [None] * len(lanes)
    load_queue, queue, running = [], [], []

    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    signal.set_wakeup_fd(wake_w)
    signal.signal(signal.SIGCHLD, lambda *_: None)
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop(running))

    def take(f):
        path = os.path.join(out_dir, f.name + ".tests.json")
        if os.path.exists(os.path.join(out_dir, f.name + ".tests.none")):
            f.state = "none"
            print(f"=== {f.name}: not built, its tests are not run", flush=True)
            return
        if not os.path.exists(path):
            return
        with open(path) as fh:
            listed = json.load(fh)["tests"]
        tests = [Test(f.name, f.weight, s, i) for i, s in enumerate(listed) if s.get("command")]
        tests.sort(key=lambda t: (-t.cost, t.order))
        f.total = len(tests)
        f.state = "ready"
        print(f"=== {f.name}: {len(tests)} tests queued", flush=True)
        (load_queue if f.name == load_name else queue).extend(tests)

    def load_active():
        return any(lane_busy) or load_queue or flavours[load_name].state == "waiting"

    def start(t, cpu_set):
        t.out = tempfile.TemporaryFile()
        t.cpus = cpu_set
        t.started = time.monotonic()
        f = flavours[t.flavour]
        if f.first is None:
            f.first = t.started
        t.proc = subprocess.Popen(t.command, cwd=t.cwd, env=t.env, stdin=subprocess.DEVNULL, stdout=t.out,
                                  stderr=subprocess.STDOUT, start_new_session=True,
                                  preexec_fn=lambda: os.sched_setaffinity(0, cpu_set))
        running.append(t)

    def finish(t, status):
        now = time.monotonic()
        f = flavours[t.flavour]
        f.done += 1
        f.last = now
        t.out.seek(0)
        text = t.out.read().decode("utf-8", "replace")
        t.out.close()
        if status == "ok" and any(r.search(text) for r in t.skip):
            status = "skipped"
        word = {"ok": "Passed", "skipped": "Skipped", "failed": "***Failed", "timeout": "***Timeout"}[status]
        print(f"{f.name:>7} {f.done:4d}/{f.total:<4d} {word:<10} {now - t.started:7.2f} s  {t.name}", flush=True)
        if status in ("failed", "timeout"):
            f.failed.append(t.name)
            print(text, flush=True)

    def used():
        return sum(t.weight for t in running if t.weight)

    def capacity():
        if not load_active():
            return 2 * n, set(cpus)
        if pairs:
            return 2 * len(rest), rest
        # Shared cores: the load case's slots (one more than the cores) are
        # kept for it between cases too.
        return 2 * n - (n + 1), rest

    load_done = False
    while True:
        for name in order:
            if flavours[name].state == "waiting":
                take(flavours[name])
        now = time.monotonic()
        for t in list(running):
            rc = t.proc.poll()
            if rc is None and now - t.started > t.timeout:
                kill(t)
                t.proc.wait()
                rc = "timeout"
            if rc is None:
                continue
            running.remove(t)
            for i, b in enumerate(lane_busy):
                if b is t:
                    lane_busy[i] = None
            finish(t, "timeout" if rc == "timeout" else ("ok" if rc == 0 else "failed"))
        for i in range(len(lanes)):
            if lane_busy[i] is None and load_queue:
                t = load_queue.pop(0)
                lane_busy[i] = t
                start(t, lanes[i])
        if not load_done and not load_active():
            # The builds beside are promoted from here on (scripts/test.sh).
            load_done = True
            open(os.path.join(out_dir, load_name + ".done"), "w").close()
            print(f"=== {load_name}: done; the other tests now take every core", flush=True)
        limit, where = capacity()
        # In the order queued, passing over those that need more room than
        # is left (a case that computes while a load case runs).
        i = 0
        while i < len(queue) and used() < limit:
            if used() + queue[i].weight <= limit:
                start(queue.pop(i), where)
            else:
                i += 1
        if not running and not queue and not load_queue and all(f.state != "waiting" for f in flavours.values()):
            break
        r, _, _ = select.select([wake_r], [], [], 0.5)
        if r:
            try:
                os.read(wake_r, 4096)
            except BlockingIOError:
                pass

    status = 0
    for name in order:
        f = flavours[name]
        with open(os.path.join(out_dir, name + ".failed"), "w") as fh:
            fh.writelines(t + "\n" for t in f.failed)
        span = int(round(f.last - f.first)) if f.first is not None and f.last is not None else 0
        with open(os.path.join(out_dir, name + ".span"), "w") as fh:
            fh.write(f"{span}\n")
        print(f"=== {name}: {f.done - len(f.failed)} of {f.total} passed in {span} s", flush=True)
        if f.failed or f.state == "none":
            status = 1
    return status


def kill(t):
    try:
        os.killpg(t.proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def stop(running):
    for t in running:
        kill(t)
    sys.exit(1)


if __name__ == "__main__":
    sys.exit(main())
