// The preview player: loading a file, Play/Pause, Stop, the position slider and its clock, and
// the end of a file.
//
// Threads: everything here runs on the user-interface thread, except OnStreamEnd, which the
// audio library calls on a thread of its own; it only queues the stop (see StreamEnd.h).
#include <QCoreApplication>
#include <QTreeWidget>
#include <optional>

#include "PreviewAudio.h"
#include "SliderGuard.h"
#include "StreamEnd.h"
#include "app/MainForm.h"
#include "app/State.h"
#include "controls/Guard.h"
#include "sources/FilesPage.h"
#include "sources/SourceFiles.h"
#include "util/PracticeLoop.h"

using namespace quillon::preview;

namespace {

const QString kPlay = QStringLiteral("Play");
const QString kPause = QStringLiteral("Pause");
// Any non-zero value: a file has been loaded, so the tempo handler may follow the stream.
constexpr int kPositionSyncOn = 500000;

}  // namespace

void QueueForMainWindow(DWORD channel, void (TForm1::*handler)(DWORD)) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [channel, handler] {
            RunGuarded([channel, handler] {
                if (Form1 != nullptr) {
                    (Form1->*handler)(channel);
                }
            });
        },
        Qt::QueuedConnection);
}

void OnStreamEnd(HSYNC, DWORD channel, DWORD, void*) {
    QueueForMainWindow(channel, &TForm1::PreviewStreamEnded);
}

void TForm1::PreviewStreamEnded(DWORD channel) {
    // The stop was queued for a stream that has since been replaced (another file loaded, or a
    // conversion under way): pressing Stop now would stop or rewind the wrong stream.
    if (channel != CurrentStream) {
        return;
    }
    BitBtn11Click(BitBtn11);
}

void TForm1::LoadPreview(const QString& path) {
    // A loop belongs to its file: another file starts without one.
    if (path != PreviewFile) {
        LoopStartSeconds.reset();
        LoopEndSeconds.reset();
    }
    PreviewFile = path;
    PreviewLengthMs = ProbeDurationMs(PreviewFile);
    TempoFactor = tempoFactorOf(ThinTrackBar2->position());
    PreviewTotalText = scaledDurationText(PreviewLengthMs, TempoFactor);
    BASS_StreamFree(CurrentStream);
    CurrentStream = 0;
    CurrentStream = createPreviewStream(PreviewFile);
    KeyShift = ComboBox4->currentIndex() - 12;
    applyKey(CurrentStream, KeyShift);
    TempoChange = ThinTrackBar2->position() - 100;
    applyTempo(CurrentStream, TempoChange);
    applyVolume(CurrentStream, 100 - ThinTrackBar4->position());
    ScrollBar1Change(ScrollBar1);
    PositionSyncEnabled = kPositionSyncOn;
    btnOpen->setText(PreviewFile);
    ThinTrackBar1->setMax(ScaledLengthSeconds());
    // The guard stays down: moving the slider back to 0 seeks there.
    ThinTrackBar1->setPosition(0);
    BASS_ChannelSetSync(CurrentStream, BASS_SYNC_END, 0, OnStreamEnd, nullptr);
    // The same file loaded again keeps its loop.
    BASS_ChannelSetSync(CurrentStream, BASS_SYNC_LOOP, 0, OnLoopPass, nullptr);
    ApplyLoop();
}

int TForm1::ScaledLengthSeconds() {
    return scaledLengthSeconds(CurrentStream, TempoFactor);
}

void TForm1::BitBtn10Click(QObject*) {
    if (BitBtn10->text() == kPause) {
        BitBtn10->setText(kPlay);
        BASS_ChannelPause(CurrentStream);
        Timer1->stop();
        return;
    }
    const std::optional<QString> path = filesPage->selectedPath();
    if (!path || BitBtn10->text() != kPlay) {
        return;
    }
    // A stream that a conversion or the developer page has released is loaded again as well.
    if (*path != PreviewFile || ThinTrackBar1->position() == 0 || CurrentStream == 0) {
        LoadPreview(*path);
    }
    if (CurrentStream == 0) {
        ShowCannotPlay();
        return;
    }
    BitBtn10->setText(kPause);
    seekToPlaybackSecond(CurrentStream, ThinTrackBar1->position(), TempoFactor);
    // With a loop set, playing starts inside it.
    if (const auto span = quillon::practice::spanOf(LoopStartSeconds, LoopEndSeconds)) {
        const double here = fileSecondsNow(CurrentStream);
        if (here < span->start || here >= span->end) {
            seekToFileSeconds(CurrentStream, span->start);
        }
    }
    if (!BASS_ChannelPlay(CurrentStream, false)) {
        BitBtn10->setText(kPlay);
        ShowCannotPlay();
        return;
    }
    // The first tick comes at once and fills the status bar.
    Timer1->setInterval(1);
    Timer1->start();
}

void TForm1::ShowCannotPlay() {
    StatusBar1->setPanelText(0, QString());
    StatusBar1->setPanelText(1, QString());
    StatusBar1->setPanelText(2, QStringLiteral("Cannot play ") + FileNamePart(PreviewFile));
}

void TForm1::BitBtn11Click(QObject*) {
    Timer1->stop();
    BASS_ChannelStop(CurrentStream);
    // The guard stays down: moving the slider back to 0 seeks there.
    ThinTrackBar1->setPosition(0);
    BASS_ChannelSetPosition(CurrentStream, BASS_ChannelSeconds2Bytes(CurrentStream, 0.0));
    BitBtn10->setText(kPlay);
    for (int panel = 0; panel < 3; ++panel) {
        StatusBar1->setPanelText(panel, QString());
    }
}

void TForm1::Timer1Timer(QObject*) {
    Timer1->setInterval(1000);
    // The slider is the clock: it advances by itself and is not read back from the stream, so
    // its own move must not seek.
    const SliderGuard guard(ThinTrackBar1);
    // A loop goes back in time, which a clock that only counts cannot follow: while one is set,
    // the clock reads the stream.
    if (quillon::practice::spanOf(LoopStartSeconds, LoopEndSeconds)) {
        ThinTrackBar1->setPosition(playbackSecondNow(CurrentStream, TempoFactor));
    }
    StatusBar1->setPanelText(0, clockText(ThinTrackBar1->position(), PreviewTotalText));
    StatusBar1->setPanelText(2, FileNamePart(PreviewFile));
    ThinTrackBar1->setPosition(ThinTrackBar1->position() + 1);
}

void TForm1::ThinTrackBar1Change(QObject*) {
    if (ThinTrackBar1->Tag == 1) {
        return;
    }
    seekToPlaybackSecond(CurrentStream, ThinTrackBar1->position(), TempoFactor);
    StatusBar1->setPanelText(0, clockText(ThinTrackBar1->position(), PreviewTotalText));
    Label1->setText(QStringLiteral("Tempo %1%").arg(ThinTrackBar2->position()));
}

void TForm1::ListView1DblClick(QObject*) {
    const std::optional<QString> path = filesPage->selectedPath();
    if (!path) {
        return;
    }
    LoadPreview(*path);
    BitBtn11Click(BitBtn11);
    BitBtn10Click(BitBtn10);
}
