"""The stand-in docker compose: reads the compose file as Compose does (YAML or JSON, variables
from the environment files, short forms made long) and acts on the engine's containers.

Services do not run programs when they start: each service's container takes the state a test
gave it (admin on-up), or runs and is healthy when the service has a health check (a service with
restart "no" is a one-shot that has ended with 0). Programs run only through exec."""

import hashlib
import json
import os
import re
import shlex
import sys
import time

import boxes
import engine
from cli import Failure, Flag, parse, unsupported
from store import COMPOSE_VERSION, created_text, ago, now

PROJECT_NAME = re.compile(r"^[a-z0-9][a-z0-9_-]*$")
DEBIAN_PACKAGES = "/usr/lib/python3/dist-packages"


# --- reading the compose file ---

ENV_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
ENV_STATEMENT = re.compile(r"[ \t]*(?:export[ \t]+)?([A-Za-z_][A-Za-z0-9_]*)[ \t]*(=?)[ \t]*")
# The escapes Compose 2.40 takes in a double-quoted value that the stand-in knows; `\$` is a "$"
# that fills nothing in.
ENV_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "$": "$$"}


def parse_env_file(path, outer, first=None):
    """An env file as Compose 2.40 reads it: "NAME=value" lines ("export " before one, blanks
    around the "=", a leading byte-order mark taken, blanks and a CR at a line's end dropped). A
    plain value ends at the line's end or at " #"; a quoted one may go over lines, and ends before
    a comment or a bare name (read, as a line of only a name is, as that variable's value from
    `first` or `outer`); a double-quoted one takes backslash escapes. Variables are filled in,
    except in single quotes, from `first` (which wins: the process's environment), then the file's
    own lines before, then `outer`. Anything else fails loudly."""
    first = first or {}
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise unsupported("docker", "compose reading an env file that is not UTF-8 (%s)" % path)
    if text.startswith("\ufeff"):
        text = text[1:]
    values = {}

    def lookup():
        return {**outer, **values, **first}

    def inherit(name):
        known = {**outer, **first}
        if name in known:
            values[name] = known[name]

    def unknown(line):
        return unsupported("docker", "compose reading the env file line %r of %s" % (line, path))

    i = 0
    while i < len(text):
        end = text.find("\n", i)
        end = len(text) if end < 0 else end
        line = text[i:end]
        if not line.strip() or line.strip().startswith("#"):
            i = end + 1
            continue
        m = ENV_STATEMENT.match(line)
        if not m:
            raise unknown(line)
        name, rest = m.group(1), line[m.end():]
        if not m.group(2):
            if rest.strip():
                raise unknown(line)
            inherit(name)
            i = end + 1
            continue
        if not rest.startswith(("'", '"')):
            value = rest.split(" #", 1)[0].rstrip()
            values[name] = interpolate(value, lookup(), None, path)
            i = end + 1
            continue
        quote, j, chars = rest[0], i + m.end() + 1, []
        while j < len(text) and text[j] != quote:
            if text[j] == "\\" and j + 1 < len(text):
                following = text[j + 1]
                if following == quote:
                    chars.append(quote)
                elif quote == "'":
                    chars.append(text[j:j + 2])
                elif following in ENV_ESCAPES:
                    chars.append(ENV_ESCAPES[following])
                else:
                    raise unknown(line)
                j += 2
                continue
            chars.append(text[j])
            j += 1
        if j >= len(text):
            raise unknown(line)
        value = "".join(chars)
        values[name] = value if quote == "'" else interpolate(value, lookup(), None, path)
        end = text.find("\n", j)
        end = len(text) if end < 0 else end
        after = text[j + 1:end].strip()
        if after and not after.startswith("#"):
            if not ENV_NAME.fullmatch(after):
                raise unknown(text[i:end])
            # Compose reads what follows the closing quote as a line of its own.
            inherit(after)
        i = end + 1
    return values


def interpolate(text, env, warn, where):
    """Compose's variable syntax: $$, $NAME, ${NAME}, and the :-, -, :?, ?, :+ and + forms."""
    out = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch != "$":
            out.append(ch)
            i += 1
            continue
        if text.startswith("$$", i):
            out.append("$")
            i += 2
            continue
        plain = re.match(r"\$([A-Za-z_][A-Za-z0-9_]*)", text[i:])
        if plain:
            name = plain.group(1)
            if name not in env and warn:
                warn(name)
            out.append(env.get(name, ""))
            i += plain.end()
            continue
        if not text.startswith("${", i):
            out.append(ch)
            i += 1
            continue
        depth, j = 1, i + 2
        while j < len(text) and depth:
            if text.startswith("${", j):
                depth += 1
                j += 2
                continue
            if text[j] == "}":
                depth -= 1
            j += 1
        if depth:
            raise Failure("invalid interpolation format for %s: \"%s\"; you may need to escape any "
                          "$ with another $" % (where, text), 1)
        inner = text[i + 2:j - 1]
        m = re.match(r"^([A-Za-z_][A-Za-z0-9_]*)(?:(:?[-?+])(.*))?$", inner, re.S)
        if not m:
            raise Failure("invalid interpolation format for %s: \"%s\"" % (where, text), 1)
        name, op, rest = m.group(1), m.group(2), m.group(3) or ""
        value = env.get(name)
        empty = value is None or (op is not None and op.startswith(":") and value == "")
        if op in (":-", "-"):
            out.append(interpolate(rest, env, warn, where) if empty else value)
        elif op in (":?", "?"):
            if empty:
                raise Failure("error while interpolating %s: required variable %s is missing a "
                              "value: %s" % (where, name, rest), 1)
            out.append(value)
        elif op in (":+", "+"):
            out.append("" if empty else interpolate(rest, env, warn, where))
        else:
            if value is None and warn:
                warn(name)
            out.append(value or "")
        i = j
    return "".join(out)


