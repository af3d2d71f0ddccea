// The help viewer layer over the help manager, with the engine's entry point replaced by a
// recorder: what reaches the engine, for which file, and who declines.

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>

#include "HelpTestSupport.h"
#include "app/MainForm.h"
#include "help/ContextHelp.h"
#include "help/HtmlHelpAPI.h"
#include "help/HxHTMLHelp.h"
#include "preview/core/PreviewPlayer.h"
#include "support/Fixtures.h"
#include "support/gui/Widgets.h"

using helptest::calls;
using helptest::EngineCall;

namespace {

QString touch(const fixtures::TempDir& dir, const char* name) {
    const QString path = QString::fromStdString((dir / name).string());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not read by the recorder");
    return path;
}

// The real engine module is loaded (so the viewer is installed) and its entry point is then
// swapped for the recorder.
class HelpViewer : public ::testing::Test {
protected:
    void SetUp() override {
        helptest::app();
        warnings_ = 0;
        HxHTMLHelpStart(helptest::builtModulePath(),
                        [this](const QString&, const QString&) { ++warnings_; });
        ASSERT_EQ(warnings_, 0) << "the engine module did not load";
        ASSERT_TRUE(HxHelpViewer);
        HtmlHelpA = &helptest::recordingEngine;
        calls().clear();
        ApplicationHelpFile.clear();
    }
    void TearDown() override {
        HxHTMLHelpEnd();
        HelpFileFolder.clear();
    }

    int warnings_ = 0;
};

TEST_F(HelpViewer, AnswersTheManagersQuestions) {
    THxHelpViewer& viewer = *HxHelpViewer;
    EXPECT_EQ(viewer.GetViewerName(), "HtmlHelp");
    const auto lines = viewer.GetHelpStrings(QStringLiteral("abc"));
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, QStringList{QStringLiteral("HtmlHelp: abc")});
    EXPECT_EQ(viewer.UnderstandsKeyword(QStringLiteral("anything")), 1);
    EXPECT_TRUE(viewer.UnderstandsTopic(QStringLiteral("x.htm")));
    EXPECT_TRUE(viewer.UnderstandsContext(12345, QString()));
    EXPECT_TRUE(viewer.CanShowTableOfContents());
    EXPECT_FALSE(viewer.CallWinHelp(nullptr, QStringLiteral("a"), 1, 2));

    // Registered after the classic viewer; the selector points at this viewer.
    EXPECT_GT(viewer.ViewerID, WinHelpViewer()->ViewerID);
    EXPECT_EQ(HxHelpSelector->SelectKeyword({}), viewer.ViewerID - 1);
    EXPECT_EQ(HxHelpSelector->TableOfContents({}), viewer.ViewerID - 1);
    EXPECT_TRUE(calls().empty());
}

TEST_F(HelpViewer, ForwardsEachDisplayRequestForTheCurrentHelpFile) {
    fixtures::TempDir dir;
    const QString file = touch(dir, "x.qch");
    const std::string name = file.toStdString();
    GetHelpSystem()->ShowContextHelp(210, file);  // makes it the manager's current file
    calls().clear();

    THxHelpViewer& viewer = *HxHelpViewer;
    viewer.DisplayTopic(QStringLiteral("intro.htm"));
    viewer.ShowTableOfContents();
    viewer.ShowHelp(QStringLiteral("tempo"));
    viewer.DisplayHelpByContext(220, QString());
    viewer.SoftShutDown();

    const struct {
        std::string file;
        std::uint32_t command;
        std::uintptr_t data;  // for the index: the keyword's text instead
        std::string text;
    } expected[] = {
        {name + " ::/intro.htm", HH_DISPLAY_TOPIC, 0, ""},
        {name, HH_DISPLAY_TOC, 0, ""},
        {name, HH_DISPLAY_INDEX, 0, "tempo"},
        {name, HH_HELP_CONTEXT, 220, ""},
        {"(null)", HH_CLOSE_ALL, 0, ""},
    };
    ASSERT_EQ(calls().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls()[i].file, expected[i].file);
        EXPECT_EQ(calls()[i].command, expected[i].command);
        EXPECT_EQ(calls()[i].text, expected[i].text);
        if (expected[i].text.empty()) {
            EXPECT_EQ(calls()[i].data, expected[i].data);
        }
    }
}

TEST_F(HelpViewer, ResolvesTheHelpFileInOrderAndSkipsMissingFiles) {
    fixtures::TempDir dir;
    const QString current = touch(dir, "current.qch");
    const QString application = touch(dir, "application.qch");
    const QString missing = QString::fromStdString((dir / "missing.qch").string());
    ApplicationHelpFile = application;
    THxHelpViewer& viewer = *HxHelpViewer;

    // The manager's current file comes before the application's.
    GetHelpSystem()->ShowContextHelp(200, current);
    calls().clear();
    viewer.DisplayTopic(QStringLiteral("a.html"));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].file, current.toStdString() + " ::/a.html");

    // A named file that does not exist is not replaced by another: nothing happens.
    calls().clear();
    GetHelpSystem()->ShowContextHelp(200, missing);
    viewer.DisplayTopic(QStringLiteral("a.html"));
    viewer.ShowTableOfContents();
    viewer.ShowHelp(QStringLiteral("k"));
    EXPECT_TRUE(calls().empty());

    // A folder is not a help file either.
    GetHelpSystem()->ShowContextHelp(200, QString::fromStdString(dir.path().string()));
    EXPECT_TRUE(calls().empty());
}

