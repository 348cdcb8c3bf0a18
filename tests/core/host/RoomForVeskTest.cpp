#include "core/host/RoomForVesk.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace room_for_vesk_test {
namespace {

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

RoomForVesk plan(ComputerKind kind, std::int64_t cpus, std::uint64_t memoryGiB,
                 std::uint64_t freeGiB, std::optional<std::int64_t> made = std::nullopt) {
    return RoomForVesk::plan(kind, memoryGiB * gib, cpus, freeGiB * gib, made);
}

TEST(RoomForVesk, WorkedExamples) {
    struct Case {
        ComputerKind kind;
        std::int64_t cpus;
        std::uint64_t memoryGiB;
        std::uint64_t freeGiB;
        IntRange cpuRange;
        IntRange memoryRange;
        IntRange diskRange;
        MachineSize recommended;
    };
    const Case cases[] = {
        {ComputerKind::dedicated, 8, 16, 300, {2, 7}, {8, 12}, {30, 300}, {7, 12, 270}},
        {ComputerKind::shared, 8, 16, 300, {2, 7}, {8, 12}, {30, 300}, {4, 8, 150}},
        {ComputerKind::dedicated, 4, 8, 100, {2, 3}, {4, 4}, {30, 100}, {3, 4, 80}},
        {ComputerKind::shared, 2, 8, 25, {2, 2}, {4, 4}, {30, 30}, {2, 4, 30}},
    };
    for (const Case& c : cases) {
        RoomForVesk room = plan(c.kind, c.cpus, c.memoryGiB, c.freeGiB);
        std::string name = std::string(rawValue(c.kind)) + " " + std::to_string(c.cpus);
        EXPECT_EQ(room.cpuRange, c.cpuRange) << name;
        EXPECT_EQ(room.memoryRange, c.memoryRange) << name;
        EXPECT_EQ(room.diskRange, c.diskRange) << name;
        EXPECT_EQ(room.recommended, c.recommended) << name;
        EXPECT_EQ(room.heldDiskGiB, 0) << name;
        // A server is sized like a Mac kept only for Vesk.
        if (c.kind == ComputerKind::dedicated) {
            EXPECT_EQ(plan(ComputerKind::server, c.cpus, c.memoryGiB, c.freeGiB), room) << name;
        }
    }
}

TEST(RoomForVesk, MemoryRanges) {
    struct Case {
        std::uint64_t memoryGiB;
        IntRange range;
        std::optional<std::string> tight;
    };
    const Case cases[] = {
        {4,
         {4, 4},
         "This Mac has 4 GB, so Vesk gets less than the 8 GB it needs and will be slow."},
        {7,
         {4, 4},
         "This Mac has 7 GB, so Vesk gets less than the 8 GB it needs and will be slow."},
        {8,
         {4, 4},
         "This Mac has 8 GB, so Vesk gets less than the 8 GB it needs and will be slow."},
        {11,
         {7, 7},
         "This Mac has 11 GB, so Vesk gets less than the 8 GB it needs and will be slow."},
        {12, {8, 8}, std::nullopt},
        {13, {8, 9}, std::nullopt},
        {64, {8, 60}, std::nullopt},
    };
    for (const Case& c : cases) {
        RoomForVesk room = plan(ComputerKind::dedicated, 8, c.memoryGiB, 100);
        EXPECT_EQ(room.memoryRange, c.range) << c.memoryGiB;
        EXPECT_EQ(room.memoryTight(), c.tight) << c.memoryGiB;
        EXPECT_EQ(room.macMemoryGiB, static_cast<std::int64_t>(c.memoryGiB));
    }
}

TEST(RoomForVesk, RoundsTheMacsNumbersDown) {
    RoomForVesk room =
        RoomForVesk::plan(ComputerKind::dedicated, 16 * gib - 1, 8, 300 * gib - 1, std::nullopt);
    EXPECT_EQ(room.macMemoryGiB, 15);
    EXPECT_EQ(room.memoryRange, (IntRange{8, 11}));
    EXPECT_EQ(room.macFreeDiskGiB, 299);
    EXPECT_EQ(room.recommended.diskGiB, 299 - 29);
    // Half the memory for a shared Mac is also rounded down: half of 31.99 GiB gives 15.
    EXPECT_EQ(RoomForVesk::plan(ComputerKind::shared, 32 * gib - 1, 8, 300 * gib, std::nullopt)
                  .recommended.memoryGiB,
              15);
}

TEST(RoomForVesk, SmallMacsStillGetAMachine) {
    for (std::int64_t cpus : {-1, 0, 1, 2, 3}) {
        RoomForVesk room = plan(ComputerKind::dedicated, cpus, 16, 100);
        EXPECT_EQ(room.cpuRange, (IntRange{2, 2})) << cpus;
        EXPECT_EQ(room.macCPUs, cpus >= 2 ? cpus : 1) << cpus;
        EXPECT_EQ(room.recommended.cpus, 2) << cpus;
    }
    for (ComputerKind kind : allComputerKinds) {
        RoomForVesk room = plan(kind, 8, 16, 20);
        EXPECT_EQ(room.diskRange, (IntRange{30, 30}));
        EXPECT_EQ(room.macFreeDiskGiB, 30);
        EXPECT_EQ(room.recommended.diskGiB, 30);
    }
    RoomForVesk nothing = RoomForVesk::plan(ComputerKind::shared, 0, 0, 0, std::nullopt);
    EXPECT_EQ(nothing.recommended, (MachineSize{2, 4, 30}));
}

TEST(RoomForVesk, AnExistingMachineKeepsItsDisk) {
    RoomForVesk room = plan(ComputerKind::dedicated, 8, 16, 20, 80);
    EXPECT_EQ(room.diskRange, (IntRange{80, 100}));
    EXPECT_EQ(room.macFreeDiskGiB, 100);
    EXPECT_EQ(room.heldDiskGiB, 80);
    // The margin is taken from the Mac's own free disk only.
    EXPECT_EQ(room.recommended.diskGiB, 80);
    EXPECT_EQ(room.storageWords(90), "90 GB of this Mac's 100 GB (20 free + 80 already Vesk's)");

    RoomForVesk small = plan(ComputerKind::dedicated, 8, 16, 300, 20);
    EXPECT_EQ(small.diskRange, (IntRange{30, 320}));
    EXPECT_EQ(small.recommended.diskGiB, 290);

    RoomForVesk sharedRoom = plan(ComputerKind::shared, 8, 16, 100, 100);
    EXPECT_EQ(sharedRoom.diskRange, (IntRange{100, 200}));
    EXPECT_EQ(sharedRoom.recommended.diskGiB, 100);
}

TEST(RoomForVesk, StoredNumbersOutOfAnyMacsRangeDoNotOverflow) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    RoomForVesk huge = plan(ComputerKind::dedicated, 8, 16, 100, most);
    EXPECT_EQ(huge.diskRange, (IntRange{most, most}));
    EXPECT_EQ(huge.storageWords(most), std::to_string(most) + " GB of this Mac's " +
                                           std::to_string(most) + " GB (0 free + " +
                                           std::to_string(most) + " already Vesk's)");

