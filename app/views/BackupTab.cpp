/*
 * Shows the saved backups and lets the person make, reveal or delete one. The constructor builds
 * the fixed parts once; refresh then reads the model, and rebuilds the rows only when the list of
 * backups differs from the one shown. It runs at construction, whenever the tab is shown and on
 * the connected model signals, so the buttons only ask the model to act and the display follows
 * from its signals. The rows, their button pairs and the item list are replaced together and share
 * one order.
 */
#include "app/views/BackupTab.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/BackupLook.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/Appearance.h"
#include "app/views/Card.h"
#include "app/views/ChecksList.h"
#include "app/views/DataChoice.h"
#include "app/views/Desktop.h"
#include "app/views/IconTile.h"
#include "app/views/IdentityParts.h"
#include "app/views/NightLabel.h"
#include "app/views/Spinner.h"
#include "app/views/SymbolView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

QString q(std::string_view words) {
    // A string_view need not end in a null character, so the length is passed along.
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

using IdentityParts::Divider;

// A button whose words are red: it starts something that cannot be undone.
class DestructiveButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // The style still draws the whole button; only the colour of its words is swapped in the
    // option. A disabled button keeps the palette's own text colour, so it still looks disabled.
    // The red is picked at each paint to suit the current look.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        if (isEnabled()) {
            option.palette.setColor(QPalette::ButtonText,
                                    SystemColour::red.in(Appearance::look(this)));
        }
        painter.drawControl(QStyle::CE_PushButton, option);
    }
};

QPushButton* smallButton(QPushButton* button) {
    button->setFont(systemFont(11));
    // In a dialog, an auto-default button can be pressed by Return; a row's button should act only
    // when it is chosen itself.
    button->setAutoDefault(false);
    return button;
}

// Lines of text with an arrow before each, for the places to keep backups.
QWidget* arrowLine(const QString& text) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(QStringLiteral("arrow.right.circle"), Night::soft, 13), 0,
                   Qt::AlignTop);
    row->addWidget(new NightLabel(text, Night::soft, 12.5), 1);
    return line;
}

} // namespace

BackupTab::BackupTab(AppContext& context, QWidget* parent)
    : QWidget(parent), context_(context), model_(context.model) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card;
    outer->addWidget(card);

    // The header: what the newest backup is, and Back Up Now.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new IconTile(QStringLiteral("externaldrive.fill"), Night::teal, 44), 0,
                      Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* heading =
        new NightLabel(QString::fromUtf8(DataBackup::heading), Night::ink, 16, QFont::DemiBold);
    heading->setWordWrap(false);
    titles->addWidget(heading);
    lastLine_ = new NightLabel(QString(), Night::soft, 13);
    titles->addWidget(lastLine_);
    header->addLayout(titles, 1);
    spinner_ = new Spinner(16);
    header->addWidget(spinner_, 0, Qt::AlignVCenter);
    backUp_ = new AmberButton(QString::fromUtf8(DataBackup::backUpNow));
    header->addWidget(backUp_, 0, Qt::AlignVCenter);
    card->content()->addLayout(header);

    backupLine_ = new NightLabel(QString(), Night::soft, 12);
    card->addWidget(backupLine_);

    // "More info": the list, what a backup holds and where else to keep one.
    auto* content = new QWidget;
    auto* info = new QVBoxLayout(content);
    info->setContentsMargins(0, 8, 0, 0);
    info->setSpacing(14);
    auto* listBox = new QWidget;
    // Only the layout is kept as a member; rebuildList reaches the box around it through the
    // layout's parent widget to hide or show the whole list.
    list_ = new QVBoxLayout(listBox);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    info->addWidget(listBox);
    empty_ = new NightLabel(QString::fromUtf8(BackupLook::noBackups), Night::soft, 12);
    info->addWidget(empty_);

    auto* what = new QVBoxLayout;
    what->setSpacing(4);
    what->addWidget(
        new NightLabel(QString::fromUtf8(DataBackup::whatTitle), Night::ink, 13, QFont::DemiBold));
    what->addWidget(new NightLabel(QString::fromUtf8(DataBackup::what), Night::soft, 12.5));
    info->addLayout(what);

    auto* where = new QVBoxLayout;
    where->setSpacing(4);
    where->addWidget(
        new NightLabel(QString::fromUtf8(DataBackup::whereTitle), Night::ink, 13, QFont::DemiBold));
    for (const std::string& place : DataBackup::whereElse()) {
        where->addWidget(arrowLine(QString::fromStdString(place)));
    }
    info->addLayout(where);
    more_ = new Disclosure(QString::fromUtf8(DataBackup::moreInfo), content);
    card->addWidget(more_);

    connect(backUp_, &QPushButton::clicked, this, [this] {
        // Asks the rule again with the model's state at the moment of the click, rather than
        // relying on the enabled state set by the last refresh.
        if (BackupLook::backUpEnabled(model_.busy(), model_.canSaveBackup())) {
            model_.backUpNow();
        }
    });
    // The signals can share one loop because their member pointers have the same type; one with
    // other arguments would need its own connect.
    for (auto signal : {&AppModel::busyChanged, &AppModel::snapshotChanged,
                        &AppModel::backupLineChanged, &AppModel::backupsChangedChanged}) {
        connect(&model_, signal, this, &BackupTab::refresh);
    }
    // Fills the labels and button states, which hold no model data until this first call.
    refresh();
}

