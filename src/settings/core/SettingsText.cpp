/*
 * Turns settings lines into file bytes and back, and looks up a value by name. Both directions use
 * ShiftText: decoding shifts by 256 - 0xC3 = 0x3D, so the two shifts add up to 256 and cancel.
 */
#include "SettingsText.h"

#include <QRegularExpression>

namespace quillon::settings {

QByteArray ShiftText(const QByteArray& text, unsigned char shift) {
    QByteArray result(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        result[i] = static_cast<char>(static_cast<unsigned char>(text[i]) + shift);
    }
    return result;
}

QByteArray encodeSettingsFile(const QStringList& lines) {
    QByteArray body;
    for (const QString& line : lines) {
        body += line.toUtf8();
        body += "\r\n";
    }
    return ShiftText(body, kSettingsShift) + "\r\n";
}

QStringList decodeSettingsFile(const QByteArray& bytes) {
    QByteArray body = bytes;
    // Must come before the shift is undone: the plain CR LF would otherwise turn into "JG" and
    // appear as an extra line.
    if (body.endsWith("\r\n")) {
        body.chop(2);
    }
    const QString text =
        QString::fromUtf8(ShiftText(body, static_cast<unsigned char>(256 - kSettingsShift)));
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    return text.split(lineBreak, Qt::SkipEmptyParts);
}

std::optional<QString> findSetting(const QStringList& lines, const QString& name) {
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).left(eq).compare(name, Qt::CaseInsensitive) == 0) {
            // Later "=" signs belong to the value: "Edit1=a=b" gives "a=b", and "Edit1=" gives an
            // empty string, not nothing.
            return line.mid(eq + 1);
        }
    }
    return std::nullopt;
}

}  // namespace quillon::settings