def walk(value, env, warn, where):
    if isinstance(value, str):
        return interpolate(value, env, warn, where)
    if isinstance(value, list):
        return [walk(v, env, warn, "%s[%d]" % (where, i)) for i, v in enumerate(value)]
    if isinstance(value, dict):
        return {k: walk(v, env, warn, where + "." + str(k) if where else str(k))
                for k, v in value.items()}
    return value


def size_bytes(text):
    if isinstance(text, int):
        return text
    m = re.match(r"^(\d+)([bkmg]?)b?$", str(text).strip().lower())
    if not m:
        raise Failure("invalid size %r" % text, 1)
    return int(m.group(1)) * {"": 1, "b": 1, "k": 1024, "m": 1024 ** 2, "g": 1024 ** 3}[m.group(2)]


def absolute(path, workdir):
    if path.startswith("~"):
        path = os.path.expanduser(path)
    return os.path.normpath(os.path.join(workdir, path))


def long_volume(spec, workdir):
    if isinstance(spec, dict):
        v = dict(spec)
        if v.get("type") == "volume":
            v.setdefault("volume", {})
        if v.get("type") == "bind" and v.get("source"):
            v["source"] = absolute(v["source"], workdir)
        if v.get("type") == "tmpfs" and isinstance(v.get("tmpfs"), dict) and "size" in v["tmpfs"]:
            v["tmpfs"] = dict(v["tmpfs"], size=size_bytes(v["tmpfs"]["size"]))
        return v
    parts = str(spec).split(":")
    if len(parts) == 1:
        return {"type": "volume", "target": parts[0], "volume": {}}
    source, target = parts[0], parts[1]
    mode = parts[2] if len(parts) > 2 else ""
    if source.startswith((".", "/", "~")):
        v = {"type": "bind", "source": absolute(source, workdir), "target": target,
             "bind": {"create_host_path": True}}
    else:
        v = {"type": "volume", "source": source, "target": target, "volume": {}}
    if "ro" in mode.split(","):
        v["read_only"] = True
    return v


def long_port(spec):
    if isinstance(spec, dict):
        return spec
    text = str(spec)
    protocol = "tcp"
    if "/" in text:
        text, protocol = text.split("/", 1)
    parts = text.rsplit(":", 2)
    port = {"mode": "ingress"}
    if len(parts) == 3:
        port["host_ip"] = parts[0]
    if len(parts) >= 2:
        port["target"] = int(parts[-1])
        port["published"] = parts[-2]
    else:
        port["target"] = int(parts[0])
    port["protocol"] = protocol
    return port


def normal_service(name, svc, workdir):
    if not isinstance(svc, dict):
        raise Failure("services.%s must be a mapping" % name, 1)
    s = dict(svc)
    for key in ("command", "entrypoint"):
        if isinstance(s.get(key), str):
            s[key] = shlex.split(s[key])
        s.setdefault(key, None)
    env = s.get("environment")
    if isinstance(env, list):
        mapped = {}
        for item in env:
            k, eq, v = str(item).partition("=")
            mapped[k] = v if eq else None
        env = mapped
    if isinstance(env, dict):
        s["environment"] = {k: (None if v is None else
                                ("true" if v is True else "false" if v is False else str(v)))
                            for k, v in env.items()}
    if "env_file" in s:
        files = s["env_file"] if isinstance(s["env_file"], list) else [s["env_file"]]
        s["env_file"] = [{"path": absolute(f, workdir), "required": True} if isinstance(f, str)
                         else dict(f, path=absolute(f["path"], workdir),
                                   required=f.get("required", True)) for f in files]
    if "network_mode" not in s:
        nets = s.get("networks")
        if nets is None:
            s["networks"] = {"default": None}
        elif isinstance(nets, list):
            s["networks"] = {n: None for n in nets}
    if "ports" in s:
        s["ports"] = [long_port(p) for p in s["ports"]]
    if "volumes" in s:
        s["volumes"] = [long_volume(v, workdir) for v in s["volumes"]]
    deps = s.get("depends_on")
    if isinstance(deps, list):
        s["depends_on"] = {d: {"condition": "service_started", "required": True} for d in deps}
    elif isinstance(deps, dict):
        s["depends_on"] = {d: dict({"condition": "service_started", "required": True},
                                   **(spec or {})) for d, spec in deps.items()}
    build = s.get("build")
    if isinstance(build, str):
        s["build"] = {"context": absolute(build, workdir), "dockerfile": "Dockerfile"}
    elif isinstance(build, dict):
        s["build"] = dict(build, context=absolute(build.get("context", "."), workdir),
                          dockerfile=build.get("dockerfile", "Dockerfile"))
    if isinstance(s.get("tmpfs"), str):
        s["tmpfs"] = [s["tmpfs"]]
    check = s.get("healthcheck")
    if isinstance(check, dict) and isinstance(check.get("test"), str):
        s["healthcheck"] = dict(check, test=["CMD-SHELL", check["test"]])
    return s


