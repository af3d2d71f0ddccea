// The player bar's Part menu: its controls reach the player and the session's settings, a
// preset sets the tone, P opens it, and the panel fits its captions at the default font.
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "PlayerFixture.h"
#include "preview/PlayerBar.h"
#include "session/Session.h"

namespace {

using playertest::PlayerTest;

// Checks both directions between the menu and the session's settings: a change in a widget must
// arrive in the settings, and settings replaced from outside must show in the widgets. The player
// has to follow in both cases. The widgets are looked up by object name under the menu, so
// renaming one there breaks these tests.
class PartMenu : public PlayerTest {};

TEST_F(PartMenu, ControlsReachThePlayerAndTheSettings) {
    TForm1& f = create();
    auto* menu = f.playerBar->findChild<QMenu*>("PartMenu");
    ASSERT_NE(menu, nullptr);
    auto* channels = menu->findChild<QComboBox*>("PartChannels");
    auto* bass = menu->findChild<QSpinBox*>("PartBass");
    auto* middle = menu->findChild<QSpinBox*>("PartMiddle");
    auto* treble = menu->findChild<QSpinBox*>("PartTreble");
    auto* conversions = menu->findChild<QCheckBox*>("PartInConversions");
    auto* quality = menu->findChild<QComboBox*>("StretchQuality");
    ASSERT_TRUE(channels && bass && middle && treble && conversions && quality);
    EXPECT_EQ(channels->currentIndex(), 0);
    EXPECT_EQ(bass->minimum(), -24);
    EXPECT_EQ(bass->maximum(), 12);

    // setCurrentIndex alone does not send activated, the signal of a user's choice, so it is
    // emitted as well; the quality list below needs the same.
    channels->setCurrentIndex(3);
    emit channels->activated(3);
    EXPECT_EQ(f.Player->partChannels(), static_cast<int>(BASS_FX_PART_CENTRE_OUT));
    // The settings keep the row number, 3, while the player holds the matching BASS_FX constant.
    // Choosing a part does not by itself apply it to conversions.
    EXPECT_EQ(f.session->settings().partChannels, 3);
    EXPECT_FALSE(f.session->settings().applyPartFilter);

    menu->findChild<QPushButton*>("PartPresetBass")->click();
    EXPECT_EQ(bass->value(), 6);
    EXPECT_EQ(middle->value(), -12);
    EXPECT_EQ(treble->value(), -18);
    EXPECT_EQ(f.session->settings().bass, 6);
    EXPECT_EQ(f.session->settings().treble, -18);
    menu->findChild<QPushButton*>("PartPresetFlat")->click();
    EXPECT_EQ(f.session->settings().middle, 0);

    // No extra signal here: setChecked sends toggled itself when the state changes.
    conversions->setChecked(true);
    EXPECT_TRUE(f.session->settings().applyPartFilter);
    quality->setCurrentIndex(1);
    emit quality->activated(1);
    EXPECT_TRUE(f.session->settings().highQualityStretch);
    EXPECT_TRUE(f.Player->highQualityStretch());

    // Settings loaded from elsewhere show in the menu.
    auto s = f.session->settings();
    // A copy, so nothing changes until setSettings. The channels go from 3 to 1 and the tick from
    // on to off, so a menu that was not refreshed would fail.
    s.partChannels = 1;
    s.treble = 5;
    s.applyPartFilter = false;
    f.session->setSettings(s);
    EXPECT_EQ(channels->currentIndex(), 1);
    EXPECT_EQ(treble->value(), 5);
    EXPECT_FALSE(conversions->isChecked());
    EXPECT_EQ(f.Player->partChannels(), static_cast<int>(BASS_FX_PART_LEFT));
}

TEST_F(PartMenu, POpensItAndItFitsItsCaptions) {
    TForm1& f = create();
    f.show();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.setFocus();
    // The window is active and has the focus itself, so no text field can take the letter before
    // the shortcut does.
    QTest::keyClick(&f, Qt::Key_P);
    auto* menu = f.playerBar->findChild<QMenu*>("PartMenu");
    ASSERT_TRUE(menu->isVisible());
    auto* panel = menu->findChild<QWidget*>("PartPanel");
    ASSERT_NE(panel, nullptr);
    // The text is measured in the button's own font without margins, so this is the least width
    // that avoids a cut caption.
    for (auto* button : panel->findChildren<QPushButton*>()) {
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()))
            << button->text().toStdString();
    }
    auto* box = panel->findChild<QCheckBox*>("PartInConversions");
    EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->text()));
    // Pictures are written only when the variable is set. A value of "part.png" gives the panel in
    // that file and the bar in "part.png.bar.png".
    if (const char* shot = std::getenv("QUILLON_PART_SHOT")) {
        panel->grab().save(QString::fromLocal8Bit(shot));
        f.playerBar->grab().save(QString::fromLocal8Bit(shot) + QStringLiteral(".bar.png"));
    }
    menu->hide();
}

}  // namespace
