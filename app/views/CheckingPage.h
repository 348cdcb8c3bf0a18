#pragma once

#include "core/host/HostCheck.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace vesk {

class AmberButton;
class AppModel;
class Card;
class CheckLine;
class ChecksList;
class FileVaultChoiceView;
class NightLabel;
class PageTitle;
struct AppContext;

// A check that has no result yet: a small spinner and the check's name, muted.
class WaitingLine : public QWidget {
    Q_OBJECT
public:
    explicit WaitingLine(const QString& name, QWidget* parent = nullptr);
    QString name() const { return name_; }

private:
    QString name_;
};

// Reveals the checking page's lines one by one, a fixed gap apart. A start while lines are still
// being revealed first shows the rest of them at once. The wait between two lines is given, so
// that tests can drive it.
class TickIn : public QObject {
    Q_OBJECT
public:
    // Calls `done` once `ms` milliseconds have passed.
    using Wait = std::function<void(int ms, std::function<void()> done)>;

    explicit TickIn(int ticked, Wait wait = {}, QObject* parent = nullptr);

    int ticked() const { return ticked_; }
    bool revealing() const { return revealing_; }
    // The number of results changed: shows none without results, keeps what is shown and adds
    // any new lines at once, or starts revealing from none.
    void start(bool anyResults, int lineCount);
    // Stops waiting: the lines still to come show at once.
    void cancel();

Q_SIGNALS:
    // `animated` for a line revealed after its wait.
    void tickedChanged(int ticked, bool animated);

private:
    void set(int ticked, bool animated);
    void next();

    Wait wait_;
    int ticked_;
    int target_ = 0;
    bool revealing_ = false;
    std::uint64_t generation_ = 0;
};

// The setup assistant's host checks page: the checks' lines ticking in on a card, a title that
// sums them up, the settings guides and "Fix It for Me" for the lines that need the person, the
// FileVault choice, and Back and Continue (enabled once every line is in and nothing stops the
// install). `drawnDone` shows every line at once; `openLine` starts with that line's guide open.
class CheckingPage : public QWidget {
    Q_OBJECT
public:
    CheckingPage(AppContext& context, std::function<void()> back, std::function<void()> next,
                 bool drawnDone = false, QString openLine = {}, QWidget* parent = nullptr);

    TickIn* tickIn() const { return tick_; }
    PageTitle* title() const { return title_; }
    // The card's rows, top to bottom: WaitingLine, the summary row or CheckLine widgets.
    QList<QWidget*> rows() const { return rows_; }
    CheckLine* line(const QString& id) const { return lineWidgets_.value(id); }
    QPushButton* showButton() const { return show_; }
    NightLabel* fixProblemLabel() const { return fixProblem_; }
    FileVaultChoiceView* fileVault() const { return fileVault_; }
    ChecksList* checksList() const { return checksList_; }
    QPushButton* backButton() const { return back_; }
    // The Continue button drawn now: the amber default one or the bordered one.
    QPushButton* continueButton() const;
    const std::optional<QString>& openLine() const { return open_; }
    bool fixing() const { return fixing_; }

private:
    void buildRows();
    void refreshFoot();
    void toggle(const QString& id);
    void fix();
    void fixEnded(std::optional<std::string> problem);
    void checksChanged();
    static QCoro::Task<> runFix(QPointer<CheckingPage> page, AppModel& model, bool power,
                                bool sleep);

    AppContext& context_;
    AppModel& model_;
    TickIn* tick_;
    std::size_t results_ = 0;

    std::optional<QString> open_;
    bool fixing_ = false;
    std::optional<QString> fixProblemWords_;
    bool showFine_ = false;

    PageTitle* title_;
    Card* card_;
    QList<QWidget*> rows_;
    QHash<QString, CheckLine*> lineWidgets_;
    QPushButton* show_ = nullptr;
    QWidget* fixProblemRow_;
    NightLabel* fixProblem_;
    QVBoxLayout* doneColumn_;
    FileVaultChoiceView* fileVault_ = nullptr;
    ChecksList* checksList_ = nullptr;
    bool listShown_ = false;
    std::vector<CheckResult> listChecks_;
    QPushButton* back_;
    AmberButton* continueAmber_;
    QPushButton* continuePlain_;
};

} // namespace vesk
