#!/usr/bin/env python3
"""Checks every #include between folders against the allowed layering.

    check_includes.py [SOURCE_DIR]          every forbidden edge as file:line
    check_includes.py --graph [SOURCE_DIR]  the folder-to-folder include graph
    check_includes.py --self-test           the rules against known edges

An include of a header in the file's own folder is always allowed. Any other
include is checked against ALLOWED: the rule for a file is the longest key
that is its path or a folder above it, and the include is allowed when its
path lies under one of that rule's entries. A sub-folder without a key of its
own follows its parent's rule, so splitting a folder starts strict and each
new folder gets its key when its edges are decided.
"""

import os
import re
import sys

ROOTS = ("base", "platform", "shell", "routemgr", "cli", "cellular", "overlay",
         "portal", "ndis", "tests", "tools", "fuzz", "bench")

PRODUCT = ["base", "platform", "shell", "routemgr", "cli", "cellular", "overlay",
           "portal", "ndis"]

# folder or file -> the folders it may include
ALLOWED = {
    "base": [],
    "platform": ["base"],
    "shell": ["base", "platform"],
    "routemgr": ["base", "shell"],
    # ormel's start-up installs the command tree
    "routemgr/main.cc": ["base", "shell", "cli/core"],
    "cli": ["base", "platform", "shell", "cli/core"],
    "cli/core": ["base", "platform", "shell"],
    "cellular": ["base", "cellular/common"],
    # the state machine, the modem loop and the address configuration
    # compare request tables, so they sit above the protocols
    "cellular/cm": ["base", "platform", "cellular/common", "cellular/cm"],
    "cellular/cm/core": ["base", "platform", "cellular/common"],
    "cellular/cm/qmi": ["base", "platform", "cellular/common", "cellular/cm/core"],
    # the QMI tunnel over MBIM
    "cellular/cm/mbim": ["base", "platform", "cellular/common", "cellular/cm/core", "cellular/cm/qmi"],
    "cellular/cm/at": ["base", "platform", "cellular/common", "cellular/cm/core"],
    # shared by the managers, so it knows none of them
    "cellular/common": ["base"],
    "overlay": ["base"],
    "portal": ["base", "platform"],
    "ndis": ["base"],

    "tests": PRODUCT + ["tests", "tools"],
    "tools": PRODUCT + ["tools"],
    "fuzz": PRODUCT + ["fuzz", "tests/support"],
    "bench": PRODUCT + ["bench", "tests", "tools"],
    # Test doubles stand in for a peer: built from its tables, never from
    # our own code, so that a misreading on one side shows.
    "tools/cellular": [],
    "tools/portal": [],
    "tools/routemgr/oserv_probe.cc": [],
    "tools/routemgr/probe_codec.cc": [],
    "tools/routemgr/probe_codec.h": [],
}

SUFFIXES = (".cc", ".h", ".c", ".h.in")
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLED = re.compile(r'^\s*#\s*include\s*<([^>]+)>')


def under(path, folder):
    return path == folder or path.startswith(folder + "/")


def rule_for(path):
    keys = [k for k in ALLOWED if under(path, k)]
    return max(keys, key=len) if keys else None


def verdict(source, target):
    """None when source may include target, else the reason it may not."""
    parts = target.split("/")
    if parts[0] not in ROOTS or ".." in parts or "." in parts:
        return "not a path from the source root"
    if os.path.dirname(source) == os.path.dirname(target):
        return None
    key = rule_for(source)
    if key is None:
        return "no rule for " + source
    if any(under(target, f) for f in ALLOWED[key]):
        return None
    return "%s may not include %s" % (key, os.path.dirname(target))


def includes(top):
    """(file, line number, included path) for every include of ours."""
    for root in ROOTS:
        if not os.path.isdir(os.path.join(top, root)):
            raise SystemExit("%s: no folder %s" % (top, root))
        for folder, dirs, files in os.walk(os.path.join(top, root)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, top)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = QUOTED.match(line)
                        if not m:
                            # <...> reaches our headers too through the root
                            m = ANGLED.match(line)
                            if not m or m.group(1).split("/")[0] not in ROOTS:
                                continue
                        yield rel, number, m.group(1)


def check(top):
    bad = 0
    seen = 0
    for rel, number, target in includes(top):
        seen += 1
        why = verdict(rel, target)
        if why:
            print('%s:%d: #include "%s": %s' % (rel, number, target, why))
            bad += 1
    if seen == 0:
        print("%s: no includes found" % top)
        return 1
    if bad:
        print("%d forbidden include(s) of %d" % (bad, seen))
        return 1
    return 0


def graph(top):
    edges = {}
    for rel, _, target in includes(top):
        a, b = os.path.dirname(rel), os.path.dirname(target)
        if a != b:
            edges[(a, b)] = edges.get((a, b), 0) + 1
    for (a, b), n in sorted(edges.items()):
        print("%-20s -> %-20s %4d" % (a, b, n))
    return 0


