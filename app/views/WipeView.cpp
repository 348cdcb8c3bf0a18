/*
 * Draws the window that removes Vesk, and the settings section that opens it. WipeView shows one
 * page at a time (confirmation, progress or report) and swaps it when the model's wipe phase
 * changes. Presses on a page call the model, and the model's signals bring the result back to the
 * page's refresh(). The keep-or-erase choice lives in the model, so the confirmation, the progress
 * list and the wipe read the same answer. WipeView also fits its height to the page and, on each
 * showing, calls prepareWipe() before it decides whether a fresh confirmation is due.
 */
#include "app/views/WipeView.h"

#include "app/viewlogic/WipeLook.h"
#include "app/views/AppContext.h"
#include "app/views/Appearance.h"
#include "app/views/DataChoice.h"
#include "app/views/Defaults.h"
#include "app/views/Desktop.h"
#include "app/views/IconTile.h"
#include "app/views/NightLabel.h"
#include "app/views/Spinner.h"
#include "app/views/SymbolView.h"
#include "app/views/WindowRouter.h"
#include "core/data/KeptData.h"
#include "core/setup/AppWords.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace vesk {

namespace {

// Reads the words as UTF-8 and by length, since a string_view need not be null-terminated.
QString q(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

QStringList lines(const std::vector<std::string>& all) {
    QStringList out;
    for (const std::string& line : all) {
        out << QString::fromStdString(line);
    }
    return out;
}

// Empties a layout and everything nested in it. takeAt() hands the item to the caller, so each one
// is deleted here. Deleting an item does not delete its widget, which is why widgets are dealt
// with first. Widgets in an inner layout belong to the owning widget rather than to that layout,
// so the recursion has to reach them before the inner layout goes.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once, so nothing finds the old rows before they go.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clear(inner);
        }
        delete item;
    }
}

// Installs the new layout on the owner, which must not have one yet. The margins are zero because
// WipeView's own column supplies the 24 points around each page.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A button that Return never presses: in these pages Return belongs to one chosen button.
QPushButton* plainButton(const QString& text) {
    auto* made = new QPushButton(text);
    made->setAutoDefault(false);
    return made;
}

// refresh() compares this with the model's busy text letter for letter to decide whether the
// backup spinner shows, so the wording has to change in both places together.
constexpr const char* backupBusy = "Saving a backup of Vesk";

// The part of a page above its buttons: as tall as its content where there is room, and scrolling
// where the window cannot be that tall, so that the buttons below it stay in view.
class PageBody final : public QScrollArea {
public:
    explicit PageBody(QWidget* content) {
        setFrameShape(QFrame::NoFrame);
        // The content follows the width of the view, so long labels wrap; with the horizontal bar
        // off, text that did not wrap would be cut.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The window's own colour shows through.
        viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
        // The scroll area takes ownership of the content here.
        setWidget(content);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }

    bool hasHeightForWidth() const override { return true; }
    // Answers with the content's full wrapped height, as if nothing scrolled. WipeView::fit() gets
    // this through its layout, so the window grows to show the whole page before any scrolling is
    // needed. The width goes through unchanged because the area has no frame.
    int heightForWidth(int width) const override {
        const QWidget* content = widget();
        if (content == nullptr) {
            return 0;
        }
        return content->hasHeightForWidth() ? content->heightForWidth(width)
                                            : content->sizeHint().height();
    }
    // QScrollArea caps its own hint at a size based on the font, which would make a long page
    // scroll even with room to spare, so the content's hint is given instead.
    QSize sizeHint() const override {
        const QWidget* content = widget();
        return content != nullptr ? content->sizeHint() : QScrollArea::sizeHint();
    }
    // Shrinks to a few lines, then scrolls.
    QSize minimumSizeHint() const override { return {0, minimumLines}; }

    // A height in points, not a count of lines. It feeds the minimum that fit() will not go below.
    static constexpr int minimumLines = 120;
};

} // namespace

// ---- WipeConfirm ----