def import_yaml():
    # The stand-in runs without site packages; Debian's python3-yaml lives here.
    if DEBIAN_PACKAGES not in sys.path:
        sys.path.append(DEBIAN_PACKAGES)
    import yaml
    return yaml


def core_schema_loader():
    """YAML 1.2's core schema, as Compose reads it: only true and false are booleans (restart: no
    stays the text "no") and 22:22 is a text, not a base-60 number. Built on libyaml's parser
    where the machine has it (the pure one gives the same values, only slower)."""
    yaml = import_yaml()
    base = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
    return _core_schema(yaml, base)


def _core_schema(yaml, base):
    class Loader(base):
        pass

    Loader.yaml_implicit_resolvers = {
        k: [(tag, rx) for tag, rx in v
            if tag not in ("tag:yaml.org,2002:bool", "tag:yaml.org,2002:int",
                           "tag:yaml.org,2002:float")]
        for k, v in yaml.SafeLoader.yaml_implicit_resolvers.items()}
    Loader.add_implicit_resolver("tag:yaml.org,2002:bool",
                                 re.compile(r"^(?:true|True|TRUE|false|False|FALSE)$"),
                                 list("tTfF"))
    Loader.add_implicit_resolver("tag:yaml.org,2002:int",
                                 re.compile(r"^(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)$"),
                                 list("-+0123456789"))
    Loader.add_implicit_resolver("tag:yaml.org,2002:float", re.compile(
        r"^(?:[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?"
        r"|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$"), list("-+.0123456789"))

    def construct_int(loader, node):
        text = loader.construct_scalar(node)
        if text.startswith("0o"):
            return int(text[2:], 8)
        return int(text, 16) if text.startswith("0x") else int(text)

    Loader.add_constructor("tag:yaml.org,2002:int", construct_int)
    return Loader


# A flow calls compose many times on the same few files, and importing the YAML library costs
# more than the rest of a call: what a text reads as is kept by the text's digest in the state's
# cache folder, so a file read before needs neither the library nor a parse.
YAML_CACHE_FORMAT = b"vesk-standin-yaml-1\0"


def _cached_yaml(cache, text):
    if not cache:
        return None, None
    import pickle
    key = hashlib.sha256(YAML_CACHE_FORMAT + text.encode("utf-8", "surrogateescape")).hexdigest()
    place = os.path.join(cache, key + ".pickle")
    try:
        with open(place, "rb") as f:
            return place, (pickle.load(f),)
    except (OSError, EOFError, pickle.UnpicklingError):
        return place, None


def _keep_yaml(place, value):
    import pickle
    folder = os.path.dirname(place)
    temporary = os.path.join(folder, ".%s.%d" % (os.path.basename(place), os.getpid()))
    try:
        os.makedirs(folder, exist_ok=True)
        with open(temporary, "wb") as f:
            pickle.dump(value, f, protocol=pickle.HIGHEST_PROTOCOL)
        os.replace(temporary, place)
    except OSError:
        try:
            os.unlink(temporary)
        except OSError:
            pass


def load_text(path, cache=None):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        raise Failure("open %s: no such file or directory" % path, 1)
    try:
        return json.loads(text)
    except ValueError:
        pass
    place, kept = _cached_yaml(cache, text)
    if kept is not None:
        return kept[0]
    yaml = import_yaml()
    try:
        value = yaml.load(text, Loader=core_schema_loader())
    except yaml.YAMLError:
        # The words of a refusal are the pure parser's, whichever parser read the text first.
        try:
            value = yaml.load(text, Loader=_core_schema(yaml, yaml.SafeLoader))
        except yaml.YAMLError as error:
            raise Failure("yaml: %s" % str(error).replace("\n", " "), 1)
    if place:
        _keep_yaml(place, value)
    return value


