// The destination page on its own, on a session of its own: what the user changes reaches the
// session's settings, what the session loads shows on the page, and at two font sizes every
// caption shows whole.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>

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

// The loudness group: each control reaches the session; normalising switches the limit on and
// holds it there; a typed target is taken, a target that is no number gives way to the one in
// force.
TEST(DestinationPage, LoudnessControlsReachTheSession) {
    using quillon::convert::ReplayGainMode;
    LonePage p;
    const auto& s = p.session.settings();
    auto* normalize = p.find<QCheckBox>("NormalizeCheck");
    auto* target = p.find<QComboBox>("NormalizeList");
    auto* limit = p.find<QCheckBox>("TruePeakCheck");
    auto* ceiling = p.find<QDoubleSpinBox>("TruePeakSpin");
    auto* replayGain = p.find<QComboBox>("ReplayGainList");
    // As a first start shows them: all off, ReplayGain when the source had it.
    EXPECT_FALSE(normalize->isChecked());
    EXPECT_FALSE(target->isEnabled());
    EXPECT_FALSE(limit->isChecked());
    EXPECT_FALSE(ceiling->isEnabled());
    EXPECT_EQ(ceiling->value(), -1.0);
    EXPECT_EQ(target->currentText(), "-16 LUFS");
    EXPECT_EQ(replayGain->currentIndex(), 0);
    EXPECT_FALSE(target->accessibleName().isEmpty());
    EXPECT_FALSE(ceiling->accessibleName().isEmpty());
    EXPECT_FALSE(replayGain->accessibleName().isEmpty());

    normalize->click();
    EXPECT_TRUE(s.normalize);
    EXPECT_TRUE(limit->isChecked());
    EXPECT_FALSE(limit->isEnabled());
    EXPECT_TRUE(ceiling->isEnabled());
    EXPECT_FALSE(s.limitTruePeak);  // the limit's own choice stays for when normalising ends

    target->setCurrentIndex(target->findText("-23 LUFS"));
    emit target->activated(target->currentIndex());
    EXPECT_EQ(s.normalizeLufs, -23.0);
    target->setEditText("-20.5");
    emit target->lineEdit()->editingFinished();
    EXPECT_EQ(s.normalizeLufs, -20.5);
    EXPECT_EQ(target->currentText(), "-20.5 LUFS");
    target->setEditText("loud");
    emit target->lineEdit()->editingFinished();
    EXPECT_EQ(s.normalizeLufs, -20.5);
    EXPECT_EQ(target->currentText(), "-20.5 LUFS");

    normalize->click();
    EXPECT_FALSE(s.normalize);
    EXPECT_FALSE(limit->isChecked());
    EXPECT_TRUE(limit->isEnabled());
    limit->click();
    EXPECT_TRUE(s.limitTruePeak);
    ceiling->setValue(-2.5);
    EXPECT_EQ(s.truePeakDbtp, -2.5);

    replayGain->setCurrentIndex(2);
    emit replayGain->activated(2);
    EXPECT_EQ(s.replayGain, ReplayGainMode::Album);
}

// Alt and the underlined letter reach each loudness control.
TEST(DestinationPage, LoudnessControlsHaveTheirAltLetters) {
    LonePage p;
    p.page.show();
    p.page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.page));
    for (const auto& [letter, name] :
         {std::pair{Qt::Key_L, "TruePeakCheck"}, std::pair{Qt::Key_N, "NormalizeCheck"}}) {
        auto* box = p.find<QCheckBox>(name);
        const bool before = box->isChecked();
        QTest::keyClick(&p.page, letter, Qt::AltModifier);
        // A mnemonic presses the box as a click the user sees: it lands a moment later.
        EXPECT_TRUE(QTest::qWaitFor([&] { return box->isChecked() != before; })) << name;
    }
    QTest::keyClick(&p.page, Qt::Key_G, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), p.find<QComboBox>("ReplayGainList"));
}
