"""Shared pieces of the stand-in programs: failures, strict flag parsing and output."""

import io


class Failure(Exception):
    """Ends a command with a message on standard error and an exit status."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.message = message
        self.status = status


def unsupported(program, what):
    """A command shape the stand-in does not know: loud, so that a wrong builder fails its test."""
    return Failure("stand-in %s: %s (the stand-in knows only the commands this system sends; "
                   "teach tests/standin the new shape if it is right)" % (program, what), 125)


class Output:
    """What one command prints, collected so that faults can replace or drop it."""

    def __init__(self):
        self.out = io.BytesIO()
        self.err = io.BytesIO()

    def write(self, text):
        self.out.write(text.encode() if isinstance(text, str) else text)

    def line(self, text=""):
        self.write(text + "\n")

    def warn(self, text):
        self.err.write(text.encode() if isinstance(text, str) else text)

    def warnline(self, text):
        self.warn(text + "\n")


class Flag:
    def __init__(self, name, kind="bool", short=None):
        # kind: "bool", "value" (the last one counts) or "multi" (every one counts, in order)
        self.name = name
        self.kind = kind
        self.short = short


def parse(args, flags, program, where, interspersed=True, status=125):
    """Parses cobra-style flags strictly.

    Returns (options, positionals). Options hold every flag by its long name: False or True for a
    boolean, None or a text for a value, a list for a multi flag. An unknown flag, a missing value
    or a malformed boolean fails with `status`."""
    byname = {f.name: f for f in flags}
    byshort = {f.short: f for f in flags if f.short}
    options = {}
    for f in flags:
        options[f.name] = [] if f.kind == "multi" else (False if f.kind == "bool" else None)
    positionals = []

    def unknown(flag):
        return Failure("stand-in %s: unknown flag: %s\nSee '%s --help'." % (program, flag, where),
                       status)

    def setvalue(flag, value, shown):
        if flag.kind == "bool":
            if value is None:
                options[flag.name] = True
            elif value in ("true", "1", "t", "T", "TRUE", "True"):
                options[flag.name] = True
            elif value in ("false", "0", "f", "F", "FALSE", "False"):
                options[flag.name] = False
            else:
                raise Failure("stand-in %s: invalid argument \"%s\" for \"%s\" flag: a boolean "
                              "is true or false" % (program, value, shown), status)
        elif flag.kind == "value":
            options[flag.name] = value
        else:
            options[flag.name].append(value)

    i = 0
    while i < len(args):
        arg = args[i]
        if arg == "--":
            positionals.extend(args[i + 1:])
            break
        if arg.startswith("--"):
            name, eq, value = arg[2:].partition("=")
            flag = byname.get(name)
            if flag is None:
                raise unknown("--" + name)
            if flag.kind == "bool":
                setvalue(flag, value if eq else None, "--" + name)
            elif eq:
                setvalue(flag, value, "--" + name)
            else:
                if i + 1 >= len(args):
                    raise Failure("stand-in %s: flag needs an argument: --%s" % (program, name),
                                  status)
                i += 1
                setvalue(flag, args[i], "--" + name)
        elif arg.startswith("-") and arg != "-":
            letters = arg[1:]
            j = 0
            while j < len(letters):
                flag = byshort.get(letters[j])
                if flag is None:
                    raise unknown("-" + letters[j])
                rest = letters[j + 1:]
                if flag.kind == "bool":
                    if rest.startswith("="):
                        setvalue(flag, rest[1:], "-" + letters[j])
                        break
                    setvalue(flag, None, "-" + letters[j])
                    j += 1
                    continue
                if rest:
                    setvalue(flag, rest[1:] if rest.startswith("=") else rest, "-" + letters[j])
                else:
                    if i + 1 >= len(args):
                        raise Failure("stand-in %s: flag needs an argument: '%s' in -%s"
                                      % (program, letters[j], letters[j]), status)
                    i += 1
                    setvalue(flag, args[i], "-" + letters[j])
                break
        else:
            if not interspersed:
                positionals.extend(args[i:])
                break
            positionals.append(arg)
        i += 1
    return options, positionals