class Project:
    def __init__(self, ctx, files, env_files, name_flag):
        if not files:
            raise unsupported("docker", "compose without --file")
        if len(files) > 1:
            raise unsupported("docker", "compose with more than one --file")
        self.file = os.path.abspath(files[0])
        self.workdir = os.path.dirname(self.file)
        raw = load_text(self.file, os.path.join(ctx.state.root, "yaml-cache"))
        if not isinstance(raw, dict):
            raise Failure("Top-level object must be a mapping", 1)
        # The environment variables are filled in from: the process's own first (with the working
        # folder as PWD when it has none), then the env files in order, the later winning; the
        # project's name from the command line over all of them.
        process = dict(ctx.env)
        process.setdefault("PWD", os.getcwd())
        env = {}
        for path in env_files:
            path = os.path.abspath(path)
            if not os.path.isfile(path):
                raise Failure("env file %s not found: stat %s: no such file or directory"
                              % (path, path), 1)
            env.update(parse_env_file(path, env, process))
        env.update(process)
        if name_flag:
            env["COMPOSE_PROJECT_NAME"] = name_flag
        self.env = env
        warned = set()

        def warn(name):
            if name not in warned:
                warned.add(name)
                ctx.out.warnline('time="%s" level=warning msg="The \\"%s\\" variable is not set. '
                                 'Defaulting to a blank string."'
                                 % (time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), name))

        raw = walk(raw, env, warn, "")
        if "version" in raw:
            ctx.out.warnline('time="%s" level=warning msg="%s: the attribute `version` is '
                             'obsolete, it will be ignored, please remove it to avoid potential '
                             'confusion"' % (time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                                            self.file))
            del raw["version"]
        name = name_flag or ctx.env.get("COMPOSE_PROJECT_NAME") or raw.get("name") or \
            os.path.basename(self.workdir).lower()
        if not PROJECT_NAME.match(name):
            raise Failure("invalid project name \"%s\": must consist only of lowercase "
                          "alphanumeric characters, hyphens, and underscores as well as start "
                          "with a letter or number" % name, 1)
        self.name = name
        services = raw.get("services") or {}
        if not isinstance(services, dict):
            raise Failure("services must be a mapping", 1)
        self.services = {n: normal_service(n, s, self.workdir) for n, s in services.items()}
        volumes = {}
        for key, spec in (raw.get("volumes") or {}).items():
            v = dict(spec or {})
            if v.get("external"):
                v.setdefault("name", key)
            else:
                v.setdefault("name", "%s_%s" % (name, key))
            volumes[key] = v
        networks = {}
        for key, spec in (raw.get("networks") or {}).items():
            n = dict(spec or {})
            n.setdefault("name", key if n.get("external") else "%s_%s" % (name, key))
            if not n.get("external"):
                n.setdefault("ipam", {})
            networks[key] = n
        for sname, s in self.services.items():
            for v in s.get("volumes", []):
                if v.get("type") == "volume" and v.get("source") and v["source"] not in volumes:
                    raise Failure("service \"%s\" refers to undefined volume %s: invalid compose "
                                  "project" % (sname, v["source"]), 1)
            for net in (s.get("networks") or {}):
                if net == "default" and "default" not in networks:
                    networks["default"] = {"name": "%s_default" % name, "ipam": {}}
                elif net not in networks:
                    raise Failure("service \"%s\" refers to undefined network %s: invalid compose "
                                  "project" % (sname, net), 1)
            for dep in (s.get("depends_on") or {}):
                if dep not in self.services:
                    raise Failure("service \"%s\" depends on undefined service \"%s\": invalid "
                                  "compose project" % (sname, dep), 1)
        self.volumes = volumes
        self.networks = networks
        self.rest = {k: v for k, v in raw.items()
                     if k not in ("name", "services", "volumes", "networks")}

    def model(self, resolve_env):
        services = {}
        for n, s in self.services.items():
            s = dict(s)
            if resolve_env and "env_file" in s:
                merged = {}
                for f in s.pop("env_file"):
                    if os.path.isfile(f["path"]):
                        merged.update(parse_env_file(f["path"], self.env))
                    elif f.get("required", True):
                        raise Failure("env file %s not found: stat %s: no such file or directory"
                                      % (f["path"], f["path"]), 1)
                merged.update(s.get("environment") or {})
                s["environment"] = merged
            services[n] = s
        out = {"name": self.name, "services": services}
        if self.networks:
            out["networks"] = self.networks
        if self.volumes:
            out["volumes"] = self.volumes
        out.update(self.rest)
        return out

    def container_env(self, s):
        values = {}
        for f in s.get("env_file") or []:
            if os.path.isfile(f["path"]):
                values.update(parse_env_file(f["path"], self.env))
            elif f.get("required", True):
                raise Failure("env file %s not found: stat %s: no such file or directory"
                              % (f["path"], f["path"]), 1)
        for k, v in (s.get("environment") or {}).items():
            if v is None:
                if k in self.env:
                    values[k] = self.env[k]
            else:
                values[k] = v
        return ["%s=%s" % kv for kv in values.items()]

    def image(self, sname):
        s = self.services[sname]
        return s.get("image") or "%s-%s" % (self.name, sname)

    def container_name(self, sname):
        return self.services[sname].get("container_name") or "%s-%s-1" % (self.name, sname)


# --- the project's containers ---

def containers(state, project, services=None):
    found = [c for c in state.engine["containers"].values()
             if c["labels"].get("com.docker.compose.project") == project.name
             and c["labels"].get("com.docker.compose.oneoff") != "True"
             and (services is None or c["labels"].get("com.docker.compose.service") in services)]
    return sorted(found, key=lambda c: c["name"])


def service_container(state, project, sname):
    found = containers(state, project, [sname])
    return found[0] if found else None


def check_services(project, names):
    for n in names:
        if n not in project.services:
            raise Failure("no such service: %s" % n, 1)


def behaviour(state, project, sname):
    planned = state.engine["services"].get(sname)
    if planned is not None:
        return planned
    s = project.services[sname]
    if s.get("restart", "no") == "no":
        return {"state": "exited", "exitCode": 0, "health": ""}
    check = s.get("healthcheck") or {}
    healthy = bool(check) and not check.get("disable") and check.get("test") != ["NONE"]
    return {"state": "running", "health": "healthy" if healthy else "", "exitCode": 0}


def apply_behaviour(c, plan):
    if plan.get("error"):
        c["state"] = "created"
        raise Failure("Error response from daemon: " + plan["error"], 1)
    c["state"] = plan.get("state", "running")
    c["health"] = plan.get("health", "") if c["state"] == "running" else ""
    c["exitCode"] = plan.get("exitCode", 0)
    c["startedAt"] = now()
    if c["state"] != "running":
        c["finishedAt"] = now()
    for line in plan.get("logs") or []:
        c["logs"].append([now(), "stdout", line])


def config_hash(s):
    return hashlib.sha256(json.dumps(s, sort_keys=True).encode()).hexdigest()


