#include <gtest/gtest.h>

#include <QGroupBox>
#include <QKeyEvent>
#include <QMouseEvent>

#include "FormHarness.h"
#include "settings/core/FormatRules.h"
#include "util/Errors.h"

using harness::choose;
using harness::items;
using harness::Window;
using namespace quillon::settings;

namespace {

// Keystrokes as the user types them: the selection is replaced, one change event per key.
void typeInto(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
    }
}

void click(QWidget* widget) {
    const QPointF at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

}  // namespace

TEST(FormatPage, ShowsItsGroupsWithTheirDefaults) {
    Window w;
    w.startUp();
    EXPECT_EQ(w->PageControl1->tabText(1), "2. New Format Settings");
    QStringList groups;
    for (QGroupBox* box : w->TabSheet3->findChildren<QGroupBox*>()) {
        groups << box->title();
    }
    EXPECT_EQ(groups,
              QStringList({"Wav settings", "Mp3 settings", "Wma settings", "Ogg settings"}));
    for (QComboBox* rate : {w->ComboBox2, w->ComboBox5, w->ComboBox7, w->ComboBox10}) {
        EXPECT_EQ(items(rate), sampleRateItems());
        EXPECT_EQ(rate->currentText(), "44100 Hz");
        EXPECT_FALSE(rate->isEditable());
    }
    EXPECT_EQ(items(w->ComboBox6), mp3HighBitrateItems());
    EXPECT_EQ(w->ComboBox6->currentText(), "128 Kbps");
    EXPECT_EQ(w.get<QComboBox>("ComboBox8")->currentText(), "128 Kbps");
    EXPECT_EQ(w.get<QComboBox>("ComboBox9")->currentText(), "128 Kbps");
    for (QRadioButton* stereo :
         {w->RadioButton9, w->RadioButton3, w->RadioButton5, w->RadioButton11}) {
        EXPECT_EQ(stereo->text(), "Stereo");
        EXPECT_TRUE(stereo->isChecked());
    }
    EXPECT_EQ(w->ThinTrackBar3->minimum(), -1);
    EXPECT_EQ(w->ThinTrackBar3->maximum(), 10);
    EXPECT_EQ(w->ThinTrackBar3->value(), 3);
    EXPECT_EQ(w->Label23->text(), "3");
    EXPECT_EQ(w.get<QLineEdit>("Edit4")->text(), "3");
    EXPECT_EQ(w->Label19->text(), "Reset all");
    EXPECT_TRUE(w->Label22->wordWrap());
    EXPECT_TRUE(w->Label22->text().startsWith("Specify quality, between -1 (very low) and 10"));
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
    const Case cases[] = {{"32000 Hz", high}, {"22050 Hz", low}, {"48000 Hz", high},
                          {"8000 Hz", low},   {"16000 Hz", low}, {"44100 Hz", high}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        choose(w->ComboBox5, c.rate);
        EXPECT_EQ(items(w->ComboBox6), c.list);
    }

    choose(w->ComboBox6, "192 Kbps");
    choose(w->ComboBox5, "22050 Hz");
    EXPECT_EQ(w->ComboBox6->currentText(), "128 Kbps");
    choose(w->ComboBox6, "64 Kbps");
    choose(w->ComboBox5, "44100 Hz");
    EXPECT_EQ(w->ComboBox6->currentText(), "192 Kbps");
    choose(w->ComboBox5, "22050 Hz");
    EXPECT_EQ(w->ComboBox6->currentText(), "64 Kbps");
    EXPECT_EQ(w.get<QComboBox>("ComboBox8")->currentText(), "192 Kbps");
    EXPECT_EQ(w.get<QComboBox>("ComboBox9")->currentText(), "64 Kbps");

    // Selecting from code runs no handler.
    w->ComboBox5->setCurrentIndex(0);
    EXPECT_EQ(items(w->ComboBox6), low);
}

