#include "app/views/AssistantPages.h"

#include "app/views/AppContext.h"
#include "app/views/BornPage.h"
#include "app/views/CheckingPage.h"
#include "app/views/EmailPage.h"
#include "app/views/KindPage.h"
#include "app/views/NightLabel.h"
#include "app/views/PageTitle.h"
#include "app/views/RoomPage.h"
#include "app/views/SettingUpPage.h"
#include "app/views/WelcomePage.h"
#include "app/views/YouPage.h"

#include <QVBoxLayout>

namespace vesk {

namespace {

// Stands for a page whose view is not part of the app yet: it names the page.
QWidget* placeholder(AssistantPage page) {
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("placeholder-") + AssistantRules::name(page));
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(new PageTitle(AssistantRules::name(page)));
    column->addWidget(new Lede(QStringLiteral("This page is not ready yet.")));
    return widget;
}

} // namespace

QWidget* makeAssistantPage(AssistantPage page, AppContext& context,
                           const AssistantNavigation& navigation) {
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
    case AssistantPage::plan:
    case AssistantPage::address:
    case AssistantPage::ready:
    case AssistantPage::older:
        break;
    }
    return placeholder(page);
}

} // namespace vesk