TEST_F(HelpViewer, TheClassicViewerDeclinesWhileTheTesterIsInstalled) {
    fixtures::TempDir dir;
    const QString file = touch(dir, "x.qch");
    auto classic = WinHelpViewer();
    ASSERT_EQ(WinHelpTester, HxHelpTester);
    EXPECT_EQ(classic->UnderstandsKeyword(QStringLiteral("k")), 0);
    EXPECT_FALSE(classic->UnderstandsTopic(QStringLiteral("t.html")));
    EXPECT_FALSE(classic->UnderstandsContext(200, file));
    EXPECT_EQ(classic->GetHelpStrings(QStringLiteral("k")), nullptr);
    EXPECT_TRUE(HxHelpTester->GetHelpPath().isEmpty());
    EXPECT_TRUE(HxHelpTester->GetDefaultHelpFile().isEmpty());

    // So a context request, offered to the classic viewer first, reaches this viewer.
    const int unshown = classic->UnshownRequests;
    GetHelpSystem()->ShowContextHelp(230, file);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].command, HH_HELP_CONTEXT);
    EXPECT_EQ(calls()[0].data, 230u);
    EXPECT_EQ(classic->UnshownRequests, unshown);

    // Once the viewer has gone, the classic viewer takes requests again (and shows nothing).
    HxHTMLHelpEnd();
    calls().clear();
    EXPECT_FALSE(WinHelpTester);
    EXPECT_TRUE(classic->UnderstandsContext(200, file));
    GetHelpSystem()->ShowContextHelp(200, file);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(classic->UnshownRequests, unshown + 1);
}

TEST_F(HelpViewer, WhenTheManagerEndsFirstTheUnitEndOnlyUnloads) {
    std::shared_ptr<THxHelpViewer> viewer = HxHelpViewer;
    ShutDownHelpManager();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].command, HH_CLOSE_ALL);
    EXPECT_FALSE(viewer->HelpManager);
    EXPECT_FALSE(WinHelpTester);

    HxHTMLHelpEnd();
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_FALSE(HtmlHelpModuleLoaded());

    // A new start registers with a new manager, after its classic viewer.
    HxHTMLHelpStart(helptest::builtModulePath(), [](const QString&, const QString&) {});
    ASSERT_TRUE(HxHelpViewer);
    EXPECT_EQ(WinHelpViewer()->ViewerID, 1);
    EXPECT_EQ(HxHelpViewer->ViewerID, 2);
}

// ---- Context help from the main window ----

class ContextHelp : public HelpViewer {};

TEST_F(ContextHelp, HelpAsksForTheContextOfTheShowingTab) {
    fixtures::TempDir dir;
    HelpFileFolder = QString::fromStdString(dir.path().string());
    const QString file = touch(dir, "zuvividovuzevu.qch");
    TForm1 form;
    form.PageControl1->addTab(form.TabSheet1, "TabSheet1");

    const struct {
        int page;
        std::uintptr_t context;
    } cases[] = {{0, 200}, {1, 210}, {2, 220}, {3, 230}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        calls().clear();
        form.PageControl1->setCurrentIndex(c.page);
        form.Label6Click(nullptr);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].file, file.toStdString());
        EXPECT_EQ(calls()[0].command, HH_HELP_CONTEXT);
        EXPECT_EQ(calls()[0].data, c.context);
        EXPECT_EQ(calls()[0].caller, static_cast<void*>(static_cast<QWidget*>(&form)));
        EXPECT_EQ(ApplicationHelpFile, file);
    }
}

TEST_F(ContextHelp, AMissingHelpFileDoesNothing) {
    fixtures::TempDir dir;
    HelpFileFolder = QString::fromStdString(dir.path().string());
    TForm1 form;
    for (int page = 0; page < 3; ++page) {
        form.PageControl1->setCurrentIndex(page);
        form.ShowHelpForPage();
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ContextHelp, Button8LeavesNoPageUntilATabIsClicked) {
    fixtures::TempDir dir;
    HelpFileFolder = QString::fromStdString(dir.path().string());
    const QString file = touch(dir, "zuvividovuzevu.qch");
    TForm1 form;
    form.show();
    form.PageControl1->setCurrentIndex(2);
    QWidget* destination = form.PageControl1->widget(2);
    ASSERT_TRUE(destination->isVisible());

    testgui::child<QPushButton>(&form, "Button8")->click();
    EXPECT_FALSE(destination->isVisible());
    EXPECT_EQ(form.ActivePageIndex(), -1);

    // With no page showing, Help opens the contents.
    form.ShowHelpForPage();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].command, HH_DISPLAY_TOC);
    EXPECT_EQ(calls()[0].file, file.toStdString());

    // Clicking the tab that still looks selected shows its page again.
    emit form.PageControl1->tabBarClicked(2);
    EXPECT_TRUE(destination->isVisible());
    EXPECT_EQ(form.ActivePageIndex(), 2);

    // And after another Button8, clicking a different tab shows that one.
    testgui::child<QPushButton>(&form, "Button8")->click();
    emit form.PageControl1->tabBarClicked(0);
    EXPECT_TRUE(form.PageControl1->widget(0)->isVisible());
    EXPECT_EQ(form.ActivePageIndex(), 0);
}

// ---- The developer page's readout ----

TEST(DeveloperPage, ScrollBar1ShowsItsPositionInLabel2) {
    helptest::app();
    TForm1 form;
    auto* bar = testgui::child<QScrollBar>(&form, "ScrollBar1");
    auto* readout = testgui::child<QLabel>(&form, "Label2");
    for (int position : {-12, 0, 7, 12}) {
        bar->setValue(position);
        EXPECT_EQ(readout->text(), QString::number(position));
    }
    // Shown again without a move when a file is loaded into the player.
    readout->setText("Label2");
    emit form.Player->fileLoaded(QString());
    EXPECT_EQ(readout->text(), "12");
}

}  // namespace
