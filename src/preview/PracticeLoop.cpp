// The practice loop of the preview: A and B set at the current position, the span painted on
// the position slider, and the loop that speeds up a little each pass. The loop itself is the
// player's (seamless, at any tempo and key, in file time); this only shows it.
#include "app/MainForm.h"
#include "preview/core/PreviewPlayer.h"

using quillon::practice::Span;

void TForm1::LoopAClick(QObject*) {
    Player->setLoopStart();
}

void TForm1::LoopBClick(QObject*) {
    Player->setLoopEnd();
}

void TForm1::LoopClearClick(QObject*) {
    Player->clearLoop();
}

// The slider counts playback seconds, the loop file seconds.
void TForm1::ShowLoopSpan() {
    const float factor = Player->tempoFactor();
    const std::optional<double> start = Player->loopStart();
    if (const std::optional<Span> span = Player->loopSpan()) {
        ThinTrackBar1->setMarkedSpan(span->start * factor, span->end * factor);
    } else if (start) {
        ThinTrackBar1->setMarkedSpan(*start * factor, *start * factor);
    } else {
        ThinTrackBar1->clearMarkedSpan();
    }
    LoopClear->setEnabled(start || Player->loopEnd());
}