WipeConfirm::WipeConfirm(AppModel& model, Defaults& defaults, std::function<void()> close,
                         const QString& typed, QWidget* parent)
    : QWidget(parent), model_(model), defaults_(defaults), close_(std::move(close)) {
    // The outer column holds the scrolling body and, under it, the buttons. The parts for keeping
    // and for erasing are both built here once; refresh() only shows or hides them, so what was
    // typed in the word field survives a switch between the two choices.
    QVBoxLayout* outer = column(this, 16);
    auto* content = new QWidget;
    QVBoxLayout* page = column(content, 16);

    QVBoxLayout* header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(
        new NightLabel(QStringLiteral("Remove Vesk from This Mac"), Night::ink, 20, QFont::Bold));
    header->addWidget(
        new NightLabel(QStringLiteral("This removes Vesk from this Mac, which cannot be undone. "
                                      "What happens to Vesk's data is your choice, below."),
                       Night::ink, 13));
    page->addLayout(header);

    auto* choice = new QVBoxLayout;
    choice->setSpacing(8);
    choice->addWidget(new NightLabel(q(KeptData::question), Night::ink, 13.5, QFont::DemiBold));
    choice->addWidget(new NightLabel(q(KeptData::questionWhy), SystemColour::secondary, 13));
    // The details start empty because refresh(), at the end of this constructor, writes them
    // according to the debug setting.
    keepCard_ =
        new DataChoice(q(KeptData::keepTitle), QString(),
                       QStringLiteral("externaldrive.badge.checkmark"), model.keepData(), false);
    eraseCard_ = new DataChoice(q(KeptData::wipeTitle), QString(), QStringLiteral("trash"),
                                !model.keepData(), true);
    choice->addWidget(keepCard_);
    choice->addWidget(eraseCard_);
    page->addLayout(choice);

    // An empty slot that refresh() fills with the two lists when debug details are on.
    listsBox_ = new QWidget;
    listsColumn_ = column(listsBox_, 16);
    page->addWidget(listsBox_);

    backupBox_ = new QWidget;
    QVBoxLayout* backup = column(backupBox_, 6);
    auto* backupRow = new QHBoxLayout;
    backupRow->setSpacing(10);
    backup_ = plainButton(QStringLiteral("Save a backup to Documents first"));
    backup_->setToolTip(
        QStringLiteral("Besides the full copy kept on this Mac: a copy of Vesk's memory database, "
                       "as a file in Documents, that you can move anywhere."));
    backupSpinner_ = new Spinner(16);
    backupRow->addWidget(backup_);
    backupRow->addWidget(backupSpinner_);
    backupRow->addStretch(1);
    backup->addLayout(backupRow);
    backupNote_ = new NightLabel(QString(), SystemColour::secondary, 12.5);
    backup->addWidget(backupNote_);
    page->addWidget(backupBox_);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    page->addWidget(divider);

    keepNote_ = new NightLabel(
        QStringLiteral("Nothing is removed until the copy is saved and checked. Saving "
                       "takes a few minutes, more for a large workspace."),
        SystemColour::secondary, 12.5);
    page->addWidget(keepNote_);
    typedBox_ = new QWidget;
    QVBoxLayout* typedColumn = column(typedBox_, 6);
    typedColumn->addWidget(
        new NightLabel(QStringLiteral("Type ") + q(LinuxWipe::word) +
                           QStringLiteral(" to erase Vesk and your data for good"),
                       Night::ink, 12.5, QFont::Medium));
    word_ = new QLineEdit(typed);
    word_->setPlaceholderText(q(LinuxWipe::word));
    word_->setFixedWidth(180);
    word_->setAccessibleName(QStringLiteral("Type ") + q(LinuxWipe::word) +
                             QStringLiteral(" to confirm"));
    typedColumn->addWidget(word_);
    page->addWidget(typedBox_);
    eraseNote_ = new NightLabel(
        QStringLiteral("Nothing is kept: Vesk's memory, chats, workspace and keys are "
                       "deleted from this Mac for good."),
        SystemColour::secondary, 12.5);
    page->addWidget(eraseNote_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = plainButton(QStringLiteral("Cancel"));
    // Marked as the default, but pressed by the shortcuts below: outside a dialog nothing else
    // routes Return to it.
    cancel_->setDefault(true);
    saveAndRemove_ = plainButton(QStringLiteral("Save and Remove"));
    erase_ = plainButton(QStringLiteral("Erase Everything"));
    erase_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #D70015; color: white; border-radius: 5px; "
        "padding: 4px 12px; } QPushButton:disabled { background: rgba(215, 0, 21, 90); }"));
    buttons->addWidget(cancel_);
    buttons->addWidget(saveAndRemove_);
    buttons->addWidget(erase_);
    // The stretch of 1 gives spare height, and any shortage, to the body, while the button row
    // keeps its own height.
    outer->addWidget(new PageBody(content), 1);
    outer->addLayout(buttons);

    // Return, Enter and Escape only ever cancel, wherever the focus is (the word field too):
    // nothing destroys data by a key pressed out of habit.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter),
                                    QKeySequence(Qt::Key_Escape)}) {
        auto* shortcut = new QShortcut(key, this);
        // The shortcut works while the focus is on this page or anything inside it, and it takes
        // the key before the focused widget can act on it.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, cancel_, &QPushButton::click);
    }

    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (close_) {
            close_();
        }
    });
    // The cards only report the choice to the model. refresh() marks them from keepData() when
    // keepDataChanged arrives, so the marked card matches what wipeLinux() will act on.
    connect(keepCard_, &DataChoice::clicked, this, [this] { model_.chooseKeepData(true); });
    connect(eraseCard_, &DataChoice::clicked, this, [this] { model_.chooseKeepData(false); });
    connect(backup_, &QPushButton::clicked, this, [this] { model_.saveBackupBeforeWipe(); });
    connect(saveAndRemove_, &QPushButton::clicked, this, [this] {
        // The button's state dates from the last refresh, so the choice and the busy state are
        // read again at the press. wipeLinux() takes no argument: the choice must already be in
        // the model.
        if (model_.keepData() && !model_.busy()) {
            model_.wipeLinux();
        }
    });
    connect(erase_, &QPushButton::clicked, this, [this] {
        // Checked again at the press: the word and the choice must still say erase.
        if (!model_.keepData() && !model_.busy() &&
            LinuxWipe::confirmed(word_->text().toStdString())) {
            model_.wipeLinux();
        }
    });
    // Each edit of the word runs refresh(), which is what turns the erase button on or off while
    // typing.
    connect(word_, &QLineEdit::textChanged, this, &WipeConfirm::refresh);
    // The loop needs one type for all the signals, so a signal added here must have the same
    // signature as the others.
    for (auto signal :
         {&AppModel::keepDataChanged, &AppModel::busyChanged, &AppModel::backupNoteChanged,
          &AppModel::backupSavedChanged, &AppModel::snapshotChanged}) {
        connect(&model, signal, this, &WipeConfirm::refresh);
    }
    // The signal reports any changed setting by its key; the others have no effect on this page
    // and are passed over.
    connect(&defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == q(AppWords::debugDetailsKey)) {
            refresh();
        }
    });
    // Kept in a field because refresh() runs on every keystroke and would otherwise ask KeptData
    // each time. It has to be set before refresh(), which shows it when debug details are on.
    keepDetail_ = QString::fromStdString(KeptData(model.paths()).keepDetail());
    refresh();
}