# (file, include, allowed): the layering the rules must keep
CASES = [
    ("routemgr/main.cc", "cli/core/installer.h", True),
    ("routemgr/rib.cc", "cli/core/installer.h", False),
    ("routemgr/rib.cc", "shell/thread.h", True),
    ("routemgr/rib.cc", "platform/nvram/nvram.h", False),
    ("cli/services/wan.cc", "platform/nvram/nvram.h", True),
    ("cli/services/wan.cc", "cli/core/setting.h", True),
    ("cli/services/wan.cc", "cli/system/admin.h", False),
    ("cli/core/vocab.cc", "cli/services/rows.h", False),
    ("shell/vty.cc", "platform/shared/shared.h", True),
    ("shell/vty.cc", "cli/core/setting.h", False),
    ("cellular/cm/core/cm_run.cc", "platform/nvram/nvram.h", True),
    ("cellular/cm/core/cm_run.cc", "cellular/common/cm_log.h", True),
    ("cellular/cm/core/cm_run.cc", "cellular/legacy/legacy.h", False),
    ("cellular/cm/core/cm_qmap.cc", "cellular/cm/qmi/qmi_transport.h", False),
    ("cellular/cm/core/cm_detect.cc", "cellular/cm/cm_state_machine.h", False),
    ("cellular/cm/at/at_port.cc", "cellular/cm/qmi/qmi_transport.h", False),
    ("cellular/cm/at/at_port.cc", "cellular/cm/mbim/mbim_transport.h", False),
    ("cellular/cm/at/at_port.cc", "cellular/cm/core/cm_device.h", True),
    ("cellular/cm/mbim/mbim_transport.cc", "cellular/cm/qmi/qmi_transport.h", True),
    ("cellular/cm/mbim/mbim_transport.cc", "cellular/cm/at/at_channel.h", False),
    ("cellular/cm/qmi/qmi_wwan.cc", "cellular/cm/mbim/mbim_transport.h", False),
    ("cellular/cm/qmi/qmi_wwan.cc", "cellular/cm/at/at_channel.h", False),
    ("cellular/cm/qmi/qmi_wwan.cc", "cellular/cm/cm_ipv4.h", False),
    ("cellular/cm/cm_state_machine.cc", "cellular/cm/qmi/qmi_requests.h", True),
    ("cellular/cm/cm_ipv4.cc", "cellular/cm/at/at_requests.h", True),
    ("cellular/cm/cm_modem_loop.cc", "cellular/legacy/legacy.h", False),
    ("cellular/legacy/legacy_link.cc", "cellular/common/qmi_msg.h", True),
    ("cellular/legacy/legacy_link.cc", "base/spawn.h", True),
    ("cellular/legacy/legacy_link.cc", "platform/nvram/nvram.h", False),
    ("cellular/legacy/legacy_link.cc", "cellular/cm/core/cm_run.h", False),
    ("cellular/common/qmi_msg.cc", "cellular/cm/core/cm_profile.h", False),
    ("cellular/common/qmi_msg.cc", "cellular/legacy/legacy.h", False),
    ("cellular/cm/qmi/qmi_wwan.cc", "cellular/common/qmi_msg.h", True),
    ("cellular/cm/qmi/qmi_wwan.cc", "cellular/legacy/legacy.h", False),
    # a sub-folder keeps its parent's rule until it has its own
    ("cellular/legacy/x/a.cc", "cellular/common/qmi_msg.h", True),
    ("cellular/legacy/x/a.cc", "platform/nvram/nvram.h", False),
    ("cellular/commonx/a.cc", "platform/nvram/nvram.h", False),
    ("overlay/forward.cc", "base/spawn.h", True),
    ("overlay/forward.cc", "cellular/cm/core/cm_run.h", False),
    ("overlay/forward.cc", "platform/nvram/nvram.h", False),
    ("portal/auth.cc", "platform/nvram/nvram.h", True),
    ("portal/auth.cc", "overlay/qiv.h", False),
    ("ndis/ndis.cc", "shell/log.h", False),
    ("base/spawn.cc", "shell/log.h", False),
    ("shell/vty.cc", "tests/support/support.h", False),
    ("tests/cli/wan_test.cc", "tests/shell/vty_fixture.h", True),
    ("tests/cellular/a_test.cc", "tools/cellular/qmi_sim.h", True),
    ("tests/cellular/a_test.cc", "fuzz/cellular/x.h", False),
    ("fuzz/routemgr/fuzz_netlink.cc", "routemgr/rt_netlink.h", True),
    ("fuzz/shell/fuzz_vty_input.cc", "tests/support/event_loop.h", True),
    ("fuzz/shell/fuzz_vty_input.cc", "tests/shell/vty_fixture.h", False),
    ("bench/shell/b.cc", "tests/shell/vty_daemon.h", True),
    ("tools/shell/ormel_login.cc", "routemgr/ormel.h", True),
    ("tools/cellular/qmi_sim.cc", "cellular/common/qmi_msg.h", False),
    ("tools/routemgr/oserv_probe.cc", "routemgr/oserv.h", False),
    ("tools/routemgr/rib_driver.cc", "shell/thread.h", True),
    ("shell/vty.cc", "thread.h", False),
    ("overlay/forward.cc", "overlay/../cellular/cm/core/cm_run.h", False),
]


def self_test():
    failed = 0
    for source, target, allowed in CASES:
        if (verdict(source, target) is None) != allowed:
            print("%s -> %s: expected %s" % (source, target, "allowed" if allowed else "forbidden"))
            failed += 1
    return 1 if failed else 0


def main(argv):
    if argv[1:2] == ["--self-test"]:
        return self_test()
    show = argv[1:2] == ["--graph"]
    rest = argv[2:] if show else argv[1:]
    top = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    return graph(top) if show else check(top)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
