"""Entry of the stand-in colima and docker programs of the stand-in Mac (see
tests/support/StandInMac.h). The wrapper that a test installs as tools/bin/colima or
tools/bin/docker is a small Python script that calls main() with the test's state folder and its
program's name fixed (the system gives each tool exactly its own six environment keys, so the
state folder cannot come from the caller). Every call is logged (calls.jsonl), then the fault plan
(faults.json) may change what it does."""

import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import faults  # noqa: E402
from cli import Failure, Output  # noqa: E402
from store import State  # noqa: E402

STATE_VARIABLE = "VESK_STANDIN_STATE"
# Set by the resident server (server.py) in a call's child: the caller's environment as it came.
CALLER_ENVIRONMENT = None


class Context:
    def __init__(self, state, program, env, data, tty, fault):
        self.state = state
        self.program = program
        self.env = env
        self.home = env.get("HOME") or state.data.get("home") or "/nonexistent"
        self.input = data
        self.tty = tty
        self.fault = fault
        self.out = Output()

    def flush(self):
        sys.stdout.buffer.write(self.out.out.getvalue())
        sys.stderr.buffer.write(self.out.err.getvalue())
        sys.stdout.flush()
        sys.stderr.flush()
        self.out = Output()


def log_call(root, program, args, env, data):
    record = {"program": program, "arguments": args, "environment": env,
              "input": data.decode("utf-8", "replace") if data else None, "time": time.time()}
    fd = os.open(os.path.join(root, "calls.jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    try:
        os.write(fd, (json.dumps(record, ensure_ascii=False) + "\n").encode())
    finally:
        os.close(fd)


def finish(out, err, status):
    sys.stdout.buffer.write(out)
    sys.stderr.buffer.write(err)
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)


def caller_environment():
    """The environment exactly as the caller gave it: Python itself may add LC_CTYPE to
    os.environ at start-up (its C locale coercion), the process's first environment has only what
    exec passed."""
    if CALLER_ENVIRONMENT is not None:
        return dict(CALLER_ENVIRONMENT)
    try:
        with open("/proc/self/environ", "rb") as f:
            block = f.read()
    except OSError:
        return dict(os.environ)
    env = {}
    for item in block.split(b"\0"):
        if item:
            key, _, value = item.partition(b"=")
            env[key.decode("utf-8", "surrogateescape")] = value.decode("utf-8", "surrogateescape")
    return env


def main(root=None, program=None, args=None):
    """Runs one call: from a wrapper with its state folder and program fixed, or (for the test's
    own admin commands) from the command line with VESK_STANDIN_STATE set."""
    if root is None:
        root = os.environ.get(STATE_VARIABLE)
        if not root or len(sys.argv) < 2:
            sys.stderr.write("stand-in: run through the wrapper a test installs "
                             "(no state folder)\n")
            return 125
        program, args = sys.argv[1], sys.argv[2:]
    env = {k: v for k, v in caller_environment().items() if k != STATE_VARIABLE}
    tty = os.isatty(0)
    data = b"" if tty else sys.stdin.buffer.read()
    state = State(root)

    if program == "admin":
        import admin
        state.lock()
        ctx = Context(state, program, env, data, tty, None)
        try:
            status = admin.run(ctx, args)
            state.save()
        except Failure as failure:
            ctx.out.warnline(failure.message)
            status = failure.status or 1
        state.unlock()
        finish(ctx.out.out.getvalue(), ctx.out.err.getvalue(), status)

    state.lock()
    log_call(root, program, args, env, data)
    fault = faults.take(root, program, " ".join([program] + args))
    state.unlock()
    action = fault["action"] if fault else None
    if action == "hang":
        time.sleep(10 ** 6)
    if action == "kill":
        os.kill(os.getpid(), signal.SIGKILL)
    if action == "slow":
        time.sleep(float(fault.get("seconds", 1)))
    if action == "answer":
        finish(fault.get("output", "").encode(), fault.get("error", "").encode(),
               fault.get("status", 0))

    state.lock()
    ctx = Context(state, program, env, data, tty, fault)
    try:
        if program == "colima":
            import machine
            status = machine.run(ctx, args)
        elif program == "docker":
            import engine
            status = engine.run(ctx, args)
        else:
            raise Failure("stand-in: no program %r" % program, 125)
    except Failure as failure:
        ctx.out.warnline(failure.message)
        status = failure.status
    except Exception:  # a fault of the stand-in itself: loud, never a silent pass
        import traceback
        ctx.out.warnline("stand-in internal error:\n" + traceback.format_exc())
        status = 125
    state.save()
    state.unlock()
    if action == "killAfter":
        os.kill(os.getpid(), signal.SIGKILL)
    if action == "answerAfter":
        finish(fault.get("output", "").encode(), fault.get("error", "").encode(),
               fault.get("status", 0))
    finish(ctx.out.out.getvalue(), ctx.out.err.getvalue(), status)


if __name__ == "__main__":
    sys.exit(main())
