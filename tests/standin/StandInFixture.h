#pragma once

#include "core/foundation/Paths.h"
#include "core/host/MacChip.h"
#include "core/host/Machine.h"
#include "core/stack/Stack.h"
#include "tests/support/StandInMac.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// A home with the stand-in Mac installed and its machine running, and the system's own command
// builders at hand.
class StandInFixture : public ::testing::Test {
protected:
    TempHome home;
    StandInMac mac{home};
    Paths paths = home.paths();
    Stack stack{paths};
    Machine machine{paths, MacChip::appleSilicon};

    void SetUp() override { mac.makeMachine(); }

    CommandResult docker(std::vector<std::string> arguments, double timeout = 60) const {
        return mac.run(stack.docker(std::move(arguments), timeout));
    }
    CommandResult compose(std::vector<std::string> arguments, double timeout = 60) const {
        return mac.run(stack.compose(std::move(arguments), std::nullopt, timeout));
    }
    CommandResult colima(std::vector<std::string> arguments, double timeout = 60) const {
        return mac.run(
            Command(paths.tool("colima"), std::move(arguments), paths.toolEnvironment(), timeout));
    }

    // The engine's container of that name, or of that service. A missing one fails the test and
    // reads as a blank record: an empty optional is never read.
    Container containerNamed(const std::string& name) const {
        return existing(mac.container(name), "no container named " + name);
    }
    Container serviceContainer(const std::string& service) const {
        return existing(mac.serviceContainer(service), "no container of the service " + service);
    }

private:
    static Container existing(const std::optional<Container>& found, const std::string& missing) {
        if (!found) {
            ADD_FAILURE() << missing;
            return {};
        }
        return *found;
    }
};

// A stack like the release's, small: a database with a health check, a core that waits for it
// and for a one-shot service, and the volumes they keep their data in.
inline const std::string smallStack = R"(services:
  postgres:
    image: postgres:16.4
    healthcheck:
      test: ["CMD-SHELL", "pg_isready -U vesk"]
    restart: unless-stopped
    volumes: ["pgdata:/var/lib/postgresql/data"]
  core:
    image: ghcr.io/vesk-maker/core:2.4.1
    depends_on:
      postgres: {condition: service_healthy}
      code-init: {condition: service_completed_successfully}
    environment:
      VESK_DATABASE_HOST: postgres
    env_file: stack.env
    restart: unless-stopped
    volumes: ["data:/data"]
  code-init:
    image: ${VESK_BASE_IMAGE:-ghcr.io/vesk-maker/base:2.4.1}
    restart: no
    volumes: ["code:/code"]
volumes:
  pgdata:
  data:
  code:
)";

inline std::string fixture(const std::filesystem::path& relative) {
    return readText(std::filesystem::path(VESK_FIXTURES) / relative);
}

} // namespace vesk::test
