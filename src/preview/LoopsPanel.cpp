/*
 * Lists the saved loops of the player's file and lets the user keep, play, rename and delete them.
 * loops_ is a working copy for file_, with list rows in the same order, so a row number is also an
 * index into it. Changes are made in loops_ and then go through store(), which writes the whole
 * list to the session and calls refresh() to read it back and rebuild the rows. While code sets
 * row texts, filling_ is true so that nameEdited does not take them for the user's edits.
 */
#include "LoopsPanel.h"

#include <QGridLayout>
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
    // Rounding to tenths comes before the split, so a carry reaches the minutes: 59.96 seconds
    // gives 600 tenths and "1:00.0", not "0:60.0". Likewise 61.5 gives 615 and "1:01.5".
    const int tenths = static_cast<int>(std::lround(seconds * 10.0));
    return QStringLiteral("%1:%2.%3")
        .arg(tenths / 600)
        .arg((tenths / 10) % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

// Negative numbers bring their own sign, so only positive ones need one added: 2 gives "+2", -2
// stays "-2".
QString signedNumber(int n) {
    return n > 0 ? QStringLiteral("+%1").arg(n) : QString::number(n);
}

}  // namespace

QString LoopsPanel::rowText(int index, const SavedLoop& loop) {
    QString text = QStringLiteral("%1. %2   %3 \u2013 %4   %5 %")
                       .arg(index + 1)
                       .arg(loop.name, timeText(loop.start), timeText(loop.end))
                       .arg(loop.tempo);
    // Key and cents appear only when they differ from zero, which keeps the usual row short.
    if (loop.key != 0) {
        text += QStringLiteral("   key %1").arg(signedNumber(loop.key));
    }
    if (loop.cents != 0) {
        text += QStringLiteral("   %1 ct").arg(signedNumber(loop.cents));
    }
    return text;
}

LoopsPanel::LoopsPanel(quillon::preview::PreviewPlayer& player, quillon::session::Session& session,
                       QWidget* parent)
    : QWidget(parent), player_(player), session_(session) {
    setObjectName(QStringLiteral("LoopsPanel"));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("SavedLoops"));
    list_->setAccessibleName(QStringLiteral("Saved loops"));
    list_->setAccessibleDescription(
        QStringLiteral("Enter plays the loop, F2 renames it, Delete removes it, Escape hides the "
                       "list"));
    // A few rows high: the panel adds little to the window's height.
    list_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Room for four lines of text plus the frame on both sides and a small margin.
    list_->setFixedHeight(list_->fontMetrics().height() * 4 + 2 * list_->frameWidth() + 4);
    // Renaming edits the name alone (F2, Rename), never the whole row.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets eventFilter see the list's keys before the list handles them.
    list_->installEventFilter(this);
    // No Alt letters here: the window's buttons have them all.
    auto* label = new QLabel(QStringLiteral("Saved loops of this file:"), this);
    label->setBuddy(list_);

    const auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        // Otherwise Enter could press one of these buttons in a dialog instead of serving the
        // list.
        b->setAutoDefault(false);
        return b;
    };
    keepButton_ = button("KeepLoop", QStringLiteral("Keep the loop"));
    keepButton_->setToolTip(QStringLiteral("Keep the loop that plays now (K)"));
    chooseButton_ = button("ChooseLoop", QStringLiteral("Play it"));
    chooseButton_->setToolTip(QStringLiteral("Play the chosen loop (Enter, or 1 to 9)"));
    renameButton_ = button("RenameLoop", QStringLiteral("Rename"));
    renameButton_->setToolTip(QStringLiteral("Rename the chosen loop (F2)"));
    deleteButton_ = button("DeleteLoop", QStringLiteral("Delete"));
    deleteButton_->setToolTip(QStringLiteral("Delete the chosen loop (Delete)"));
    hideButton_ = button("HideLoops", QStringLiteral("Hide"));
    hideButton_->setToolTip(QStringLiteral("Hide the saved loops (Escape; L shows them)"));
    hideButton_->setAccessibleName(QStringLiteral("Hide the saved loops"));

    // The list with its caption on the left, the buttons in a column on its right.
    auto* buttons = new QGridLayout;
    buttons->setSpacing(2);
    buttons->addWidget(keepButton_, 0, 0);
    buttons->addWidget(chooseButton_, 0, 1);
    buttons->addWidget(hideButton_, 0, 2);
    buttons->addWidget(renameButton_, 1, 0);
    buttons->addWidget(deleteButton_, 1, 1);
    auto* left = new QVBoxLayout;
    left->setSpacing(1);
    left->addWidget(label);
    left->addWidget(list_);
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 2, 0, 2);
    root->addLayout(left, 1);
    root->addLayout(buttons);
    buttons->setAlignment(Qt::AlignBottom);

    // Fits handlers that take and return nothing. keepCurrent returns a result and choose needs a
    // row, so those two are connected separately.
    const auto on = [this](QPushButton* b, void (LoopsPanel::*handler)()) {
        connect(b, &QPushButton::clicked, this,
                [this, handler] { RunGuarded([&] { (this->*handler)(); }); });
    };
    connect(keepButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { keepCurrent(); }); });
    connect(chooseButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { choose(list_->currentRow()); }); });
    on(renameButton_, &LoopsPanel::renameSelected);
    on(deleteButton_, &LoopsPanel::deleteSelected);
    connect(hideButton_, &QPushButton::clicked, this, &QWidget::hide);
    // Enter on a row arrives here, which is why eventFilter does not deal with that key.
    connect(list_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { RunGuarded([&] { choose(list_->row(item)); }); });
    connect(list_, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { RunGuarded([&] { nameEdited(item); }); });
    // An edit given up (Escape) shows the whole row again.
    connect(list_->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        // Waits until the view has finished closing the editor, as refresh deletes the row being
        // edited. After an accepted edit, nameEdited has already queued its store(), which
        // therefore runs first; a refresh before it would reload the old name from the session.
        QMetaObject::invokeMethod(
            this, [this] { RunGuarded([this] { refresh(); }); }, Qt::QueuedConnection);
    });
    connect(&player_, &quillon::preview::PreviewPlayer::fileLoaded, this,
            [this] { RunGuarded([this] { refresh(); }); });
}

