/*
 * Describes the pictures of the app's screens as a list of shots, each with a name, a height, an
 * optional setup step and two functions. The first function puts the wanted state into the model
 * and the second builds the widget to draw. Building the list runs neither of them. The states are
 * variations of one sample read from a bundled JSON resource, and the host and first name shown
 * are derived from that same sample, so the screens agree with each other.
 */
#include "app/entry/RendererShots.h"

#include "app/entry/ShotViews.h"
#include "app/model/AppModel.h"
#include "app/views/AppContext.h"
#include "app/views/Defaults.h"
#include "app/viewlogic/SettingsTab.h"
#include "core/foundation/Text.h"
#include "core/setup/PublicName.h"

#include <QFile>

namespace vesk::ScreenRenderer {

namespace {

using Change = std::function<void(SetupState&)>;

const char* emailWrong =
    "That code is not right. Check the 6 digits in the email and type them again. 4 tries left.";
const char* noCredit = "Your key is right, but your Anthropic account has no credit yet. Buy "
                       "credit (step 2 of the guide), then press Check again.";
const char* takenWhy = "That name is kept for Quayside itself.";
const char* workingDetail =
    "Relay: connected, Getting this address's certificate from Let's Encrypt.";
const char* failedDetail =
    "Last certificate try: the check that this Vesk answers on its address failed.";

QString q(std::string_view text) {
    // The length is passed along because a string view need not end in a null character.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string firstName() {
    return sample().first_name.value_or("");
}

SetupState nameInProgress(const std::string& state, const char* said, const char* detail) {
    // Starts from a fresh sample and replaces only the name progress, so the rest of the screen
    // looks as it does in the other shots.
    SetupState changed = sample();
    SetupState::NameProgress progress;
    progress.state = state;
    progress.name = sampleOwnHost();
    progress.address = "https://" + sampleOwnHost();
    progress.said = said;
    progress.detail = detail;
    changed.name_progress = progress;
    return changed;
}

} // namespace

std::string sampleText() {
    QFile file(QStringLiteral(":/samples/SampleSetupState.json"));
    // A resource that cannot be opened gives an empty text rather than an error.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll().toStdString();
}

SetupState sample() {
    std::string text = sampleText();
    const std::string marker = "{domain}";
    // Each search resumes where the last replacement began, so the domain must not contain the
    // marker itself or the loop would not end. A value such as "ada.{domain}" becomes "ada."
    // followed by the domain.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
        text.replace(at, marker.size(), ChosenName::domain);
    }
    // A text that does not decode gives a default state, so callers always have something to draw.
    return SetupState::decode(text).value_or(SetupState{});
}

std::string sampleOwnHost() {
    // The first name is lowercased before it becomes a host. With no first name in the sample, the
    // address is made from an empty one.
    return ChosenName::address(Text::lower(firstName()));
}

int widthOf(const Shot& shot) {
    // Matched by name, so it has to stay in step with the "menu" entry in shots().
    return shot.name == QStringLiteral("menu") ? 320 : 720;
}

