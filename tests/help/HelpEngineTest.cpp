// The real help window engine and the real help file of this build: start-up with and without the
// module, the topics the program's contexts open, and the end that closes and unloads.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QTimer>

#include "HelpTestSupport.h"
#include "app/MainForm.h"
#include "help/AboutForm.h"
#include "help/ContextHelp.h"
#include "help/HtmlHelpAPI.h"
#include "help/HxHTMLHelp.h"
#include "support/Fixtures.h"

namespace {

// Holds one call of the warning callback, so the test can check the count and the exact wording
// after the start has returned.
struct Warning {
    QString caption;
    QString text;
};

// The path names a file in a new, empty folder, so loading is bound to fail. The first half checks
// what the failed start leaves behind, the second that the main window still opens and a Help
// click stays harmless.
TEST(HelpStart, WithoutTheModuleWarnsOnceAndTheProgramStillStarts) {
    helptest::app();
    fixtures::TempDir dir;
    std::vector<Warning> warnings;
    HxHTMLHelpStart(QString::fromStdString((dir / "quillon-helpengine.so").string()),
                    [&](const QString& caption, const QString& text) {
                        warnings.push_back({caption, text});
                    });
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].caption, "Warning!");
    EXPECT_EQ(warnings[0].text,
              "Unable to view HTML help (*.qch). Update windows help system. Get new "
              "\"quillon-helpengine.so\" library.");
    EXPECT_FALSE(HtmlHelpModuleLoaded());
    EXPECT_FALSE(HxHelpViewer);
    EXPECT_EQ(HtmlHelpA, nullptr);

    // The windows come up, and Help (left to the classic viewer) shows nothing and breaks nothing.
    TForm1 form1;
    TForm4 form4(&form1);
    form1.show();
    // Points at the folder of the real help file, so that a wrong folder cannot be what keeps Help
    // from opening.
    HelpFileFolder = QFileInfo(helptest::builtHelpFile()).absolutePath();
    form1.Label6Click(nullptr);
    EXPECT_TRUE(form1.isVisible());
    int visible = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        visible += top->isVisible() ? 1 : 0;
    }
    // Counts form1 alone: form4 is built but not shown here, and a help window or a message box
    // would raise the count to 2.
    EXPECT_EQ(visible, 1);
    HxHTMLHelpEnd();
    HelpFileFolder.clear();
    EXPECT_EQ(warnings.size(), 1u);
}

// The C maths library loads but has no such entry point, so the module counts as loaded and the
// viewer is installed while HtmlHelpA stays null. The two requests pass by returning without a
// call through that null pointer.
TEST(HelpStart, AModuleWithoutTheEntryPointLoadsButEveryCallIsSkipped) {
    helptest::app();
    fixtures::TempDir dir;
    int warnings = 0;
    HxHTMLHelpStart(QStringLiteral("libm.so.6"),
                    [&](const QString&, const QString&) { ++warnings; });
    EXPECT_EQ(warnings, 0);
    EXPECT_TRUE(HtmlHelpModuleLoaded());
    EXPECT_EQ(HtmlHelpA, nullptr);
    ASSERT_TRUE(HxHelpViewer);
    GetHelpSystem()->ShowContextHelp(200, helptest::builtHelpFile());
    HxHelpViewer->DisplayTopic(QStringLiteral("index.html"));
    HxHTMLHelpEnd();
    EXPECT_FALSE(HtmlHelpModuleLoaded());
}

// The engine returns its window as a void pointer, and the cast is right only if that pointer was
// made from a QWidget. A null window gives a null browser.
QTextBrowser* browserOf(void* window) {
    auto* widget = static_cast<QWidget*>(window);
    return widget ? widget->findChild<QTextBrowser*>() : nullptr;
}

