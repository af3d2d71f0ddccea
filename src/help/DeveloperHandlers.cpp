// The developer page's own handlers. The page's controls are built in src/app/DeveloperPage.cpp.

#include "app/Guard.h"
#include "app/MainForm.h"

void TForm1::tbrReverbChange(QObject*) {}

void TForm1::ScrollBar1Change(QObject*) {}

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
}
