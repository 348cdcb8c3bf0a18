/*
 * Checks which assistant page shows and what goes with it: step, name, scene height, progress and
 * dots. AssistantRules::page takes a snapshot of inputs plus the page the person chose. Before
 * setup, failures and leftovers come first, then a running install, and only then the person's
 * choice; after setup the stack's own state decides. The helpers build such snapshots from a plain
 * base, and each table row changes only what it is about.
 */
#include "app/viewlogic/AssistantPage.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using P = AssistantPage;
using S = SetupStep;
using Case = StepState::Case;
using AssistantRules::Inputs;

// Sets only the fields the page rules are tested on; the rest keep their defaults. The kind is a
// free text here, unlike the SetupKind stored in the inputs, so it can also hold a value no kind
// matches.
SetupState state(bool owner, std::string step, std::optional<std::string> kind = std::nullopt) {
    SetupState made;
    made.owner = owner;
    made.step = std::move(step);
    made.kind = std::move(kind);
    return made;
}

// Leaves setupDone at its default, which is what makes this the state before setup. Steps not in
// the map have not reported at all, which differs from a step that is waiting.
Inputs before(std::map<SetupStep, StepState> steps = {}) {
    Inputs in;
    in.steps = std::move(steps);
    return in;
}

// Passing std::nullopt means setup is done but the stack has not given its state yet, a case with
// a page of its own.
Inputs after(std::optional<SetupState> setup) {
    Inputs in;
    in.setupDone = true;
    in.setup = std::move(setup);
    return in;
}

// Works on its own copy and returns it, so calls can be nested and the base stays unchanged.
// Nested calls apply from the inside out.
template <typename Change> Inputs with(Inputs in, Change change) {
    change(in);
    return in;
}

TEST(AssistantPage, ThePageChoiceBeforeAndAfterSetup) {
    const StepState running = StepState::running("Looking at this Mac");
    const StepState failed = StepState::failed("broke");
    const StepState done = StepState::done("ok");
    // Stores the kind in the inputs, as opposed to the kind text inside the setup state. Several
    // rows differ only in this.
    auto kindSet = [](Inputs& in) { in.setupKind = SetupKind::connected; };
    struct Row {
        const char* name;
        Inputs in;
        P chosen;
        P page;
    };
    // The rows pin the order of the rules. A failed machine, boot or stack step beats the chosen
    // page and even busy, but a failed check does not. A running check alone gives the checking
    // page, yet with busy set it counts as an install and gives the kind page. During an install a
    // stored kind leads to the you page, unless the person went back to kind; held answers lead to
    // starting. After setup, the address page needs a stored kind and an address not yet seen,
    // otherwise ready follows.
    const Row rows[] = {
        // Before setup: the person's navigation while nothing runs.
        {"fresh, welcome", before(), P::welcome, P::welcome},
        {"fresh, checking", before(), P::checking, P::checking},
        {"fresh, room", before(), P::room, P::room},
        {"checks done, room", before({{S::check, done}}), P::room, P::room},
        {"check running wins over the chosen page", before({{S::check, running}}), P::room,
         P::checking},
        {"a failed check is no install step", before({{S::check, failed}}), P::room, P::room},
        // Failed or waiting, from any page.
        {"leftover waits", with(before(), [](Inputs& in) { in.leftover = true; }), P::welcome,
         P::settingUp},
        {"machine failed", before({{S::machine, failed}}), P::kind, P::settingUp},
        {"boot failed", before({{S::tools, done}, {S::boot, failed}}), P::you, P::settingUp},
        {"stack failed while busy",
         with(before({{S::stack, failed}}), [](Inputs& in) { in.busy = true; }), P::kind,
         P::settingUp},
        // The install under way.
        {"busy, no kind", with(before(), [](Inputs& in) { in.busy = true; }), P::welcome, P::kind},
        {"tools waiting, no kind", before({{S::tools, StepState::waiting()}}), P::room, P::kind},
        {"tools running, kind stored", with(before({{S::tools, running}}), kindSet), P::welcome,
         P::you},
        {"machine entry, kind stored, person back on kind",
         with(before({{S::machine, running}}), kindSet), P::kind, P::kind},
        {"answers held",
         with(with(before({{S::tools, done}}), kindSet), [](Inputs& in) { in.waitingYou = true; }),
         P::you, P::starting},
        {"check running while busy counts as under way",
         with(before({{S::check, running}}), [](Inputs& in) { in.busy = true; }), P::room, P::kind},
        // After setup: the stack's own setup state decides.
        {"no setup interface",
         with(after(state(true, "plan")), [](Inputs& in) { in.setupAPIMissing = true; }),
         P::welcome, P::older},
        {"no state yet", after(std::nullopt), P::welcome, P::starting},
        {"a leftover no longer counts after setup",
         with(after(std::nullopt), [](Inputs& in) { in.leftover = true; }), P::welcome,
         P::starting},
        {"owner at kind", after(state(true, "kind")), P::welcome, P::kind},
        {"owner at you", after(state(true, "you")), P::welcome, P::you},
        {"owner at email", after(state(true, "email")), P::welcome, P::email},
        {"owner at born", after(state(true, "born")), P::welcome, P::born},
        {"owner at brain", after(state(true, "brain")), P::welcome, P::brain},
        {"owner at plan", after(state(true, "plan")), P::welcome, P::plan},
        {"owner at address, kind stored", with(after(state(true, "address", "connected")), kindSet),
         P::welcome, P::address},
        {"owner at address, seen false",
         with(with(after(state(true, "address", "connected")), kindSet),
              [](Inputs& in) { in.addressSeen = false; }),
         P::welcome, P::address},
        {"owner at address, seen",
         with(with(after(state(true, "address", "connected")), kindSet),
              [](Inputs& in) { in.addressSeen = true; }),
         P::welcome, P::ready},
        {"owner at address, no kind stored", after(state(true, "address", "connected")), P::welcome,
         P::ready},
        {"owner at ready", after(state(true, "ready")), P::welcome, P::ready},
        {"owner at an unknown step", after(state(true, "elsewhere", "independent")), P::room,
         P::ready},
        {"no owner, no kind", after(state(false, "you")), P::welcome, P::kind},
        {"no owner, kind stored", with(after(state(false, "plan")), kindSet), P::welcome, P::you},
        {"no owner, answers held",
         with(with(after(state(false, "you")), kindSet), [](Inputs& in) { in.waitingYou = true; }),
         P::welcome, P::starting},
        {"after setup the chosen kind page does not hold",
         with(after(state(false, "you")), kindSet), P::kind, P::you},
    };
    for (const Row& row : rows) {
        // Names the row in each failure message, since every row fails at the same line.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AssistantRules::page(row.in, row.chosen), row.page);
    }
}

