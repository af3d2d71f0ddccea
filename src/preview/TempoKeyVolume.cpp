// The developer page's tempo scale. Tempo, key and volume of the preview are the player bar's.
#include <QScrollBar>

#include "app/MainForm.h"
#include "preview/PlayerBar.h"
#include "preview/core/PreviewPlayer.h"

// The developer page's tempo scale: only the factor and the shown total change.
void TForm1::ScrollBar2Change(QObject*) {
    Player->scaleTimes(ScrollBar2->value());
}

void TForm1::LoadPreview(const QString& path) {
    playerBar->load(path);
}
