"""The stand-in colima: one Linux machine of the profile vesk, kept in the state."""

import json
import os

from cli import Failure, Flag, parse, unsupported
from store import remove_tree

GIB = 1024 ** 3
PROFILE = "vesk"


def display(profile):
    return "colima [profile=%s]" % profile if profile != "default" else "colima"


def fatal(text, status=1):
    return Failure("FATA[0000] " + text, status)


def folders(home):
    base = os.path.join(home, ".colima")
    return {
        "profile": os.path.join(base, PROFILE),
        "instance": os.path.join(base, "_lima", "colima-" + PROFILE),
        "disk": os.path.join(base, "_lima", "_disks", "colima-" + PROFILE),
        "store": os.path.join(base, "_store", "colima-" + PROFILE + ".json"),
    }


def socket_path(home):
    return os.path.join(home, ".colima", PROFILE, "docker.sock")


def make_folders(home, machine):
    where = folders(home)
    for key in ("profile", "instance", "disk"):
        os.makedirs(where[key], exist_ok=True)
    os.makedirs(os.path.dirname(where["store"]), exist_ok=True)
    with open(os.path.join(where["profile"], "colima.yaml"), "w") as f:
        f.write("cpu: %d\nmemory: %s\ndisk: %d\narch: %s\nruntime: %s\nvmType: %s\n"
                % (machine["cpus"], machine["memory"], machine["disk"], machine["arch"],
                   machine["runtime"], machine["vmType"]))
    with open(os.path.join(where["instance"], "lima.yaml"), "w") as f:
        f.write("vmType: %s\narch: %s\n" % (machine["vmType"], machine["arch"]))
    with open(os.path.join(where["disk"], "datadisk"), "w") as f:
        f.write("")
    with open(where["store"], "w") as f:
        json.dump({"disk_formatted": True}, f)


def set_running(state, home, running):
    """Starts or stops the machine: a stop ends every container, a start brings back those that
    ran and restart by themselves."""
    machine = state.machine
    if machine["running"] == running:
        return
    machine["running"] = running
    sock = socket_path(home)
    for c in state.engine["containers"].values():
        if not running and c["state"] in ("running", "restarting", "paused"):
            c["state"] = "exited"
            c["exitCode"] = 255
            c["wasRunning"] = c.get("health") or True
            c["health"] = ""
        elif running and c.get("wasRunning") and \
                c.get("restart") in ("always", "unless-stopped"):
            c["state"] = "running"
            c["exitCode"] = 0
            c["health"] = c["wasRunning"] if isinstance(c["wasRunning"], str) else ""
        if running:
            c.pop("wasRunning", None)
    if running:
        os.makedirs(os.path.dirname(sock), exist_ok=True)
        with open(sock, "w") as f:
            f.write("")
    elif os.path.lexists(sock):
        os.unlink(sock)


def delete(state, home, data):
    import database
    set_running(state, home, False)
    where = folders(home)
    remove_tree(where["profile"])
    remove_tree(where["instance"])
    # The settings go with the profile: a later start makes a machine of Colima's defaults.
    state.machine.update({"exists": False, "cpus": 2, "memory": 2, "disk": 100})
    if data:
        remove_tree(where["disk"])
        if os.path.lexists(where["store"]):
            os.unlink(where["store"])
        engine = state.engine
        for c in engine["containers"].values():
            remove_tree(state.container_dir(c["id"]))
        for name in engine["volumes"]:
            remove_tree(state.volume_dir(name))
        engine.update({"containers": {}, "volumes": {}, "networks": {}, "images": {}})
        database.reset(state)


PROFILE_FLAG = Flag("profile", "value", "p")
COMMON = [PROFILE_FLAG, Flag("verbose", "bool", "v"), Flag("very-verbose")]


def check_profile(options, positionals):
    profile = options["profile"] or (positionals[0] if positionals else "default")
    if profile != PROFILE:
        raise unsupported("colima", "only the profile %s exists on the stand-in Mac, not %r"
                          % (PROFILE, profile))
    return profile


