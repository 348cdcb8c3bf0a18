"""What a test tells the stand-in Mac directly (never logged, never faulted): the StandInMac API
of tests/support runs these."""

import json
import os
import shutil

import boxes
import engine
import machine
from cli import Failure, Flag, parse
from store import COMPOSE_VERSION, new_id, now


def bare_service_container(state, project, sname):
    cid = new_id()
    c = {
        "id": cid, "name": "%s-%s-1" % (project, sname), "image": "standin/unknown:latest",
        "imageId": "0" * 64, "created": now(), "state": "created", "health": "", "exitCode": 0,
        "labels": {"com.docker.compose.project": project, "com.docker.compose.service": sname,
                   "com.docker.compose.container-number": "1",
                   "com.docker.compose.oneoff": "False",
                   "com.docker.compose.version": COMPOSE_VERSION},
        "env": [], "imageEnv": [], "entrypoint": [], "cmd": [], "user": None, "workdir": None,
        "mounts": [], "networks": ["bridge"], "autoRemove": False, "restart": "no",
        "readOnly": False, "logs": [], "service": sname,
    }
    state.engine["containers"][cid] = c
    boxes.make_root(state, c, None)
    return c


def service_containers(state, project, sname):
    return [c for c in state.engine["containers"].values()
            if c["labels"].get("com.docker.compose.project") == project
            and c["labels"].get("com.docker.compose.service") == sname]


LOOK = [Flag("state", "value"), Flag("health", "value"), Flag("exit-code", "value"),
        Flag("error", "value"), Flag("log", "multi"), Flag("project", "value"),
        Flag("clear")]


def look(options):
    plan = {}
    if options["state"] is not None:
        plan["state"] = options["state"]
    if options["health"] is not None:
        plan["health"] = options["health"]
    if options["exit-code"] is not None:
        plan["exitCode"] = int(options["exit-code"])
    if options["error"] is not None:
        plan["error"] = options["error"]
    if options["log"]:
        plan["logs"] = options["log"]
    return plan


def run(ctx, args):
    state, out = ctx.state, ctx.out
    sub, rest = args[0], args[1:]
    if sub == "init":
        options, _ = parse(rest, [Flag("home", "value")], "admin", "init")
        state.data["home"] = options["home"]
        boxes.ensure_hostbin(state)
        return 0
    home = state.data["home"]
    if sub == "machine":
        options, positionals = parse(rest, [Flag("cpus", "value"), Flag("memory", "value"),
                                            Flag("disk", "value"), Flag("arch", "value"),
                                            Flag("vm-type", "value")], "admin", "machine")
        what = positionals[0]
        m = state.machine
        if what == "create":
            m.update({"exists": True, "cpus": int(options["cpus"] or 4),
                      "memory": int(options["memory"] or 8), "disk": int(options["disk"] or 80),
                      "arch": options["arch"] or "aarch64", "vmType": options["vm-type"] or "vz"})
            m["mountType"] = "virtiofs" if m["vmType"] == "vz" else "sshfs"
            machine.make_folders(home, m)
        elif what == "start":
            if not m["exists"]:
                raise Failure("admin: no machine to start")
            machine.set_running(state, home, True)
        elif what == "stop":
            machine.set_running(state, home, False)
        elif what == "delete":
            if m["exists"]:
                machine.delete(state, home, data=True)
        elif what in ("mac-folders", "no-mac-folders"):
            m["macFolders"] = what == "mac-folders"
        else:
            raise Failure("admin: machine " + what)
        return 0
    if sub == "database":
        if rest == ["none"]:
            state.data["database"] = None
        else:
            state.data["database"] = {"socket": rest[0], "port": int(rest[1]), "user": rest[2]}
        return 0
    if sub == "volume":
        options, names = parse(rest, [Flag("project", "value"), Flag("key", "value")], "admin",
                               "volume")
        labels = {}
        if options["project"]:
            labels = {"com.docker.compose.project": options["project"],
                      "com.docker.compose.volume": options["key"] or names[0],
                      "com.docker.compose.version": COMPOSE_VERSION}
        engine.ensure_volume(state, names[0], labels)
        out.line(state.volume_dir(names[0]))
        return 0
    if sub in ("service", "on-up"):
        options, names = parse(rest, LOOK, "admin", sub)
        sname = names[0]
        if sub == "on-up":
            if options["clear"]:
                state.engine["services"].pop(sname, None)
            else:
                state.engine["services"][sname] = look(options)
            return 0
        project = options["project"] or "vesk"
        found = service_containers(state, project, sname) or \
            [bare_service_container(state, project, sname)]
        plan = look(options)
        for c in found:
            if "state" in plan:
                c["state"] = plan["state"]
                c["startedAt" if plan["state"] == "running" else "finishedAt"] = now()
            if "health" in plan:
                c["health"] = plan["health"]
            if "exitCode" in plan:
                c["exitCode"] = plan["exitCode"]
            for line in plan.get("logs", []):
                c["logs"].append([now(), "stdout", line])
        return 0
    if sub == "image":
        options, refs = parse(rest, [Flag("files", "value"), Flag("entrypoint", "value"),
                                     Flag("cmd", "value"), Flag("env", "multi"),
                                     Flag("pulled")], "admin", "image")
        key = engine.normalize(refs[0])
        iid = new_id()
        entry = {"id": iid, "entrypoint": json.loads(options["entrypoint"] or "null"),
                 "cmd": json.loads(options["cmd"] or "null"), "env": options["env"]}
        if options["files"]:
            shutil.copytree(options["files"], os.path.join(state.image_dir(iid), "files"),
                            symlinks=True)
        state.engine["registry"][key] = entry
        if options["pulled"]:
            engine.pull(ctx, refs[0])
        return 0
    if sub == "refuse-image":
        options, refs = parse(rest, [Flag("message", "value")], "admin", "refuse-image")
        key = engine.normalize(refs[0])
        entry = state.engine["registry"].setdefault(key, {"id": new_id()})
        entry["refused"] = True
        if options["message"]:
            entry["message"] = options["message"]
        return 0
    if sub == "path":
        c = engine.find_container(state, rest[0])
        if c is None:
            raise Failure("admin: no container %s" % rest[0])
        host, _ = boxes.host_path(state, c, rest[1])
        out.line(host)
        return 0
    raise Failure("admin: unknown command %r" % sub)
