#pragma once

#include "core/foundation/Command.h"
#include "core/foundation/Json.h"
#include "core/foundation/Paths.h"
#include "core/host/RoomForVesk.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempHome.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// The stand-in Mac: stand-in colima and docker programs in a temporary home's tools folder
// (tools/bin/colima and tools/bin/docker, the pinned paths the system runs), with the Linux
// machine, its Docker engine and everything in it kept in a state folder next to the home. The
// programs live in tests/standin (Python); this class installs them and tells them what the test
// needs. Product code runs them like the real tools, through its own runner. Each installed tool
// is a small compiled client that hands the call to one resident Python server of the test
// process (tests/standin/server.py), which forks a warm child per call: a call then costs a few
// milliseconds instead of a Python start. Without the server a tool runs the stand-in itself.
//
// How to use it:
//
//     TempHome home;
//     StandInMac mac(home);                     // tools installed; no machine yet
//     mac.makeMachine();                        // made and running, as after setup
//     mac.useDatabase(PostgresServer::shared()); // the postgres service is a real server
//     mac.writeStack(composeYaml);              // stack/compose.yml and stack/stack.env
//     mac.startStack();                         // compose up: containers, volumes, networks
//     auto code = mac.volume("vesk_code");      // a volume's folder: write files into it
//     mac.gitRepository("vesk_code", "", {{"README", "hello"}});
//     mac.fault(Fault::fails("exec -T postgres pg_dump", 1, "pg_dump: error: ..."));
//     ... run the flow with its SystemRunner ...
//     EXPECT_EQ(mac.callLines().back(), "docker compose ... up --detach --remove-orphans");
//
// What behaves like the real thing:
// - colima: start (making the machine when there is none), stop, delete (--data also drops the
//   engine's containers, volumes, images and the database), status --json, list, ssh -- CMD.
//   The machine's folders under ~/.colima are made and removed as Colima does.
// - docker answers only on the machine's socket (DOCKER_HOST) while the machine runs, and knows
//   exactly the subcommands and flags the system sends (info, run, create, start, rm, exec, cp,
//   ps, image ls, volume create|inspect|ls|rm, network create|rm, system prune, login, logout,
//   compose up|stop|restart|down|ps|logs|exec|cp|pull|config). Anything else fails with status
//   125 and a message that names it, so a wrong command builder fails its test.
// - Containers run /bin/sh scripts for real (sh -c, an image's script entrypoint, or a script in
//   a volume), with this machine's sh, tar, git, sha256sum and friends; a container's paths are
//   mapped onto its root folder and its volumes, so a script's tar of /v/code reads the volume.
//   A container without a program (a database image) just runs. Images need no files unless a
//   test gives them some (image()); every reference pulls unless refused (refuseImage()).
// - Compose services do not run programs when they start: each takes the look the test gave it
//   with onUp() (default: running, healthy when the service has a health check; a one-shot
//   service with restart "no" has exited with 0). compose exec runs programs in them.
// - The postgres service's psql, pg_dump, pg_restore, pg_isready, createdb and dropdb (directly or
//   inside sh -c) work on the PostgresServer given to useDatabase(); its /tmp is a folder of the
//   stand-in, so compose cp to and from postgres:/tmp/... works. Removing the service's data
//   volume (or the machine with its data) empties the database, as it would.
// Not modelled: read-only mounts and --user are not enforced; networks do not isolate anything.
//
// Every call is logged (calls(), one record per call, in order), then the fault plan may change
// what it does. Patterns are Python regular expressions searched in Call::line().
struct Call {
    std::string program; // "docker" or "colima"
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::optional<std::string> input;
    // The program's name and its arguments joined with single blanks.
    std::string line() const;
};

struct Fault {
    enum class Action {
        answer,      // does nothing; prints output and error and ends with status
        answerAfter, // does its work, then prints output and error and ends with status instead
        hang,        // sleeps until the runner's time-out ends it
        slow,        // waits `seconds`, then does its work
        kill,        // dies by SIGKILL before doing anything (the runner sees 137)
        killAfter,   // does its work, then dies by SIGKILL before it can answer
        halfCopy,    // a cp that writes only half of the (last) file, then reports success
    };
    std::string pattern;
    Action action = Action::answer;
    int nth = 1;   // the first matching call that fires
    int times = 1; // how many matching calls fire from the nth on; 0 for all of them
    int status = 1;
    std::string output;
    std::string error;
    double seconds = 0;
    std::optional<std::string> program; // "docker" or "colima"; any when absent

    static Fault fails(std::string pattern, int status = 1, std::string error = "",
                       int nth = 1);
    static Fault answers(std::string pattern, std::string output, int status = 0, int nth = 1);
    static Fault failsAfterRunning(std::string pattern, int status = 1, std::string error = "",
                                   int nth = 1);
    static Fault hangs(std::string pattern, int nth = 1);
    static Fault slow(std::string pattern, double seconds, int nth = 1);
    static Fault killed(std::string pattern, int nth = 1);
    static Fault killedAfterRunning(std::string pattern, int nth = 1);
    static Fault halfCopies(std::string pattern, int nth = 1);
    // Fires on every matching call from the nth on.
    Fault every() const;
};

