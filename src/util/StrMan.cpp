/*
 * Finds byte patterns by trying one position after another, forwards or backwards, and cuts
 * QStrings at the result. The QString methods convert to UTF-8 first, because the positions count
 * bytes, and convert the cut piece back.
 */
#include "StrMan.h"

namespace {

// Compares the first byte, then the rest from the last byte back to the second.
bool matchesAt(std::string_view pattern, std::string_view text, size_t index) {
    if (text[index] != pattern[0]) {
        return false;
    }
    // k stops at 1, so the unsigned counter never passes below 0; a one-byte pattern skips the
    // loop.
    for (size_t k = pattern.size() - 1; k >= 1; --k) {
        if (text[index + k] != pattern[k]) {
            return false;
        }
    }
    return true;
}

const TStringManager theStringManager;

}  // namespace

const TStringManager& StringManager = theStringManager;

int TStringManager::FindFrom(std::string_view pattern, std::string_view text, int start) const {
    if (pattern.empty()) {
        return 0;
    }
    if (start < 1) {
        start = 1;
    }
    const auto length = static_cast<long long>(text.size());
    if (length < start) {
        return 0;
    }
    // The last start at which the pattern still fits: 3 for two bytes in a text of four. A pattern
    // longer than the text gives less than 1, and the loop does not run.
    const long long last = length - static_cast<long long>(pattern.size()) + 1;
    for (long long p = start; p <= last; ++p) {
        if (matchesAt(pattern, text, static_cast<size_t>(p - 1))) {
            return static_cast<int>(p);
        }
    }
    return 0;
}

int TStringManager::FindLast(std::string_view pattern, std::string_view text) const {
    // Checked before the unsigned subtraction below, which would wrap for a longer pattern.
    if (pattern.empty() || pattern.size() > text.size()) {
        return 0;
    }
    for (auto p = static_cast<long long>(text.size() - pattern.size()) + 1; p >= 1; --p) {
        if (matchesAt(pattern, text, static_cast<size_t>(p - 1))) {
            return static_cast<int>(p);
        }
    }
    return 0;
}

QString TStringManager::BeforeFirst(const QString& separator, const QString& text,
                                    int start) const {
    const QByteArray bytes = text.toUtf8();
    const int p = FindFrom(separator.toUtf8().toStdString(), bytes.toStdString(), start);
    // "a|b|c" searched from position 3 finds 4 and gives "a|b": start moves the search, not the
    // beginning of the result.
    return p > 0 ? QString::fromUtf8(bytes.left(p - 1)) : text;
}

QString TStringManager::BeforeLast(const QString& separator, const QString& text) const {
    const QByteArray bytes = text.toUtf8();
    const int p = FindLast(separator.toUtf8().toStdString(), bytes.toStdString());
    return p > 0 ? QString::fromUtf8(bytes.left(p - 1)) : text;
}

QString TStringManager::AfterLast(const QString& separator, const QString& text) const {
    const QByteArray bytes = text.toUtf8();
    const QByteArray sep = separator.toUtf8();
    const int p = FindLast(sep.toStdString(), bytes.toStdString());
    // "/music/song.mp3" has its last "/" at 7, so the bytes from offset 7 remain. Without a
    // separator the result is empty, where the Before methods give the whole text.
    return p > 0 ? QString::fromUtf8(bytes.mid(p - 1 + sep.size())) : QString();
}