TEST(HelpEngine, OpensTheHelpFileAtEachTabsTopicAndClosesAtTheEnd) {
    helptest::app();
    const QString helpFile = helptest::builtHelpFile();
    ASSERT_TRUE(QFileInfo(helpFile).isFile()) << helpFile.toStdString();
    int warnings = 0;
    HxHTMLHelpStart(helptest::builtModulePath(),
                    [&](const QString&, const QString&) { ++warnings; });
    ASSERT_EQ(warnings, 0);
    // Stops the test here if there is no entry point, since the calls below go straight through
    // this pointer without the viewer or the help manager.
    ASSERT_NE(HtmlHelpA, nullptr);
    const QByteArray file = helpFile.toUtf8();

    const struct {
        std::uintptr_t context;
        const char* page;
        const char* title;
    } contexts[] = {
        {200, "files.html", "1. Files"},
        {210, "format-settings.html", "2. New Format Settings"},
        {220, "destination.html", "3. Destination"},
        {230, "developer.html", "The developer tab"},
    };
    void* window = nullptr;
    // Each pass checks the page a context number lands on: 210 must show format-settings.html with
    // the title "2. New Format Settings". The window of the last pass is kept for the checks after
    // the loop.
    for (const auto& c : contexts) {
        SCOPED_TRACE(c.context);
        window = HtmlHelpA(nullptr, file.constData(), HH_HELP_CONTEXT, c.context);
        QTextBrowser* browser = browserOf(window);
        ASSERT_NE(browser, nullptr);
        EXPECT_TRUE(static_cast<QWidget*>(window)->isVisible());
        EXPECT_TRUE(browser->source().path().endsWith(QLatin1String(c.page)))
            << browser->source().toString().toStdString();
        EXPECT_EQ(browser->documentTitle(), QLatin1String(c.title));
        // A length above 500 characters rules out an empty page or a brief error text.
        EXPECT_GT(browser->toPlainText().size(), 500);
    }

    // One window per help file; a topic with an anchor; the contents and the index.
    const QByteArray topic = file + " ::/troubleshooting.html#encoders";
    // File and topic travel in one string, joined by " ::/". Getting the same pointer back shows
    // that the open window was reused.
    EXPECT_EQ(HtmlHelpA(nullptr, topic.constData(), HH_DISPLAY_TOPIC, 0), window);
    EXPECT_TRUE(browserOf(window)->toPlainText().contains(QLatin1String("oggenc")));
    EXPECT_EQ(HtmlHelpA(nullptr, file.constData(), HH_DISPLAY_TOC, 0), window);
    // The keyword's address is passed as an integer, so the array must stay alive during the call.
    const char keyword[] = "lame";
    EXPECT_EQ(HtmlHelpA(nullptr, file.constData(), HH_DISPLAY_INDEX,
                        reinterpret_cast<std::uintptr_t>(keyword)),
              window);

    // Files that are not help files open nothing.
    fixtures::TempDir dir;
    const QByteArray missing = QString::fromStdString((dir / "none.qch").string()).toUtf8();
    EXPECT_EQ(HtmlHelpA(nullptr, missing.constData(), HH_HELP_CONTEXT, 200), nullptr);
    // The test's own executable exists but is no help file, which covers a different failure from
    // the missing path above.
    const QByteArray notHelp = QCoreApplication::applicationFilePath().toUtf8();
    EXPECT_EQ(HtmlHelpA(nullptr, notHelp.constData(), HH_HELP_CONTEXT, 200), nullptr);

    // The end closes the window, waits, and unloads the module.
    QPointer<QWidget> open = static_cast<QWidget*>(window);
    QElapsedTimer clock;
    clock.start();
    HxHTMLHelpEnd();
    EXPECT_GE(clock.elapsed(), 100);
    // QPointer turns null when its widget is destroyed, so this tells a deleted window from one
    // merely hidden.
    EXPECT_TRUE(open.isNull());
    EXPECT_FALSE(HtmlHelpModuleLoaded());
    EXPECT_EQ(HtmlHelpA, nullptr);
    EXPECT_TRUE(ViewerName.isEmpty());
}

TEST(HelpEngine, ProgramHelpLinkOpensTheBuiltHelpAtTheFilesTopic) {
    helptest::app();
    HxHTMLHelpStart(helptest::builtModulePath(),
                    [](const QString&, const QString&) { FAIL() << "unexpected warning"; });
    HelpFileFolder = QFileInfo(helptest::builtHelpFile()).absolutePath();
    {
        // The inner block destroys the form before HxHTMLHelpEnd unloads the module.
        TForm1 form;
        form.show();
        form.Label6Click(nullptr);
        QTextBrowser* shown = nullptr;
        // Label6Click returns no window, so the help is found as a visible top-level widget other
        // than the form.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != &form && top->isVisible()) {
                shown = top->findChild<QTextBrowser*>();
            }
        }
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->source().path().endsWith(QLatin1String("files.html")));

        // Closing the main window ends the program even while the help is open.
        QTimer safety;
        safety.setSingleShot(true);
        bool stuck = false;
        // If closing the form does not end the event loop, this ends it after 5 seconds, turning a
        // hang into a failed check.
        QObject::connect(&safety, &QTimer::timeout, [&] {
            stuck = true;
            QCoreApplication::quit();
        });
        safety.start(5000);
        // Queued with a zero delay so that the close happens once exec() is running and there is a
        // loop to end.
        QTimer::singleShot(0, &form, [&] { form.close(); });
        QApplication::exec();
        EXPECT_FALSE(stuck);
    }
    HxHTMLHelpEnd();
    HelpFileFolder.clear();
}

}  // namespace
