#pragma once

#include "core/foundation/ProcessRunner.h"
#include "tests/support/CrashWhen.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// Runs an operation in a forked child whose runner ends the child with _exit(137) just before (or
// just after) its k-th command, as a kill or a power cut would: no destructor, no put-back, no
// clean-up of the operation runs. The test then inspects the files the child left (in its
// TempHome and the stand-in Mac's state) and may run the operation again in the test itself.
//
//     for (int step = 1; step <= stepsOfTheFlow; ++step) {
//         TempHome home; StandInMac mac(home); ...seed...
//         auto crash = runCrashing([&](ProcessRunner& runner) { flow(home.paths(), runner); },
//                                  step);
//         ASSERT_TRUE(crash.crashed);
//         ...check the files against what the flow promises after `step - 1` commands...
//         SystemRunner runner; flow(home.paths(), runner);   // and it converges
//     }
//
// The child must not use gtest assertions (their failures would be lost): it only runs the
// operation. Threads of the test process do not exist in the child. The child always ends with
// _exit, so nothing of the test program (its shared PostgreSQL server among it) is torn down.
struct CrashResult {
    // The child ended with 137 at the chosen step.
    bool crashed = false;
    // The child's exit status: 137 when crashed, 0 when the operation returned first, 3 when it
    // threw; 128 plus the signal when a signal ended it.
    int status = 0;
    // Command::description() of every command the child began, in order (the last one was not
    // run when crashing before it).
    std::vector<std::string> commands;
    // what() of an exception that left the operation, when one did.
    std::optional<std::string> thrown;
};

// `inner` runs the commands in the child (the real SystemRunner when null).
CrashResult runCrashing(const std::function<void(ProcessRunner&)>& operation, int step,
                        CrashWhen when = CrashWhen::beforeCommand,
                        ProcessRunner* inner = nullptr);

// A runner that caps every command's time-out, so that tests of a command that hangs (a fault
// plan's hang) end quickly whatever time-out the system gives the command.
class CappedRunner final : public ProcessRunner {
public:
    CappedRunner(ProcessRunner& inner, double cap) : inner_(inner), cap_(cap) {}
    CommandResult run(const Command& command) override;

private:
    ProcessRunner& inner_;
    double cap_;
};

} // namespace vesk::test
