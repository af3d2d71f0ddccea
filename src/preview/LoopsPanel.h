// The saved loops of the file in the player: a list to choose, rename and delete them, and a
// button that keeps the loop that plays now. A panel of the main window below the waveform,
// hidden until asked for (L), so that the window keeps its look without it; shown, it is in the
// window's Tab order. Keys 1 to 9 of the main window choose the first nine.
#pragma once

#include <QList>
#include <QWidget>

#include "util/PracticeLoop.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace quillon::preview {
class PreviewPlayer;
}
namespace quillon::session {
class Session;
}

class LoopsPanel : public QWidget {
    Q_OBJECT

public:
    LoopsPanel(quillon::preview::PreviewPlayer& player, quillon::session::Session& session,
               QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    // The loops of the player's file, shown afresh.
    void refresh();
    // Keeps the loop that plays now under a new name; false when there is none.
    bool keepCurrent();
    // Plays the loop at `index` of the list (its tempo, key and tuning, from A); false when
    // there is none.
    bool choose(int index);
    void renameSelected();
    void deleteSelected();

    // "1. Solo  1:01.5 – 1:08.2  60 %  key -2  +15 ct": what a row says.
    static QString rowText(int index, const quillon::practice::SavedLoop& loop);

signals:
    // A line for the status bar.
    void noted(const QString& note);

protected:
    // Delete, F2 and Escape in the list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void store();
    void nameEdited(QListWidgetItem* item);

    quillon::preview::PreviewPlayer& player_;
    quillon::session::Session& session_;
    QString file_;
    QList<quillon::practice::SavedLoop> loops_;
    QListWidget* list_ = nullptr;
    QPushButton* keepButton_ = nullptr;
    QPushButton* chooseButton_ = nullptr;
    QPushButton* renameButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* hideButton_ = nullptr;
    bool filling_ = false;
};