bool WipeConfirm::debugDetails() const {
    return defaults_.boolValue(q(AppWords::debugDetailsKey), false);
}

// Finds the lists that refresh() last put in the box. Replaced lists are not found while they wait
// for deletion, because clear() takes them out of the tree first. With debug details off the
// result is empty.
QList<WipeList*> WipeConfirm::lists() const {
    QList<WipeList*> shown;
    for (WipeList* list : listsBox_->findChildren<WipeList*>()) {
        if (!list->isHidden()) {
            shown << list;
        }
    }
    return shown;
}

void WipeConfirm::showEvent(QShowEvent* event) {
    // The text was read when the page was built, so it is read again in case things changed while
    // the page was out of sight.
    keepDetail_ = QString::fromStdString(KeptData(model_.paths()).keepDetail());
    refresh();
    QWidget::showEvent(event);
}

// Sets the page from the model's current state, the debug setting and the typed word, so it can
// run at any time and in any order with the signals. It reads the word field but must not write to
// it: a change there would call refresh() again.
void WipeConfirm::refresh() {
    const bool keep = model_.keepData();
    const bool busy = model_.busy().has_value();
    const bool debug = debugDetails();

    keepCard_->setSelected(keep);
    eraseCard_->setSelected(!keep);
    keepCard_->setDetail(
        debug ? keepDetail_
              : QStringLiteral("First, Vesk for Mac saves a checked copy of your Vesk on this Mac: "
                               "its memory, workspace, settings and keys. Start Vesk can bring the "
                               "same Vesk back from it. If the copy cannot be made, nothing is "
                               "removed."));
    eraseCard_->setDetail(
        debug ? q(KeptData::wipeDetail)
              : QStringLiteral("Vesk's memory, chats, workspace and keys are deleted for good. A "
                               "Connected Vesk comes back only with its recovery words."));

    // Cleared even when debug details are off, so that turning them off leaves no old lists
    // behind. When they are on, both lists are rebuilt because their lines depend on the choice.
    clear(listsColumn_);
    if (debug) {
        const LinuxWipe wipe(model_.paths());
        listsColumn_->addWidget(new WipeList(QStringLiteral("What goes"), QStringLiteral("trash"),
                                             lines(wipe.goes(std::nullopt, keep))));
        listsColumn_->addWidget(new WipeList(QStringLiteral("What stays"),
                                             QStringLiteral("checkmark.circle"),
                                             lines(wipe.stays(keep))));
    }
    listsBox_->setVisible(debug);

    backupBox_->setVisible(keep);
    // Kept apart from busy: during another job the button is off, yet the note still calls the
    // backup optional and does not claim that Vesk is not running.
    const bool canSave = model_.canSaveBackup();
    backup_->setEnabled(!busy && canSave);
    // An empty busy value does not equal any text, so the spinner is hidden when idle and also
    // during jobs other than the backup.
    backupSpinner_->setVisible(model_.busy() == std::optional<std::string>(backupBusy));
    // A note from the model takes the place of both standing texts below.
    if (model_.backupNote()) {
        backupNote_->setText(QString::fromStdString(*model_.backupNote()));
    } else {
        backupNote_->setText(
            canSave ? QStringLiteral("Optional. Only the database: not the workspace, code, "
                                     "identity or keys.")
                    : QStringLiteral("Vesk is not running, so no database copy can be made now."));
    }
    backupNote_->setColour(model_.backupSaved() ? Night::ink : SystemColour::secondary);

    keepNote_->setVisible(keep);
    typedBox_->setVisible(!keep);
    eraseNote_->setVisible(!keep);
    // The two removal buttons share one place in the row: exactly one of them is shown, following
    // the choice.
    saveAndRemove_->setVisible(keep);
    saveAndRemove_->setEnabled(!busy);
    erase_->setVisible(!keep);
    // Both conditions are needed: a correct word during another job leaves the button off, and so
    // does an idle model with a wrong word.
    erase_->setEnabled(!busy && LinuxWipe::confirmed(word_->text().toStdString()));
}

