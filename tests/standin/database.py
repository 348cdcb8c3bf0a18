"""The stack's postgres service is the test's private PostgreSQL server. Its data lives in the
service's data volume, so removing that volume (or the machine with its data) empties it."""

import os

from boxes import PG_BIN


def _psql(database, sql, db="postgres"):
    import subprocess
    env = {"PGHOST": database["socket"], "PGPORT": str(database.get("port", 5432)),
           "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    result = subprocess.run([os.path.join(PG_BIN, "psql"), "-U", database.get("user", "vesk"),
                             "-d", db, "-v", "ON_ERROR_STOP=1", "-tAc", sql],
                            capture_output=True, env=env)
    if result.returncode != 0:
        raise RuntimeError("psql failed: " + result.stderr.decode(errors="replace"))
    return result.stdout.decode()


def reset(state):
    """Drops every database but the server's own and makes the stack's empty one again."""
    database = state.data.get("database")
    if not database:
        return
    names = _psql(database, "select datname from pg_database where not datistemplate "
                            "and datname <> 'postgres'").split()
    for name in names:
        _psql(database, 'drop database "%s" with (force)' % name.replace('"', '""'))
    _psql(database, "create database vesk")


def forget_volume(state, name):
    if state.engine.get("databaseVolume") == name:
        reset(state)
