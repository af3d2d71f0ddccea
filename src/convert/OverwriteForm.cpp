#include "OverwriteForm.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

#include "app/Guard.h"

TForm2* Form2 = nullptr;

void CentreOver(QWidget* dialog, const QWidget* owner) {
    if (owner == nullptr) {
        return;
    }
    const QRect main = owner->frameGeometry();
    const QRect own = dialog->frameGeometry();
    dialog->move(main.left() + main.width() / 2 - own.width() / 2,
                 main.top() + main.height() / 2 - own.height() / 2);
}

TForm2::TForm2(QWidget* owner)
    : QDialog(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), owner_(owner) {
    Form2 = this;
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Quillon Audio Converter"));
    setFixedSize(192, 160);
    setModal(true);

    const auto label = [this](const char* name, const QString& text, int top) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(8, top, 176, 17);
        return l;
    };
    Label1 = label("Label1", QStringLiteral("Destination file already exists:"), 8);
    Label2 = label("Label2", QString(), 30);
    Label3 = label("Label3", QStringLiteral("Do you want to overwrite it?"), 52);
    QFont bold = Label2->font();
    bold.setBold(true);
    Label2->setFont(bold);

    const auto button = [this](const char* name, const QString& text, int left, int top) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(left, top, 84, 27);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        return b;
    };
    BitBtn1 = button("BitBtn1", QStringLiteral("Overwrite"), 8, 84);
    BitBtn2 = button("BitBtn2", QStringLiteral("Overwrite all"), 100, 84);
    BitBtn3 = button("BitBtn3", QStringLiteral("Skip"), 8, 120);
    BitBtn4 = button("BitBtn4", QStringLiteral("Skip all"), 100, 120);
    const auto clicked = [this](QPushButton* b, void (TForm2::*handler)(QObject*)) {
        connect(b, &QPushButton::clicked, this,
                [this, b, handler] { RunGuarded([&] { (this->*handler)(b); }); });
    };
    clicked(BitBtn1, &TForm2::BitBtn1Click);
    clicked(BitBtn2, &TForm2::BitBtn2Click);
    clicked(BitBtn3, &TForm2::BitBtn3Click);
    clicked(BitBtn4, &TForm2::BitBtn4Click);
}

void TForm2::answer(int tag) {
    Tag = tag;
    close();
}

void TForm2::BitBtn1Click(QObject*) {
    answer(0);
}

void TForm2::BitBtn2Click(QObject*) {
    answer(1);
}

void TForm2::BitBtn3Click(QObject*) {
    answer(2);
}

void TForm2::BitBtn4Click(QObject*) {
    answer(3);
}

void TForm2::FormShow(QObject*) {
    CentreOver(this, owner_);
}

bool TForm2::FormCloseQuery(QObject*) {
    return Tag != -1;
}

int TForm2::ShowModal() {
    if (RunModal) {
        // Shown like the modal prompt, without its event loop.
        show();
        RunModal(*this);
        if (isVisible()) {
            hide();
        }
        return Tag;
    }
    exec();
    return Tag;
}

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    RunGuarded([this] { FormShow(this); });
}

void TForm2::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery(this)) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape closes like the close box, under the same rule.
void TForm2::reject() {
    if (FormCloseQuery(this)) {
        QDialog::reject();
    }
}