TEST(FormatPage, WmaRateConstrainsTheChannelButtons) {
    Window w;
    w.startUp();
    choose(w->ComboBox7, "11025 Hz");
    EXPECT_FALSE(w->RadioButton5->isEnabled());
    EXPECT_TRUE(w->RadioButton6->isEnabled());
    EXPECT_TRUE(w->RadioButton6->isChecked());
    choose(w->ComboBox7, "44100 Hz");
    EXPECT_TRUE(w->RadioButton5->isEnabled());
    EXPECT_TRUE(w->RadioButton6->isEnabled());
    EXPECT_TRUE(w->RadioButton6->isChecked());
    choose(w->ComboBox7, "48000 Hz");
    EXPECT_TRUE(w->RadioButton5->isEnabled());
    EXPECT_FALSE(w->RadioButton6->isEnabled());
    EXPECT_TRUE(w->RadioButton5->isChecked());
}

TEST(FormatPage, WmaListFollowsRateAndChannelsWithItsFirstEntrySelected) {
    Window w;
    w.startUp();
    struct Step {
        const char* rate;
        bool mono;
        const char* first;  // the default: never above half the 16-bit PCM bit rate
    };
    for (const Step& s :
         {Step{"44100 Hz", false, "320 Kbps"}, Step{"22050 Hz", true, "160 Kbps"},
          Step{"8000 Hz", false, "128 Kbps"}, Step{"8000 Hz", true, "64 Kbps"},
          Step{"48000 Hz", false, "320 Kbps"}, Step{"32000 Hz", true, "256 Kbps"}}) {
        SCOPED_TRACE(s.rate);
        choose(w->ComboBox7, s.rate);
        (s.mono ? w->RadioButton6 : w->RadioButton5)->setChecked(true);
        const DWORD* rates = BASS_WMA_EncodeGetRates(itemNumber(s.rate), s.mono ? 1 : 2, 0);
        std::vector<std::uint32_t> list;
        for (const DWORD* r = rates; r && *r; ++r) {
            list.push_back(*r);
        }
        list.push_back(0);
        EXPECT_EQ(items(w->ComboBox3), wmaBitrateItems(list.data()));
        EXPECT_EQ(w->ComboBox3->currentIndex(), w->ComboBox3->count() > 0 ? 0 : -1);
        EXPECT_EQ(w->ComboBox3->currentText(), s.first);
        if (w->ComboBox3->count() > 1) {
            // Another pick is undone by the next change of rate.
            w->ComboBox3->setCurrentIndex(1);
        }
    }
}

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
        Window w;
        auto* mirror = w.get<QLineEdit>("Edit4");
        typeInto(mirror, c.typed);
        EXPECT_EQ(w->ThinTrackBar3->value(), c.quality);
        EXPECT_EQ(w->Label23->text(), QString::number(c.quality));
        if (QString(c.typed) != "-") {
            EXPECT_EQ(mirror->text(), c.shown);
        }
    }

    Window w;
    w->ThinTrackBar3->setValue(8);
    EXPECT_EQ(w.get<QLineEdit>("Edit4")->text(), "8");
    EXPECT_EQ(w->Label23->text(), "8");
}

