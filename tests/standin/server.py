"""The stand-in Mac's resident server: one per test process, started with its first StandInMac.

Starting Python and importing the stand-in costs some thirty times what one call's own work does,
and a flow makes hundreds of calls. So the installed colima and docker are small programs
(client.c) that hand their arguments, environment, working folder, umask and standard streams
to this server, which has everything imported already and forks a child for each call. The
server itself only accepts, forks and waits, in one thread, so that forking is safe. The child
runs exactly what a fresh stand-in process would (standin.main) on the caller's streams, and the
caller ends as the child ended: with its status, or killed by the same signal.

When the caller goes away before the call ends (a runner's time-out kills it), the call's child
and everything it started are killed too, as they would be had the call been the caller itself.

    server.py NAME LIFELINE_FD

NAME is the abstract socket's name; the server ends when LIFELINE_FD (a pipe whose other end the
test holds) closes, or on SIGTERM."""

import gc
import os
import select
import signal
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import standin  # noqa: E402

HEADER = struct.Struct("<I")


def preload():
    """Everything a call may import, imported once here rather than in every call."""
    import admin  # noqa: F401
    import compose
    import database  # noqa: F401
    import engine  # noqa: F401
    import faults  # noqa: F401
    import machine  # noqa: F401
    import pickle  # noqa: F401
    import shlex  # noqa: F401
    import shutil  # noqa: F401
    import subprocess  # noqa: F401
    import tempfile  # noqa: F401
    import traceback  # noqa: F401
    try:
        compose.core_schema_loader()
    except ImportError:
        pass


def read_exactly(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def receive(conn):
    """The request: the header with the caller's three streams, then the fields, each ended by a
    NUL: the state folder, program, working folder, umask, the arguments' count and arguments,
    the environment's count and its NAME=VALUE items."""
    header, fds, _, _ = socket.recv_fds(conn, HEADER.size, 3)
    try:
        return parse(conn, header, fds)
    except Exception:
        # A request cut short keeps none of the caller's streams open here.
        for fd in fds:
            os.close(fd)
        raise


def parse(conn, header, fds):
    if len(header) < HEADER.size:
        header += read_exactly(conn, HEADER.size - len(header))
    (size,) = HEADER.unpack(header)
    fields = read_exactly(conn, size).split(b"\0")
    if len(fds) != 3:
        raise EOFError
    decode = lambda b: b.decode("utf-8", "surrogateescape")  # noqa: E731
    state, program, cwd, mask = decode(fields[0]), decode(fields[1]), fields[2], int(fields[3])
    count = int(fields[4])
    args = [decode(a) for a in fields[5:5 + count]]
    rest = fields[5 + count:]
    env_count = int(rest[0])
    env = {}
    for item in rest[1:1 + env_count]:
        key, _, value = item.partition(b"=")
        env[decode(key)] = decode(value)
    return fds, state, program, cwd, mask, args, env


def run_call(state, fds, program, cwd, mask, args, env):
    """In the call's child: becomes the caller's stand-in process and runs the call."""
    os.setpgid(0, 0)
    for target, fd in enumerate(fds):
        os.dup2(fd, target)
    for fd in fds:
        if fd > 2:
            os.close(fd)
    try:
        os.chdir(cwd)
    except OSError:
        os.chdir("/")
    os.umask(mask)
    os.environ.clear()
    os.environ.update(env)
    standin.CALLER_ENVIRONMENT = env
    status = 125
    try:
        status = standin.main(state, program, args)
    except SystemExit as ended:
        status = ended.code if isinstance(ended.code, int) else 1
    finally:
        try:
            sys.stdout.flush()
            sys.stderr.flush()
        except Exception:
            pass
        os._exit(status if isinstance(status, int) else 1)


def start_call(conn):
    """Reads one call and starts its child; gives the child's pid and a pidfd to wait on it."""
    try:
        fds, state, program, cwd, mask, args, env = receive(conn)
    except Exception:  # a request this client never sends: nothing to run
        return None
    child = os.fork()
    if child == 0:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        gc.disable()  # a call is short; the server's objects stay untouched (and shared)
        conn.close()
        for other in OPEN:
            try:
                os.close(other)
            except OSError:
                pass
        run_call(state, fds, program, cwd, mask, args, env)
    for fd in fds:
        os.close(fd)
    return child, os.pidfd_open(child)


# Every descriptor the server holds besides a call's streams: a call's child closes them.
OPEN = set()


def main():
    name, lifeline = sys.argv[1], int(sys.argv[2])
    preload()
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind("\0" + name)
    listener.listen(256)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    # What was imported stays as it is: a call's child then copies fewer of the server's pages.
    gc.freeze()
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    quiet = os.open(os.devnull, os.O_WRONLY)
    os.dup2(quiet, 1)
    os.close(quiet)
    OPEN.update({listener.fileno(), lifeline})
    poller = select.poll()
    poller.register(listener.fileno(), select.POLLIN)
    poller.register(lifeline, select.POLLIN | select.POLLHUP)
    # Calls under way: by their connection's descriptor and by their pidfd.
    by_conn = {}
    by_waiter = {}
    while True:
        try:
            ready = poller.poll()
        except InterruptedError:
            continue
        for fd, _ in ready:
            if fd == lifeline:
                os._exit(0)
            if fd == listener.fileno():
                try:
                    conn, _ = listener.accept()
                except (BlockingIOError, InterruptedError):
                    continue
                started = start_call(conn)
                if started is None:
                    conn.close()
                    continue
                child, waiter = started
                call = (conn, child, waiter)
                by_conn[conn.fileno()] = call
                by_waiter[waiter] = call
                OPEN.update({conn.fileno(), waiter})
                poller.register(conn.fileno(), select.POLLIN | select.POLLHUP)
                poller.register(waiter, select.POLLIN)
            elif fd in by_waiter or fd in by_conn:
                conn, child, waiter = by_waiter.get(fd) or by_conn.get(fd)
                if fd == conn.fileno():
                    # The caller is gone: so is its call, as it would be had it been the call.
                    try:
                        os.killpg(child, signal.SIGKILL)
                    except OSError:
                        pass
                _, status = os.waitpid(child, 0)
                if fd == waiter:
                    if os.WIFSIGNALED(status):
                        answer = b"s%d\n" % os.WTERMSIG(status)
                    else:
                        answer = b"e%d\n" % os.WEXITSTATUS(status)
                    try:
                        conn.sendall(answer)
                    except OSError:
                        pass
                for gone in (conn.fileno(), waiter):
                    poller.unregister(gone)
                    OPEN.discard(gone)
                del by_conn[conn.fileno()]
                del by_waiter[waiter]
                conn.close()
                os.close(waiter)


if __name__ == "__main__":
    main()
