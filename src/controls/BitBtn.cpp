#include "BitBtn.h"

#include <QStyleOptionButton>
#include <QStylePainter>

TBitBtn::TBitBtn(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {}

void TBitBtn::setMnemonic(QChar letter) {
    if (letter != mnemonic_) {
        mnemonic_ = letter;
        update();
    }
}

QString TBitBtn::drawnCaption() const {
    QString caption = text();
    caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (mnemonic_.isNull()) {
        return caption;
    }
    const qsizetype at = caption.indexOf(mnemonic_, 0, Qt::CaseInsensitive);
    if (at >= 0) {
        caption.insert(at, QLatin1Char('&'));
    }
    return caption;
}

void TBitBtn::paintEvent(QPaintEvent*) {
    // QPushButton's own painting, with the caption swapped for the drawn one; whether the letter
    // shows at once or only while Alt is held is the style's choice.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = drawnCaption();
    painter.drawControl(QStyle::CE_PushButton, option);
}
