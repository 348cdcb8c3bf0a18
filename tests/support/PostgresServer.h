#pragma once

#include "core/foundation/Command.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vesk::test {

// A private PostgreSQL 15 server for one test program: initdb into a fresh temporary folder, a Unix
// socket in that folder only (no TCP), the superuser "vesk" with trust sign-in and an empty
// database "vesk", as the stack's postgres service starts. PostgreSQL refuses to run as root, so
// when the tests run as root the server runs as the system user "nobody" in a folder it owns; the
// client tools below run as the test's own user through the socket.
//
// The server never outlives the test program: the destructor stops it (shared() is destroyed at
// the program's normal end, also after failed tests), the server gets SIGQUIT when the thread
// that started it dies, and a small watchdog process kills it and removes its folder when the
// test program dies without running destructors (an abort, a SIGKILL). Start it from the test's
// main thread: shared() in a test body or a fixture's set-up does that.
class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // The test program's server, started on first use.
    static PostgresServer& shared();

    const std::filesystem::path& socketDir() const { return folder_; }
    int port() const { return 5432; }
    std::string user() const { return "vesk"; }
    pid_t pid() const { return server_; }

    // psql's unaligned, tuples-only output of one statement (lines joined by "\n", no final
    // line feed); throws std::runtime_error with psql's error text when it fails.
    std::string query(const std::string& database, const std::string& sql) const;
    void execute(const std::string& database, const std::string& sql) const;
    // The tables outside the system schemas, as "schema.table", sorted.
    std::vector<std::string> tables(const std::string& database) const;
    std::vector<std::string> databases() const;
    // Every row of a table as text lines ("a|b|c"), sorted, for comparing contents.
    std::vector<std::string> rows(const std::string& database, const std::string& table) const;
    // Drops every database but the server's own and makes an empty "vesk" again.
    void reset() const;

    // A client tool of the server's version (psql, pg_dump, ...) with the environment that
    // reaches this server.
    Command client(const std::string& tool, std::vector<std::string> arguments) const;

private:
    void stop();
    std::filesystem::path folder_;
    pid_t server_ = -1;
    pid_t watchdog_ = -1;
    int watchdogPipe_ = -1;
};

} // namespace vesk::test