    RoomForVesk negative = plan(ComputerKind::dedicated, 8, 16, 100, least);
    EXPECT_EQ(negative.diskRange, (IntRange{30, 30}));
    EXPECT_EQ(negative.storageWords(30), "30 GB of this Mac's 30 GB free");
    EXPECT_NE(negative.whatHappens({2, least, 30}).find("macOS keeps " + std::to_string(most)),
              std::string::npos);
}

TEST(RoomForVesk, FittedMovesEachValueIntoItsRange) {
    RoomForVesk room = plan(ComputerKind::dedicated, 8, 16, 300);
    EXPECT_EQ(room.fitted(100, 1, 5), (MachineSize{7, 8, 30}));
    EXPECT_EQ(room.fitted(-5, 100, 1000), (MachineSize{2, 12, 300}));
    EXPECT_EQ(room.fitted(3, 10, 120), (MachineSize{3, 10, 120}));
}

TEST(RoomForVesk, DiskMargin) {
    for (auto [free, margin] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 20}, {25, 20}, {209, 20}, {210, 21}, {300, 30}, {1000, 100}}) {
        EXPECT_EQ(RoomForVesk::diskMarginGiB(free), margin) << free;
    }
}

TEST(RoomForVesk, SentencesOfTheSizingPage) {
    RoomForVesk room = plan(ComputerKind::dedicated, 8, 16, 300);
    EXPECT_EQ(room.processorWords(7), "7 of this Mac's 8 processors");
    EXPECT_EQ(room.memoryWords(12), "12 GB of this Mac's 16 GB");
    EXPECT_EQ(room.storageWords(270), "270 GB of this Mac's 300 GB free");
    EXPECT_EQ(room.whatHappens({7, 12, 270}),
              "Vesk's machine gets 12 GB of memory and 7 processors; macOS keeps 4 GB. Vesk may "
              "fill up to 270 GB of the disk. It takes space only as it fills it, so the rest "
              "stays free for you until then. Storage can be raised later in Settings, never "
              "lowered.");
    EXPECT_TRUE(room.whatHappens({2, 20, 30})
                    .starts_with("Vesk's machine gets 20 GB of memory and 2 processors; macOS "
                                 "keeps 0 GB. Vesk may fill up to 30 GB of the disk."));

    RoomForVesk held = plan(ComputerKind::dedicated, 8, 16, 300, 80);
    EXPECT_EQ(held.whatHappens({4, 8, 100}),
              "Vesk's machine gets 8 GB of memory and 4 processors; macOS keeps 8 GB. Vesk may "
              "fill up to 100 GB of the disk. Storage can be raised, never lowered.");

    EXPECT_EQ(RoomForVesk::heading, "How much of this Mac Vesk may use");
    EXPECT_EQ(RoomForVesk::kindQuestion, "What is this Mac?");
    EXPECT_EQ(RoomForVesk::recommendedWord, "Recommended");
    EXPECT_EQ(RoomForVesk::useRecommended, "Use recommended");
}

