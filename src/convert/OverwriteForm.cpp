#include "OverwriteForm.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "controls/Guard.h"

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

namespace {

// The design: client area 192 x 160, three lines of text 17 high, 22 apart, from (8, 8) and
// 176 wide; two rows of two 84 x 27 buttons, 8 apart, at 84 and 120.
constexpr int kMargin = 8;
constexpr int kDesignWidth = 192;
constexpr int kDesignHeight = 160;
constexpr int kLineHeight = 17;
constexpr int kLineGap = 5;
constexpr int kTextToButtons = 15;
constexpr int kButtonWidth = 84;
constexpr int kButtonHeight = 27;
constexpr int kButtonGap = 8;
constexpr int kRowGap = 9;
constexpr int kBottom = 13;

// `name` in `width` pixels: whole, or shortened in the middle with its extension kept.
QString elideKeepingExtension(const QString& name, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(name) <= width) {
        return name;
    }
    const int dot = name.lastIndexOf(u'.');
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const int extensionWidth = metrics.horizontalAdvance(extension);
    if (extension.isEmpty() || extensionWidth > width / 2) {
        return metrics.elidedText(name, Qt::ElideMiddle, width);
    }
    return metrics.elidedText(name.left(dot), Qt::ElideMiddle, width - extensionWidth) + extension;
}

}  // namespace

TForm2::TForm2(QWidget* owner)
    : QDialog(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), owner_(owner) {
    Form2 = this;
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Quillon Audio Converter"));
    setModal(true);

    const auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    Label1 = label("Label1", QStringLiteral("Destination file already exists:"));
    Label2 = label("Label2", QString());
    Label3 = label("Label3", QStringLiteral("Do you want to overwrite it?"));

    const auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        return b;
    };
    BitBtn1 = button("BitBtn1", QStringLiteral("Overwrite"));
    BitBtn2 = button("BitBtn2", QStringLiteral("Overwrite all"));
    BitBtn3 = button("BitBtn3", QStringLiteral("Skip"));
    BitBtn4 = button("BitBtn4", QStringLiteral("Skip all"));
    fitTexts();
    const auto clicked = [this](QPushButton* b, void (TForm2::*handler)(QObject*)) {
        connect(b, &QPushButton::clicked, this,
                [this, b, handler] { RunGuarded([&] { (this->*handler)(b); }); });
    };
    clicked(BitBtn1, &TForm2::BitBtn1Click);
    clicked(BitBtn2, &TForm2::BitBtn2Click);
    clicked(BitBtn3, &TForm2::BitBtn3Click);
    clicked(BitBtn4, &TForm2::BitBtn4Click);
}

void TForm2::fitTexts() {
    QFont bold = font();
    bold.setBold(true);
    Label2->setFont(bold);

    int textWidth = kDesignWidth - 2 * kMargin;
    for (const QLabel* l : {Label1, Label3}) {
        textWidth = std::max(
            {textWidth, l->fontMetrics().horizontalAdvance(l->text()), l->sizeHint().width()});
    }
    int buttonWidth = kButtonWidth;
    int buttonHeight = kButtonHeight;
    for (const QPushButton* b : {BitBtn1, BitBtn2, BitBtn3, BitBtn4}) {
        buttonWidth = std::max(buttonWidth, b->sizeHint().width());
        buttonHeight = std::max(buttonHeight, b->sizeHint().height());
    }
    const int width = std::max(textWidth, 2 * buttonWidth + kButtonGap);

    int top = kMargin;
    for (QLabel* l : {Label1, Label2, Label3}) {
        const int height = std::max(kLineHeight, l->fontMetrics().height());
        l->setGeometry(kMargin, top, width, height);
        top += height + kLineGap;
    }
    top += kTextToButtons - kLineGap;
    const int right = kMargin + buttonWidth + kButtonGap;
    BitBtn1->setGeometry(kMargin, top, buttonWidth, buttonHeight);
    BitBtn2->setGeometry(right, top, buttonWidth, buttonHeight);
    top += buttonHeight + kRowGap;
    BitBtn3->setGeometry(kMargin, top, buttonWidth, buttonHeight);
    BitBtn4->setGeometry(right, top, buttonWidth, buttonHeight);
    top += buttonHeight + kBottom;
    setFixedSize(std::max(kDesignWidth, width + 2 * kMargin), std::max(kDesignHeight, top));
    SetOutputFile(outputPath_);
}

void TForm2::SetOutputFile(const QString& outputPath) {
    outputPath_ = outputPath;
    const QString name = QFileInfo(outputPath).fileName();
    Label2->setText(
        elideKeepingExtension(name, Label2->fontMetrics(), Label2->contentsRect().width()));
    Label2->setToolTip(outputPath);
}

void TForm2::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fitTexts();
    }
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
