/*
 * Drives the format page's controls by object name and checks what the page shows, what reaches
 * the session and what a batch would convert with. Some tests build the whole window through
 * Window, so that the Files page and start-up take part; the others build the page alone on its
 * own session, where changes can be counted. A user's pick goes through choose, which sets the
 * index and then emits activated, because the rate lists do not react to a selection made from
 * code alone. Most of the rules tested link controls: a rate decides which bit rates and channels
 * are on offer, and "Reset all" has to restore these together.
 */
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QKeyEvent>
#include <QMouseEvent>

#include <QScopeGuard>
#include <functional>

#include "FormHarness.h"
#include "session/Session.h"
#include "settings/FormatPage.h"
#include "settings/core/FormatRules.h"
#include "settings/core/SettingsText.h"
#include "support/gui/LayoutChecks.h"
#include "support/gui/LonePage.h"

using harness::choose;
using harness::items;
using harness::Window;
using namespace quillon::settings;
using quillon::session::ConversionSettings;
using quillon::session::Session;

namespace {

// Keystrokes as the user types them: the selection is replaced, one change event per key.
void typeInto(QLineEdit* edit, const QString& text) {
    // With everything selected, the first key replaces the old text and the later ones append.
    // Typing "15" therefore passes through "1", and the page reacts to that value before it sees
    // "15".
    edit->selectAll();
    for (const QChar ch : text) {
        // The key code is 0 because the line edit inserts the event's text, here one character.
        // sendEvent delivers at once, so the page has handled each key before the next one is
        // sent.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
    }
}

// Sends a left press and release just inside the widget's corner, for labels that act as links and
// have no click() of their own. Both events are delivered before it returns, so the effect can be
// checked on the next line.
void click(QWidget* widget) {
    const QPointF at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The button that caused the event is still the left one, but the set of buttons held is
    // empty, as Qt reports a release.
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// The page on its own, on a session of its own: no window, no other page.
struct LonePage : testgui::LonePage<FormatPage> {
    QComboBox* combo(const char* name) { return find<QComboBox>(name); }
    QRadioButton* radio(const char* name) { return find<QRadioButton>(name); }
};

}  // namespace

// The data folder is new and holds no settings file, so start-up leaves the defaults and these are
// what the page has to show.
TEST(FormatPage, ShowsItsGroupsWithTheirDefaults) {
    Window w;
    w.startUp();
    EXPECT_EQ(w->PageControl1->tabText(1), "2. New Format Settings");
    QStringList groups;
    for (QGroupBox* box : w->TabSheet3->findChildren<QGroupBox*>()) {
        groups << box->title();
    }
    // Sorted so that the comparison does not depend on the order in which the boxes were created.
    groups.sort();
    EXPECT_EQ(groups, QStringList({"Flac settings", "M4a settings", "Mp3 settings", "Ogg settings",
                                   "Opus settings", "Wav settings", "Wma settings"}));
    // The rate lists of WAV, MP3, WMA and Ogg, in that order. 44100 Hz is index 1 in each of them.
    for (QComboBox* rate : {w.combo("ComboBox2"), w.combo("ComboBox5"), w.combo("ComboBox7"),
                            w.combo("ComboBox10")}) {
        EXPECT_EQ(items(rate), sampleRateItems());
        EXPECT_EQ(rate->currentText(), "44100 Hz");
        EXPECT_FALSE(rate->isEditable());
    }
    EXPECT_EQ(items(w.combo("ComboBox6")), mp3HighBitrateItems());
    EXPECT_EQ(w.combo("ComboBox6")->currentText(), "128 Kbps");
    // ComboBox8 holds the pick for the high MP3 list and ComboBox9 the one for the low list, while
    // ComboBox6 shows whichever list is in use. Both defaults read 128 Kbps, but at index 4 of the
    // high list and index 1 of the low one.
    EXPECT_EQ(w.combo("ComboBox8")->currentText(), "128 Kbps");
    EXPECT_EQ(w.combo("ComboBox9")->currentText(), "128 Kbps");
    for (QRadioButton* stereo : {w.radio("RadioButton9"), w.radio("RadioButton3"),
                                 w.radio("RadioButton5"), w.radio("RadioButton11")}) {
        EXPECT_EQ(stereo->text(), "Stereo");
        EXPECT_TRUE(stereo->isChecked());
    }
    // The lowest Ogg quality is -1, not 0, so a minus sign has to be accepted in Edit4 as well.
    EXPECT_EQ(w.slider("ThinTrackBar3")->minimum(), -1);
    EXPECT_EQ(w.slider("ThinTrackBar3")->maximum(), 10);
    EXPECT_EQ(w.slider("ThinTrackBar3")->value(), 3);
    EXPECT_EQ(w.label("Label23")->text(), "3");
    EXPECT_EQ(w.edit("Edit4")->text(), "3");
    EXPECT_EQ(w.link("Label19")->text(), "Reset all");
    EXPECT_TRUE(w.label("Label22")->wordWrap());
    EXPECT_TRUE(
        w.label("Label22")->text().startsWith("Specify quality, between -1 (very low) and 10"));
}

TEST(FormatPage, Mp3RateSwitchesTheBitrateListAndEachListKeepsItsPick) {
    Window w;
    w.startUp();
    const QStringList high = mp3HighBitrateItems();
    const QStringList low = mp3LowBitrateItems();
    struct Case {
        const char* rate;
        const QStringList& list;
    };
    // The lists change over between 32000 Hz and 22050 Hz. The order mixes moves across that limit
    // with moves that stay on one side, such as 8000 Hz to 16000 Hz, where the list must remain
    // the low one.
    const Case cases[] = {{"32000 Hz", high}, {"22050 Hz", low}, {"48000 Hz", high},
                          {"8000 Hz", low},   {"16000 Hz", low}, {"44100 Hz", high}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        choose(w.combo("ComboBox5"), c.rate);
        EXPECT_EQ(items(w.combo("ComboBox6")), c.list);
    }

    // 192 is picked in the high list, then 22050 Hz brings up the low list at its own default of
    // 128. After 64 is picked there, going back to 44100 Hz must give 192 again and returning to
    // 22050 Hz must give 64, so neither pick overwrites the other.
    choose(w.combo("ComboBox6"), "192 Kbps");
    choose(w.combo("ComboBox5"), "22050 Hz");
    EXPECT_EQ(w.combo("ComboBox6")->currentText(), "128 Kbps");
    choose(w.combo("ComboBox6"), "64 Kbps");
    choose(w.combo("ComboBox5"), "44100 Hz");
    EXPECT_EQ(w.combo("ComboBox6")->currentText(), "192 Kbps");
    choose(w.combo("ComboBox5"), "22050 Hz");
    EXPECT_EQ(w.combo("ComboBox6")->currentText(), "64 Kbps");
    EXPECT_EQ(w.combo("ComboBox8")->currentText(), "192 Kbps");
    EXPECT_EQ(w.combo("ComboBox9")->currentText(), "64 Kbps");

    // Selecting from code runs no handler.
    w.combo("ComboBox5")->setCurrentIndex(0);
    // The rate now reads 48000 Hz, which belongs to the high list, yet the low list stays because
    // activated was not emitted.
    EXPECT_EQ(items(w.combo("ComboBox6")), low);
}

// Each rate may allow mono, stereo or both. A rate that rules out the checked button moves the
// check to the other one; a rate that allows both leaves the check where it is.
TEST(FormatPage, WmaRateConstrainsTheChannelButtons) {
    Window w;
    w.startUp();
    choose(w.combo("ComboBox7"), "11025 Hz");
    EXPECT_FALSE(w.radio("RadioButton5")->isEnabled());
    EXPECT_TRUE(w.radio("RadioButton6")->isEnabled());
    EXPECT_TRUE(w.radio("RadioButton6")->isChecked());
    choose(w.combo("ComboBox7"), "44100 Hz");
    EXPECT_TRUE(w.radio("RadioButton5")->isEnabled());
    EXPECT_TRUE(w.radio("RadioButton6")->isEnabled());
    // Stereo is on offer again but is not chosen again: the mono forced at 11025 Hz stays until
    // the user or another rate changes it.
    EXPECT_TRUE(w.radio("RadioButton6")->isChecked());
    choose(w.combo("ComboBox7"), "48000 Hz");
    EXPECT_TRUE(w.radio("RadioButton5")->isEnabled());
    EXPECT_FALSE(w.radio("RadioButton6")->isEnabled());
    EXPECT_TRUE(w.radio("RadioButton5")->isChecked());
}

TEST(FormatPage, WmaListFollowsRateAndChannelsWithItsFirstEntrySelected) {
    Window w;
    w.startUp();
    struct Step {
        const char* rate;
        bool mono;
        const char* first;  // the default: never above half the 16-bit PCM bit rate
    };
    // The steps share one window, so each starts from the list and channels the step before left.
    // 8000 Hz comes twice in a row to show that the channel button alone changes the list, from
    // 128 Kbps first in stereo to 64 Kbps first in mono.
    for (const Step& s :
         {Step{"44100 Hz", false, "320 Kbps"}, Step{"22050 Hz", true, "160 Kbps"},
          Step{"8000 Hz", false, "128 Kbps"}, Step{"8000 Hz", true, "64 Kbps"},
          Step{"48000 Hz", false, "320 Kbps"}, Step{"32000 Hz", true, "256 Kbps"}}) {
        SCOPED_TRACE(s.rate);
        // The rate goes first because it can disable a channel button or move the check; the
        // channel wanted is set after that.
        choose(w.combo("ComboBox7"), s.rate);
        (s.mono ? w.radio("RadioButton6") : w.radio("RadioButton5"))->setChecked(true);
        // The expected list comes from the encoder itself for the same rate and channel count. The
        // library returns an array ended by a 0, or null when it has no rates to give.
        const DWORD* rates = BASS_WMA_EncodeGetRates(itemNumber(s.rate), s.mono ? 1 : 2, 0);
        std::vector<std::uint32_t> list;
        for (const DWORD* r = rates; r && *r; ++r) {
            list.push_back(*r);
        }
        // Only a pointer is handed on, so the 0 has to mark the end. After a null result it is the
        // sole element, and the list expected is empty.
        list.push_back(0);
        EXPECT_EQ(items(w.combo("ComboBox3")), wmaBitrateItems(list.data()));
        // An empty drop-down list has the current index -1, not 0.
        EXPECT_EQ(w.combo("ComboBox3")->currentIndex(), w.combo("ComboBox3")->count() > 0 ? 0 : -1);
        EXPECT_EQ(w.combo("ComboBox3")->currentText(), s.first);
        if (w.combo("ComboBox3")->count() > 1) {
            // Another pick is undone by the next change of rate.
            w.combo("ComboBox3")->setCurrentIndex(1);
        }
    }
}

// Typed text goes to the slider, which holds it to -1 to 10, and the slider's value is written
// back to Edit4 and Label23. For "15" the slider goes to 1, then to 10, and the text becomes "10".
TEST(FormatPage, OggQualityMirrorClampsThroughTheTrackBar) {
    struct Case {
        const char* typed;
        int quality;
        const char* shown;  // Edit4 and Label23 afterwards
    };
    const Case cases[] = {
        {"7", 7, "7"}, {"15", 10, "10"}, {"-5", -1, "-1"}, {"-1", -1, "-1"}, {"-", 3, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new window for each case, so the slider starts from 3. That is how the lone "-" shows
        // that text which is not a number moves nothing.
        Window w;
        auto* mirror = w.edit("Edit4");
        typeInto(mirror, c.typed);
        EXPECT_EQ(w.slider("ThinTrackBar3")->value(), c.quality);
        EXPECT_EQ(w.label("Label23")->text(), QString::number(c.quality));
        // A lone minus sign is the start of a number, so the text of Edit4 is not compared here.
        // "-5" can only end at -1 if its first key is left standing in the box.
        if (QString(c.typed) != "-") {
            EXPECT_EQ(mirror->text(), c.shown);
        }
    }

    Window w;
    // The other direction: moving the slider has to update both the text box and the label.
    w.slider("ThinTrackBar3")->setValue(8);
    EXPECT_EQ(w.edit("Edit4")->text(), "8");
    EXPECT_EQ(w.label("Label23")->text(), "8");
}

// Moves the WAV, MP3, WMA and Ogg groups off their defaults, then checks that one click restores
// the values together with what depends on them: the MP3 list on show and the WMA buttons that are
// enabled.
TEST(FormatPage, ResetAllRestoresEveryGroupConsistently) {
    Window w;
    w.startUp();
    choose(w.combo("ComboBox2"), "8000 Hz");
    w.radio("RadioButton10")->setChecked(true);
    // 320 is picked while the high list shows and 8 after the change to the low one, so both
    // remembered MP3 picks are off their defaults before the reset.
    choose(w.combo("ComboBox6"), "320 Kbps");
    choose(w.combo("ComboBox5"), "22050 Hz");
    choose(w.combo("ComboBox6"), "8 Kbps");
    w.radio("RadioButton4")->setChecked(true);
    choose(w.combo("ComboBox7"), "48000 Hz");  // Mono disabled, Stereo checked
    choose(w.combo("ComboBox10"), "11025 Hz");
    w.radio("RadioButton12")->setChecked(true);
    w.slider("ThinTrackBar3")->setValue(9);

    click(w.link("Label19"));

    for (QComboBox* rate : {w.combo("ComboBox2"), w.combo("ComboBox5"), w.combo("ComboBox7"),
                            w.combo("ComboBox10")}) {
        EXPECT_EQ(rate->currentText(), "44100 Hz");
    }
    for (QRadioButton* stereo : {w.radio("RadioButton9"), w.radio("RadioButton3"),
                                 w.radio("RadioButton5"), w.radio("RadioButton11")}) {
        EXPECT_TRUE(stereo->isChecked());
    }
    EXPECT_TRUE(w.radio("RadioButton5")->isEnabled());
    EXPECT_TRUE(w.radio("RadioButton6")->isEnabled());
    EXPECT_EQ(items(w.combo("ComboBox6")), mp3HighBitrateItems());
    EXPECT_EQ(w.combo("ComboBox6")->currentText(), "128 Kbps");
    // Checked by index as well as by the text above, since the low list's pick is not on show at
    // 44100 Hz and has to be reset all the same.
    EXPECT_EQ(w.combo("ComboBox8")->currentIndex(), 4);
    EXPECT_EQ(w.combo("ComboBox9")->currentIndex(), 1);
    EXPECT_EQ(w.slider("ThinTrackBar3")->value(), 3);
    EXPECT_EQ(w.label("Label23")->text(), "3");
    EXPECT_EQ(w.edit("Edit4")->text(), "3");
}

TEST(FormatPage, ResetAllLeavesTheWmaListOf44100HzStereo) {
    Window reference;
    reference.startUp();
    const QStringList list = items(reference.combo("ComboBox3"));
    // Index 4 exists only in a list of five or more; with a shorter one the cases below would mean
    // nothing, so the test stops here.
    ASSERT_GT(list.size(), 4) << "the encoder lists at least five rates at 44100 Hz stereo";

    // The channels before the reset decide the index, not the rate. From stereo at 48000 or 22050
    // Hz the result is 4; from mono the change back to stereo fills the list anew and leaves its
    // first entry, 0.
    struct Case {
        const char* rate;
        bool mono;
        int selected;  // the reset selects index 4, or the first entry when it refills the list
    };
    const Case cases[] = {
        {"44100 Hz", false, 4}, {"48000 Hz", false, 4}, {"22050 Hz", false, 4},
        {"22050 Hz", true, 0},  {"11025 Hz", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Window w;
        w.startUp();
        choose(w.combo("ComboBox7"), c.rate);
        (c.mono ? w.radio("RadioButton6") : w.radio("RadioButton5"))->setChecked(true);
        // Starts from the last entry, so that in a list of several a result of 0 comes from the
        // reset and was not simply there before.
        w.combo("ComboBox3")->setCurrentIndex(w.combo("ComboBox3")->count() - 1);
        click(w.link("Label19"));
        EXPECT_EQ(items(w.combo("ComboBox3")), list);
        EXPECT_EQ(w.combo("ComboBox3")->currentIndex(), c.selected);
        EXPECT_TRUE(w.radio("RadioButton5")->isChecked());
        EXPECT_TRUE(w.radio("RadioButton5")->isEnabled());
        EXPECT_TRUE(w.radio("RadioButton6")->isEnabled());
    }
}

// A batch converts with the group of the format chosen on the Files page, as this page shows it.
TEST(FormatPage, TheRequestReadsTheGroupOfTheChosenFormat) {
    Window w;
    w.startUp();
    // Each group gets a rate of its own and MP3 alone stays stereo, so a request that read the
    // wrong group would show a wrong rate or channel count.
    choose(w.combo("ComboBox2"), "8000 Hz");
    w.radio("RadioButton10")->setChecked(true);
    choose(w.combo("ComboBox5"), "32000 Hz");
    choose(w.combo("ComboBox6"), "256 Kbps");
    choose(w.combo("ComboBox10"), "22050 Hz");
    w.radio("RadioButton12")->setChecked(true);
    // Reads the session anew at each call, so it sees the format set just before. The result is
    // empty when the settings give nothing to convert to; the failure text is not looked at here.
    const auto request = [&w] {
        QString failure;
        return quillon::session::toRequest(w->session->settings(), failure);
    };
    struct Case {
        const char* format;
        int rate;
        int bitrate;  // bit/s; 0 for the formats without one
        int channels;
    };
    const Case cases[] = {
        {"Ogg", 22050, 0, 1},
        {"Wav", 8000, 0, 1},
        {"Mp3", 32000, 256000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // A selection from code is enough for the format list: the session follows it without
        // activated, unlike the rate lists on this page.
        w.combo("ComboBox1")->setCurrentText(c.format);
        const auto r = request();
        // Stops the test on an empty result, which must not be dereferenced below.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->rate, c.rate);
        EXPECT_EQ(r->channels, c.channels);
        if (c.bitrate != 0) {
            EXPECT_EQ(r->bitrate, c.bitrate);
        }
    }

    // WMA reads its own group, with the bit rate picked in its list.
    w.combo("ComboBox1")->setCurrentText("Wma");
    choose(w.combo("ComboBox7"), "48000 Hz");
    // The second entry is picked because the first is selected by default and would not show that
    // the pick is read.
    ASSERT_GT(w.combo("ComboBox3")->count(), 1);
    choose(w.combo("ComboBox3"), w.combo("ComboBox3")->itemText(1));
    auto r = request();
    ASSERT_TRUE(r);
    // The list shows Kbps and the request holds bit/s: an entry of 256 Kbps becomes 256000.
    EXPECT_EQ(r->bitrate, itemNumber(w.combo("ComboBox3")->itemText(1)) * 1000);
    EXPECT_EQ(r->rate, 48000);
    // 48000 Hz allows only stereo for WMA, so two channels are expected without touching the
    // buttons.
    EXPECT_EQ(r->channels, 2);

    // No format chosen: nothing to convert to.
    w.combo("ComboBox1")->setCurrentIndex(-1);
    EXPECT_FALSE(request());
}

// One action must make exactly one change in the session, even when it alters several fields. The
// steps run in order on the same page and later ones depend on earlier ones, so a step cannot be
// moved or removed on its own.
TEST(FormatPage, EachChangeOnThePageReachesTheSessionOnce) {
    LonePage p;
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<void(const ConversionSettings&)> check;
    };
    const Step steps[] = {
        {"WAV rate", [&] { choose(p.combo("ComboBox2"), "8000 Hz"); },
         [](const ConversionSettings& s) { EXPECT_EQ(s.wav.rateIndex, 6); }},
        {"WAV mono", [&] { p.radio("RadioButton10")->click(); },
         [](const ConversionSettings& s) { EXPECT_FALSE(s.wav.stereo); }},
        {"MP3 rate", [&] { choose(p.combo("ComboBox5"), "22050 Hz"); },
         [](const ConversionSettings& s) { EXPECT_EQ(s.mp3.rateIndex, 3); }},
        {"MP3 bit rate", [&] { choose(p.combo("ComboBox6"), "64 Kbps"); },
         [](const ConversionSettings& s) {
             // The MP3 rate was set to 22050 Hz in an earlier step, so the pick goes to the low
             // list, where 64 Kbps is index 5. The high list's pick must stay at its default.
             EXPECT_EQ(s.mp3LowBitrateIndex, 5);
             EXPECT_EQ(s.mp3HighBitrateIndex, kDefaultMp3HighIndex);
         }},
        {"MP3 mono", [&] { p.radio("RadioButton4")->click(); },
         [](const ConversionSettings& s) { EXPECT_FALSE(s.mp3.stereo); }},
        {"WMA rate", [&] { choose(p.combo("ComboBox7"), "11025 Hz"); },
         [](const ConversionSettings& s) {
             // The rate, the forced mono and the refilled list with its first entry all have to
             // arrive in the session as a single change.
             EXPECT_EQ(s.wma.rateIndex, 5);
             EXPECT_FALSE(s.wma.stereo);  // the only choice at 11025 Hz
             EXPECT_EQ(s.wmaBitrateIndex, 0);
         }},
        {"WMA bit rate", [&] { choose(p.combo("ComboBox3"), p.combo("ComboBox3")->itemText(1)); },
         [](const ConversionSettings& s) { EXPECT_EQ(s.wmaBitrateIndex, 1); }},
        {"Ogg rate", [&] { choose(p.combo("ComboBox10"), "32000 Hz"); },
         [](const ConversionSettings& s) { EXPECT_EQ(s.ogg.rateIndex, 2); }},
        {"Ogg mono", [&] { p.radio("RadioButton12")->click(); },
         [](const ConversionSettings& s) { EXPECT_FALSE(s.ogg.stereo); }},
        {"Ogg quality", [&] { p.find<QSlider>("ThinTrackBar3")->setValue(8); },
         [&](const ConversionSettings& s) {
             EXPECT_EQ(s.oggQuality, 8);
             EXPECT_EQ(p.find<QLabel>("Label23")->text(), "8");
         }},
        {"WAV bits", [&] { choose(p.combo("ComboBoxWavBits"), "24 bits"); },
         [](const ConversionSettings& s) { EXPECT_EQ(s.wavBitsIndex, 1); }},
        {"FLAC rate", [&] { choose(p.combo("ComboBoxFlacRate"), "48000 Hz"); },
         [](const ConversionSettings& s) { EXPECT_EQ(s.flac.rateIndex, 0); }},
        {"FLAC bits", [&] { choose(p.combo("ComboBoxFlacBits"), "16 bits"); },
         [](const ConversionSettings& s) { EXPECT_EQ(s.flacBitsIndex, 0); }},
        {"FLAC level", [&] { choose(p.combo("ComboBoxFlacLevel"), "8 (smallest)"); },
         [](const ConversionSettings& s) { EXPECT_EQ(s.flacLevel, 8); }},
        {"FLAC mono", [&] { p.radio("RadioButtonFlacMono")->click(); },
         [](const ConversionSettings& s) { EXPECT_FALSE(s.flac.stereo); }},
        {"Opus bit rate", [&] { choose(p.combo("ComboBoxOpusBitrate"), "64 Kbps"); },
         [](const ConversionSettings& s) { EXPECT_EQ(s.opusBitrateIndex, 8); }},
        {"Opus mono", [&] { p.radio("RadioButtonOpusMono")->click(); },
         [](const ConversionSettings& s) { EXPECT_FALSE(s.opus.stereo); }},
        {"M4a rate", [&] { choose(p.combo("ComboBoxM4aRate"), "Same as source"); },
         [](const ConversionSettings& s) { EXPECT_EQ(s.m4a.rateIndex, kSameAsSourceRateIndex); }},
        {"M4a bit rate", [&] { choose(p.combo("ComboBoxM4aBitrate"), "256 Kbps"); },
         [](const ConversionSettings& s) { EXPECT_EQ(s.m4aBitrateIndex, 1); }},
        {"M4a mono", [&] { p.radio("RadioButtonM4aMono")->click(); },
         [](const ConversionSettings& s) { EXPECT_FALSE(s.m4a.stereo); }},
        {"Reset all", [&] { click(p.find<QLabel>("Label19")); },
         [](const ConversionSettings& s) {
             // These four share the default rate index 1. FLAC starts from index 7 instead and is
             // checked separately below.
             for (const auto* group : {&s.wav, &s.mp3, &s.wma, &s.ogg}) {
                 EXPECT_EQ(group->rateIndex, kDefaultSampleRateIndex);
                 EXPECT_TRUE(group->stereo);
             }
             EXPECT_EQ(s.mp3LowBitrateIndex, kDefaultMp3LowIndex);
             EXPECT_EQ(s.oggQuality, kDefaultOggQuality);
             EXPECT_EQ(s.wmaBitrateIndex, 0);  // WMA was mono
             EXPECT_EQ(s.flac.rateIndex, kDefaultFlacRateIndex);
             EXPECT_EQ(s.flacLevel, kDefaultFlacLevel);
             EXPECT_EQ(s.wavBitsIndex, kDefaultWavBitsIndex);
             EXPECT_TRUE(s.m4a.stereo);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = p.changes;
        step.act();
        // No increase would mean the page kept the change to itself; an increase of two or more
        // would mean that linked controls reported on their own, letting listeners see a half-made
        // state.
        EXPECT_EQ(p.changes, before + 1);
        step.check(p.session.settings());
    }
}

TEST(FormatPage, ShowsWhatTheSessionLoadsAndWritesNothingBack) {
    fixtures::TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "settings.dat").string());
    {
        // The block ends the file's life, which closes it and writes out its buffer before the
        // session reads the same path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            encodeSettingsFile({"ComboBox2=6", "RadioButton10=-1", "ComboBox5=3", "ComboBox9=5",
                                "ComboBox7=5", "ComboBox10=2", "RadioButton12=-1", "Edit4=9"}));
    }
    // The page exists before the load, so it has to follow the session's notice of new settings
    // and cannot simply read them when built.
    LonePage p;
    ASSERT_TRUE(p.session.loadSettings(path));
    // Showing the settings changed nothing in them.
    EXPECT_EQ(p.changes, 1);
    quillon::session::StoredSettings file;
    ASSERT_TRUE(quillon::session::loadSettingsFile(path, file));
    // The file is read a second time without any page, which gives the values the session must
    // still hold after the page has shown them.
    EXPECT_EQ(p.session.settings(), file.conversion);

