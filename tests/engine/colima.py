#!/usr/bin/python3 -IS
"""colima for the real engine: the Linux machine of the profile vesk is the private Docker Engine
that the test harness runs. start, stop and delete ask the harness (over its control socket) to
start, stop or remove the engine; status and list answer in Colima's formats; ssh runs a few
commands as the machine would. Anything else fails loudly.

Installed by the harness as tools/bin/colima with the control socket and home fixed in it."""

import json
import os
import socket
import sys

PROFILE = "vesk"
GIB = 1024 ** 3


def ask(control, request):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(control)
    s.sendall((request + "\n").encode())
    answer = b""
    while not answer.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        answer += chunk
    return answer.decode().strip()


def main(control, home, args):
    def err(text):
        sys.stderr.write(text + "\n")

    def fatal(text):
        err("FATA[0000] " + text)
        return 1

    flags = [a for a in args if a.startswith("-")]
    words = [a for a in args if not a.startswith("-")]
    profile = PROFILE
    if "--profile" in args:
        i = args.index("--profile")
        profile = args[i + 1] if i + 1 < len(args) else ""
        words = [w for w in words if w != profile]
    if not words:
        return fatal("no subcommand")
    sub = words[0]
    if profile != PROFILE:
        return fatal("only the profile %s exists here, not %r" % (PROFILE, profile))
    state = json.loads(ask(control, "state"))
    display = "colima [profile=%s]" % PROFILE
    sock = "unix://" + os.path.join(home, ".colima", PROFILE, "docker.sock")

    if sub == "status":
        if not state["running"]:
            return fatal("%s is not running" % display)
        if "--json" in flags or "-j" in flags:
            print(json.dumps({"display_name": display, "driver": "macOS Virtualization.Framework",
                              "backend": "lima", "arch": "aarch64", "runtime": "docker",
                              "mount_type": "virtiofs", "docker_socket": sock,
                              "containerd_socket": sock.replace("docker.sock", "containerd.sock"),
                              "kubernetes": False, "cpu": 4, "memory": 8 * GIB,
                              "disk": 80 * GIB}, separators=(",", ":")))
        else:
            err("INFO[0000] %s is running using macOS Virtualization.Framework" % display)
            err("INFO[0000] docker socket: " + sock)
        return 0
    if sub == "start":
        if state["running"]:
            err("WARN[0000] already running, ignoring")
            return 0
        err("INFO[0000] starting %s" % display)
        answer = ask(control, "start")
        if answer != "ok":
            return fatal("error starting the engine: " + answer)
        err("INFO[0001] done")
        return 0
    if sub == "stop":
        if not state["running"]:
            err("WARN[0000] %s is not running" % display)
            return 0
        err("INFO[0000] stopping %s" % display)
        answer = ask(control, "stop")
        if answer != "ok":
            return fatal("error stopping the engine: " + answer)
        err("INFO[0001] done")
        return 0
    if sub == "delete":
        if "--force" not in flags and "-f" not in flags:
            return fatal("delete asks yes or no without --force")
        if not state["exists"]:
            return fatal("%s does not exist" % display)
        err("INFO[0000] deleting %s" % display)
        answer = ask(control, "delete-data" if "--data" in flags else "delete")
        if answer != "ok":
            return fatal("error deleting the engine: " + answer)
        err("INFO[0001] done")
        return 0
    if sub in ("list", "ls"):
        if state["exists"]:
            row = {"name": PROFILE, "status": "Running" if state["running"] else "Stopped",
                   "arch": "aarch64", "cpus": 4, "memory": 8 * GIB, "disk": 80 * GIB,
                   "runtime": "docker"}
            if "--json" in flags or "-j" in flags:
                print(json.dumps(row, separators=(",", ":")))
            else:
                print("PROFILE    STATUS     ARCH       CPUS    MEMORY    DISK     RUNTIME")
                print("vesk       %-10s aarch64    4       8GiB      80GiB    docker" % row["status"])
        return 0
    if sub == "ssh":
        if not state["running"]:
            return fatal("%s is not running" % display)
        command = args[args.index("--") + 1:] if "--" in args else []
        if command == ["ls", "/Users"]:
            err("ls: cannot access '/Users': No such file or directory")
            return 2
        return fatal("this machine runs only `ls /Users` over ssh, not %r" % command)
    return fatal("unknown command %r for the real engine's colima" % sub)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
