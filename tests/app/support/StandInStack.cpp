#include "tests/app/support/StandInStack.h"

#include "tests/app/support/ModelHarness.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/StandInMac.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <utility>

namespace vesk::test {

void runAppStack(ModelWorld& world, StandInMac& mac) {
    mac.makeMachine();
    nlohmann::json payload = ReleasePayload::stack();
    std::string compose = "services:\n";
    // Pairs of service name and image key, kept apart because the "worker" service uses the image
    // listed as "workers". A key missing from the payload would throw in get().
    for (const auto& [service, image] : {std::pair<std::string, std::string>{"core", "core"},
                                         {"keyproxy", "keyproxy"},
                                         {"postgres", "postgres"},
                                         {"worker", "workers"}}) {
        compose += "  " + service + ":\n    image: " + payload["images"][image].get<std::string>() +
                   "\n    restart: unless-stopped\n";
    }
    payload["compose"] = compose;
    ReleasePayload::reseal(payload);
    world.installRelease(payload);
    world.home.write(std::filesystem::relative(world.paths().stackEnv(), world.home.path()), "");
    mac.startStack();
}

} // namespace vesk::test