QPushButton* BackupTab::backUpButton() const {
    return backUp_;
}

// The index counts as in items(), and past the end the answer is null. The pointer is good only
// until the next rebuild, which replaces the buttons.
QPushButton* BackupTab::showButton(std::size_t index) const {
    return index < rowButtons_.size() ? rowButtons_[index].first : nullptr;
}

QPushButton* BackupTab::deleteButton(std::size_t index) const {
    return index < rowButtons_.size() ? rowButtons_[index].second : nullptr;
}

void BackupTab::showEvent(QShowEvent* event) {
    // Catches backups made while the tab was hidden, for which no model signal need have come.
    refresh();
    QWidget::showEvent(event);
}

void BackupTab::refresh() {
    // Read afresh every time: a backup made elsewhere (before an update, by the daemon) shows as
    // soon as anything here changes.
    std::vector<DataBackup::Item> now = model_.dataBackup().items();
    // The item list starts out empty, so a first read that finds no backups would look unchanged;
    // the flag forces one rebuild, which is what sets the visibility of the list and of the line
    // for no backups. Later, an unchanged list keeps its row widgets, so a mere change of the busy
    // state does not replace buttons in use.
    if (!listed_ || now != items_) {
        items_ = std::move(now);
        listed_ = true;
        rebuildList();
    }
    // Uses the member, not the local list, which may have been moved from just above.
    lastLine_->setText(BackupLook::lastLine(items_));

    const std::optional<std::string>& busy = model_.busy();
    const bool canSave = model_.canSaveBackup();
    spinner_->setVisible(BackupLook::spinning(busy));
    backUp_->setEnabled(BackupLook::backUpEnabled(busy, canSave));
    backUp_->setToolTip(BackupLook::backUpHelp(canSave));

    const std::optional<std::string>& line = model_.backupLine();
    backupLine_->setText(line ? QString::fromStdString(*line) : QString());
    // Hidden rather than left blank, so that an absent line takes no room in the card.
    backupLine_->setVisible(line.has_value());
}

void BackupTab::rebuildList() {
    // Taking an item out of a layout leaves its widget alive under the parent, so both are
    // disposed of here. The widget is hidden at once, or the old row would stay visible beside the
    // new ones until the event loop deletes it. The delayed deletion also keeps a row's button
    // alive if the rebuild was started from its own signal.
    while (QLayoutItem* item = list_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The old buttons are about to be deleted, so their pointers must not stay within reach of
    // showButton and deleteButton.
    rowButtons_.clear();
    for (const DataBackup::Item& item : items_) {
        auto* rowBox = new QWidget;
        auto* row = new QHBoxLayout(rowBox);
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* stamp = new NightLabel(QString::fromStdString(DataBackup::stampWords(item.date)),
                                     Night::ink, 13, QFont::Medium);
        stamp->setWordWrap(false);
        texts->addWidget(stamp);
        texts->addWidget(new NightLabel(q(item.kind.words()), Night::soft, 12));
        row->addLayout(texts, 1);
        auto* size = new NightLabel(QString::fromStdString(DataBackup::sizeWords(item.bytes)),
                                    Night::soft, 12.5);
        // The desktop's sans fonts draw digits of equal width; right-aligned in a common width,
        // the sizes line up down the list.
        size->setWordWrap(false);
        size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        size->setMinimumWidth(size->fontMetrics().horizontalAdvance(QStringLiteral("000.00 MB")));
        row->addWidget(size, 0, Qt::AlignVCenter);
        QPushButton* show = smallButton(new QPushButton(QStringLiteral("Show in Finder")));
        QPushButton* remove = smallButton(new DestructiveButton(QStringLiteral("Delete…")));
        row->addWidget(show, 0, Qt::AlignVCenter);
        row->addWidget(remove, 0, Qt::AlignVCenter);
        rowButtons_.emplace_back(show, remove);
        list_->addWidget(rowBox);
        list_->addWidget(new Divider);

        // Both handlers capture copies, so they do not depend on the item list, whose elements are
        // replaced on a rebuild.
        connect(show, &QPushButton::clicked, this,
                [this, url = item.url] { context_.desktop.reveal(url); });
        connect(remove, &QPushButton::clicked, this, [this, item] { askToDelete(item); });
    }
    // Exactly one of the two shows: the list's box when there are backups, the line otherwise.
    list_->parentWidget()->setVisible(!items_.empty());
    empty_->setVisible(items_.empty());
}

void BackupTab::askToDelete(const DataBackup::Item& item) {
    // One question at a time: a second click on Delete, in this row or another, is ignored while a
    // question is open.
    if (question_) {
        return;
    }
    // Kept as a copy because the list can be rebuilt while the question is open, which removes the
    // row and the handler's own copy.
    deleting_ = item;
    question_ = askBeforeDestroying(this, QString::fromUtf8(BackupLook::deleteTitle),
                                    BackupLook::deleteMessage(item),
                                    QString::fromUtf8(BackupLook::deleteButton), [this] {
                                        // The item is there only until the dialog's finished
                                        // signal clears it, so a confirmation has to arrive before
                                        // that; a later one deletes nothing.
                                        if (deleting_) {
                                            model_.deleteBackup(*deleting_);
                                        }
                                    });
    // However the dialog ends, both members are cleared together, which lets the next question be
    // asked.
    connect(question_, &QDialog::finished, this, [this] {
        question_ = nullptr;
        deleting_.reset();
    });
}

} // namespace vesk