TEST(AssistantPage, StepsNamesSceneAndDots) {
    EXPECT_EQ(AssistantRules::step(P::welcome), NativeStep::welcome);
    EXPECT_EQ(AssistantRules::step(P::address), NativeStep::address);
    EXPECT_EQ(AssistantRules::step(P::ready), NativeStep::ready);
    // Pages without a step of their own borrow one: settingUp and starting count as the you step,
    // older as the ready step.
    EXPECT_EQ(AssistantRules::step(P::settingUp), NativeStep::you);
    EXPECT_EQ(AssistantRules::step(P::starting), NativeStep::you);
    EXPECT_EQ(AssistantRules::step(P::older), NativeStep::ready);
    EXPECT_EQ(AssistantRules::name(P::plan), QStringLiteral("plan"));
    EXPECT_EQ(AssistantRules::name(P::settingUp), QStringLiteral("settingUp"));

    // The welcome page starts the scene at 0.1; the last dot of either kind reaches 1.
    for (std::optional<SetupKind> kind :
         {std::optional<SetupKind>(), std::optional(SetupKind::connected),
          std::optional(SetupKind::independent)}) {
        // The kind changes the number of dots but neither end of the scale. EXPECT_DOUBLE_EQ
        // tolerates the last bits of rounding, which these sums of tenths and ninths need.
        EXPECT_DOUBLE_EQ(AssistantRules::progress(P::welcome, kind), 0.1);
        EXPECT_DOUBLE_EQ(AssistantRules::progress(P::ready, kind), 1.0);
        EXPECT_DOUBLE_EQ(AssistantRules::progress(P::older, kind), 1.0);
        // The scene must not jump when the install page replaces the you page, so both have the
        // same progress.
        EXPECT_DOUBLE_EQ(AssistantRules::progress(P::settingUp, kind),
                         AssistantRules::progress(P::you, kind));
    }
    // Connected (or unknown) counts nine dots, independent eight: the address page is the last
    // but one dot only when connected.
    EXPECT_DOUBLE_EQ(AssistantRules::progress(P::address, SetupKind::connected),
                     8.0 / 9 * 0.9 + 0.1);
    // With no kind known yet the connected count is used, so picking connected later does not move
    // the scene.
    EXPECT_DOUBLE_EQ(AssistantRules::progress(P::kind, std::nullopt),
                     AssistantRules::progress(P::kind, SetupKind::connected));

    // Only the first and the last page get the tall scene; older shares its step with ready but
    // not its height.
    EXPECT_EQ(AssistantRules::sceneHeight(P::welcome), 200);
    EXPECT_EQ(AssistantRules::sceneHeight(P::ready), 200);
    EXPECT_EQ(AssistantRules::sceneHeight(P::older), 110);
    EXPECT_EQ(AssistantRules::sceneHeight(P::checking), 110);

    // The dots count for the stored kind, else the stack's when it names one.
    EXPECT_EQ(AssistantRules::dotsKind(SetupKind::connected, state(true, "you", "independent")),
              SetupKind::connected);
    EXPECT_EQ(AssistantRules::dotsKind(std::nullopt, state(true, "you", "independent")),
              SetupKind::independent);
    // A text that names no kind is treated like no kind, not as an error.
    EXPECT_EQ(AssistantRules::dotsKind(std::nullopt, state(true, "you", "other")), std::nullopt);
    EXPECT_EQ(AssistantRules::dotsKind(std::nullopt, std::nullopt), std::nullopt);

    using O = std::optional<std::string>;
    // Reports the moment of turning ready, not the state of being ready. It is true when the step
    // becomes "ready" from nothing or from another step, and false when it stays there, so what
    // hangs on it happens once.
    EXPECT_TRUE(AssistantRules::turnedReady(O(), O("ready")));
    EXPECT_TRUE(AssistantRules::turnedReady(O("plan"), O("ready")));
    EXPECT_FALSE(AssistantRules::turnedReady(O("ready"), O("ready")));
    // Losing the state after ready is no turn either.
    EXPECT_FALSE(AssistantRules::turnedReady(O("ready"), O()));
    EXPECT_FALSE(AssistantRules::turnedReady(O("plan"), O("address")));
}

} // namespace
} // namespace vesk
