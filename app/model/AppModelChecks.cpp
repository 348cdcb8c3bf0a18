#include "app/model/AppModel.h"

namespace vesk {

QCoro::Task<> AppModel::refreshChecks() {
    auto step = steps_.find(SetupStep::check);
    if (step != steps_.end() && step->second.which == StepState::Case::running) {
        co_return;
    }
    std::shared_ptr<MacFactsReader> reader = env_.macFacts;
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    if (!reader) {
        co_return;
    }
    auto readWork = [reader, runner] { return reader->read(*runner); };
    HostFacts facts = co_await runOff(std::move(readWork));
    set(facts_, std::optional<HostFacts>(facts), &AppModel::factsChanged);
    set(checks_, HostCheck::run(facts), &AppModel::checksChanged);
}

} // namespace vesk