// Returning true keeps the handled keys from the list's own key handling; other events pass on.
bool LoopsPanel::eventFilter(QObject* watched, QEvent* event) {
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
        if (key == Qt::Key_Escape) {
            hide();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LoopsPanel::refresh() {
    // Remembers which file the rows belong to. The actions compare it with the player's file to
    // notice that the list is out of date.
    file_ = player_.file();
    loops_ = file_.isEmpty() ? QList<SavedLoop>() : session_.savedLoops().loopsOf(file_);
    // Read before clear(), which would lose the current row.
    const int row = list_->currentRow();
    // Setting an item's flags below counts as a change and emits itemChanged for an item already
    // in the list.
    filling_ = true;
    list_->clear();
    for (int i = 0; i < loops_.size(); ++i) {
        auto* item = new QListWidgetItem(rowText(i, loops_[i]), list_);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    filling_ = false;
    list_->setCurrentRow(std::clamp(row, 0, static_cast<int>(loops_.size()) - 1));
    const bool any = !loops_.isEmpty();
    for (QPushButton* b : {chooseButton_, renameButton_, deleteButton_}) {
        b->setEnabled(any);
    }
}

// Saves under file_, the file loops_ was read for, and not under whatever the player holds by now.
// A change to loops_ that has not been stored is lost at the next refresh.
void LoopsPanel::store() {
    session_.savedLoops().setLoops(file_, loops_);
    refresh();
}

bool LoopsPanel::keepCurrent() {
    // Brings the list up to date first, so the loop is not added to another file's loops and its
    // free name is chosen among the right ones.
    if (player_.file() != file_) {
        refresh();
    }
    const std::optional<SavedLoop> loop =
        player_.currentLoop(quillon::session::SavedLoops::freeName(loops_));
    // The player has no loop to give, or no file is loaded to keep it for.
    if (!loop || file_.isEmpty()) {
        emit noted(QStringLiteral("No loop to keep: set A and B first"));
        return false;
    }
    loops_ << *loop;
    store();
    // A new loop goes to the end, so its row is the last one; store() has rebuilt the list by now.
    list_->setCurrentRow(static_cast<int>(loops_.size()) - 1);
    // The number keys reach only nine loops: the ninth is announced with its key, the tenth by
    // name alone.
    emit noted(loops_.size() <= 9
                   ? QStringLiteral("Kept as %1: %2 plays it").arg(loop->name).arg(loops_.size())
                   : QStringLiteral("Kept as %1").arg(loop->name));
    return true;
}

// The index counts from zero while the message counts from one, so index 0 is announced as "Loop
// 1". With no row selected the Play button passes -1, which returns false and leaves the player
// alone.
bool LoopsPanel::choose(int index) {
    if (player_.file() != file_) {
        refresh();
    }
    if (index < 0 || index >= loops_.size()) {
        return false;
    }
    player_.takeLoop(loops_[index]);
    list_->setCurrentRow(index);
    emit noted(QStringLiteral("Loop %1: %2").arg(index + 1).arg(loops_[index].name));
    return true;
}

void LoopsPanel::renameSelected() {
    if (QListWidgetItem* item = list_->currentItem()) {
        // The row shows the name alone while it is edited.
        filling_ = true;
        // Replaces the numbered row text by the bare name, so that what the editor returns can be
        // stored as the name. The full text comes back with the refresh after editing.
        item->setText(loops_[list_->row(item)].name);
        filling_ = false;
        list_->editItem(item);
    }
}

void LoopsPanel::nameEdited(QListWidgetItem* item) {
    const int row = list_->row(item);
    // Ignores changes made by code, and rows that have no loop behind them.
    if (filling_ || row < 0 || row >= loops_.size()) {
        return;
    }
    // A name of spaces alone is trimmed to nothing and counts as empty; the store below still runs
    // and puts the old row text back.
    const QString name = item->text().trimmed();
    // An empty name changes nothing.
    if (!name.isEmpty()) {
        loops_[row].name = name;
    }
    // The list is rebuilt once the editor has let go of the row.
    QMetaObject::invokeMethod(
        this,
        [this, row] {
            // The row number is captured instead of the item, because store() rebuilds the list
            // and deletes the item. The row is then selected again.
            RunGuarded([&] {
                store();
                list_->setCurrentRow(row);
            });
        },
        Qt::QueuedConnection);
}

void LoopsPanel::deleteSelected() {
    const int row = list_->currentRow();
    // The current row is -1 when nothing is selected.
    if (row < 0 || row >= loops_.size()) {
        return;
    }
    // Later loops move up by one, so their numbers in the list and the keys that play them change
    // as well.
    loops_.removeAt(row);
    store();
}