TEST(ComputerKind, NamesAndSuggestion) {
    struct Case {
        ComputerKind kind;
        const char* raw;
        const char* title;
        const char* detail;
    };
    const Case cases[] = {
        {ComputerKind::dedicated, "dedicated", "Only for Vesk", "A Mac kept just for Vesk."},
        {ComputerKind::server, "server", "A server", "Always on, also runs other things."},
        {ComputerKind::shared, "shared", "My own Mac, shared with Vesk",
         "You use it every day too."},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(allComputerKinds[i], c.kind);
        EXPECT_EQ(rawValue(c.kind), c.raw);
        EXPECT_EQ(id(c.kind), c.raw);
        EXPECT_EQ(title(c.kind), c.title);
        EXPECT_EQ(detail(c.kind), c.detail);
        EXPECT_EQ(computerKindFromRawValue(c.raw), c.kind);
        EXPECT_EQ(toJson(c.kind), nlohmann::json(c.raw));
        EXPECT_EQ(computerKindFromJson(toJson(c.kind)), c.kind);
    }
    EXPECT_EQ(computerKindFromRawValue("Shared"), std::nullopt);
    EXPECT_EQ(computerKindFromRawValue(""), std::nullopt);
    EXPECT_EQ(computerKindFromJson(nlohmann::json(2)), std::nullopt);

    EXPECT_EQ(suggestedComputerKind(true), ComputerKind::shared);
    EXPECT_EQ(suggestedComputerKind(false), ComputerKind::dedicated);
    EXPECT_EQ(suggestedComputerKind(std::nullopt), ComputerKind::dedicated);
}

TEST(MachineSize, JsonFormIsReadStrictly) {
    MachineSize size{4, 8, 120};
    nlohmann::json json = toJson(size);
    EXPECT_EQ(json, nlohmann::json::parse(R"({"cpus":4,"memoryGiB":8,"diskGiB":120})"));
    EXPECT_EQ(machineSizeFromJson(json), size);
    EXPECT_EQ(machineSizeFromJson(
                  nlohmann::json::parse(R"({"cpus":4,"memoryGiB":8,"diskGiB":120,"more":"x"})")),
              size);

    for (const char* text : {
             R"({"cpus":4,"memoryGiB":8})",
             R"({"cpus":4,"memoryGiB":8,"diskGiB":null})",
             R"({"cpus":4,"memoryGiB":8.0,"diskGiB":120})",
             R"({"cpus":4.5,"memoryGiB":8,"diskGiB":120})",
             R"({"cpus":"4","memoryGiB":8,"diskGiB":120})",
             R"({"cpus":true,"memoryGiB":8,"diskGiB":120})",
             R"({"cpus":4,"memoryGiB":8,"diskGiB":18446744073709551615})",
             R"([4,8,120])",
             R"("size")",
             "null",
         }) {
        EXPECT_EQ(machineSizeFromJson(nlohmann::json::parse(text)), std::nullopt) << text;
    }
}

} // namespace
} // namespace room_for_vesk_test
} // namespace vesk
