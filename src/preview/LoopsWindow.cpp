/*
 * Lists the saved loops of the player's file in a dialog and plays, keeps, renames and deletes
 * them. loops_ is a working copy of the session's loops for file_, and row i of the list shows
 * loops_[i]. Keeping, renaming and deleting change that copy first; store() then writes it to the
 * session and refresh() reads it back and rebuilds the rows. filling_ is up while code writes row
 * texts, so that those writes are not taken for renames.
 */
#include "LoopsWindow.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "controls/Guard.h"
#include "preview/core/PreviewPlayer.h"
#include "session/Session.h"

using quillon::practice::SavedLoop;

namespace {

// "1:01.5": minutes, seconds and a tenth.
QString timeText(double seconds) {
    // Rounding to tenths comes before the split, so that a carry reaches the minutes: 59.96 s
    // gives 600 tenths and reads "1:00.0", not "0:60.0".
    const int tenths = static_cast<int>(std::lround(seconds * 10.0));
    return QStringLiteral("%1:%2.%3")
        .arg(tenths / 600)
        .arg((tenths / 10) % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

QString signedNumber(int n) {
    return n > 0 ? QStringLiteral("+%1").arg(n) : QString::number(n);
}

}  // namespace

// `index` counts from 0 and is shown from 1. A key or tuning of 0 is left out: key -2 with 0 cents
// adds "key -2" and nothing more.
QString LoopsWindow::rowText(int index, const SavedLoop& loop) {
    QString text = QStringLiteral("%1. %2   %3 \u2013 %4   %5 %")
                       .arg(index + 1)
                       .arg(loop.name, timeText(loop.start), timeText(loop.end))
                       .arg(loop.tempo);
    if (loop.key != 0) {
        text += QStringLiteral("   key %1").arg(signedNumber(loop.key));
    }
    if (loop.cents != 0) {
        text += QStringLiteral("   %1 ct").arg(signedNumber(loop.cents));
    }
    return text;
}

LoopsWindow::LoopsWindow(quillon::preview::PreviewPlayer& player,
                         quillon::session::Session& session, QWidget* parent)
    : QDialog(parent), player_(player), session_(session) {
    setObjectName(QStringLiteral("LoopsWindow"));
    setWindowTitle(QStringLiteral("Saved loops"));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("SavedLoops"));
    list_->setAccessibleName(QStringLiteral("Saved loops"));
    list_->setAccessibleDescription(
        QStringLiteral("Enter plays the loop, F2 renames it, Delete removes it"));
    // Renaming edits the name alone (F2, Rename), never the whole row.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->installEventFilter(this);
    auto* label = new QLabel(QStringLiteral("&Loops of this file:"), this);
    label->setBuddy(list_);

    const auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        // Enter in the list plays a loop, but the list lets the key through to the dialog, which
        // would then click an auto-default button as well.
        b->setAutoDefault(false);
        return b;
    };
    keepButton_ = button("KeepLoop", QStringLiteral("&Keep the loop"));
    keepButton_->setToolTip(QStringLiteral("Keep the loop that plays now (K)"));
    chooseButton_ = button("ChooseLoop", QStringLiteral("&Play"));
    renameButton_ = button("RenameLoop", QStringLiteral("&Rename"));
    deleteButton_ = button("DeleteLoop", QStringLiteral("&Delete"));

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {keepButton_, chooseButton_, renameButton_, deleteButton_}) {
        buttons->addWidget(b);
    }
    auto* close = button("CloseLoops", QStringLiteral("Close"));
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* root = new QVBoxLayout(this);
    root->addWidget(label);
    root->addWidget(list_, 1);
    root->addLayout(buttons);

    const auto on = [this](QPushButton* b, void (LoopsWindow::*handler)()) {
        connect(b, &QPushButton::clicked, this,
                [this, handler] { RunGuarded([&] { (this->*handler)(); }); });
    };
    // These two stand apart from on(), which takes handlers without arguments or result:
    // keepCurrent() returns a bool, and choose() needs a row too.
    connect(keepButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { keepCurrent(); }); });
    connect(chooseButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { choose(list_->currentRow()); }); });
    on(renameButton_, &LoopsWindow::renameSelected);
    on(deleteButton_, &LoopsWindow::deleteSelected);
    // Hiding keeps the object and its connections, so the list goes on following the player's file
    // while the dialog is closed.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    connect(list_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { RunGuarded([&] { choose(list_->row(item)); }); });
    connect(list_, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { RunGuarded([&] { nameEdited(item); }); });
    // An edit given up (Escape) shows the whole row again.
    connect(list_->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        // Queued, because the view is still closing its editor when this signal comes and a
        // rebuild would delete the row under it. After an accepted edit nameEdited() has queued
        // its store() first, so this refresh reads the new name.
        QMetaObject::invokeMethod(
            this, [this] { RunGuarded([this] { refresh(); }); }, Qt::QueuedConnection);
    });
    connect(&player_, &quillon::preview::PreviewPlayer::fileLoaded, this,
            [this] { RunGuarded([this] { refresh(); }); });
    resize(420, 260);
}