std::vector<Shot> shots(AppContext& context) {
    // The stored functions refer to the context and its model without owning them, so both have to
    // outlive the returned list.
    AppModel& model = context.model;
    std::vector<Shot> list;
    // These two stand in where a shot needs no preparation and where a page wants a callback for
    // its buttons.
    const auto nothing = [] {};
    const auto noAction = [] {};
    const auto add = [&](const char* name, int height, std::optional<NativeStep> step,
                         std::function<void()> prepare, std::function<QWidget*()> make) {
        list.push_back({QString::fromUtf8(name), height, step, false, std::move(prepare),
                        std::move(make)});
    };
    // A change of the sample, made once here; both pictures of the shot set that same state.
    const auto with = [&model](const Change& change) {
        SetupState changed = sample();
        change(changed);
        // The changed state is captured by value because the local ends when this returns; the
        // model is captured by reference.
        return [&model, changed] { model.showSetup(changed); };
    };
    const auto settingsAt = [&context](SettingsTab tab) {
        // The tab is copied in, since the parameter is gone by the time the function runs. Writing
        // it right before the window is built gives each shot its own tab, whatever was drawn
        // before it.
        return [&context, tab] {
            context.defaults.setValue(q(SettingsTabs::key), q(SettingsTabs::rawValue(tab)));
            return ShotViews::settingsWindow(context);
        };
    };
    const auto address = [&context](std::optional<ShotViews::DrawnName> drawn) {
        // The drawn name is held by value for the same reason: the function outlives the call that
        // made it.
        return [&context, drawn] { return ShotViews::addressPage(context, drawn); };
    };

    add("welcome", 760, NativeStep::welcome, nothing,
        [&context, noAction] { return ShotViews::welcomePage(context, noAction); });
    add("checking", 760, NativeStep::checking, nothing, [&context, noAction] {
        return ShotViews::checkingPage(context, noAction, noAction, false, QString());
    });
    add("checking-done", 1000, NativeStep::checking, nothing, [&context, noAction] {
        return ShotViews::checkingPage(context, noAction, noAction, true, QStringLiteral("power"));
    });
    // Kept in a variable because the plain and the shared shot build the same page and differ only
    // in their preparation.
    const auto room = [&context, noAction] {
        return ShotViews::roomPage(context, noAction, noAction);
    };
    add("room", 820, NativeStep::room, nothing, room);
    add("room-shared", 820, NativeStep::room,
        [&model] {
            // Read when the shot is prepared, not when the list is built, so it starts from
            // whatever the model holds then.
            DesiredState desired = model.desired();
            desired.computerKind = ComputerKind::shared;
            model.showDesired(desired);
            // The size goes with the kind: it is the one recommended for a shared computer, so the
            // page does not pair the shared choice with another kind's size.
            model.showSize(model.room(ComputerKind::shared).recommended);
        },
        room);
    // The connected card's six points need more than the usual height at this width; a picture
    // any shorter would squeeze the card and cut its points.
    add("kind", 820, NativeStep::kind, nothing,
        [&context, noAction] { return ShotViews::kindPage(context, noAction); });
    add("you", 760, NativeStep::you, nothing,
        [&context, noAction] { return ShotViews::youPage(context, noAction); });
    add("starting", 760, NativeStep::you,
        [&model] {
            model.showWaitingYou(std::map<std::string, std::string>{{"first_name", firstName()}});
        },
        [&context] { return ShotViews::startingPage(context); });
    // The first eight are drawn as before setup.
    for (Shot& shot : list) {
        // The loop covers whatever has been added so far, from "welcome" to "starting". Its
        // position matters: a shot added above it is marked as well, and one added below is not.
        shot.beforeSetup = true;
    }

    const auto email = [&context] { return ShotViews::emailPage(context); };
    add("email", 760, NativeStep::email, nothing, email);
    add("email-wrong", 760, NativeStep::email,
        [&model] { model.showSetupProblem(std::string(emailWrong)); }, email);
    add("born", 760, NativeStep::born, nothing,
        [&context] { return ShotViews::bornPage(context, QString()); });
    const auto brain = [&context] { return ShotViews::brainPage(context); };
    add("brain", 760, NativeStep::brain, nothing, brain);
    add("brain-no-credit", 760, NativeStep::brain,
        [&model] {
            SetupState changed = sample();
            // The key states and the message have to tell the same story: the Anthropic key is
            // marked as lacking credit, the other is left empty, and the problem text below
            // explains it.
            changed.keys = std::map<std::string, std::string>{{"anthropic", "no_credit"},
                                                              {"openai", ""}};
            model.showSetup(changed);
            model.showSetupProblem(std::string(noCredit));
        },
        brain);
    const auto plan = [&context] { return ShotViews::planPage(context, QString(), false); };
    add("plan", 760, NativeStep::plan, nothing, plan);
    add("plan-openai-code", 760, NativeStep::plan, with([](SetupState& state) {
            // The counterpart of the default plan shot: here only the OpenAI key is accepted and
            // the plan waits for a code.
            state.keys = std::map<std::string, std::string>{{"anthropic", ""}, {"openai", "ok"}};
            // The plan is optional; if the sample has none, only the keys change.
            if (state.plan) {
                state.plan->state = "waiting_for_code";
            }
        }),
        plan);
    add("plan-skip", 900, NativeStep::plan, nothing,
        [&context] { return ShotViews::planPage(context, QString(), true); });
    add("address", 900, NativeStep::address, nothing, address(std::nullopt));
    // The typed name and the outcome of its check are handed to the page directly, so the shot
    // does not depend on a real check being made.
    add("address-taken", 900, NativeStep::address, nothing,
        address(ShotViews::DrawnName{QStringLiteral("admin"),
                                     AppModel::NameCheck{false, takenWhy, "admin"}}));
    // Lowercased once and used both as the typed text and as the checked name, so the two match.
    const std::string lowerName = Text::lower(firstName());
    add("address-free", 900, NativeStep::address, nothing,
        address(ShotViews::DrawnName{q(lowerName), AppModel::NameCheck{true, "", lowerName}}));
    add("address-pending", 760, NativeStep::address, with([](SetupState& state) {
            // All three places that hold an address are cleared together; leaving one filled would
            // make the state contradict itself.
            state.hostname = "";
            state.addresses = std::vector<std::string>();
            state.address.reset();
        }),
        address(std::nullopt));
    add("address-working", 900, NativeStep::address,
        [&model] {
            model.showSetup(nameInProgress("working", NameWait::working, workingDetail));
            // The start time comes from the model's own clock at the moment of preparation, so the
            // wait looks new however long ago the list was built.
            model.showNameWait(NameWait{sampleOwnHost(), model.environment().clock->now()});
        },
        address(std::nullopt));
    add("address-failed", 900, NativeStep::address,
        [&model] {
            // The same helper as the working shot, with the failed state and its texts; the two
            // pictures differ in progress and waiting time, not in name or address.
            model.showSetup(nameInProgress("failed", NameWait::failed, failedDetail));
            // Started long ago: past the wait's patience.
            model.showNameWait(NameWait{sampleOwnHost(), 0});
        },
        address(std::nullopt));
    add("ready", 760, NativeStep::ready, nothing, [&context] { return ShotViews::readyPage(context); });
    // From here on the shots have no setup step, as they show the menu, the settings tabs and the
    // removal window instead of setup pages.
    add("menu", 560, std::nullopt, nothing, [&context] { return ShotViews::menuView(context); });
    add("settings-general", 620, std::nullopt, nothing, settingsAt(SettingsTab::general));
    add("settings-updates", 620, std::nullopt, nothing, settingsAt(SettingsTab::updates));
    add("settings-backup", 620, std::nullopt, nothing, settingsAt(SettingsTab::backup));
    add("settings-management", 620, std::nullopt, nothing, settingsAt(SettingsTab::management));
    add("settings-debug", 620, std::nullopt, nothing, settingsAt(SettingsTab::debug));
    add("remove", 640, std::nullopt, nothing, [&context] { return ShotViews::wipeView(context); });
    return list;
}

} // namespace vesk::ScreenRenderer
