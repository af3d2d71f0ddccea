#include "Boxes.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "util/gui/BrowseForFolder.h"

namespace {

// Of the whole screen, what the box may take at most.
constexpr double kScreenShare = 0.8;

// "/folder/file.mp3: the reason" as the file's path, then the reason on a line of its own,
// indented (a path with ": " in it is split there too: only the look suffers). Other lines stay
// as they are.
QString pathThenReason(const QString& details) {
    QStringList lines;
    for (const QString& line : details.split(QLatin1Char('\n'))) {
        const qsizetype colon =
            line.startsWith(QLatin1Char('/')) ? line.indexOf(QStringLiteral(": ")) : -1;
        if (colon < 0) {
            lines << line;
            continue;
        }
        lines << line.left(colon) << QStringLiteral("    ") + line.mid(colon + 2);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

std::unique_ptr<QDialog> MakeConvertMessageBox(const ConvertMessage& m) {
    auto box = std::make_unique<QDialog>(m.owner);
    box->setWindowTitle(m.title);
    box->setObjectName(QStringLiteral("ConvertMessageBox"));
    // The summary (the first paragraph and the heading of what follows) stays in view; the
    // lines under the heading, one per file, scroll.
    QString summary = m.text;
    QString details;
    const qsizetype blank = m.text.indexOf(QStringLiteral("\n\n"));
    if (blank >= 0) {
        const qsizetype headingEnd = m.text.indexOf(QLatin1Char('\n'), blank + 2);
        if (headingEnd >= 0) {
            summary = m.text.left(headingEnd);
            details = m.text.mid(headingEnd + 1);
        }
    }
    auto* layout = new QVBoxLayout(box.get());
    auto* top = new QHBoxLayout;
    if (m.icon != QMessageBox::NoIcon) {
        auto* icon = new QLabel(box.get());
        const int size = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
        const QStyle::StandardPixmap kind =
            m.icon == QMessageBox::Information ? QStyle::SP_MessageBoxInformation
            : m.icon == QMessageBox::Warning   ? QStyle::SP_MessageBoxWarning
            : m.icon == QMessageBox::Critical  ? QStyle::SP_MessageBoxCritical
                                               : QStyle::SP_MessageBoxQuestion;
        icon->setPixmap(box->style()->standardIcon(kind).pixmap(size, size));
        icon->setAlignment(Qt::AlignTop);
        top->addWidget(icon);
    }
    auto* text = new QLabel(summary, box.get());
    text->setObjectName(QStringLiteral("Summary"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* texts = new QVBoxLayout;
    texts->addWidget(text);
    if (!m.note.isEmpty()) {
        auto* note = new QLabel(m.note, box.get());
        note->setObjectName(QStringLiteral("Note"));
        note->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(note);
    }
    top->addLayout(texts, 1);
    layout->addLayout(top);

    const QScreen* screen = m.owner != nullptr && m.owner->screen() != nullptr
                                ? m.owner->screen()
                                : QGuiApplication::primaryScreen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box.get());
    QObject::connect(buttons, &QDialogButtonBox::accepted, box.get(), &QDialog::accept);
    if (!details.isEmpty()) {
        // Each file's path, then its reason on its own line; long lines wrap, so that nothing
        // needs scrolling sideways.
        const QString shown = pathThenReason(details);
        auto* list = new QPlainTextEdit(shown, box.get());
        list->setObjectName(QStringLiteral("Details"));
        list->setReadOnly(true);
        list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        list->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // As tall as its lines, up to what leaves the box on the screen.
        const int lines = static_cast<int>(shown.count(QLatin1Char('\n'))) + 1;
        const int wanted = lines * list->fontMetrics().lineSpacing() + 2 * list->frameWidth() + 8;
        const int room = static_cast<int>(available.height() * kScreenShare) -
                         texts->sizeHint().height() - buttons->sizeHint().height() -
                         4 * layout->spacing() - 2 * layout->contentsMargins().top() - 60;
        list->setFixedHeight(std::max(60, std::min(wanted, room)));
        list->setMinimumWidth(std::min(560, available.width() * 2 / 3));
        layout->addWidget(list);
    }
    layout->addWidget(buttons);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    box->setMaximumSize(available.size() * kScreenShare);
    box->adjustSize();
    return box;
}

std::function<void(const ConvertMessage&)> ShowConvertMessage = [](const ConvertMessage& m) {
    MakeConvertMessageBox(m)->exec();
};

std::function<bool(const QString& title, QString& path)> BrowseDestinationFolder =
    [](const QString& title, QString& path) { return BrowseForFolder(title, path); };
