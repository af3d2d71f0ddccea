#include "OverwriteForm.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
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

// Never smaller than the prompt of old.
constexpr int kDesignWidth = 192;
constexpr int kDesignHeight = 160;
// The title bar's buttons and margins beside the title.
constexpr int kTitleBar = 120;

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

// The widest a line of the prompt may grow: most of the screen it is on.
int widestLine(const QWidget* w) {
    const QScreen* screen = w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry().width() * 3 / 4 : 800;
}

}  // namespace

// Kept above the progress window (which stays on top) and answerable by keyboard: each answer
// has its letter, the focus starts on the safe one, Skip, and Escape means Skip too.
TForm2::TForm2(QWidget* owner)
    : QDialog(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint),
      owner_(owner) {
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
    folderLabel_ = label("FolderLabel", QString());
    Label3 = label("Label3", QStringLiteral("Do you want to overwrite it?"));

    const auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(true);
        return b;
    };
    BitBtn1 = button("BitBtn1", QStringLiteral("&Overwrite"));
    BitBtn2 = button("BitBtn2", QStringLiteral("Overwrite &all"));
    BitBtn3 = button("BitBtn3", QStringLiteral("&Skip"));
    BitBtn4 = button("BitBtn4", QStringLiteral("S&kip all"));
    BitBtn3->setDefault(true);

    auto* buttons = new QGridLayout;
    buttons->addWidget(BitBtn1, 0, 0);
    buttons->addWidget(BitBtn2, 0, 1);
    buttons->addWidget(BitBtn3, 1, 0);
    buttons->addWidget(BitBtn4, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(folderLabel_);
    layout->addWidget(Label3);
    layout->addSpacing(layout->spacing());
    layout->addLayout(buttons);
    setMinimumSize(kDesignWidth, kDesignHeight);
    // Wide enough for the title with what the title bar puts beside it (the layout fixes the
    // size, so the room goes into it).
    QFont titleFont = font();
    titleFont.setBold(true);
    layout->addStrut(QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + kTitleBar);
    setTabOrder(BitBtn3, BitBtn4);
    setTabOrder(BitBtn4, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);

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
    SetOutputFile(outputPath_);
}

// The name whole, or shortened in the middle where it is wider than most of the screen; below
// it the folder, shortened alike. The full path is the tooltip of both.
void TForm2::SetOutputFile(const QString& outputPath) {
    outputPath_ = outputPath;
    const QFileInfo info(outputPath);
    const int widest = widestLine(this);
    Label2->setText(elideKeepingExtension(info.fileName(), Label2->fontMetrics(), widest));
    Label2->setToolTip(outputPath);
    const QString folder =
        outputPath.isEmpty() ? QString() : QDir::toNativeSeparators(info.absolutePath());
    folderLabel_->setText(folderLabel_->fontMetrics().elidedText(QStringLiteral("in ") + folder,
                                                                 Qt::ElideMiddle, widest));
    folderLabel_->setToolTip(outputPath);
    folderLabel_->setVisible(!outputPath.isEmpty());
}

void TForm2::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fitTexts();
    }
}

void TForm2::answer(int tag) {
    Tag = tag;
    done(QDialog::Accepted);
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
    BitBtn3->setFocus(Qt::OtherFocusReason);
    raise();
    activateWindow();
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
    // Not the dialog's own close, which would reject: the close box keeps the last answer.
    done(QDialog::Accepted);
    event->accept();
}

// Escape is the safe answer, Skip.
void TForm2::reject() {
    answer(2);
}
