// What a page built with layouts keeps at any font size: every caption and value shown whole,
// every control inside the box that holds it, and no control over another.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <ostream>

// The faults read as text when a check fails.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '\n' << list.join(QLatin1Char('\n')).toStdString();
}

namespace testgui {

// Sets the application's font for one scope; the window takes it when it is built.
class AppFont {
public:
    explicit AppFont(int pixels) : previous_(QApplication::font()) {
        QFont font = previous_;
        font.setPixelSize(pixels);
        QApplication::setFont(font);
    }
    ~AppFont() { QApplication::setFont(previous_); }
    AppFont(const AppFont&) = delete;
    AppFont& operator=(const AppFont&) = delete;

private:
    QFont previous_;
};

// One line for each fault among the visible controls of `root` and of its group boxes.
inline QStringList layoutFaults(const QWidget* root) {
    const auto name = [](const QWidget* w) {
        if (!w->objectName().isEmpty()) {
            return w->objectName();
        }
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            return QStringLiteral("label \"%1\"").arg(label->text());
        }
        return QString::fromLatin1(w->metaObject()->className());
    };
    const auto rectText = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QStringList faults;
    QList<const QWidget*> containers = {root};
    for (const QGroupBox* box : root->findChildren<QGroupBox*>()) {
        containers << box;
    }
    for (const QWidget* parent : containers) {
        QList<const QWidget*> children;
        for (const QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w->isVisibleTo(root) && !w->objectName().startsWith(QLatin1String("qt_"))) {
                children << w;
            }
        }
        for (const QWidget* w : children) {
            const QSize size = w->size();
            const auto* label = qobject_cast<const QLabel*>(w);
            QSize needed;
            if (label != nullptr && label->wordWrap()) {
                needed = QSize(0, label->heightForWidth(size.width()));
            } else if (label != nullptr || qobject_cast<const QAbstractButton*>(w)) {
                needed = w->sizeHint();
            } else if (qobject_cast<const QComboBox*>(w)) {
                needed = w->minimumSizeHint();
            }
            if (size.width() < needed.width() || size.height() < needed.height()) {
                faults << QStringLiteral("%1 is %2x%3 and needs %4x%5")
                              .arg(name(w))
                              .arg(size.width())
                              .arg(size.height())
                              .arg(needed.width())
                              .arg(needed.height());
            }
            if (!parent->contentsRect().contains(w->geometry())) {
                faults << QStringLiteral("%1 at %2 leaves %3")
                              .arg(name(w), rectText(w->geometry()), name(parent));
            }
        }
        for (int i = 0; i < children.size(); ++i) {
            for (int j = i + 1; j < children.size(); ++j) {
                if (children[i]->geometry().intersects(children[j]->geometry())) {
                    faults << QStringLiteral("%1 at %2 overlaps %3 at %4")
                                  .arg(name(children[i]), rectText(children[i]->geometry()),
                                       name(children[j]), rectText(children[j]->geometry()));
                }
            }
        }
    }
    return faults;
}

}  // namespace testgui