// ---- WipeProgress ----

WipeProgress::WipeProgress(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // Only the frame of the page is built here; the rows column stays empty until refresh() runs
    // at the end.
    QVBoxLayout* page = column(this, 12);
    title_ = new NightLabel(QString(), Night::ink, 20, QFont::Bold);
    sentence_ = new NightLabel(QString(), SystemColour::secondary, 13);
    page->addWidget(title_);
    page->addWidget(sentence_);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(12);
    page->addLayout(rows_);
    // The choice decides the title and which steps are listed, the part under way moves the marks,
    // and the saying changes the words under the running step.
    for (auto signal :
         {&AppModel::keepDataChanged, &AppModel::wipeDoingChanged, &AppModel::wipeSayingChanged}) {
        connect(&model, signal, this, &WipeProgress::refresh);
    }
    refresh();
}

void WipeProgress::refresh() {
    const bool keep = model_.keepData();
    title_->setText(keep ? QStringLiteral("Saving your data, then removing Vesk's Linux")
                         : QStringLiteral("Wiping Vesk's Linux and its data"));
    sentence_->setText(
        keep ? QStringLiteral("Keep this Mac on. Saving takes a few minutes; nothing is removed "
                              "until the copy is checked.")
             : QStringLiteral("Keep this Mac on. It takes a minute or two."));
    // The rows are made anew on each change, since the choice can alter which parts there are.
    // Pointers to a row or its icon therefore do not outlast the next refresh().
    clear(rows_);
    for (LinuxWipe::Part part : LinuxWipe::Part::parts(keep)) {
        auto* row = new QWidget;
        // The object names give each row its part and each icon its state, so that findChild() can
        // pick them out.
        row->setObjectName(
            QString::fromUtf8(part.rawValue().data(), qsizetype(part.rawValue().size())));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        // The mark is worked out from the choice, the part under way and this row's part; anything
        // other than running or done is drawn as the empty circle.
        const WipeLook::Mark mark = WipeLook::mark(keep, model_.wipeDoing(), part);
        QWidget* icon = nullptr;
        if (mark == WipeLook::Mark::running) {
            icon = new Spinner(16);
            icon->setObjectName(QStringLiteral("running"));
        } else if (mark == WipeLook::Mark::done) {
            icon = new SymbolView(QStringLiteral("checkmark.circle.fill"), SystemColour::green, 16);
            icon->setObjectName(QStringLiteral("done"));
        } else {
            icon = new SymbolView(QStringLiteral("circle"), SystemColour::tertiary, 16);
            icon->setObjectName(QStringLiteral("waiting"));
        }
        auto* frame = new QWidget;
        // A fixed width for each icon, so the titles start at the same place whether the row shows
        // a spinner or a symbol.
        frame->setFixedWidth(18);
        auto* frameLine = new QHBoxLayout(frame);
        frameLine->setContentsMargins(0, 1, 0, 0);
        frameLine->addWidget(icon, 0, Qt::AlignTop | Qt::AlignHCenter);
        line->addWidget(frame, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new NightLabel(q(part.title()), Night::ink, 13.5));
        // wipeDoing() is empty when no part is under way; testing it first keeps the dereference
        // from reading an empty optional.
        const bool running =
            model_.wipeDoing() && LinuxWipe::Part::Value(*model_.wipeDoing()) == part;
        // Only the running row carries the live words, so they move down the list as the work
        // does.
        if (running && model_.wipeSaying()) {
            auto* words = new NightLabel(QString::fromStdString(*model_.wipeSaying()),
                                         SystemColour::secondary, 12.5);
            words->setObjectName(QStringLiteral("saying"));
            texts->addWidget(words);
        }
        line->addLayout(texts, 1);
        rows_->addWidget(row);
    }
}