    EXPECT_EQ(p.combo("ComboBox2")->currentText(), "8000 Hz");
    EXPECT_TRUE(p.radio("RadioButton10")->isChecked());
    EXPECT_EQ(p.combo("ComboBox5")->currentText(), "22050 Hz");
    EXPECT_EQ(items(p.combo("ComboBox6")), mp3LowBitrateItems());
    // Index 5 of the low list, from ComboBox9: the file has no ComboBox6 line, and 22050 Hz makes
    // the low list the one on show.
    EXPECT_EQ(p.combo("ComboBox6")->currentText(), "64 Kbps");
    EXPECT_EQ(p.combo("ComboBox7")->currentText(), "11025 Hz");
    // The file has no line for the WMA channels. Mono follows from its rate, index 5 or 11025 Hz,
    // which also disables the stereo button.
    EXPECT_TRUE(p.radio("RadioButton6")->isChecked());
    EXPECT_FALSE(p.radio("RadioButton5")->isEnabled());
    QStringList wma;
    for (int kbps : wmaBitrates(11025, 1)) {
        wma << QString("%1 Kbps").arg(kbps);
    }
    EXPECT_EQ(items(p.combo("ComboBox3")), wma);
    EXPECT_EQ(p.combo("ComboBox3")->currentIndex(), wma.isEmpty() ? -1 : 0);
    EXPECT_EQ(p.combo("ComboBox10")->currentText(), "32000 Hz");
    EXPECT_TRUE(p.radio("RadioButton12")->isChecked());
    EXPECT_EQ(p.find<QSlider>("ThinTrackBar3")->value(), 9);
    EXPECT_EQ(p.find<QLabel>("Label23")->text(), "9");
}