def create_service_container(ctx, project, sname, image):
    state = ctx.state
    s = project.services[sname]
    mounts = []
    for v in s.get("volumes", []):
        kind = v.get("type")
        if kind == "volume":
            source = project.volumes[v["source"]]["name"] if v.get("source") else \
                engine.new_id()
            engine.ensure_volume(state, source)
            mounts.append({"type": "volume", "source": source, "target": v["target"],
                           "readOnly": bool(v.get("read_only"))})
        elif kind == "bind":
            os.makedirs(v["source"], exist_ok=True)
            mounts.append({"type": "bind", "source": v["source"], "target": v["target"],
                           "readOnly": bool(v.get("read_only"))})
        elif kind == "tmpfs":
            mounts.append({"type": "tmpfs", "source": None, "target": v["target"],
                           "readOnly": False})
        else:
            raise unsupported("docker", "the compose volume type %r" % kind)
    for t in s.get("tmpfs") or []:
        mounts.append({"type": "tmpfs", "source": None, "target": t.split(":")[0],
                       "readOnly": False})
    labels = {
        "com.docker.compose.project": project.name,
        "com.docker.compose.service": sname,
        "com.docker.compose.container-number": "1",
        "com.docker.compose.oneoff": "False",
        "com.docker.compose.project.config_files": project.file,
        "com.docker.compose.project.working_dir": project.workdir,
        "com.docker.compose.version": COMPOSE_VERSION,
        "com.docker.compose.config-hash": config_hash(s),
        "com.docker.compose.image": "sha256:" + image["id"],
        "com.docker.compose.depends_on": ",".join(
            "%s:%s:false" % (d, spec["condition"]) for d, spec in
            sorted((s.get("depends_on") or {}).items())),
    }
    labels.update({k: str(v) for k, v in (s.get("labels") or {}).items()}
                  if isinstance(s.get("labels"), dict) else {})
    networks = [project.networks[n]["name"] for n in (s.get("networks") or {})] or ["bridge"]
    cid = engine.new_id()
    c = {
        "id": cid, "name": project.container_name(sname), "image": engine.normalize(
            project.image(sname)), "imageId": image["id"], "created": now(), "state": "created",
        "health": "", "exitCode": 0, "labels": labels, "env": project.container_env(s),
        "imageEnv": list(image.get("env") or []),
        "entrypoint": s.get("entrypoint") or image.get("entrypoint") or [],
        "cmd": s.get("command") or image.get("cmd") or [], "user": s.get("user"),
        "workdir": s.get("working_dir"), "mounts": mounts, "networks": networks,
        "autoRemove": False, "restart": s.get("restart", "no"), "readOnly": bool(
            s.get("read_only")), "logs": [], "service": sname,
    }
    state.engine["containers"][cid] = c
    boxes.make_root(state, c, image)
    if sname == "postgres":
        for m in mounts:
            if m["type"] == "volume" and m["target"].startswith("/var/lib/postgresql"):
                state.engine["databaseVolume"] = m["source"]
    return c


def order(project, names):
    done, result = set(), []

    def visit(n, path):
        if n in done:
            return
        if n in path:
            raise Failure("cycle found: %s" % " -> ".join(path + [n]), 1)
        for d in sorted(project.services[n].get("depends_on") or {}):
            if d in names:
                visit(d, path + [n])
        done.add(n)
        result.append(n)

    for n in sorted(names):
        visit(n, [])
    return result


def dependency_problem(state, project, sname):
    for dep, spec in sorted((project.services[sname].get("depends_on") or {}).items()):
        c = service_container(state, project, dep)
        condition = spec.get("condition", "service_started")
        problem = None
        if c is None:
            problem = "dependency failed to start: service \"%s\" has no container" % dep
        elif condition == "service_healthy":
            if c["state"] != "running" or c.get("health") == "unhealthy":
                problem = "dependency failed to start: container %s is unhealthy" % c["name"]
            elif not c.get("health"):
                problem = "dependency failed to start: container %s has no healthcheck " \
                          "configured" % c["name"]
            elif c["health"] != "healthy":
                problem = "dependency failed to start: container %s is unhealthy" % c["name"]
        elif condition == "service_completed_successfully":
            if c["state"] != "exited" or c["exitCode"] != 0:
                problem = "service \"%s\" didn't complete successfully: exit %d" % (
                    dep, c["exitCode"])
        elif c["state"] not in ("running", "exited"):
            problem = "dependency failed to start: container %s is %s" % (c["name"], c["state"])
        if problem and spec.get("required", True):
            return problem
    return None


def ensure_network(state, project, key):
    spec = project.networks[key]
    nets = state.engine["networks"]
    if spec["name"] in nets:
        return False
    if spec.get("external"):
        raise Failure("network %s declared as external, but could not be found" % spec["name"], 1)
    nets[spec["name"]] = {"id": engine.new_id(), "name": spec["name"],
                          "internal": bool(spec.get("internal")), "created": now(),
                          "labels": {"com.docker.compose.project": project.name,
                                     "com.docker.compose.network": key,
                                     "com.docker.compose.version": COMPOSE_VERSION}}
    return True


