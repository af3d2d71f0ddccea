// The destination page on its own, on a session of its own: what the user changes reaches the
// session's settings, what the session loads shows on the page, and at two font sizes every
// caption shows whole.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>

#include "controls/Boxes.h"
#include "convert/DestinationPage.h"
#include "session/Session.h"
#include "settings/core/SettingsText.h"
#include "support/Fixtures.h"
#include "support/gui/LayoutChecks.h"
#include "support/gui/LonePage.h"

using quillon::session::Destination;
using quillon::session::Session;

namespace {

using LonePage = testgui::LonePage<DestinationPage>;

}  // namespace

TEST(DestinationPage, EachChangeOnThePageReachesTheSessionOnce) {
    LonePage p;
    auto* other = p.find<QRadioButton>("RadioButton2");
    auto* folder = p.find<QLineEdit>("Edit1");
    auto* browse = p.find<QPushButton>("BitBtn1");
    const auto& s = p.session.settings();

    other->click();
    EXPECT_EQ(s.destination, Destination::OtherFolder);
    EXPECT_TRUE(folder->isEnabled());
    EXPECT_TRUE(browse->isEnabled());
    EXPECT_EQ(p.changes, 1);

    const auto savedBrowse = BrowseDestinationFolder;
    const auto restore = qScopeGuard([&] { BrowseDestinationFolder = savedBrowse; });
    BrowseDestinationFolder = [](const QString&, QString& path) {
        path = "/chosen/folder";
        return true;
    };
    browse->click();
    EXPECT_EQ(s.folder, "/chosen/folder");
    EXPECT_EQ(folder->text(), "/chosen/folder");
    EXPECT_EQ(p.changes, 2);

    auto* keep = p.find<QCheckBox>("KeepFolders");
    EXPECT_EQ(keep->text(), "Keep the folders of added folders");
    EXPECT_TRUE(keep->isChecked());
    EXPECT_TRUE(keep->isEnabled());
    keep->click();
    EXPECT_FALSE(s.keepFolders);
    p.find<QCheckBox>("CheckBox1")->click();
    EXPECT_FALSE(s.overwrite);
    p.find<QCheckBox>("CheckBox2")->click();
    EXPECT_FALSE(s.copyTags);
    p.find<QRadioButton>("RadioButton1")->click();
    EXPECT_EQ(s.destination, Destination::BesideSource);
    EXPECT_FALSE(folder->isEnabled());
    EXPECT_FALSE(browse->isEnabled());
    EXPECT_FALSE(keep->isEnabled());        // the tree is kept below another folder only
    EXPECT_EQ(s.folder, "/chosen/folder");  // kept for the next time "Other folder" is chosen
    EXPECT_FALSE(s.keepFolders);
    EXPECT_EQ(p.changes, 6);
}

TEST(DestinationPage, ShowsWhatTheSessionLoadsAndWritesNothingBack) {
    fixtures::TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "settings.dat").string());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(quillon::settings::encodeSettingsFile({"RadioButton1=0", "RadioButton2=-1",
                                                          "Edit1=/music/out", "CheckBox1=0",
                                                          "CheckBox2=0", "KeepFolders=0"}));
    }
    LonePage p;
    ASSERT_TRUE(p.session.loadSettings(path));
    EXPECT_EQ(p.changes, 1);
    EXPECT_EQ(p.session.settings().destination, Destination::OtherFolder);
    EXPECT_EQ(p.session.settings().folder, "/music/out");
    EXPECT_TRUE(p.find<QRadioButton>("RadioButton2")->isChecked());
    EXPECT_EQ(p.find<QLineEdit>("Edit1")->text(), "/music/out");
    EXPECT_TRUE(p.find<QLineEdit>("Edit1")->isEnabled());
    EXPECT_TRUE(p.find<QPushButton>("BitBtn1")->isEnabled());
    EXPECT_FALSE(p.find<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_FALSE(p.find<QCheckBox>("CheckBox2")->isChecked());
    EXPECT_FALSE(p.find<QCheckBox>("KeepFolders")->isChecked());
}

TEST(DestinationPage, ShowsEveryCaptionWholeAtTwoFontSizes) {
    const QFont appFont = QApplication::font();
    const auto restore = qScopeGuard([&] { QApplication::setFont(appFont); });
    for (int pixels : {11, 17}) {
        SCOPED_TRACE(pixels);
        QFont font = appFont;
        font.setPixelSize(pixels);
        QApplication::setFont(font);
        LonePage p;
        p.page.resize(p.page.sizeHint());
        p.page.show();
        QApplication::processEvents();
        const QStringList faults = testgui::layoutFaults(&p.page);
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    }
}
