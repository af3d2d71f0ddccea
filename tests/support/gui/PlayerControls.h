// The player bar's controls, found by their names in a window or in the bar itself.
#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include "Widgets.h"
#include "controls/LinkLabel.h"
#include "controls/StatusBar.h"
#include "controls/ThinTrackBar.h"

namespace testgui {

struct PlayerControls {
    explicit PlayerControls(const QWidget* w)
        : BitBtn10(child<QPushButton>(w, "BitBtn10")),
          BitBtn11(child<QPushButton>(w, "BitBtn11")),
          LoopA(child<QPushButton>(w, "LoopA")),
          LoopB(child<QPushButton>(w, "LoopB")),
          LoopClear(child<QPushButton>(w, "LoopClear")),
          LoopSpeedUp(child<QPushButton>(w, "LoopSpeedUp")),
          ThinTrackBar1(child<TThinTrackBar>(w, "ThinTrackBar1")),
          Label27(child<TLinkLabel>(w, "Label27")),
          ThinTrackBar4(child<TThinTrackBar>(w, "ThinTrackBar4")),
          Label1(child<TLinkLabel>(w, "Label1")),
          ThinTrackBar2(child<TThinTrackBar>(w, "ThinTrackBar2")),
          Label9(child<TLinkLabel>(w, "Label9")),
          ComboBox4(child<QComboBox>(w, "ComboBox4")),
          StatusBar1(child<TStatusBar>(w, "StatusBar1")),
          Timer1(child<QTimer>(w, "Timer1")) {}

    QPushButton* BitBtn10;         // Play / Pause
    QPushButton* BitBtn11;         // Stop
    QPushButton* LoopA;            // the loop starts here
    QPushButton* LoopB;            // the loop ends here
    QPushButton* LoopClear;        // clears the loop
    QPushButton* LoopSpeedUp;      // each pass a little faster
    TThinTrackBar* ThinTrackBar1;  // position
    TLinkLabel* Label27;           // "Vol"
    TThinTrackBar* ThinTrackBar4;  // volume
    TLinkLabel* Label1;            // "Tempo 100%"
    TThinTrackBar* ThinTrackBar2;  // tempo
    TLinkLabel* Label9;            // "Key"
    QComboBox* ComboBox4;          // key
    TStatusBar* StatusBar1;
    QTimer* Timer1;  // the position clock
};

inline PlayerControls controls(const QWidget& window) {
    return PlayerControls(&window);
}

}  // namespace testgui
