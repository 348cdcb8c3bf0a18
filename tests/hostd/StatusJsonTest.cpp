/*
 * Pins the exact text that statusJson and prettyJson produce, since a comparison of parsed values
 * would miss changed blanks, line ends or key order. Records are built by hand and compared as
 * whole texts, or searched for fragments where only the escaping matters.
 */
#include "hostd/StatusCommand.h"

#include <gtest/gtest.h>

namespace vesk::hostd {
namespace {

TEST(StatusJson, KeysSortedTwoBlankIndentAndBlanksAroundTheColon) {
    const Out out{
        .machineRunning = true,
        .dockerReachable = true,
        .want = "running",
        .services = {
            ServiceState("core", "vesk-core-1", "running", "healthy", "Up 2 minutes (healthy)", 0),
            ServiceState("migrate", "", "exited", "", "Exited (1) 3 seconds ago", 1)}};
    // The second service was given an empty name and comes out as vesk-migrate-1, made from its
    // service name.
    EXPECT_EQ(statusJson(out), R"json({
  "dockerReachable" : true,
  "machineRunning" : true,
  "services" : [
    {
      "exitCode" : 0,
      "health" : "healthy",
      "name" : "vesk-core-1",
      "service" : "core",
      "state" : "running",
      "status" : "Up 2 minutes (healthy)"
    },
    {
      "exitCode" : 1,
      "health" : "",
      "name" : "vesk-migrate-1",
      "service" : "migrate",
      "state" : "exited",
      "status" : "Exited (1) 3 seconds ago"
    }
  ],
  "want" : "running"
})json");
}

TEST(StatusJson, MachineStoppedGivesFalseAndAnEmptyList) {
    // Members left out of the initialiser keep their defaults, and an empty list stays on one line
    // as [].
    EXPECT_EQ(statusJson(Out{.want = "stopped"}), R"({
  "dockerReachable" : false,
  "machineRunning" : false,
  "services" : [],
  "want" : "stopped"
})");
}

TEST(StatusJson, TextsAreEscapedAndBrokenUtf8StaysReadable) {
    const Out out{
        .want = "stopped",
        .services = {ServiceState("core", "c", "running", "", "say \"hi\"\n\\ \xff", -1)}};
    const std::string text = statusJson(out);
    // Two literals are joined because a raw string does not read \x escapes: the raw part matches
    // the printed backslashes, the other holds the three bytes of U+FFFD that replace the invalid
    // \xff.
    EXPECT_NE(text.find(R"("status" : "say \"hi\"\n\\ )"
                        "\xef\xbf\xbd\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("exitCode" : -1,)"), std::string::npos);
    const auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["services"][0]["status"], "say \"hi\"\n\\ \xef\xbf\xbd");
}

TEST(StatusJson, NestedValuesIndentTwoMoreBlanksALevel) {
    // The input has z before a, so the expected text also shows sorting inside nested objects.
    const auto value = nlohmann::json::parse(R"({"b": {"z": [1, {"y": null}], "a": {}}, "a": []})");
    EXPECT_EQ(prettyJson(value), R"({
  "a" : [],
  "b" : {
    "a" : {},
    "z" : [
      1,
      {
        "y" : null
      }
    ]
  }
})");
}

} // namespace
} // namespace vesk::hostd