TEST(FormatPage, ResetAllRestoresEveryGroupConsistently) {
    Window w;
    w.startUp();
    choose(w->ComboBox2, "8000 Hz");
    w->RadioButton10->setChecked(true);
    choose(w->ComboBox6, "320 Kbps");
    choose(w->ComboBox5, "22050 Hz");
    choose(w->ComboBox6, "8 Kbps");
    w->RadioButton4->setChecked(true);
    choose(w->ComboBox7, "48000 Hz");  // Mono disabled, Stereo checked
    choose(w->ComboBox10, "11025 Hz");
    w->RadioButton12->setChecked(true);
    w->ThinTrackBar3->setValue(9);

    click(w->Label19);

    for (QComboBox* rate : {w->ComboBox2, w->ComboBox5, w->ComboBox7, w->ComboBox10}) {
        EXPECT_EQ(rate->currentText(), "44100 Hz");
    }
    for (QRadioButton* stereo :
         {w->RadioButton9, w->RadioButton3, w->RadioButton5, w->RadioButton11}) {
        EXPECT_TRUE(stereo->isChecked());
    }
    EXPECT_TRUE(w->RadioButton5->isEnabled());
    EXPECT_TRUE(w->RadioButton6->isEnabled());
    EXPECT_EQ(items(w->ComboBox6), mp3HighBitrateItems());
    EXPECT_EQ(w->ComboBox6->currentText(), "128 Kbps");
    EXPECT_EQ(w.get<QComboBox>("ComboBox8")->currentIndex(), 4);
    EXPECT_EQ(w.get<QComboBox>("ComboBox9")->currentIndex(), 1);
    EXPECT_EQ(w->ThinTrackBar3->value(), 3);
    EXPECT_EQ(w->Label23->text(), "3");
    EXPECT_EQ(w.get<QLineEdit>("Edit4")->text(), "3");
}

TEST(FormatPage, ResetAllLeavesTheWmaListOf44100HzStereo) {
    Window reference;
    reference.startUp();
    const QStringList list = items(reference->ComboBox3);
    ASSERT_GT(list.size(), 4) << "the encoder lists at least five rates at 44100 Hz stereo";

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
        choose(w->ComboBox7, c.rate);
        (c.mono ? w->RadioButton6 : w->RadioButton5)->setChecked(true);
        w->ComboBox3->setCurrentIndex(w->ComboBox3->count() - 1);
        w->Label19Click(w->Label19);
        EXPECT_EQ(items(w->ComboBox3), list);
        EXPECT_EQ(w->ComboBox3->currentIndex(), c.selected);
        EXPECT_TRUE(w->RadioButton5->isChecked());
        EXPECT_TRUE(w->RadioButton5->isEnabled());
        EXPECT_TRUE(w->RadioButton6->isEnabled());
    }
}

TEST(FormatPage, CaptureTargetParametersReadsTheGroupOfTheTargetFormat) {
    Window w;
    w.startUp();
    choose(w->ComboBox2, "8000 Hz");
    w->RadioButton10->setChecked(true);
    choose(w->ComboBox5, "32000 Hz");
    choose(w->ComboBox6, "256 Kbps");
    choose(w->ComboBox10, "22050 Hz");
    w->RadioButton12->setChecked(true);
    struct Case {
        const char* format;
        int rate;
        int bitrate;
        int channels;
    };
    const Case cases[] = {
        {"Ogg", 22050, -7, 1}, {"Wav", 8000, -7, 1}, {"Mp3", 32000, 256000, 2},
        {"wav", -5, -7, -9},   {"", -5, -7, -9},     {"OGG", -5, -7, -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        TargetFormat = c.format;
        TargetRate = -5;
        TargetBitrate = -7;
        TargetChannels = -9;
        w->CaptureTargetParameters();
        EXPECT_EQ(TargetRate, c.rate);
        EXPECT_EQ(TargetBitrate, c.bitrate);
        EXPECT_EQ(TargetChannels, c.channels);
    }

    // WMA reads its own group; without a bit-rate selection the capture fails.
    TargetFormat = "Wma";
    TargetBitrate = -7;
    choose(w->ComboBox7, "48000 Hz");
    if (w->ComboBox3->count() > 0) {
        w->CaptureTargetParameters();
        EXPECT_EQ(TargetBitrate, itemNumber(w->ComboBox3->itemText(0)) * 1000);
        EXPECT_EQ(TargetRate, 48000);
        EXPECT_EQ(TargetChannels, 2);
    }
    w->ComboBox3->setCurrentIndex(-1);
    TargetBitrate = -7;
    EXPECT_THROW(w->CaptureTargetParameters(), EConvertError);
    EXPECT_EQ(TargetBitrate, -7);
}
