// The handler guard: an error that escapes a handler ends that handler at the failing step, is
// logged to standard error, and goes to the application-wide handler; nothing escapes into the
// event loop.
#include <gtest/gtest.h>

#include <QTimer>
#include <source_location>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "controls/Guard.h"
#include "util/Errors.h"

namespace {

TEST(Guard, FailingStepEndsOnlyItsHandlerAndIsLogged) {
    const auto saved = ApplicationErrorHandler;
    std::vector<std::string> seen;
    ApplicationErrorHandler = [&](const std::exception* e) {
        seen.push_back(e ? e->what() : "(not a standard error)");
    };
    std::vector<int> steps;
    testing::internal::CaptureStderr();
    RunGuarded(
        [&] {
            steps.push_back(1);
            steps.push_back(StrToInt(QStringLiteral("12a")));  // raises a conversion error
            steps.push_back(3);
        },
        "Edit4Change");
    RunGuarded([&] { steps.push_back(4); });
    // Unnamed: the log names the caller's file and line.
    const unsigned line = std::source_location::current().line() + 1;
    RunGuarded([&] { throw 42; });
    RunGuarded([&] { steps.push_back(5); });
    const std::string log = testing::internal::GetCapturedStderr();
    ApplicationErrorHandler = saved;

    EXPECT_EQ(steps, (std::vector<int>{1, 4, 5}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].empty());
    EXPECT_EQ(seen[1], "(not a standard error)");
    EXPECT_EQ(log, "quillon: error in Edit4Change: " + seen[0] + "\n" +
                       "quillon: error in GuardTest.cpp:" + std::to_string(line) +
                       ": unknown error\n");
}

// With the window up, a handler that fails inside the event loop costs nothing else: the event
// after it runs, no message box appears, and standard error says what happened.
TEST_F(FormTest, FailingHandlerInTheEventLoopIsLoggedAndSwallowed) {
    TForm1& f = create();
    const auto boxesBefore = boxes.size();
    int after = 0;
    testing::internal::CaptureStderr();
    QTimer::singleShot(
        0, &f, [] { RunGuarded([] { throw ERangeError("out of range"); }, "TrackBar1Change"); });
    QTimer::singleShot(0, &f, [&after] { ++after; });
    settle();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(after, 1);
    EXPECT_EQ(boxes.size(), boxesBefore);  // no message of any kind
    EXPECT_NE(log.find("quillon: error in TrackBar1Change: out of range\n"), std::string::npos)
        << log;
}

}  // namespace
