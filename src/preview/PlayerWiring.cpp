// Wires the player, tempo, key and volume controls of the bottom bar and the source list's
// double-click to their handlers, and the player's news to the controls that show it.
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "app/MainForm.h"
#include "controls/Guard.h"
#include "preview/core/PreviewPlayer.h"
#include "sources/FilesPage.h"

using quillon::preview::PreviewPlayer;

void TForm1::ConnectPlayer() {
    const auto on = [this](auto* control, auto signal, void (TForm1::*handler)(QObject*)) {
        connect(control, signal, this,
                [this, control, handler] { RunGuarded([&] { (this->*handler)(control); }); });
    };
    on(BitBtn10, &QPushButton::clicked, &TForm1::BitBtn10Click);
    on(BitBtn11, &QPushButton::clicked, &TForm1::BitBtn11Click);
    on(Timer1, &QTimer::timeout, &TForm1::Timer1Timer);
    on(ThinTrackBar1, &TThinTrackBar::valueChanged, &TForm1::ThinTrackBar1Change);
    connect(filesPage, &FilesPage::rowActivated, this,
            [this] { RunGuarded([this] { ListView1DblClick(filesPage); }); });
    connect(filesPage, &FilesPage::previewStopRequested, BitBtn11, &QPushButton::click);
    on(ThinTrackBar2, &TThinTrackBar::valueChanged, &TForm1::ThinTrackBar2Change);
    // Only the user's choice applies the key; an index set from code does nothing.
    on(ComboBox4, &QComboBox::activated, &TForm1::ComboBox4Change);
    on(ThinTrackBar4, &TThinTrackBar::valueChanged, &TForm1::ThinTrackBar4Change);
    on(Label1, &TLinkLabel::clicked, &TForm1::Label1Click);
    on(Label9, &TLinkLabel::clicked, &TForm1::Label9Click);
    on(Label27, &TLinkLabel::clicked, &TForm1::Label27Click);
    on(LoopA, &QPushButton::clicked, &TForm1::LoopAClick);
    on(LoopB, &QPushButton::clicked, &TForm1::LoopBClick);
    on(LoopClear, &QPushButton::clicked, &TForm1::LoopClearClick);

    // The end of the file presses Stop.
    connect(Player, &PreviewPlayer::ended, this,
            [this] { RunGuarded([this] { BitBtn11Click(BitBtn11); }); });
    connect(Player, &PreviewPlayer::loopChanged, this,
            [this] { RunGuarded([this] { ShowLoopSpan(); }); });
    // A loop that speeds up moves the tempo slider, whose handler does the rest.
    connect(Player, &PreviewPlayer::tempoChanged, this,
            [this](int percent) { RunGuarded([&] { ThinTrackBar2->setPosition(percent); }); });
    Player->setSpeedUp(LoopSpeedUp->isChecked());
    connect(LoopSpeedUp, &QPushButton::toggled, Player, &PreviewPlayer::setSpeedUp);
}