def cmd_up(ctx, project, args):
    options, names = parse(args, [Flag("detach", "bool", "d"), Flag("remove-orphans"),
                                  Flag("no-deps")], "docker", "docker compose up", status=1)
    if not options["detach"]:
        raise unsupported("docker", "compose up without --detach")
    check_services(project, names)
    state = ctx.state
    wanted = set(names or project.services)
    if not options["no-deps"]:
        pending = list(wanted)
        while pending:
            for d in project.services[pending.pop()].get("depends_on") or {}:
                if d not in wanted:
                    wanted.add(d)
                    pending.append(d)
    images = {}
    for sname in sorted(wanted):
        s = project.services[sname]
        ref = project.image(sname)
        key = engine.normalize(ref)
        if "image" not in s and "build" in s:
            images[sname] = state.engine["images"].setdefault(key, {
                "id": hashlib.sha256(key.encode()).hexdigest(), "created": now()})
            continue
        if not engine.valid_reference(ref):
            raise Failure("invalid reference format: %r" % ref, 1)
        images[sname] = engine.image_of(ctx, ref, quiet_pull=True)
    for sname in sorted(wanted):
        for key in project.services[sname].get("networks") or {}:
            if ensure_network(state, project, key):
                ctx.out.warnline(" Network %s  Created" % project.networks[key]["name"])
        for v in project.services[sname].get("volumes", []):
            if v.get("type") == "volume" and v.get("source"):
                spec = project.volumes[v["source"]]
                if spec.get("external"):
                    if spec["name"] not in state.engine["volumes"]:
                        raise Failure("external volume \"%s\" not found" % spec["name"], 1)
                elif spec["name"] not in state.engine["volumes"]:
                    engine.ensure_volume(state, spec["name"], {
                        "com.docker.compose.project": project.name,
                        "com.docker.compose.volume": v["source"],
                        "com.docker.compose.version": COMPOSE_VERSION})
                    ctx.out.warnline(" Volume %s  Created" % spec["name"])
    orphans = [c for c in containers(state, project)
               if c["labels"].get("com.docker.compose.service") not in project.services]
    if orphans and options["remove-orphans"]:
        for c in orphans:
            engine.remove_container(state, c)
            ctx.out.warnline(" Container %s  Removed" % c["name"])
    elif orphans:
        ctx.out.warnline('time="%s" level=warning msg="Found orphan containers ([%s]) for this '
                         'project. If you removed or renamed this service in your compose file, '
                         'you can run this command with the --remove-orphans flag to clean it '
                         'up."' % (time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                                   " ".join(c["name"] for c in orphans)))
    # As Compose: every service's container is made first, then they start in dependency order,
    # so a dependency that fails leaves the services after it created but not started.
    fresh = set()
    for sname in order(project, wanted):
        c = service_container(state, project, sname)
        if c is not None and c["labels"].get("com.docker.compose.config-hash") != \
                config_hash(project.services[sname]):
            engine.remove_container(state, c)
            c = None
        if c is None:
            c = create_service_container(ctx, project, sname, images[sname])
            fresh.add(sname)
            ctx.out.warnline(" Container %s  Created" % c["name"])
    for sname in order(project, wanted):
        c = service_container(state, project, sname)
        problem = dependency_problem(state, project, sname)
        if problem:
            raise Failure(problem, 1)
        if c["state"] == "running" and sname not in fresh:
            ctx.out.warnline(" Container %s  Running" % c["name"])
            continue
        apply_behaviour(c, behaviour(state, project, sname))
        ctx.out.warnline(" Container %s  Started" % c["name"])
    return 0


def cmd_stop(ctx, project, args, verb):
    options, names = parse(args, [Flag("timeout", "value", "t")], "docker",
                           "docker compose " + verb, status=1)
    check_services(project, names)
    for c in containers(ctx.state, project, names or None):
        if verb == "stop":
            if c["state"] in ("running", "restarting", "paused"):
                c["state"], c["exitCode"], c["health"], c["finishedAt"] = "exited", 0, "", now()
            ctx.out.warnline(" Container %s  Stopped" % c["name"])
        else:
            sname = c["labels"]["com.docker.compose.service"]
            if sname in project.services:
                apply_behaviour(c, behaviour(ctx.state, project, sname))
            ctx.out.warnline(" Container %s  Started" % c["name"])
    return 0


def cmd_down(ctx, project, args):
    options, names = parse(args, [Flag("volumes", "bool", "v"), Flag("rmi", "value"),
                                  Flag("remove-orphans"), Flag("timeout", "value", "t")],
                           "docker", "docker compose down", status=1)
    if names:
        raise unsupported("docker", "compose down of single services")
    if options["rmi"] not in (None, "all", "local"):
        raise Failure("invalid value for --rmi: %s" % options["rmi"], 1)
    state = ctx.state
    for c in containers(state, project):
        sname = c["labels"].get("com.docker.compose.service")
        if sname in project.services or options["remove-orphans"]:
            engine.remove_container(state, c)
            ctx.out.warnline(" Container %s  Removed" % c["name"])
    for key, spec in project.networks.items():
        net = state.engine["networks"].get(spec["name"])
        if net and not spec.get("external") and not any(
                spec["name"] in c["networks"] for c in state.engine["containers"].values()):
            del state.engine["networks"][spec["name"]]
            ctx.out.warnline(" Network %s  Removed" % spec["name"])
    if options["volumes"]:
        for key, spec in project.volumes.items():
            if not spec.get("external") and spec["name"] in state.engine["volumes"] and \
                    not engine.users_of_volume(state, spec["name"]):
                engine.remove_volume(state, spec["name"])
                ctx.out.warnline(" Volume %s  Removed" % spec["name"])
    if options["rmi"]:
        used = {c["image"] for c in state.engine["containers"].values()}
        for sname, s in project.services.items():
            key = engine.normalize(project.image(sname))
            if options["rmi"] == "local" and "image" in s:
                continue
            if key in state.engine["images"] and key not in used:
                del state.engine["images"][key]
                ctx.out.warnline(" Image %s  Removed" % key)
    return 0


