// The page-flow rules as a table: status, current page and reader count in, the
// next page and the status out.

#include "ui/pages/WizardFlow.h"

#include <gtest/gtest.h>

using namespace wizardflow;

namespace {

// One row of the flow table: the status, current page and attached reader count go in, and verdict
// is what the target picker returns if nextStep calls it. The expected next page and status come
// out, and picks says whether the picker must be called.
struct FlowCase {
    const char* name;
    int status;
    int page;
    int readers;
    TargetVerdict verdict;
    int next;
    int statusAfter;
    bool picks; // the target is chosen
};

// GoogleTest prints a failing parameter with this, so a failure names its row instead of dumping
// the struct's bytes.
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class FlowTest : public ::testing::TestWithParam<FlowCase> {};

// Short names for the verdicts keep each table row on one line.
const auto U = TargetVerdict::Upgradable;
const auto I = TargetVerdict::Incompatible;
const auto G = TargetVerdict::Gone;

// Each case is named by its name field through the lambda below, so every name must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, FlowTest, ::testing::Values(
    FlowCase{"failed_goes_to_failure", Failed, Upgrading, 1, U, Failure, Failed, false},
    FlowCase{"succeeded_goes_to_success", Succeeded, Upgrading, 1, U, Success, Succeeded, false},
    FlowCase{"back_to_welcome", BackToWelcome, Connect, 2, U, Welcome, BackToWelcome, false},
    FlowCase{"up_to_date", UpToDate, Upgrading, 1, U, Uptodate, UpToDate, false},
    FlowCase{"bad_country_like_incompatible", BadCountry, Upgrading, 1, U, Failure, BadCountry, false},
    FlowCase{"incompatible_off_ready", Incompatible, Upgrading, 1, U, Failure, Incompatible, false},
    FlowCase{"welcome_no_reader", Normal, Welcome, 0, U, Connect, Normal, false},
    FlowCase{"welcome_one_reader", Normal, Welcome, 1, U, Ready, Normal, false},
    FlowCase{"welcome_two_readers", Normal, Welcome, 2, U, Ready, Normal, false},
    FlowCase{"connect_none_blocked", Normal, Connect, 0, U, kBlocked, Normal, false},
    FlowCase{"connect_two_blocked", Normal, Connect, 2, U, kBlocked, Normal, false},
    FlowCase{"connect_one", Normal, Connect, 1, U, Ready, Normal, false},
    FlowCase{"ready_upgradable", Normal, Ready, 1, U, Upgrading, Normal, true},
    FlowCase{"ready_incompatible", Normal, Ready, 1, I, Failure, Incompatible, true},
    FlowCase{"ready_reader_gone", Normal, Ready, 0, U, Connect, Normal, false},
    FlowCase{"ready_two_readers", Normal, Ready, 2, U, Connect, Normal, false},
    FlowCase{"ready_target_vanished", Normal, Ready, 1, G, Connect, Normal, true},
    // A verdict on an earlier reader does not stick to the one attached now.
    FlowCase{"ready_reassesses_after_incompatible", Incompatible, Ready, 1, U, Upgrading, Normal, true},
    FlowCase{"ready_incompatible_reader_left", Incompatible, Ready, 0, U, Connect, Normal, false},
    FlowCase{"upgrading_without_outcome", Normal, Upgrading, 1, U, Failure, Normal, false},
    // The start found the reader gone: its page asks for it again.
    FlowCase{"upgrading_reader_left_before_start", Normal, Upgrading, 0, U, Connect, Normal, false},
    FlowCase{"failure_stays", Normal, Failure, 1, U, Failure, Normal, false},
    FlowCase{"uptodate_stays", Normal, Uptodate, 1, U, Uptodate, Normal, false},
    FlowCase{"unknown_status_is_normal", 42, Welcome, 0, U, Connect, 42, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(FlowTest, NextPage)
{
    const FlowCase& c = GetParam();
    // Counts how often nextStep calls the picker; the lambda captures the row and the counter by
    // reference.
    int picked = 0;
    const Step step = nextStep(c.status, c.page, c.readers, [&] {
        ++picked;
        return c.verdict;
    });
    EXPECT_EQ(step.next, c.next);
    EXPECT_EQ(step.status, c.statusAfter);
    // The picker runs exactly once where picks is set and never otherwise. For example,
    // ready_upgradable calls it, while ready_two_readers turns to Connect without it.
    EXPECT_EQ(picked, c.picks ? 1 : 0);
    // No table row ends the process or names an unknown page; those two outcomes are checked in
    // the separate test below.
    EXPECT_FALSE(step.exitProcess);
    EXPECT_FALSE(step.unknownPage);
}

TEST(FlowEdges, AutomaticPageEndsTheProcessAndUnknownPagesHaveNoNext)
{
    // No picker is passed: these calls only check that the automatic page asks for the process to
    // end and gives kNoPage.
    const Step automatic = nextStep(Normal, AutoUpgrading, 1, nullptr);
    EXPECT_TRUE(automatic.exitProcess);
    EXPECT_EQ(automatic.next, kNoPage);

    // Page id 12 is expected to be unknown to nextStep, which flags it and gives no next page.
    const Step unknown = nextStep(Normal, 12, 1, nullptr);
    EXPECT_TRUE(unknown.unknownPage);
    EXPECT_EQ(unknown.next, kNoPage);
}

} // namespace
