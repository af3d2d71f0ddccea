// The developer page's own handlers, and the "Help" and "About" links. The controls are built in
// src/app (DeveloperPage.cpp and the bottom bar); they are found here by their object names, which
// are fixed (the settings file keys on them), so the wiring holds whichever order they come in.

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>

#include "app/MainForm.h"
#include "controls/Guard.h"

namespace {

// Runs a handler when the label is clicked with the left button.
class LabelClick : public QObject {
public:
    LabelClick(QLabel* label, std::function<void()> handler)
        : QObject(label), handler_(std::move(handler)) {
        label->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            auto* label = static_cast<QWidget*>(watched);
            if (mouse->button() == Qt::LeftButton &&
                label->rect().contains(mouse->position().toPoint())) {
                RunGuarded(handler_);
            }
        }
        return false;
    }

private:
    std::function<void()> handler_;
};

template <class T>
T* named(QWidget* within, const char* name) {
    return within ? within->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

}  // namespace

void TForm1::tbrReverbChange(QObject*) {}

// Shows ScrollBar1's position in the page's Label2 (-12 to 12).
void TForm1::ScrollBar1Change(QObject*) {
    auto* bar = named<QScrollBar>(TabSheet1, "ScrollBar1");
    auto* readout = named<QLabel>(TabSheet1, "Label2");
    if (bar && readout) {
        readout->setText(QString::number(bar->value()));
    }
}

// "get tempo": it has no value to show a tempo for, so it does nothing.
void TForm1::Button6Click(QObject*) {}

// Leaves no page showing until the user clicks a tab.
void TForm1::Button8Click(QObject*) {
    if (QWidget* page = PageControl1->currentWidget()) {
        page->hide();
    }
    PageAreaCleared = true;
}

void TForm1::ConnectDeveloperPage() {
    // After Button8 a click on any tab, the selected one too, shows its page again.
    const auto restorePage = [this](int index) {
        if (!PageAreaCleared || index < 0) {
            return;
        }
        PageAreaCleared = false;
        PageControl1->setCurrentIndex(index);
        if (QWidget* page = PageControl1->widget(index)) {
            page->show();
        }
    };
    connect(PageControl1, &QTabWidget::tabBarClicked, this, restorePage);
    connect(PageControl1, &QTabWidget::currentChanged, this, restorePage);

    if (auto* reverb = named<QAbstractSlider>(TabSheet1, "tbrReverb")) {
        connect(reverb, &QAbstractSlider::valueChanged, this,
                [this, reverb] { RunGuarded([&] { tbrReverbChange(reverb); }); });
    }
    if (auto* bar = named<QScrollBar>(TabSheet1, "ScrollBar1")) {
        connect(bar, &QScrollBar::valueChanged, this,
                [this, bar] { RunGuarded([&] { ScrollBar1Change(bar); }); });
    }
    if (auto* button = named<QAbstractButton>(TabSheet1, "Button6")) {
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { RunGuarded([&] { Button6Click(button); }); });
    }
    if (auto* button = named<QAbstractButton>(TabSheet1, "Button8")) {
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { RunGuarded([&] { Button8Click(button); }); });
    }

    // The "Help" and "About" links on Panel5.
    QWidget* links = named<QWidget>(this, "Panel5");
    if (auto* help = named<QLabel>(links, "Label6")) {
        new LabelClick(help, [this, help] { Label6Click(help); });
    }
    if (auto* about = named<QLabel>(links, "Label10")) {
        new LabelClick(about, [this, about] { Label10Click(about); });
    }
}
