#pragma once

#include "core/supervision/Snapshot.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The repair the menu offers, with the banner's words and the button's title.
struct Repair {
    enum class Case {
        // Something is wrong with the running system; running the setup steps again should mend
        // it. `reason` says what.
        repair,
        none,
        // Setup is done but the stack on disk is not the current release's: this version runs
        // the stack in a new way and setup must be finished.
        finishSetUp,
    };
    Case which = Case::none;
    std::string reason;

    static Repair repairing(std::string reason) { return {Case::repair, std::move(reason)}; }
    static Repair nothing() { return {Case::none, {}}; }
    static Repair finishingSetUp() { return {Case::finishSetUp, {}}; }

    // The first rule that applies: finishing setup or nothing unless Vesk is set up, wanted
    // running and its stack is the release's; then services given up (also while the machine is
    // down); then, with the machine and Docker up, containers missing, expected services not
    // running, and a failed one-shot service.
    static Repair decide(bool setupDone, bool wantRunning, bool stackDiffers, const Snapshot& seen,
                         const std::vector<std::string>& givenUp,
                         const std::vector<std::string>& expected);

    // The banner's words; empty for none.
    std::string why() const;
    // The button's title; none for none.
    std::optional<std::string> buttonTitle() const;

    // The everyday name of a service ("the database"); an unknown service keeps its own name.
    static std::string plainName(const std::string& service);
    // The everyday names joined ("A, b and c"), the first character made uppercase. An empty
    // list gives the empty text.
    static std::string list(const std::vector<std::string>& services);

    bool operator==(const Repair&) const = default;
};

// A repair in its plain written form, as the app's log shows the advice: the case's name, and for
// repair its reason quoted as update outcomes are, in parentheses: none, finishSetUp,
// repair("The database has stopped.").
std::string printed(const Repair& repair);

} // namespace vesk
