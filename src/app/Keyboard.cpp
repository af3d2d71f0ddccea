// The window by keyboard: one table of shortcuts, Enter on a source row, mnemonics on buttons.
//
// Keys without a modifier (Space, the arrows, [ ], A, B, C, T, L, K, P, 1 to 9) are the player's
// wherever the focus is, but for the controls that cannot do without them: text fields keep every
// such key, buttons and check boxes keep Space, sliders and tab rows their arrows. Lists and closed
// drop-down lists give them up (their search by letter and Space's tick with them): a click on a
// row, or on Play, leaves the focus in the list, and the practice keys must work there. An open
// drop-down is a window of its own and keeps its keys. The window learns this from Qt's
// shortcut-override event, which the focused control is asked first.
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QShortcut>
#include <QTabBar>
#include <QTextEdit>
#include <QTreeWidget>
#include <functional>
#include <vector>

#include "MainForm.h"
#include "controls/BitBtn.h"
#include "controls/Guard.h"
#include "preview/PlayerBar.h"
#include "sources/FilesPage.h"

namespace {

struct Shortcut {
    QKeySequence keys;
    std::function<void(TForm1&)> action;
};

constexpr int kSeekSeconds = 5;
constexpr int kTempoStep = 5;

const std::vector<Shortcut>& shortcuts() {
    static const std::vector<Shortcut> table = {
        {QKeySequence(Qt::Key_Space), [](TForm1& f) { f.playerBar->playPause(); }},
        {QKeySequence(Qt::Key_Left), [](TForm1& f) { f.playerBar->seekBy(-kSeekSeconds); }},
        {QKeySequence(Qt::Key_Right), [](TForm1& f) { f.playerBar->seekBy(kSeekSeconds); }},
        {QKeySequence(Qt::Key_BracketLeft), [](TForm1& f) { f.playerBar->tempoBy(-kTempoStep); }},
        {QKeySequence(Qt::Key_BracketRight), [](TForm1& f) { f.playerBar->tempoBy(kTempoStep); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Up), [](TForm1& f) { f.playerBar->keyBy(1); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Down), [](TForm1& f) { f.playerBar->keyBy(-1); }},
        {QKeySequence(Qt::Key_A), [](TForm1& f) { f.playerBar->setLoopStart(); }},
        {QKeySequence(Qt::Key_B), [](TForm1& f) { f.playerBar->setLoopEnd(); }},
        {QKeySequence(Qt::Key_C), [](TForm1& f) { f.playerBar->clearLoop(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Right), [](TForm1& f) { f.playerBar->centsBy(1); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Left), [](TForm1& f) { f.playerBar->centsBy(-1); }},
        {QKeySequence(Qt::Key_T), [](TForm1& f) { f.playerBar->showTrainer(); }},
        {QKeySequence(Qt::Key_L), [](TForm1& f) { f.playerBar->showLoops(); }},
        {QKeySequence(Qt::Key_K), [](TForm1& f) { f.playerBar->keepLoop(); }},
        {QKeySequence(Qt::Key_P), [](TForm1& f) { f.playerBar->showPart(); }},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
         [](TForm1& f) { f.playerBar->saveLoopAs(); }},
        {QKeySequence(Qt::Key_1), [](TForm1& f) { f.playerBar->chooseLoop(0); }},
        {QKeySequence(Qt::Key_2), [](TForm1& f) { f.playerBar->chooseLoop(1); }},
        {QKeySequence(Qt::Key_3), [](TForm1& f) { f.playerBar->chooseLoop(2); }},
        {QKeySequence(Qt::Key_4), [](TForm1& f) { f.playerBar->chooseLoop(3); }},
        {QKeySequence(Qt::Key_5), [](TForm1& f) { f.playerBar->chooseLoop(4); }},
        {QKeySequence(Qt::Key_6), [](TForm1& f) { f.playerBar->chooseLoop(5); }},
        {QKeySequence(Qt::Key_7), [](TForm1& f) { f.playerBar->chooseLoop(6); }},
        {QKeySequence(Qt::Key_8), [](TForm1& f) { f.playerBar->chooseLoop(7); }},
        {QKeySequence(Qt::Key_9), [](TForm1& f) { f.playerBar->chooseLoop(8); }},
        {QKeySequence(Qt::Key_F1), [](TForm1& f) { f.ShowHelpForPage(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_O), [](TForm1& f) { f.filesPage->chooseFiles(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), [](TForm1& f) { f.close(); }},
    };
    return table;
}

// Mnemonics: Alt and a letter of the caption presses the button, and the button underlines
// that letter. The captions themselves stay as they are (the program reads them back), so the
// letter is given here rather than as an '&' in the caption.
struct Mnemonic {
    const char* button;
    char letter;
};
constexpr Mnemonic kMnemonics[] = {
    {"BitBtn2", 'A'},          // Add files...
    {"AddFolderButton", 'F'},  // Add folder...
    {"BitBtn3", 'R'},          // Remove
    {"BitBtn4", 'M'},          // Remove all
    {"BitBtn5", 'H'},          // Check all
    {"BitBtn6", 'U'},          // Uncheck all
    {"BitBtn7", 'I'},          // Invert
    {"BitBtn9", 'C'},          // Convert
    {"BitBtn1", 'B'},          // Browse
    {"BitBtn10", 'P'},         // Play / Pause
    {"BitBtn11", 'S'},         // Stop
};

bool isBare(int key) {
    switch (key) {
        case Qt::Key_Space:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_BracketLeft:
        case Qt::Key_BracketRight:
        case Qt::Key_A:
        case Qt::Key_B:
        case Qt::Key_C:
        case Qt::Key_T:
        case Qt::Key_L:
        case Qt::Key_K:
            return true;
        default:
            // 1 to 9: the saved loops.
            return key >= Qt::Key_1 && key <= Qt::Key_9;
    }
}

// Whether the focused control uses `key` itself.
bool focusUsesKey(const QWidget* w, int key) {
    if (w == nullptr) {
        return false;
    }
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
        qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w)) {
        return true;  // typing
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
        return combo->isEditable();
    }
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right;
    if (qobject_cast<const QRadioButton*>(w)) {
        return key == Qt::Key_Space || arrow;
    }
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const TLinkLabel*>(w)) {
        return key == Qt::Key_Space;
    }
    if (qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QTabBar*>(w)) {
        return arrow;
    }
    return false;
}

