#include "tests/support/PostgresServer.h"

#include "core/foundation/ProcessRunner.h"
#include "tests/support/TempHome.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vesk::test {

namespace fs = std::filesystem;

namespace {

const fs::path bin = "/usr/lib/postgresql/15/bin";

// Who runs the server: this process's user, or "nobody" when that is root.
struct Account {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Account serverAccount() {
    Account account;
    if (::geteuid() != 0) {
        return account;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        throw std::runtime_error("PostgreSQL refuses root, and there is no user \"nobody\"");
    }
    account.drop = true;
    account.uid = nobody->pw_uid;
    account.gid = nobody->pw_gid;
    return account;
}

// Starts argv as the account with its output going to the log file; with dieWithParent it gets
// SIGQUIT (PostgreSQL's immediate shutdown) as soon as the thread that started it ends.
pid_t spawnAs(const Account& account, const std::vector<std::string>& argv, const fs::path& log,
              bool dieWithParent) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const std::string logPath = log.string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    }
    if (pid > 0) {
        return pid;
    }
    // Only async-signal-safe calls from here on.
    if (account.drop && (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 ||
                         ::setuid(account.uid) != 0)) {
        ::_exit(126);
    }
    // After the change of user, which would clear it.
    if (dieWithParent && (::prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || ::getppid() != parent)) {
        ::_exit(125);
    }
    const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
        ::_exit(124);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// A watchdog in its own session, so that killing the test's process group spares it: when the
// test program is gone (its end of the pipe closes), it ends the server and removes the folder.
pid_t startWatchdog(pid_t server, const fs::path& folder, int& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const std::string script = "read _; kill -QUIT \"$1\" 2>/dev/null; "
                               "for i in 1 2 3 4 5 6 7 8 9 10; do "
                               "kill -0 \"$1\" 2>/dev/null || break; sleep 0.2; done; "
                               "kill -KILL \"$1\" 2>/dev/null; rm -rf \"$2\"";
    const std::string pid = std::to_string(server);
    const std::string where = folder.string();
    std::vector<char*> argv{const_cast<char*>("/bin/sh"),
                            const_cast<char*>("-c"),
                            const_cast<char*>(script.c_str()),
                            const_cast<char*>("sh"),
                            const_cast<char*>(pid.c_str()),
                            const_cast<char*>(where.c_str()),
                            nullptr};
    pid_t watchdog = -1;
    const int failed =
        ::posix_spawn(&watchdog, "/bin/sh", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[0]);
    if (failed != 0) {
        ::close(fds[1]);
        throw std::runtime_error("could not start the database watchdog");
    }
    writeEnd = fds[1];
    return watchdog;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            result.push_back(line);
        }
    }
    return result;
}

