#include "app/viewlogic/AssistantPage.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/InstallProgress.h"

namespace vesk::AssistantRules {

NativeStep step(AssistantPage page) {
    switch (page) {
    case AssistantPage::settingUp:
    case AssistantPage::starting:
        return NativeStep::you;
    case AssistantPage::older:
        return NativeStep::ready;
    default:
        // The first eleven pages are declared in the steps' own order.
        return static_cast<NativeStep>(static_cast<int>(page));
    }
}

QString name(AssistantPage page) {
    switch (page) {
    case AssistantPage::settingUp:
        return QStringLiteral("settingUp");
    case AssistantPage::starting:
        return QStringLiteral("starting");
    case AssistantPage::older:
        return QStringLiteral("older");
    default: {
        const std::string_view raw = rawValue(step(page));
        return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    }
    }
}

Inputs inputs(const AppModel& model) {
    const DesiredState& desired = model.desired();
    return Inputs{.setupDone = desired.setupDone,
                  .setupAPIMissing = model.setupAPIMissing(),
                  .setup = model.setup(),
                  .setupKind = desired.setupKind,
                  .addressSeen = desired.addressSeen,
                  .busy = model.busy().has_value(),
                  .steps = model.steps(),
                  .waitingYou = model.waitingYou().has_value(),
                  .leftover = model.leftover().has_value()};
}

namespace {

// Once the install runs, or the stack has no owner yet: the kind until one is stored (or while
// the person went back to it), then the held answers' page or the you page.
AssistantPage answersPage(const Inputs& in, bool kindChosen) {
    if (!in.setupKind || kindChosen) {
        return AssistantPage::kind;
    }
    return in.waitingYou ? AssistantPage::starting : AssistantPage::you;
}

} // namespace

AssistantPage page(const Inputs& in, AssistantPage chosen) {
    if (in.setupDone) {
        if (in.setupAPIMissing) {
            return AssistantPage::older;
        }
        if (!in.setup) {
            return AssistantPage::starting;
        }
        if (!in.setup->owner) {
            return answersPage(in, false);
        }
        switch (in.setup->nativeStep()) {
        case NativeStep::kind:
            return AssistantPage::kind;
        case NativeStep::you:
            return AssistantPage::you;
        case NativeStep::email:
            return AssistantPage::email;
        case NativeStep::born:
            return AssistantPage::born;
        case NativeStep::brain:
            return AssistantPage::brain;
        case NativeStep::plan:
            return AssistantPage::plan;
        case NativeStep::address:
            return in.addressSeen.value_or(false) || !in.setupKind ? AssistantPage::ready
                                                                   : AssistantPage::address;
        default:
            return AssistantPage::ready;
        }
    }
    if (InstallProgress::failedOrWaiting(in.steps, in.leftover)) {
        return AssistantPage::settingUp;
    }
    const bool underWay =
        in.busy || in.steps.contains(SetupStep::tools) || in.steps.contains(SetupStep::machine);
    if (!underWay) {
        auto check = in.steps.find(SetupStep::check);
        if (check != in.steps.end() && check->second.which == StepState::Case::running) {
            return AssistantPage::checking;
        }
        return chosen;
    }
    return answersPage(in, chosen == AssistantPage::kind);
}

double progress(AssistantPage page, std::optional<SetupKind> kind) {
    return double(dotIndex(step(page), kind)) / double(dots(kind)) * 0.9 + 0.1;
}

std::optional<SetupKind> dotsKind(std::optional<SetupKind> stored,
                                  const std::optional<SetupState>& setup) {
    if (stored) {
        return stored;
    }
    return setup ? setup->setupKind() : std::nullopt;
}

int sceneHeight(AssistantPage page) {
    return page == AssistantPage::welcome || page == AssistantPage::ready ? 200 : 110;
}

bool turnedReady(const std::optional<std::string>& before, const std::optional<std::string>& now) {
    return now == "ready" && before != now;
}

} // namespace vesk::AssistantRules
