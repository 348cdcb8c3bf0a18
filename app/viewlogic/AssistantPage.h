#pragma once

#include "app/model/SetupStep.h"
#include "core/setup/NativeSetup.h"

#include <QString>

#include <map>
#include <optional>
#include <string>

namespace vesk {

class AppModel;

// The pages of the setup assistant. The first eleven stand for the setup step of the same name;
// settingUp, starting and older are pages of their own.
enum class AssistantPage {
    welcome,
    checking,
    room,
    kind,
    you,
    email,
    born,
    brain,
    plan,
    address,
    ready,
    settingUp,
    starting,
    older
};

// Which page the setup window shows, and what its header shows for it.
namespace AssistantRules {

// The step a page stands for in the dots and the scene: the step of the same name; settingUp and
// starting stand for you, older for ready.
NativeStep step(AssistantPage page);
// The page's name as the code spells it: "welcome", "settingUp", ...
QString name(AssistantPage page);

// What the page choice reads of the model.
struct Inputs {
    bool setupDone = false;
    bool setupAPIMissing = false;
    std::optional<SetupState> setup;
    std::optional<SetupKind> setupKind;
    std::optional<bool> addressSeen;
    bool busy = false;
    std::map<SetupStep, StepState> steps;
    bool waitingYou = false;
    bool leftover = false;
};
Inputs inputs(const AppModel& model);

// The page to show now. Before setup on this computer is done, a failed install step or an
// earlier install's data waiting for a choice shows the setting-up page; before the install
// begins the person's own navigation (`chosen`) decides, except that a running check shows the
// checking page; once it runs, the kind and you pages follow the answers. After setup the stack's
// own setup state decides.
AssistantPage page(const Inputs& in, AssistantPage chosen);

// The night scene's progress, 0.1 on the welcome page up to 1 on the last dot. `kind` is the
// stored setup kind alone.
double progress(AssistantPage page, std::optional<SetupKind> kind);
// The kind the dots count for: the stored one, else the stack's when it names one.
std::optional<SetupKind> dotsKind(std::optional<SetupKind> stored,
                                  const std::optional<SetupState>& setup);
// The scene's height: tall on the welcome and ready pages only.
int sceneHeight(AssistantPage page);

// The stack's setup step moved to "ready" (a first reading is no move).
bool turnedReady(const std::optional<std::string>& before, const std::optional<std::string>& now);

} // namespace AssistantRules

} // namespace vesk