def ps_line(c, project):
    labels = ",".join("%s=%s" % kv for kv in sorted(c["labels"].items()))
    command = " ".join(list(c.get("entrypoint") or []) + list(c.get("cmd") or []))
    command = '"%s"' % (command[:19] + "…" if len(command) > 20 else command)
    volumes = [m for m in c["mounts"] if m["type"] == "volume"]
    record = {
        "Command": command, "CreatedAt": created_text(c["created"]), "ExitCode": c["exitCode"],
        "Health": c.get("health") or "", "ID": c["id"][:12], "Image": c["image"],
        "Labels": labels, "LocalVolumes": str(len(volumes)),
        "Mounts": ",".join(m["source"] for m in volumes), "Name": c["name"],
        "Names": c["name"], "Networks": ",".join(c["networks"]), "Ports": "",
        "Project": project.name, "Publishers": [], "RunningFor": ago(c["created"]) + " ago",
        "Service": c["labels"].get("com.docker.compose.service", ""), "Size": "0B",
        "State": c["state"], "Status": engine.status_text(c),
    }
    return json.dumps(record, separators=(",", ":"), ensure_ascii=False)


def cmd_ps(ctx, project, args):
    options, names = parse(args, [Flag("all", "bool", "a"), Flag("format", "value"),
                                  Flag("quiet", "bool", "q")], "docker", "docker compose ps",
                           status=1)
    if options["format"] not in (None, "json", "table"):
        raise unsupported("docker", "compose ps --format %s" % options["format"])
    check_services(project, names)
    found = [c for c in containers(ctx.state, project, names or list(project.services))
             if options["all"] or c["state"] == "running"]
    if options["quiet"]:
        for c in found:
            ctx.out.line(c["id"])
    elif options["format"] == "json":
        for c in found:
            ctx.out.line(ps_line(c, project))
    else:
        # Compose's table: tabwriter cells of at least 20 characters, 3 blanks of padding.
        rows = [("NAME", "IMAGE", "COMMAND", "SERVICE", "CREATED", "STATUS", "PORTS")]
        for c in found:
            record = json.loads(ps_line(c, project))
            rows.append((c["name"], c["image"], record["Command"], record["Service"],
                         ago(c["created"]) + " ago", record["Status"], ""))
        widths = [max(20, max(len(r[i]) for r in rows) + 3) for i in range(len(rows[0]))]
        for r in rows:
            ctx.out.line("".join(r[i].ljust(widths[i]) if i < len(r) - 1 else r[i]
                                 for i in range(len(r))))
    return 0


def log_lines(c, options, width):
    lines = c["logs"]
    if options["tail"] not in (None, "all"):
        try:
            tail = int(options["tail"])
        except ValueError:
            raise Failure("invalid argument \"%s\" for \"-n, --tail\" flag" % options["tail"], 1)
        lines = lines[-tail:] if tail > 0 else []
    result = []
    for t, _, text in lines:
        stamp = ""
        if options["timestamps"]:
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + \
                (".%09dZ " % int((t % 1) * 1e9))
        result.append("%s | %s%s" % (c["name"].ljust(width), stamp, text))
    return result


def cmd_logs(ctx, project, args):
    options, names = parse(args, [Flag("no-color"), Flag("timestamps", "bool", "t"),
                                  Flag("tail", "value", "n"), Flag("follow", "bool", "f")],
                           "docker", "docker compose logs", status=1)
    check_services(project, names)
    found = containers(ctx.state, project, names or list(project.services))
    width = max([len(c["name"]) for c in found] or [0])
    for c in found:
        for line in log_lines(c, options, width):
            ctx.out.line(line)
    if not options["follow"]:
        return 0
    # Follows until every container listed has stopped or gone, as compose does.
    seen = {c["id"]: len(c["logs"]) for c in found}
    ctx.flush()
    deadline = now() + 600
    while now() < deadline:
        ctx.state.unlock()
        time.sleep(0.1)
        ctx.state.lock()
        alive = False
        for cid in list(seen):
            c = ctx.state.engine["containers"].get(cid)
            if c is None:
                continue
            for t, _, text in c["logs"][seen[cid]:]:
                ctx.out.line("%s | %s" % (c["name"].ljust(width), text))
            seen[cid] = len(c["logs"])
            alive = alive or c["state"] == "running"
        ctx.flush()
        if not alive or not ctx.state.machine["running"]:
            return 0
    return 0


def cmd_exec(ctx, project, args):
    options, positionals = parse(args, [Flag("no-TTY", "bool", "T"), Flag("user", "value", "u"),
                                        Flag("env", "multi", "e"), Flag("workdir", "value", "w"),
                                        Flag("interactive", "bool", "i")],
                                 "docker", "docker compose exec", interspersed=False, status=1)
    if len(positionals) < 2:
        raise Failure("\"docker compose exec\" requires at least 2 arguments.", 1)
    sname = positionals[0]
    check_services(project, [sname])
    if not options["no-TTY"] and not ctx.tty:
        raise Failure("the input device is not a TTY", 1)
    c = service_container(ctx.state, project, sname)
    if c is None or c["state"] != "running":
        raise Failure("service \"%s\" is not running" % sname, 1)
    return engine.exec_in(ctx, c, positionals[1:], options, ctx.input or b"")