// Runs initdb for the account into `data`; throws with its log on failure.
void initdb(const Account& account, const fs::path& data, const fs::path& log) {
    const int status =
        waitFor(spawnAs(account,
                        {(bin / "initdb").string(), "-D", data.string(), "-U", "vesk", "-A",
                         "trust", "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                        log, false));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("initdb failed: " + readText(log));
    }
}

// initdb costs about a second of processor time and every test process starts a server of its
// own, so the first one makes a data folder to copy from, kept per user in the temporary folder.
// It is made aside and renamed into place whole, so a copy never sees half of one; two makers at
// once both succeed and the later rename simply loses.
fs::path dataTemplate(const Account& account) {
    const fs::path root =
        fs::temp_directory_path() /
        ("vesk-pg-template-15-" + std::to_string(::geteuid()) + "-" + std::to_string(account.uid));
    const fs::path data = root / "data";
    ::mkdir(root.c_str(), 0755);
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 022) != 0) {
        throw std::runtime_error("the database template folder " + root.string() +
                                 " is not a private folder of this user");
    }
    if (fs::exists(data / "PG_VERSION")) {
        return data;
    }
    std::string pattern = (root / "making-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    const fs::path aside = pattern;
    try {
        if (account.drop && ::chown(aside.c_str(), account.uid, account.gid) != 0) {
            throw std::runtime_error("could not hand the template folder to nobody");
        }
        initdb(account, aside / "data", aside / "initdb.log");
        if (::rename((aside / "data").c_str(), data.c_str()) != 0 &&
            !fs::exists(data / "PG_VERSION")) {
            throw std::runtime_error("could not put the database template in place");
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(aside, ignored);
        throw;
    }
    std::error_code ignored;
    fs::remove_all(aside, ignored);
    return data;
}

} // namespace

PostgresServer::PostgresServer() {
    std::string pattern = "/tmp/vesk-pg-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder_ = pattern;
    try {
        const Account account = serverAccount();
        if (account.drop && ::chown(folder_.c_str(), account.uid, account.gid) != 0) {
            throw std::runtime_error("could not hand the database folder to nobody");
        }
        const fs::path log = folder_ / "server.log";
        const fs::path made = dataTemplate(account);
        const int copied = waitFor(spawnAs(
            account, {"/bin/cp", "-a", made.string(), (folder_ / "data").string()}, log, false));
        if (!WIFEXITED(copied) || WEXITSTATUS(copied) != 0) {
            throw std::runtime_error("could not copy the database template: " + readText(log));
        }
        server_ = spawnAs(account,
                          {(bin / "postgres").string(), "-D", (folder_ / "data").string(), "-k",
                           folder_.string(), "-c", "listen_addresses=", "-c", "fsync=off", "-c",
                           "synchronous_commit=off", "-c", "full_page_writes=off", "-c",
                           "max_connections=40", "-c", "shared_buffers=16MB"},
                          log, true);
        watchdog_ = startWatchdog(server_, folder_, watchdogPipe_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (SystemRunner::runBlocking(client("pg_isready", {"-q"})).status != 0) {
            if (exited(server_)) {
                server_ = -1;
                throw std::runtime_error("the database server ended: " + readText(log));
            }
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the database server did not answer: " + readText(log));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        execute("postgres", "create database vesk");
    } catch (...) {
        stop();
        throw;
    }
}

PostgresServer::~PostgresServer() {
    stop();
}

void PostgresServer::stop() {
    if (watchdog_ > 0) {
        ::kill(watchdog_, SIGKILL);
        waitFor(watchdog_);
        watchdog_ = -1;
    }
    if (watchdogPipe_ >= 0) {
        ::close(watchdogPipe_);
        watchdogPipe_ = -1;
    }
    if (server_ > 0) {
        // Fast shutdown; immediate when that takes too long.
        ::kill(server_, SIGINT);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!exited(server_)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(server_, SIGKILL);
                waitFor(server_);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        server_ = -1;
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

PostgresServer& PostgresServer::shared() {
    static PostgresServer server;
    return server;
}

Command PostgresServer::client(const std::string& tool, std::vector<std::string> arguments) const {
    return Command(bin / tool, std::move(arguments),
                   {{"PGHOST", folder_.string()},
                    {"PGPORT", std::to_string(port())},
                    {"PGUSER", user()},
                    {"PATH", "/usr/bin:/bin"},
                    {"LANG", "C.UTF-8"}},
                   60);
}

std::string PostgresServer::query(const std::string& database, const std::string& sql) const {
    const CommandResult result = SystemRunner::runBlocking(
        client("psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-tA", "-d", database, "-c", sql}));
    if (!result.ok()) {
        throw std::runtime_error("psql failed on " + database + ": " + result.error);
    }
    std::string text = result.output;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

void PostgresServer::execute(const std::string& database, const std::string& sql) const {
    query(database, sql);
}

std::vector<std::string> PostgresServer::tables(const std::string& database) const {
    return lines(query(database, "select schemaname || '.' || tablename from pg_tables where "
                                 "schemaname not in ('pg_catalog','information_schema') "
                                 "order by 1"));
}

std::vector<std::string> PostgresServer::databases() const {
    return lines(query("postgres", "select datname from pg_database where not datistemplate "
                                   "order by 1"));
}

std::vector<std::string> PostgresServer::rows(const std::string& database,
                                              const std::string& table) const {
    auto result = lines(query(database, "select * from " + table));
    std::sort(result.begin(), result.end());
    return result;
}

void PostgresServer::reset() const {
    for (const auto& name : databases()) {
        if (name != "postgres") {
            std::string quoted = "\"";
            for (char c : name) {
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            }
            execute("postgres", "drop database " + quoted + "\" with (force)");
        }
    }
    execute("postgres", "create database vesk");
}

} // namespace vesk::test