// Handles the keys before the list does, and returning true keeps them from it. The name editor is
// a widget of its own, so Delete typed there removes a character, not the loop.
bool LoopsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete) {
            RunGuarded([this] { deleteSelected(); });
            return true;
        }
        if (key == Qt::Key_F2) {
            RunGuarded([this] { renameSelected(); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LoopsWindow::refresh() {
    file_ = player_.file();
    loops_ = file_.isEmpty() ? QList<SavedLoop>() : session_.savedLoops().loopsOf(file_);
    // Read before clear(), which leaves no current row.
    const int row = list_->currentRow();
    // setFlags() on an item already in the list raises itemChanged; without the flag nameEdited()
    // would store the whole row text as the loop's name.
    filling_ = true;
    list_->clear();
    for (int i = 0; i < loops_.size(); ++i) {
        auto* item = new QListWidgetItem(rowText(i, loops_[i]), list_);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    filling_ = false;
    // The selection stays at its place or moves to the new last row: with row 2 of three loops
    // deleted, two are left and row 1 is selected.
    list_->setCurrentRow(std::clamp(row, 0, static_cast<int>(loops_.size()) - 1));
    const bool any = !loops_.isEmpty();
    for (QPushButton* b : {chooseButton_, renameButton_, deleteButton_}) {
        b->setEnabled(any);
    }
}

// Writes the whole list for file_, not for the player's present file, so a caller must have the
// two matched before it changes loops_. The refresh replaces loops_ and every item; item pointers
// from before are dead afterwards.
void LoopsWindow::store() {
    session_.savedLoops().setLoops(file_, loops_);
    refresh();
}

bool LoopsWindow::keepCurrent() {
    // The player may have moved to another file since the last refresh; without this the loop
    // would be added to the old file's list.
    if (player_.file() != file_) {
        refresh();
    }
    const std::optional<SavedLoop> loop =
        player_.currentLoop(quillon::session::SavedLoops::freeName(loops_));
    if (!loop || file_.isEmpty()) {
        emit noted(QStringLiteral("No loop to keep: set A and B first"));
        return false;
    }
    loops_ << *loop;
    store();
    // store() restores the earlier selection, so the new row is selected after it.
    list_->setCurrentRow(static_cast<int>(loops_.size()) - 1);
    // The number keys reach nine loops, so the tenth and later are announced without a key.
    emit noted(loops_.size() <= 9
                   ? QStringLiteral("Kept as %1: %2 plays it").arg(loop->name).arg(loops_.size())
                   : QStringLiteral("Kept as %1").arg(loop->name));
    return true;
}

bool LoopsWindow::choose(int index) {
    if (player_.file() != file_) {
        refresh();
    }
    // Also catches -1, which currentRow() gives when nothing is selected.
    if (index < 0 || index >= loops_.size()) {
        return false;
    }
    player_.takeLoop(loops_[index]);
    list_->setCurrentRow(index);
    emit noted(QStringLiteral("Loop %1: %2").arg(index + 1).arg(loops_[index].name));
    return true;
}

void LoopsWindow::renameSelected() {
    if (QListWidgetItem* item = list_->currentItem()) {
        // The row shows the name alone while it is edited.
        filling_ = true;
        // The flag is up because setText() raises itemChanged, which would otherwise count as a
        // finished rename before the editor opens.
        item->setText(loops_[list_->row(item)].name);
        filling_ = false;
        list_->editItem(item);
    }
}

// Runs for each itemChanged, and goes on only when the change came from the editor. An empty name
// still leads to store(), which puts the full row text back.
void LoopsWindow::nameEdited(QListWidgetItem* item) {
    const int row = list_->row(item);
    if (filling_ || row < 0 || row >= loops_.size()) {
        return;
    }
    const QString name = item->text().trimmed();
    // An empty name changes nothing.
    if (!name.isEmpty()) {
        loops_[row].name = name;
    }
    // The list is rebuilt once the editor has let go of the row.
    QMetaObject::invokeMethod(
        this,
        [this, row] {
            // The row number is captured, not the item, since store() deletes the items.
            RunGuarded([&] {
                store();
                list_->setCurrentRow(row);
            });
        },
        Qt::QueuedConnection);
}

// Deletes without asking. The selection keeps its row, so the next loop moves up into it: deleting
// row 0 leaves the former row 1 selected.
void LoopsWindow::deleteSelected() {
    const int row = list_->currentRow();
    if (row < 0 || row >= loops_.size()) {
        return;
    }
    loops_.removeAt(row);
    store();
}