def cmd_cp(ctx, project, args):
    options, positionals = parse(args, [], "docker", "docker compose cp", status=1)
    if len(positionals) != 2:
        raise Failure("\"docker compose cp\" requires exactly 2 arguments.", 1)

    def find(sname):
        check_services(project, [sname])
        c = service_container(ctx.state, project, sname)
        if c is None:
            raise Failure("no container found for service \"%s\"" % sname, 1)
        return c
    return engine.copy(ctx, positionals[0], positionals[1], find)


def cmd_pull(ctx, project, args):
    options, names = parse(args, [Flag("quiet", "bool", "q")], "docker", "docker compose pull",
                           status=1)
    check_services(project, names)
    failures = []
    for sname in sorted(names or project.services):
        s = project.services[sname]
        if "image" not in s:
            continue
        try:
            engine.pull(ctx, s["image"])
            if not options["quiet"]:
                ctx.out.warnline(" %s Pulled" % sname)
        except Failure as failure:
            ctx.out.warnline(" %s Error %s" % (sname, failure.message))
            failures.append(failure.message)
    if failures:
        raise Failure(failures[0], 1)
    return 0


def written_model(ctx, file):
    """The model as `config --no-interpolate` prints it, in what the system reads of it: every
    variable left as written, and each service's env files kept under env_file (made absolute from
    the file's folder, a variable too), not read."""
    path = os.path.abspath(file)
    workdir = os.path.dirname(path)
    raw = load_text(path, os.path.join(ctx.state.root, "yaml-cache"))
    if not isinstance(raw, dict):
        raise Failure("Top-level object must be a mapping", 1)
    services = {}
    for name, svc in (raw.get("services") or {}).items():
        s = dict(svc) if isinstance(svc, dict) else {}
        if "env_file" in s:
            files = s["env_file"] if isinstance(s["env_file"], list) else [s["env_file"]]
            s["env_file"] = [{"path": absolute(f, workdir), "required": True}
                             if isinstance(f, str) else
                             dict(f, path=absolute(f["path"], workdir),
                                  required=f.get("required", True)) for f in files]
        services[name] = s
    out = dict(raw, services=services)
    out.setdefault("name", os.path.basename(workdir).lower())
    out.pop("version", None)
    return out


def cmd_config(ctx, project, args):
    options, names = parse(args, [Flag("format", "value"), Flag("quiet", "bool", "q"),
                                  Flag("no-env-resolution"), Flag("no-interpolate"),
                                  Flag("environment")], "docker", "docker compose config",
                           status=1)
    if names:
        raise unsupported("docker", "compose config of single services")
    if options["environment"]:
        if options["format"] or options["quiet"] or options["no-env-resolution"] or \
                options["no-interpolate"]:
            raise unsupported("docker", "compose config --environment with other flags")
        # Compose reads the whole project first, and fails as `config` does where it cannot; then
        # prints each variable as "NAME=value", sorted as whole lines, a value's line breaks as
        # they are.
        project.model(resolve_env=True)
        for line in sorted("%s=%s" % item for item in project.env.items()):
            ctx.out.line(line)
        return 0
    if options["no-interpolate"]:
        # `project` is only the file's path here: nothing is filled in, so the environment files
        # are not read.
        if options["format"] != "json" or options["quiet"]:
            raise unsupported("docker", "compose config --no-interpolate other than in JSON")
        ctx.out.line(json.dumps(written_model(ctx, project), indent=2, sort_keys=True,
                                ensure_ascii=False))
        return 0
    # Compose 2.40 reads each env file into the service's environment and leaves env_file out,
    # with --no-env-resolution as well.
    model = project.model(resolve_env=True)
    if options["quiet"]:
        return 0
    if options["format"] == "json":
        ctx.out.line(json.dumps(model, indent=2, sort_keys=True, ensure_ascii=False))
    elif options["format"] in (None, "yaml"):
        yaml = import_yaml()
        ctx.out.write(yaml.safe_dump(model, sort_keys=True, allow_unicode=True))
    else:
        raise Failure("unsupported format %r" % options["format"], 1)
    return 0


def run(ctx, args):
    options, rest = parse(args, [Flag("file", "multi", "f"), Flag("env-file", "multi"),
                                 Flag("project-name", "value", "p"), Flag("profile", "multi")],
                          "docker", "docker compose", interspersed=False, status=1)
    if not rest:
        raise unsupported("docker", "compose without a subcommand")
    sub, sub_args = rest[0], rest[1:]
    # The stand-in's stacks keep no service behind a profile, so every profile is all of them.
    if options["profile"] and (sub != "config" or options["profile"] != ["*"]):
        raise unsupported("docker", "compose profiles other than * for config")
    handlers = {"up": cmd_up, "ps": cmd_ps, "down": cmd_down, "logs": cmd_logs, "exec": cmd_exec,
                "cp": cmd_cp, "pull": cmd_pull, "config": cmd_config}
    if sub not in handlers and sub not in ("stop", "restart"):
        raise unsupported("docker", "compose %s" % sub)
    if sub == "config" and "--no-interpolate" in sub_args:
        # Nothing is filled in, so the file is read without the environment files' values.
        if not options["file"]:
            raise unsupported("docker", "compose without --file")
        return cmd_config(ctx, options["file"][0], sub_args)
    project = Project(ctx, options["file"], options["env-file"], options["project-name"])
    if sub != "config":
        engine.daemon(ctx)
    if sub in ("stop", "restart"):
        return cmd_stop(ctx, project, sub_args, sub)
    return handlers[sub](ctx, project, sub_args)
