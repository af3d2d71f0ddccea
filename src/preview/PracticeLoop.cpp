// The practice loop of the preview: A and B set at the current position, the span painted on
// the position slider, and the loop that speeds up a little each pass. The loop itself is the
// tempo stream's (seamless, at any tempo and key); this only hands it A and B in file time.
//
// Threads: everything here runs on the user-interface thread, except OnLoopPass, which the
// audio library calls on a thread of its own; it only queues the user-interface half.
#include <QCoreApplication>

#include "PreviewAudio.h"
#include "StreamEnd.h"
#include "app/MainForm.h"
#include "app/State.h"
#include "controls/Guard.h"
#include "util/PracticeLoop.h"

using namespace quillon::preview;
using namespace quillon::practice;

void OnLoopPass(HSYNC, DWORD channel, DWORD, void*) {
    QueueForMainWindow(channel, &TForm1::PreviewLoopPassed);
}

void TForm1::LoopAClick(QObject*) {
    const double here = fileSecondsNow(CurrentStream);
    if (CurrentStream == 0 || here < 0) {
        return;
    }
    LoopStartSeconds = here;
    ApplyLoop();
}

void TForm1::LoopBClick(QObject*) {
    const double here = fileSecondsNow(CurrentStream);
    if (CurrentStream == 0 || here < 0) {
        return;
    }
    LoopEndSeconds = here;
    ApplyLoop();
}

void TForm1::LoopClearClick(QObject*) {
    LoopStartSeconds.reset();
    LoopEndSeconds.reset();
    ApplyLoop();
}

void TForm1::ApplyLoop() {
    if (const std::optional<Span> span = spanOf(LoopStartSeconds, LoopEndSeconds)) {
        setLoop(CurrentStream, span->start, span->end);
    } else {
        clearLoop(CurrentStream);
    }
    ShowLoopSpan();
}

// The slider counts playback seconds, the loop file seconds.
void TForm1::ShowLoopSpan() {
    if (const std::optional<Span> span = spanOf(LoopStartSeconds, LoopEndSeconds)) {
        ThinTrackBar1->setMarkedSpan(span->start * TempoFactor, span->end * TempoFactor);
    } else if (LoopStartSeconds) {
        ThinTrackBar1->setMarkedSpan(*LoopStartSeconds * TempoFactor,
                                     *LoopStartSeconds * TempoFactor);
    } else {
        ThinTrackBar1->clearMarkedSpan();
    }
    LoopClear->setEnabled(LoopStartSeconds || LoopEndSeconds);
}

void TForm1::PreviewLoopPassed(DWORD channel) {
    if (channel != CurrentStream || !LoopSpeedUp->isChecked()) {
        return;
    }
    const int next =
        nextPassTempo(ThinTrackBar2->position(), option(OptionId::SpeedUpStep).defaultValue,
                      option(OptionId::SpeedUpLimit).defaultValue);
    // The tempo handler follows: label, stream, and the slider's range.
    ThinTrackBar2->setPosition(next);
}
