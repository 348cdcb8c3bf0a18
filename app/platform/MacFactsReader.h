#pragma once

#include "core/foundation/Addresses.h"
#include "core/foundation/ProcessRunner.h"
#include "core/host/HostFacts.h"

#include <vector>

namespace vesk {

// This computer's facts for the host checks, and its IPv4 interfaces for the local address.
// Blocking; the model calls both off the main thread. Neither fails: what cannot be read stays
// unknown.
class MacFactsReader {
public:
    virtual ~MacFactsReader() = default;
    virtual HostFacts read(ProcessRunner& runner) = 0;
    virtual std::vector<LocalAddress::Interface> interfaces() = 0;
};

} // namespace vesk
