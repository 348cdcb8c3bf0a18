/*
 * Reads the stack's plan record into a small Plan and derives from it what the plan page and the
 * agents card show. Both go through plan(), so they agree on the sign-in state, and both hold back
 * their buttons while an operation is working. The code is measured as typed and trimmed only when
 * it is sent.
 */
#include "app/viewlogic/PlanLook.h"

#include "app/viewlogic/BrainLook.h"

namespace vesk::PlanLook {

Plan plan(const std::optional<SetupState>& setup) {
    Plan seen;
    if (!setup || !setup->plan) {
        return seen;
    }
    seen.present = true;
    seen.onPlan = setup->plan->on_plan;
    seen.how = setup->plan->how;
    if (setup->plan->state == "starting") {
        seen.state = SignIn::starting;
    } else if (setup->plan->state == "waiting_for_code") {
        seen.state = SignIn::waitingForCode;
    }
    return seen;
}

bool openAIKeyOnly(const std::optional<SetupState>& setup) {
    // An unknown Anthropic key state also differs from "ok", so it counts as not working.
    return BrainLook::keyState(setup, BrainLook::anthropic) != "ok" &&
           BrainLook::keyState(setup, BrainLook::openai) == "ok";
}

namespace {
bool enoughCode(const std::optional<std::string>& working, const QString& code) {
    return !working && BrainLook::characters(code) >= shortestCode;
}
} // namespace

Page page(const std::optional<SetupState>& setup, const std::optional<std::string>& working,
          const QString& code, bool confirmingSkip) {
    const Plan seen = plan(setup);
    Page look;
    look.signedIn = seen.onPlan;
    // Being on the plan ends the page here, whatever the sign-in state says, and every other part
    // keeps its default of false.
    if (seen.onPlan) {
        return look;
    }
    look.steps = true;
    look.codeRow = seen.state == SignIn::waitingForCode;
    look.finishEnabled = look.codeRow && enoughCode(working, code);
    // The code row and the start row exclude each other: waiting for a code shows the first, any
    // other state the second.
    look.startRow = !look.codeRow;
    look.startingLine = seen.state == SignIn::starting;
    look.signInEnabled = look.startRow && !working && seen.state != SignIn::starting;
    look.note = true;
    look.longNote = openAIKeyOnly(setup);
    look.skipRow = true;
    look.skipCard = confirmingSkip;
    return look;
}

Card card(const std::optional<SetupState>& setup, const std::optional<std::string>& working,
          const QString& code) {
    const Plan seen = plan(setup);
    Card look;
    if (seen.onPlan) {
        look.line = seen.how ? QString::fromStdString(*seen.how) : QString(onPlanLine);
    } else {
        look.line = QString(onKeyLine);
    }
    // While the sign-in is starting the button stays visible, and the next line only disables it.
    // It disappears once a code is awaited or the plan is active.
    look.signInButton =
        !seen.present || (!seen.onPlan && seen.state != SignIn::waitingForCode);
    look.signInEnabled = look.signInButton && !working && seen.state != SignIn::starting;
    look.codeRow = seen.present && seen.state == SignIn::waitingForCode;
    look.finishEnabled = look.codeRow && enoughCode(working, code);
    return look;
}

std::string codeToSend(const QString& code) {
    return code.trimmed().toStdString();
}

} // namespace vesk::PlanLook