// ---- WipeReport ----

WipeReport::WipeReport(AppModel& model, std::function<void(const std::filesystem::path&)> reveal,
                       LinuxWipe::Report report, std::function<void()> close,
                       std::function<void()> startVesk, QWidget* parent)
    : QWidget(parent), model_(model), report_(std::move(report)) {
    // The report is drawn once and not refreshed; WipeView makes a new page for each finished
    // wipe. Use report_ in this constructor, since the parameter of the same meaning has already
    // been moved from.
    QVBoxLayout* page = column(this, 12);
    const bool ok = report_.ok();

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->setContentsMargins(0, 0, 0, 0);
    head->addWidget(new SymbolView(ok ? QStringLiteral("checkmark.circle.fill")
                                      : QStringLiteral("xmark.octagon.fill"),
                                   ok ? Night::ink : SystemColour::red, 20),
                    0, Qt::AlignTop);
    head->addWidget(new NightLabel(QString::fromStdString(report_.headline()),
                                   ok ? Night::ink : SystemColour::red, 20, QFont::Bold),
                    1);
    page->addLayout(head);
    page->addWidget(new NightLabel(QString::fromStdString(report_.summary()), Night::ink, 13));

    for (const LinuxWipe::Line& entry : report_.lines) {
        // Failure is judged line by line, so a report can show red and green marks together while
        // the headline above follows the result as a whole.
        const bool failed = entry.outcome.failed();
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        auto* frame = new QWidget;
        frame->setFixedWidth(18);
        auto* frameLine = new QHBoxLayout(frame);
        frameLine->setContentsMargins(0, 1, 0, 0);
        frameLine->addWidget(new SymbolView(failed ? QStringLiteral("xmark.octagon.fill")
                                                   : QStringLiteral("checkmark.circle.fill"),
                                            failed ? SystemColour::red : SystemColour::green, 16),
                             0, Qt::AlignTop | Qt::AlignHCenter);
        line->addWidget(frame, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new NightLabel(q(entry.part.title()), Night::ink, 13.5, QFont::Medium));
        auto* words = new NightLabel(QString::fromStdString(entry.outcome.words()),
                                     failed ? SystemColour::red : SystemColour::secondary, 12.5);
        // Lets the person select and copy the outcome's words, such as a failure message.
        words->setSelectable(true);
        texts->addWidget(words);
        line->addLayout(texts, 1);
        page->addLayout(line);
    }

    if (report_.kept) {
        auto* kept = new QHBoxLayout;
        kept->addWidget(
            new NightLabel(
                QStringLiteral("The copy holds Vesk's keys. Only your user on this Mac can "
                               "open it."),
                SystemColour::secondary, 12.5),
            1);
        showCopy_ = plainButton(QStringLiteral("Show the copy in Finder"));
        // The handler keeps its own copy of the path, so it does not depend on the report still
        // being there when the button is pressed.
        const std::filesystem::path folder = *report_.kept;
        connect(showCopy_, &QPushButton::clicked, this, [reveal, folder] {
            if (reveal) {
                reveal(folder);
            }
        });
        kept->addWidget(showCopy_, 0, Qt::AlignVCenter);
        page->addLayout(kept);
    }
    // What happens next is described only after success. The wording depends on whether a copy was
    // kept, because only then is there something to bring back.
    if (ok) {
        page->addWidget(new NightLabel(
            report_.kept ? QStringLiteral("Start Vesk makes a fresh Linux machine and "
                                          "offers to bring this Vesk back from the copy.")
                         : q(LinuxWipe::afterwards),
            SystemColour::secondary, 13));
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_ = plainButton(QStringLiteral("Close"));
    // One answer settles the next button's title, whether it is the default, what it does and
    // whether it is off during a job. The handlers below hold copies of it, so it stays fixed for
    // the life of the page.
    const WipeLook::ReportButton choice = WipeLook::reportButton(report_);
    next_ = plainButton(choice.title);
    next_->setDefault(choice.isDefault);
    buttons->addWidget(close_);
    buttons->addWidget(next_);
    page->addLayout(buttons);

    connect(close_, &QPushButton::clicked, this, [close] {
        if (close) {
            close();
        }
    });
    connect(next_, &QPushButton::clicked, this, [this, choice, startVesk] {
        using Kind = WipeLook::ReportButton::Kind;
        switch (choice.kind) {
        case Kind::startVesk:
            if (startVesk) {
                startVesk();
            }
            break;
        case Kind::tryAgain:
            // Goes back through the preparation instead of wiping at once; if that changes the
            // phase, WipeView replaces this page.
            model_.prepareWipe();
            break;
        case Kind::wipeAgain:
            // This path starts the wipe straight from the report, with no confirmation page
            // between, and uses the choice the model holds now. A job already running stops it
            // from starting.
            if (!model_.busy()) {
                model_.wipeLinux();
            }
            break;
        }
    });
    // The button is off only when both parts hold: with offWhileBusy true and a job running it is
    // disabled, and with offWhileBusy false it stays enabled whatever the model is doing. It is
    // also run once directly, because the page may be created during a job.
    auto follow = [this, choice] { next_->setEnabled(!(choice.offWhileBusy && model_.busy())); };
    connect(&model, &AppModel::busyChanged, this, follow);
    follow();
}

// Being the default button does not bring Return to it outside a dialog, so the page passes the
// key on itself. Keys get here when the focused child has not used them. If the next button is not
// the default, or is disabled, Return falls through to the base class and presses nothing here.
void WipeReport::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && next_->isDefault() && next_->isEnabled()) {
        next_->click();
        return;
    }
    // Escape presses Close, so it takes the same path as a click.
    if (event->key() == Qt::Key_Escape) {
        close_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- WipeView ----

WipeView::WipeView(AppContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    setWindowTitle(QStringLiteral("Remove Vesk from This Mac"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(16);
    // With the width fixed, fit() has only the height left to work out.
    setFixedWidth(windowWidth);
    connect(&context.model, &AppModel::wipePhaseChanged, this, &WipeView::showPhase);
    // The signal reports later changes only, so the first page is made here from the phase the
    // model is already in.
    showPhase();
}

void WipeView::showPhase() {
    AppModel& model = context_.model;
    const AppModel::WipePhase& phase = model.wipePhase();
    // A repeated signal for the same phase keeps the page and whatever the person has typed in it.
    // The finished phase is the exception: a second wipe can end there with a different report,
    // which needs a new page.
    if (page_ && phase.which == shown_ && phase.which != AppModel::WipePhase::Case::finished) {
        return;
    }
    if (page_) {
        // The change may come from a button on this very page, as when trying again calls
        // prepareWipe(), so the page must outlive its own click handler. Hidden, it takes no room
        // in the layout until it is deleted.
        page_->hide();
        page_->deleteLater();
    }
    auto close = [this] { context_.windows.close(QStringLiteral("wipe")); };
    switch (phase.which) {
    case AppModel::WipePhase::Case::confirm:
        page_ = new WipeConfirm(model, context_.defaults, close, QString());
        break;
    case AppModel::WipePhase::Case::wiping:
        page_ = new WipeProgress(model);
        break;
    case AppModel::WipePhase::Case::finished:
        page_ = new WipeReport(
            model, [this](const std::filesystem::path& folder) { context_.desktop.reveal(folder); },
            phase.report.value_or(LinuxWipe::Report{}), close, [this] { startVesk(); });
        break;
    }
    shown_ = phase.which;
    column_->addWidget(page_);
    // Must come before fit(): a layout leaves hidden widgets out, so the height would be measured
    // without the new page.
    page_->show();
    fit();
}

// Opens the setup window before the work starts, so there is already a place for its progress to
// appear. The app is activated after the window opens, because a menu-bar app is not in front by
// itself.
void WipeView::startVesk() {
    context_.windows.close(QStringLiteral("wipe"));
    context_.windows.open(QStringLiteral("setup"));
    context_.windows.activate();
    // Runs on; the setup window shows how it goes.
    context_.model.startAfterWipe();
}

void WipeView::showEvent(QShowEvent* event) {
    // This may change the phase and swap the page through the signal, so the phase is read only
    // afterwards. If it is not the confirmation, the present page is left as it is.
    context_.model.prepareWipe();
    // A fresh confirmation each time, with an empty word, even when the phase did not change.
    if (context_.model.wipePhase().which == AppModel::WipePhase::Case::confirm) {
        page_->hide();
        page_->deleteLater();
        // Without this, showPhase() would see the same phase and return early, leaving the window
        // with only a hidden page that is about to be deleted.
        page_ = nullptr;
        showPhase();
    }
    QWidget::showEvent(event);
}

bool WipeView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Qt posts this event when something inside changes its size needs, such as a longer note or
    // the debug lists appearing, so the window follows its content. The base class handles the
    // event first.
    if (event->type() == QEvent::LayoutRequest) {
        fit();
    }
    return handled;
}

// Sets the window's height to what the page needs at the fixed width, margins included. The layout
// gives no usable height for a width when nothing in it wraps, and then the plain size hint
// serves.
void WipeView::fit() {
    int height = column_->totalHeightForWidth(windowWidth);
    if (height <= 0) {
        height = column_->totalSizeHint().height();
    }
    // No taller than the screen can show: the page's body scrolls instead, its buttons in view.
    if (const std::optional<int> room = roomOnScreen()) {
        // The room limits the height, but the layout's minimum limits the room. With a wanted
        // height of 900, room for 700 and a minimum of 300, the result is 700; with room for only
        // 200 it is 300, since anything less would squeeze the buttons.
        height = std::min(height, std::max(*room, column_->totalMinimumSize().height()));
    }
    // Setting the height only when it differs keeps the layout requests that lead here from
    // setting off one another.
    if (height > 0 && height != this->height()) {
        setFixedHeight(height);
    }
}

std::optional<int> WipeView::roomOnScreen() const {
    const QScreen* screen = this->screen();
    // With no screen known there is no limit, and fit() uses the full height of the content.
    if (screen == nullptr) {
        return std::nullopt;
    }
    // The window's frame (a title bar) takes its part of the screen's height too; before the
    // window is on screen its size is not known, so a title bar's worth is kept free.
    const QWidget* window = this->window();
    int frame = titleBarAllowance;
    // The two heights are equal while the system has not reported a frame, and the allowance then
    // stands. With a frame of 628 around a window of 600, the frame takes 28.
    if (window->isVisible() && window->frameGeometry().height() > window->height()) {
        frame = window->frameGeometry().height() - window->height();
    }
    // The available area already leaves out the menu bar and the Dock. With 875 available and a
    // frame of 28, the window itself may be 847 tall.
    return screen->availableGeometry().height() - frame;
}

void WipeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // This is the colour that shows through the transparent page body. The look is asked for at
    // each paint, so a repaint after a change of appearance uses the new colour.
    painter.fillRect(rect(), Night::window.in(Appearance::look(this)));
}

// ---- RemoveSection ----

RemoveSection::RemoveSection(AppModel& model, WindowRouter& windows, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new IconTile(QStringLiteral("trash.fill"), Night::danger, 32), 0,
                   Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new NightLabel(QStringLiteral("Remove Vesk from This Mac"), Night::danger, 15,
                                 QFont::DemiBold);
    texts->addWidget(title);
    texts->addWidget(new NightLabel(
        QStringLiteral("Keep your data to bring Vesk back later, or erase everything."),
        Night::soft, 12.5));
    row->addLayout(texts, 1);
    button_ = plainButton(q(AppWords::removeVesk));
    row->addWidget(button_, 0, Qt::AlignVCenter);
    outer->addLayout(row);

    // The model is prepared before the window opens, so the window does not first appear with the
    // page of an earlier wipe. The router is held by reference and must outlive this section.
    connect(button_, &QPushButton::clicked, this, [this, &windows] {
        model_.prepareWipe();
        windows.open(QStringLiteral("wipe"));
        windows.activate();
    });
    // The first two signals cover the busy state and the setup flag. Whether anything is left to
    // remove has no signal of its own here, so it is checked again whenever one of the three
    // arrives.
    for (auto signal :
         {&AppModel::busyChanged, &AppModel::desiredChanged, &AppModel::snapshotChanged}) {
        connect(&model, signal, this, &RemoveSection::refresh);
    }
    refresh();
}

// Gathers the three facts and leaves the rule to WipeLook, so a change in when removal is offered
// belongs there.
void RemoveSection::refresh() {
    button_->setEnabled(WipeLook::removeEnabled(model_.busy().has_value(),
                                                model_.desired().setupDone,
                                                LinuxWipe(model_.paths()).anythingLeft()));
}

void RemoveSection::showEvent(QShowEvent* event) {
    // What is left on the Mac may have changed while the section was hidden without a signal
    // reaching it, so the button is brought up to date at each showing.
    refresh();
    QWidget::showEvent(event);
}

// Draws the tinted panel from one colour at two strengths: a faint fill at 0.08 and a clearer
// outline at 0.6.
void RemoveSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Night::Look look = Appearance::look(this);
    QColor fill = Night::danger.in(look);
    fill.setAlphaF(0.08);
    QColor stroke = Night::danger.in(look);
    stroke.setAlphaF(0.6);
    painter.setBrush(fill);
    painter.setPen(QPen(stroke, 1));
    // A one-point pen is centred on its path, so the path is drawn half a point in. At a width of
    // 300 it runs from 0.5 to 299.5 and the outline covers 0 to 300; without the inset its outer
    // half would be cut off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace vesk