// At the window's 11-pixel font and at one half as large again, every caption and list shows
// whole, each inside its box, none over another.
TEST(FormatPage, ShowsEveryCaptionWholeAtTwoFontSizes) {
    const QFont appFont = QApplication::font();
    // The font belongs to the whole application, so it is put back however the test ends;
    // otherwise the tests that run after this one would be laid out with the last size tried.
    const auto restore = qScopeGuard([&] { QApplication::setFont(appFont); });
    for (int pixels : {11, 17}) {
        SCOPED_TRACE(pixels);
        QFont font = appFont;
        font.setPixelSize(pixels);
        QApplication::setFont(font);
        // Built after the font is set, so that its size hint and layout are worked out with that
        // font from the start.
        LonePage p;
        p.page.resize(p.page.sizeHint());
        p.page.show();
        // Lets the pending show and layout events run, so the check measures the final positions.
        QApplication::processEvents();
        const QStringList faults = testgui::layoutFaults(&p.page);
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    }
}

// WMA's place shows the group of the format chosen when it is FLAC, Opus or M4a, and WMA's for
// the others; whichever it shows, the page keeps its size and every caption whole at both fonts.
TEST(FormatPage, TheChosenLaterFormatTakesWmaPlace) {
    const QFont appFont = QApplication::font();
    const auto restore = qScopeGuard([&] { QApplication::setFont(appFont); });
    using quillon::convert::OutputFormat;
    // WMA's group comes up twice, at first for WAV and at the end for WMA itself, so the way back
    // from a later format is covered too.
    const std::pair<OutputFormat, const char*> shown[] = {
        {OutputFormat::Wav, "GroupBoxWma"},   {OutputFormat::Flac, "GroupBoxFlac"},
        {OutputFormat::Opus, "GroupBoxOpus"}, {OutputFormat::M4a, "GroupBoxM4a"},
        {OutputFormat::Wma, "GroupBoxWma"},
    };
    for (int pixels : {11, 17}) {
        QFont font = appFont;
        font.setPixelSize(pixels);
        QApplication::setFont(font);
        LonePage p;
        p.page.resize(p.page.sizeHint());
        p.page.show();
        // Taken once before any format is set; every group shown after that has to fit the same
        // size.
        const QSize size = p.page.size();
        for (const auto& [format, box] : shown) {
            SCOPED_TRACE(testing::Message() << pixels << " px, " << box);
            // Changes only the format in a copy of the current settings and hands it to the
            // session, as there is no Files page here to choose it on.
            ConversionSettings s = p.session.settings();
            s.format = format;
            p.session.setSettings(s);
            QApplication::processEvents();
            EXPECT_TRUE(p.find<QGroupBox>(box)->isVisible());
            // The place is compared with that of WMA's own box, whose geometry can be read even
            // while another group is shown instead.
            EXPECT_EQ(p.find<QGroupBox>(box)->geometry().topLeft(),
                      p.find<QGroupBox>("GroupBoxWma")->geometry().topLeft());
            EXPECT_EQ(p.page.sizeHint(), size);
            const QStringList faults = testgui::layoutFaults(&p.page);
            EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
        }
        // The Opus group names its fixed rate instead of a list.
        EXPECT_EQ(p.find<QLabel>("LabelOpusRate")->text(), "48000 Hz, as Opus files are");
        // The search must find nothing: Opus has a label where the other formats have a rate list,
        // and its saved lines have no rate key either.
        EXPECT_EQ(p.page.findChild<QComboBox*>("ComboBoxOpusRate"), nullptr);
    }
}
