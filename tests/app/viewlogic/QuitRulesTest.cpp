#include "app/viewlogic/QuitRules.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using QuitRules::Reply;

TEST(QuitRulesTest, FirstRuleThatHoldsDecides) {
    struct Case {
        bool confirmed, systemQuitting, relaunching, setupDone, answer;
        bool asks;
        Reply reply;
    };
    const Case cases[] = {
        // Confirmed once: every later request is granted, whatever else holds.
        {true, false, false, true, false, false, Reply::now},
        {true, true, true, true, false, false, Reply::now},
        // The desktop ending the session or the self-update relaunching never asks.
        {false, true, false, true, false, false, Reply::now},
        {false, false, true, true, false, false, Reply::now},
        {false, true, true, false, false, false, Reply::now},
        // Before setup Vesk is left alone.
        {false, false, false, false, false, false, Reply::now},
        {false, false, false, false, true, false, Reply::now},
        // Set up: the person's answer decides.
        {false, false, false, true, true, true, Reply::later},
        {false, false, false, true, false, true, Reply::cancel},
    };
    for (const Case& c : cases) {
        const QuitRules::Facts facts{c.confirmed, c.systemQuitting, c.relaunching, c.setupDone};
        SCOPED_TRACE(::testing::Message() << c.confirmed << c.systemQuitting << c.relaunching
                                          << c.setupDone << c.answer);
        EXPECT_EQ(QuitRules::asks(facts), c.asks);
        EXPECT_EQ(QuitRules::reply(facts, c.answer), c.reply);
    }
}

} // namespace
} // namespace vesk