// Hands bare keys to the focused control that uses them, and plays a row on Enter.
class KeyRouter : public QObject {
public:
    explicit KeyRouter(TForm1* form) : QObject(form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && form_->isAncestorOf(widget) &&
                (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && isBare(key->key()) &&
                focusUsesKey(widget, key->key())) {
                key->accept();  // the control gets the key, the shortcut does not fire
                return true;
            }
        } else if (event->type() == QEvent::KeyPress && watched == form_->filesPage->sourceList()) {
            auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                RunGuarded([this] {
                    if (const std::optional<QString> path = form_->filesPage->selectedPath()) {
                        form_->playerBar->playFile(*path);
                    }
                });
                return true;
            }
        }
        return false;
    }

private:
    TForm1* form_;
};

}  // namespace

void TForm1::ConnectKeyboard() {
    for (const Shortcut& s : shortcuts()) {
        auto* shortcut = new QShortcut(s.keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(s.keys != QKeySequence(Qt::Key_Space));
        connect(shortcut, &QShortcut::activated, this,
                [this, action = s.action] { RunGuarded([&] { action(*this); }); });
    }
    for (const Mnemonic& m : kMnemonics) {
        auto* button = findChild<QAbstractButton*>(QString::fromLatin1(m.button));
        if (button == nullptr) {
            continue;
        }
        if (auto* drawn = qobject_cast<TBitBtn*>(button)) {
            drawn->setMnemonic(QLatin1Char(m.letter));
        }
        const auto key = static_cast<Qt::Key>(Qt::Key_A + (m.letter - 'A'));
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isVisible() && button->isEnabled()) {
                button->click();
            }
        });
    }
    auto* router = new KeyRouter(this);
    qApp->installEventFilter(router);
    filesPage->sourceList()->installEventFilter(router);
}
