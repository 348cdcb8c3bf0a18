#pragma once

#include "app/model/AppModel.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLineEdit;
class QPushButton;

namespace vesk {

struct AppContext;
class NightLabel;
class SymbolView;

// The choice of an own public name under the born one: a field that asks the stack about each
// typed name a moment after typing stops, whether it is free, "Take This Address", and the way
// back to only the born address. Built with a verdict, it shows that verdict and never asks.
class ChooseOwnName : public QWidget {
    Q_OBJECT
public:
    // How a typed text is checked: the model's checkName unless a test gives its own.
    using Checker = std::function<QCoro::Task<AppModel::NameCheck>(std::string typed)>;

    ChooseOwnName(AppContext& context, const QString& typed = {},
                  std::optional<AppModel::NameCheck> verdict = std::nullopt,
                  QWidget* parent = nullptr);
    ~ChooseOwnName() override;

    void setChecker(Checker checker) { checker_ = std::move(checker); }

    QLineEdit* field() const { return field_; }
    QPushButton* takeButton() const { return take_; }
    QAbstractButton* bornOnlyButton() const { return bornOnly_; }
    // The words under the field; empty when none shows.
    QString verdictText() const;
    QString verdictSymbol() const;
    const std::optional<AppModel::NameCheck>& verdict() const { return verdict_; }
    bool checking() const { return checking_; }
    bool drawn() const { return drawn_; }

    // The pause after the last key before a typed name is checked.
    static constexpr double pause = 0.45;

private:
    void typedChanged(const QString& text);
    void take();
    void refresh();
    static QCoro::Task<> checkAfterPause(ChooseOwnName* view, std::shared_ptr<bool> alive,
                                         std::shared_ptr<ModelClock> clock, std::uint64_t edit,
                                         std::string text);
    static QCoro::Task<> choose(ChooseOwnName* view, std::shared_ptr<bool> alive, std::string name);

    AppModel& model_;
    Checker checker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::string typed_;
    std::optional<AppModel::NameCheck> verdict_;
    bool checking_ = false;
    const bool drawn_;
    // Raised by every change of the text: a pause that ends under an older value checks nothing.
    std::uint64_t edits_ = 0;
    // Raised by every check that starts: only the latest one's end says no check runs.
    std::uint64_t checks_ = 0;

    QLineEdit* field_;
    QPushButton* take_;
    QWidget* verdictRow_;
    SymbolView* verdictMark_;
    NightLabel* verdictLine_;
    QAbstractButton* bornOnly_;
};

} // namespace vesk
