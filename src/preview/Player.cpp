// The player bar: loading a file, Play/Pause, Stop, the position slider and its clock, and the
// end of a file. The player (src/preview/core) plays; this shows it.
#include <QTreeWidget>
#include <optional>

#include "SliderGuard.h"
#include "app/MainForm.h"
#include "app/State.h"
#include "controls/Guard.h"
#include "preview/core/PreviewPlayer.h"
#include "sources/FilesPage.h"
#include "sources/SourceFiles.h"

namespace {

const QString kPlay = QStringLiteral("Play");
const QString kPause = QStringLiteral("Pause");
constexpr int kPathColumn = 2;
constexpr int kOriginalKeyIndex = 12;  // "Original Key"; the index minus 12 is the shift
// Any non-zero value: a file has been loaded, so the tempo handler may follow the stream.
constexpr int kPositionSyncOn = 500000;

}  // namespace

void TForm1::LoadPreview(const QString& path) {
    // The player takes the controls' settings with the file; the top of the volume bar is loudest.
    Player->setTempo(ThinTrackBar2->position());
    Player->setKey(ComboBox4->currentIndex() - kOriginalKeyIndex);
    Player->setVolume(100 - ThinTrackBar4->position());
    Player->load(path);
    PositionSyncEnabled = kPositionSyncOn;
    ThinTrackBar1->setMax(Player->scaledLengthSeconds());
    // The guard stays down: moving the slider back to 0 seeks there.
    ThinTrackBar1->setPosition(0);
    // The same file loaded again keeps its loop, another starts without one.
    ShowLoopSpan();
}

void TForm1::BitBtn10Click(QObject*) {
    if (BitBtn10->text() == kPause) {
        BitBtn10->setText(kPlay);
        Player->pause();
        Timer1->stop();
        return;
    }
    const std::optional<QString> path = filesPage->selectedPath();
    if (!path || BitBtn10->text() != kPlay) {
        return;
    }
    // A stream that a conversion or the developer page has released is loaded again as well.
    if (*path != Player->file() || ThinTrackBar1->position() == 0 || !Player->isLoaded()) {
        LoadPreview(*path);
    }
    if (!Player->isLoaded()) {
        ShowCannotPlay();
        return;
    }
    BitBtn10->setText(kPause);
    Player->seekToPlaybackSecond(ThinTrackBar1->position());
    // With a loop set, the player starts inside it.
    if (!Player->play()) {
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
    StatusBar1->setPanelText(2, QStringLiteral("Cannot play ") + FileNamePart(Player->file()));
}

void TForm1::BitBtn11Click(QObject*) {
    Timer1->stop();
    Player->stop();
    // The guard stays down: moving the slider back to 0 seeks there.
    ThinTrackBar1->setPosition(0);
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
    if (Player->loopSpan()) {
        ThinTrackBar1->setPosition(Player->playbackSecond());
    }
    StatusBar1->setPanelText(0, Player->clockText(ThinTrackBar1->position()));
    StatusBar1->setPanelText(2, FileNamePart(Player->file()));
    ThinTrackBar1->setPosition(ThinTrackBar1->position() + 1);
}

void TForm1::ThinTrackBar1Change(QObject*) {
    if (ThinTrackBar1->Tag == 1) {
        return;
    }
    Player->seekToPlaybackSecond(ThinTrackBar1->position());
    StatusBar1->setPanelText(0, Player->clockText(ThinTrackBar1->position()));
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