def status_json(machine, home):
    vz = machine["vmType"] == "vz"
    sock = "unix://" + socket_path(home)
    fields = [
        ("display_name", display(PROFILE)),
        ("driver", "macOS Virtualization.Framework" if vz else "QEMU"),
        ("backend", "lima"),
        ("arch", machine["arch"]),
        ("runtime", machine["runtime"]),
        ("mount_type", machine["mountType"]),
        ("docker_socket", sock),
        ("containerd_socket", sock.replace("docker.sock", "containerd.sock")),
        ("kubernetes", False),
        ("cpu", machine["cpus"]),
        ("memory", int(machine["memory"] * GIB)),
        ("disk", int(machine["disk"] * GIB)),
    ]
    return json.dumps(dict(fields), separators=(",", ":"))


def number(text, flag, integer):
    try:
        value = float(text)
        if integer and value != int(value):
            raise ValueError
        return int(value) if integer or value == int(value) else value
    except ValueError:
        raise fatal("invalid argument \"%s\" for \"%s\" flag: not a number" % (text, flag))


def run(ctx, args):
    state, out, home = ctx.state, ctx.out, ctx.home
    if not args:
        raise unsupported("colima", "no subcommand")
    sub, rest = args[0], args[1:]
    machine = state.machine
    where = "colima " + sub

    if sub == "status":
        options, positionals = parse(rest, COMMON + [Flag("json", "bool", "j"),
                                                     Flag("extended", "bool", "e")],
                                     "colima", where, status=1)
        check_profile(options, positionals)
        if not machine["exists"] or not machine["running"]:
            raise fatal("%s is not running" % display(PROFILE))
        if options["json"]:
            out.line(status_json(machine, home))
        else:
            out.warnline("INFO[0000] %s is running using %s" % (
                display(PROFILE), "macOS Virtualization.Framework"
                if machine["vmType"] == "vz" else "QEMU"))
            out.warnline("INFO[0000] arch: " + machine["arch"])
            out.warnline("INFO[0000] runtime: " + machine["runtime"])
            out.warnline("INFO[0000] mountType: " + machine["mountType"])
            out.warnline("INFO[0000] docker socket: unix://" + socket_path(home))
        return 0

    if sub == "start":
        options, positionals = parse(rest, COMMON + [
            Flag("vm-type", "value", "t"), Flag("arch", "value", "a"),
            Flag("runtime", "value", "r"), Flag("cpu", "value", "c"),
            Flag("memory", "value", "m"), Flag("disk", "value", "d"),
            Flag("mount", "multi", "V"), Flag("ssh-config", "bool"), Flag("activate", "bool"),
            Flag("save-config", "bool")], "colima", where, status=1)
        check_profile(options, positionals)
        changes = {}
        if options["cpu"] is not None:
            changes["cpus"] = number(options["cpu"], "--cpu", True)
        if options["memory"] is not None:
            changes["memory"] = number(options["memory"], "--memory", False)
        if options["disk"] is not None:
            changes["disk"] = number(options["disk"], "--disk", True)
        if options["runtime"] not in (None, "docker"):
            raise unsupported("colima", "the runtime %r" % options["runtime"])
        if options["vm-type"] not in (None, "vz", "qemu"):
            raise fatal("invalid vmType: '%s'" % options["vm-type"])
        if options["arch"] not in (None, "aarch64", "x86_64"):
            raise fatal("invalid arch: '%s'" % options["arch"])
        if machine["exists"] and machine["running"]:
            out.warnline("WARN[0000] already running, ignoring")
            return 0
        if not machine["exists"]:
            machine["vmType"] = options["vm-type"] or "vz"
            machine["arch"] = options["arch"] or machine["arch"]
            machine["mountType"] = "virtiofs" if machine["vmType"] == "vz" else "sshfs"
            machine["exists"] = True
        elif "disk" in changes and changes["disk"] < machine["disk"]:
            raise fatal("disk size cannot be reduced, expected %dGiB or more" % machine["disk"])
        machine.update(changes)
        out.warnline("INFO[0000] starting %s" % display(PROFILE))
        out.warnline("INFO[0000] runtime: docker")
        make_folders(home, machine)
        set_running(state, home, True)
        out.warnline("INFO[0003] done")
        return 0

    if sub == "stop":
        options, positionals = parse(rest, COMMON + [Flag("force", "bool", "f")], "colima",
                                     where, status=1)
        check_profile(options, positionals)
        if not machine["exists"] or not machine["running"]:
            out.warnline("WARN[0000] %s is not running" % display(PROFILE))
            return 0
        out.warnline("INFO[0000] stopping %s" % display(PROFILE))
        set_running(state, home, False)
        out.warnline("INFO[0001] done")
        return 0

    if sub == "delete":
        options, positionals = parse(rest, COMMON + [Flag("force", "bool", "f"),
                                                     Flag("data", "bool")],
                                     "colima", where, status=1)
        check_profile(options, positionals)
        if not options["force"]:
            raise unsupported("colima", "delete asks yes or no without --force")
        if not machine["exists"]:
            raise fatal("%s does not exist" % display(PROFILE))
        out.warnline("INFO[0000] deleting %s" % display(PROFILE))
        delete(state, home, options["data"])
        out.warnline("INFO[0001] done")
        return 0

    if sub in ("list", "ls"):
        options, positionals = parse(rest, COMMON + [Flag("json", "bool", "j")], "colima",
                                     where, status=1)
        if positionals:
            raise fatal("unknown command %r for \"colima list\"" % positionals[0])
        if options["profile"] not in (None, PROFILE):
            raise unsupported("colima", "only the profile %s exists" % PROFILE)
        rows = []
        if machine["exists"]:
            rows.append({"name": PROFILE, "status": "Running" if machine["running"] else "Stopped",
                         "arch": machine["arch"], "cpus": machine["cpus"],
                         "memory": int(machine["memory"] * GIB),
                         "disk": int(machine["disk"] * GIB), "runtime": machine["runtime"]})
        if options["json"]:
            for row in rows:
                out.line(json.dumps(row, separators=(",", ":")))
            return 0
        table = [("PROFILE", "STATUS", "ARCH", "CPUS", "MEMORY", "DISK", "RUNTIME", "ADDRESS")]
        for row in rows:
            table.append((row["name"], row["status"], row["arch"], str(row["cpus"]),
                          "%gGiB" % machine["memory"], "%gGiB" % machine["disk"],
                          row["runtime"], ""))
        if not rows:
            out.warnline("WARN[0000] No instance found. Run `colima start` to create an instance.")
        widths = [max(len(r[i]) for r in table) for i in range(len(table[0]))]
        for r in table:
            out.line("    ".join(r[i].ljust(widths[i]) for i in range(len(r))).rstrip())
        return 0

    if sub in ("ssh", "exec", "x"):
        options, positionals = parse(rest, COMMON + [Flag("layer", "bool", "l")], "colima",
                                     where, status=1)
        if options["profile"] != PROFILE:
            raise unsupported("colima", "ssh without --profile %s" % PROFILE)
        if not machine["exists"] or not machine["running"]:
            raise fatal("%s is not running" % display(PROFILE))
        return ssh(ctx, positionals)

    raise unsupported("colima", "unknown command %r" % sub)


def ssh(ctx, command):
    """Runs a command inside the machine: its own small file system in the state, with /Users
    only when the test says the machine sees the Mac's folders."""
    import boxes
    state = ctx.state
    root = state.machine_root()
    os.makedirs(os.path.join(root, "tmp"), exist_ok=True)
    users = os.path.join(root, "Users")
    if state.machine.get("macFolders"):
        os.makedirs(os.path.join(users, "shared"), exist_ok=True)
    else:
        remove_tree(users)
    machine = {"id": "0" * 64, "rootPath": root, "mounts": [], "labels": {}, "env": [],
               "imageEnv": []}
    return boxes.run(state, machine, command or ["sh"], ctx.out, stdin=ctx.input or b"")
