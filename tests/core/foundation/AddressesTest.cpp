#include "core/foundation/Addresses.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using LocalAddress::Interface;

TEST(LocalAddress, PicksPrivateThenEnThenByName) {
    struct Case {
        const char* what;
        std::vector<Interface> interfaces;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"both private en: smaller name wins",
         {{"en1", "10.0.0.5"}, {"en0", "192.168.1.20"}},
         "192.168.1.20"},
        {"private before public", {{"en0", "8.8.4.4"}, {"en5", "172.20.1.9"}}, "172.20.1.9"},
        {"en before other names", {{"pdp_ip0", "10.1.2.3"}, {"en0", "192.168.1.2"}}, "192.168.1.2"},
        {"names compare as text", {{"en2", "10.0.0.2"}, {"en10", "10.0.0.10"}}, "10.0.0.10"},
        {"public en over public other", {{"ppp0", "1.2.3.4"}, {"en3", "5.6.7.8"}}, "5.6.7.8"},
        {"two addresses of one interface: the first listed",
         {{"en0", "192.168.1.7"}, {"en0", "192.168.1.3"}},
         "192.168.1.7"},
        {"nothing qualifies",
         {{"bridge100", "192.168.64.1"},
          {"utun3", "10.8.0.2"},
          {"lo0", "127.0.0.1"},
          {"en0", "169.254.3.4"}},
         std::nullopt},
        {"left-out prefixes are plain name prefixes",
         {{"ap1", "10.0.0.1"},
          {"awdl0", "10.0.0.2"},
          {"llw0", "10.0.0.3"},
          {"gif0", "10.0.0.4"},
          {"stf0", "10.0.0.5"},
          {"anpi0", "10.0.0.6"},
          {"vmenet0", "10.0.0.7"},
          {"loopy", "10.0.0.8"}},
         std::nullopt},
        {"loopback address on another name", {{"en0", "127.0.0.2"}}, std::nullopt},
        {"empty list", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalAddress::pick(c.interfaces), c.expected) << c.what;
    }
}

TEST(LocalAddress, IsPrivateOnlyForFourNumbersInThePrivateRanges) {
    for (const char* yes : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.1", "+10.0.0.1",
                            "10..0.0.1", "10.x.0.0.1",
                            // One below the most negative integer is no integer: that piece goes.
                            "10.0.0.1.-9223372036854775809"}) {
        EXPECT_TRUE(LocalAddress::isPrivate(yes)) << yes;
    }
    for (const char* no :
         {"172.15.0.1", "172.32.0.1", "192.169.1.1", "11.0.0.1", "10.0.0", "10.0.0.0.1", "", "10",
          "not an address", " 10.0.0.1", "99999999999999999999.0.0.1",
          // The fifth piece is an integer too, the most negative one.
          "10.0.0.1.-9223372036854775808"}) {
        EXPECT_FALSE(LocalAddress::isPrivate(no)) << no;
    }
}

CommandResult succeeded(std::string output) {
    return {0, std::move(output), "", false};
}

TEST(RelayAddress, TakesTheLastJsonLineOfASuccessfulRun) {
    const std::string longest = "https://" + std::string(299 - 8, 'a');
    struct Case {
        const char* what;
        CommandResult result;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"plain", succeeded("{\"address\": \"https://ann.relay.example\"}\n"),
         "https://ann.relay.example"},
        {"last { line wins, trailing noise ignored",
         succeeded("{\"address\": \"https://old.example\"}\r\nwarning: x\n"
                   "{\"address\": \"https://new.example\"}\u2028done\n"),
         "https://new.example"},
        {"299 characters", succeeded("{\"address\": \"" + longest + "\"}"), longest},
        {"300 characters", succeeded("{\"address\": \"" + longest + "a\"}"), std::nullopt},
        {"299 characters counted as characters, not bytes",
         succeeded("{\"address\": \"https://" + std::string(289, 'a') + "\u00e9\u00e9\"}"),
         "https://" + std::string(289, 'a') + "\u00e9\u00e9"},
        {"blank inside", succeeded("{\"address\": \"https://a b.example\"}"), std::nullopt},
        {"no-break space inside", succeeded("{\"address\": \"https://a\u00a0b.example\"}"),
         std::nullopt},
        {"empty", succeeded("{\"address\": \"\"}"), std::nullopt},
        {"other scheme", succeeded("{\"address\": \"http://a.example\"}"), std::nullopt},
        {"not a string", succeeded("{\"address\": 5}"), std::nullopt},
        {"missing", succeeded("{\"other\": \"https://a.example\"}"), std::nullopt},
        {"last { line is not JSON", succeeded("{\"address\": \"https://a.example\"}\n{broken\n"),
         std::nullopt},
        {"array line", succeeded("[\"https://a.example\"]"), std::nullopt},
        {"indented line does not count", succeeded("  {\"address\": \"https://a.example\"}"),
         std::nullopt},
        {"failed command", {1, "{\"address\": \"https://a.example\"}", "", false}, std::nullopt},
        {"timed out", {0, "{\"address\": \"https://a.example\"}", "", true}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RelayAddress::parse(c.result), c.expected) << c.what;
    }
}

} // namespace
} // namespace vesk
