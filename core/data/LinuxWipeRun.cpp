#include "core/data/LinuxWipe.h"

namespace vesk {

LinuxWipe::Report LinuxWipe::run(ProcessRunner&, const Log&, const Progress&, bool keepData,
                                 const std::optional<std::string>&, double,
                                 const DataFlowSettings&) const {
    Report report;
    report.keptData = keepData;
    report.lines.emplace_back(Part::hold, Outcome::failed("the wipe is not built yet"));
    return report;
}

} // namespace vesk
