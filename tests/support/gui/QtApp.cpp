// One QApplication for the widget tests of a folder (offscreen, set by CTest). Linked into the
// test programs that need nothing more (see tests/CMakeLists.txt); QUILLON_TEST_NAME is the
// program's name.
#include <gtest/gtest.h>

#include <QApplication>

namespace {

class QtApp : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = QUILLON_TEST_NAME;
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        // Windows are closed and made again test after test; none of that ends anything.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { delete app_; }

private:
    QApplication* app_ = nullptr;
};

const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new QtApp);

}  // namespace
