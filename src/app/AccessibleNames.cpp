// An accessible name for every control of the window, so that a screen reader (Qt speaks
// AT-SPI) can say what each one is. One pass at the end of building names whatever has no name
// yet, so controls added to any page later are named too:
// - a control whose name is given in the table below gets that name;
// - one with a caption (buttons, check boxes, link labels) gets its caption;
// - otherwise the label that is its buddy, or the label just left of it or just above it, or
//   its tooltip, or the title of the group it sits in; a part of a control (the scroll bars of
//   a list, the tab row of the pages) gets the name of the control.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>

#include "MainForm.h"

namespace {

struct GivenName {
    const char* control;
    const char* name;
};

// Controls that show no caption of their own, and whose neighbours do not say it either.
constexpr GivenName kGivenNames[] = {
    {"PageControl1", "Pages"},           {"ListView1", "Source files"},
    {"ComboBox1", "New format"},         {"Edit1", "Destination folder"},
    {"ThinTrackBar1", "Position"},       {"ThinTrackBar2", "Tempo"},
    {"ThinTrackBar4", "Volume"},         {"ComboBox4", "Key"},
    {"ThinTrackBar3", "Ogg quality"},    {"StatusBar1", "Status"},
    {"Edit4", "Ogg quality for export"}, {"tbrReverb", "Reverb"},
    {"ScrollBar1", "Tempo for export"},  {"ScrollBar2", "Tempo scale"},
    {"FileListBox1", "Files"},           {"DirectoryListBox1", "Folders"},
    {"DriveComboBox1", "Drive"},         {"ComboBox8", "Developer choice 1"},
    {"ComboBox9", "Developer choice 2"}, {"Memo1", "Developer notes"},
    {"Edit3", "Developer text"},
};

// "Sample rate:" reads as "Sample rate"; a mnemonic's "&" is not read.
QString spoken(QString text) {
    text.remove(QLatin1Char('&'));
    text = text.simplified();
    while (text.endsWith(QLatin1Char(':'))) {
        text.chop(1);
    }
    return text.trimmed();
}

QString captionOf(const QWidget* w) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        return spoken(button->text());
    }
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        return spoken(label->text());
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
        return spoken(group->title());
    }
    return {};
}

// A label of the same parent that stands for `w`: its buddy, or the nearest one on its left on
// the same line, or right above it.
QString neighbourLabel(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    if (parent == nullptr) {
        return {};
    }
    const QRect r = w->geometry();
    const QLabel* best = nullptr;
    int bestDistance = 1 << 30;
    for (const QLabel* label : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label->buddy() == w) {
            return spoken(label->text());
        }
        if (qobject_cast<const TLinkLabel*>(label) || spoken(label->text()).isEmpty()) {
            continue;
        }
        const QRect l = label->geometry();
        int distance = 1 << 30;
        const bool sameLine = l.center().y() >= r.top() - 4 && l.center().y() <= r.bottom() + 4;
        if (sameLine && l.right() <= r.left() + 4) {
            distance = r.left() - l.right();
        } else if (l.bottom() <= r.top() + 2 && r.top() - l.bottom() <= 20 &&
                   l.left() < r.right() && l.right() > r.left()) {
            distance = r.top() - l.bottom() + 40;  // left of it counts first
        }
        if (distance < 120 && distance < bestDistance) {
            best = label;
            bestDistance = distance;
        }
    }
    return best ? spoken(best->text()) : QString();
}

QString groupTitle(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
        if (const auto* group = qobject_cast<const QGroupBox*>(p)) {
            return spoken(group->title());
        }
    }
    return {};
}

}  // namespace

bool IsNamedControl(const QWidget* w) {
    return w->focusPolicy() != Qt::NoFocus || qobject_cast<const QAbstractSlider*>(w) ||
           qobject_cast<const QAbstractButton*>(w) || qobject_cast<const TLinkLabel*>(w);
}

void TForm1::NameControls() {
    for (const GivenName& given : kGivenNames) {
        if (auto* w = findChild<QWidget*>(QString::fromLatin1(given.control))) {
            if (w->accessibleName().isEmpty()) {
                w->setAccessibleName(QString::fromLatin1(given.name));
            }
        }
    }
    // Parents come before their children here, so a part finds its control named.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!w->accessibleName().isEmpty() || !IsNamedControl(w)) {
            continue;
        }
        QString name = captionOf(w);
        if (name.isEmpty()) {
            name = neighbourLabel(w);
        }
        if (name.isEmpty()) {
            name = spoken(w->toolTip());
        }
        if (name.isEmpty()) {
            name = groupTitle(w);
        }
        for (QWidget* p = w->parentWidget(); name.isEmpty() && p != nullptr && p != this;
             p = p->parentWidget()) {
            if (IsNamedControl(p)) {
                name = p->accessibleName();
            }
        }
        if (!name.isEmpty()) {
            w->setAccessibleName(name);
        }
    }
}
