/*
 * Maps each step of the setup assistant to a newly built page widget and wires the pages that can
 * move the person on. Those pages receive ready-made callbacks that forward to the navigation
 * object, so they never see the navigation itself; the others get only the context.
 */
#include "app/views/AssistantPages.h"

#include "app/views/AddressPage.h"
#include "app/views/AppContext.h"
#include "app/views/BornPage.h"
#include "app/views/BrainPage.h"
#include "app/views/CheckingPage.h"
#include "app/views/EmailPage.h"
#include "app/views/KindPage.h"
#include "app/views/NightLabel.h"
#include "app/views/PageTitle.h"
#include "app/views/PlanPage.h"
#include "app/views/ReadyPage.h"
#include "app/views/RoomPage.h"
#include "app/views/SettingUpPage.h"
#include "app/views/WelcomePage.h"
#include "app/views/YouPage.h"

#include <QVBoxLayout>

namespace vesk {

QWidget* makeAssistantPage(AssistantPage page, AppContext& context,
                           const AssistantNavigation& navigation) {
    // Turns a target page into a callback without arguments. The navigation is captured by value,
    // so the callback stays valid after this function returns and its reference parameter is gone.
    // An empty choose function makes the callback do nothing instead of throwing.
    auto choose = [navigation](AssistantPage to) {
        return [navigation, to] {
            if (navigation.choose) {
                navigation.choose(to);
            }
        };
    };
    switch (page) {
    case AssistantPage::welcome:
        return new WelcomePage(context, choose(AssistantPage::checking));
    case AssistantPage::checking:
        return new CheckingPage(context, choose(AssistantPage::welcome),
                                choose(AssistantPage::room), false, QString());
    case AssistantPage::room:
        // Leaving this page forward starts the install rather than choosing a page, so it needs a
        // callback of its own, with the same test for an empty function.
        return new RoomPage(context, choose(AssistantPage::checking), [navigation] {
            if (navigation.start) {
                navigation.start();
            }
        });
    case AssistantPage::settingUp:
        return new SettingUpPage(context);
    case AssistantPage::kind:
        return new KindPage(context, choose(AssistantPage::you));
    case AssistantPage::you:
        return new YouPage(context, choose(AssistantPage::kind));
    case AssistantPage::starting:
        return new StartingPage(context);
    case AssistantPage::email:
        return new EmailPage(context);
    case AssistantPage::born:
        return new BornPage(context);
    case AssistantPage::brain:
        return new BrainPage(context);
    case AssistantPage::plan:
        return new PlanPage(context);
    case AssistantPage::address:
        return new AddressPage(context);
    case AssistantPage::ready:
        return new ReadyPage(context);
    case AssistantPage::older:
        return new OlderPage(context);
    }
    // Reached only for a value that matches none of the cases; callers then get null.
    return nullptr;
}

} // namespace vesk
