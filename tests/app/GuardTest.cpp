// The handler guard: an error that escapes a handler ends that handler at the failing step and
// goes to the application-wide handler; nothing escapes into the event loop.
#include <gtest/gtest.h>

#include <QTimer>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "controls/Guard.h"
#include "util/Errors.h"

namespace {

TEST(Guard, FailingStepEndsOnlyItsHandler) {
    const auto saved = ApplicationErrorHandler;
    std::vector<std::string> seen;
    ApplicationErrorHandler = [&](const std::exception* e) {
        seen.push_back(e ? e->what() : "(not a standard error)");
    };
    std::vector<int> steps;
    RunGuarded([&] {
        steps.push_back(1);
        steps.push_back(StrToInt(QStringLiteral("12a")));  // raises a conversion error
        steps.push_back(3);
    });
    RunGuarded([&] { steps.push_back(4); });
    RunGuarded([&] { throw 42; });
    ApplicationErrorHandler = saved;

    EXPECT_EQ(steps, (std::vector<int>{1, 4}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "(not a standard error)");
}

// With the window up, a handler that fails inside the event loop costs nothing else.
TEST_F(FormTest, FailingHandlerInTheEventLoopIsSwallowed) {
    TForm1& f = create();
    const auto boxesBefore = boxes.size();
    int after = 0;
    QTimer::singleShot(0, &f, [] { RunGuarded([] { throw ERangeError("out of range"); }); });
    QTimer::singleShot(0, &f, [&after] { ++after; });
    settle();
    EXPECT_EQ(after, 1);
    EXPECT_EQ(boxes.size(), boxesBefore);  // no message of any kind
}

}  // namespace
