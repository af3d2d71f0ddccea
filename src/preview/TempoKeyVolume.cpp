// Tempo, key and volume of the preview, and their reset links. Tempo and key also carry over
// into every conversion, which reads the controls itself; volume is the preview's alone.
#include "SliderGuard.h"
#include "app/MainForm.h"
#include "preview/core/PreviewPlayer.h"

namespace {

constexpr int kNormalTempo = 100;
constexpr int kOriginalKeyIndex = 12;  // "Original Key"; the index minus 12 is the shift
constexpr int kMiddleVolume = 50;

}  // namespace

void TForm1::ThinTrackBar2Change(QObject*) {
    const int tempo = ThinTrackBar2->position();
    Label1->setText(QStringLiteral("Tempo %1%").arg(tempo));
    // Stream, factor and total follow.
    Player->setTempo(tempo);
    // The slider's range and position are rescaled below, which must not seek.
    const SliderGuard guard(ThinTrackBar1);
    ThinTrackBar1->setMax(Player->scaledLengthSeconds());
    // The loop stays put in file time, so its span on the slider scales.
    ShowLoopSpan();
    if (PositionSyncEnabled == 0) {
        return;
    }
    // Same point of the music, in the new playback time.
    ThinTrackBar1->setPosition(Player->playbackSecond());
    // A stopped player's empty clock stays empty.
    if (!StatusBar1->panelText(0).isEmpty()) {
        StatusBar1->setPanelText(0, Player->clockText(ThinTrackBar1->position()));
    }
}

void TForm1::ComboBox4Change(QObject*) {
    Player->setKey(ComboBox4->currentIndex() - kOriginalKeyIndex);
}

void TForm1::ComboBox4CloseUp(QObject* sender) {
    ComboBox4Change(sender);
}

void TForm1::ThinTrackBar4Change(QObject*) {
    // The top of the bar is loudest.
    Player->setVolume(100 - ThinTrackBar4->position());
}

void TForm1::Label1Click(QObject*) {
    ThinTrackBar2->setPosition(kNormalTempo);
}

void TForm1::Label9Click(QObject*) {
    // Setting the index from code raises no change, so the key is applied here.
    ComboBox4->setCurrentIndex(kOriginalKeyIndex);
    ComboBox4CloseUp(ComboBox4);
}

void TForm1::Label27Click(QObject*) {
    ThinTrackBar4->setPosition(kMiddleVolume);
}