// One container as the engine holds it.
struct Container {
    std::string id;
    std::string name;
    std::string image;
    std::string state; // created, running, exited, ...
    std::string health;
    int exitCode = 0;
    std::string service; // empty for containers outside Compose
    std::map<std::string, std::string> labels;
};

// What a service's container looks like (now, with setService, or after up, with onUp).
struct ServiceLook {
    std::string state = "running";
    std::string health;
    int exitCode = 0;
    // onUp only: starting the service fails with this daemon error.
    std::optional<std::string> error;
    std::vector<std::string> logs;

    static ServiceLook healthy() { return {"running", "healthy", 0, std::nullopt, {}}; }
    static ServiceLook unhealthy() { return {"running", "unhealthy", 0, std::nullopt, {}}; }
    static ServiceLook exited(int code) { return {"exited", "", code, std::nullopt, {}}; }
};

class StandInMac {
public:
    // Installs the stand-in colima and docker into the home's tools folder, with a fresh state
    // folder beside the home (removed with it).
    explicit StandInMac(const TempHome& home);

    Paths paths() const { return paths_; }
    const std::filesystem::path& stateFolder() const { return state_; }

    // --- the Linux machine ---
    // Makes the machine as setup would (running unless told otherwise).
    StandInMac& makeMachine(const MachineSize& size = {4, 8, 80}, bool running = true);
    void startMachine();
    void stopMachine();
    void deleteMachine();
    // Whether /Users is there inside the machine (it must not be).
    void showMacFolders(bool shown);
    bool machineExists() const;
    bool machineRunning() const;

    // --- the database ---
    // The postgres service's database is this server, emptied now.
    void useDatabase(const PostgresServer& server);

    // --- the stack ---
    // Writes stack/compose.yml and stack/stack.env of the home.
    void writeStack(const std::string& compose, const std::string& stackEnv = "");
    // Runs a command (one of the system's builders) with the real runner.
    CommandResult run(const Command& command) const;
    // compose up --detach --remove-orphans on the stack's files; throws when it fails.
    void startStack() const;
    // Gives a service's container this look now (making a bare container when there is none).
    void setService(const std::string& service, const ServiceLook& look);
    // What the service's container looks like after every later up or restart.
    void onUp(const std::string& service, const ServiceLook& look);
    void clearOnUp(const std::string& service);
    // Appends lines to the service's container log (compose logs prints them).
    void addLogs(const std::string& service, const std::vector<std::string>& lines);

    // --- volumes, images, containers, networks ---
    // The folder of a volume, made when missing; a name "vesk_<key>" gets Compose's labels of
    // the project vesk, as the stack's own volumes have.
    std::filesystem::path volume(const std::string& name);
    // Writes a file into a volume (making its folders).
    std::filesystem::path writeFile(const std::string& volume,
                                    const std::filesystem::path& relative,
                                    const std::string& bytes, unsigned mode = 0644);
    // Makes a git repository at `relative` in the volume ("" for its top) with these files in
    // one commit; gives its folder.
    std::filesystem::path gitRepository(const std::string& volume,
                                        const std::filesystem::path& relative,
                                        const std::map<std::string, std::string>& files);
    std::vector<std::string> volumes() const;
    // An image in the stand-in registry with these files (a file whose text begins "#!" is a
    // program), already on the machine when `pulled`; its default entrypoint and command when
    // given.
    void image(const std::string& reference, const std::map<std::string, std::string>& files,
               bool pulled = false, const std::vector<std::string>& entrypoint = {},
               const std::vector<std::string>& cmd = {});
    // Pulls of this image fail (with docker's refusal, or this message).
    void refuseImage(const std::string& reference, const std::string& message = "");
    std::vector<std::string> images() const;
    std::vector<Container> containers() const;
    std::optional<Container> container(const std::string& name) const;
    std::optional<Container> serviceContainer(const std::string& service) const;
    // The file behind a path in a container (for example postgres's /tmp/vesk-keep.dump).
    std::filesystem::path fileInContainer(const std::string& name,
                                          const std::string& path) const;
    std::vector<std::string> networks() const;

    // --- the call log and the fault plan ---
    std::vector<Call> calls() const;
    std::vector<std::string> callLines() const;
    // The calls whose line matches the regular expression (ECMAScript syntax here).
    std::vector<Call> callsMatching(const std::string& pattern) const;
    void clearCalls();
    // Adds a rule to the fault plan; rules are tried in order.
    StandInMac& fault(const Fault& fault);
    void clearFaults();
    // How many times each rule of the plan has fired, in the plan's order.
    std::vector<int> faultsFired() const;

private:
    std::string admin(const std::vector<std::string>& arguments) const;
    nlohmann::json stateJson() const;
    Paths paths_;
    std::filesystem::path state_;
    std::shared_ptr<class StandInServer> server_;
    std::vector<Fault> faults_;
};

} // namespace vesk::test
