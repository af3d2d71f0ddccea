#include "SortedStringList.h"

#include <algorithm>

SortedStringList::SortedStringList(const QLocale& locale) : collator_(locale) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

int SortedStringList::lowerBound(const QString& text) const {
    auto it = std::lower_bound(
        items_.begin(), items_.end(), text,
        [this](const QString& a, const QString& b) { return collator_.compare(a, b) < 0; });
    return static_cast<int>(it - items_.begin());
}

int SortedStringList::IndexOf(const QString& text) const {
    const int i = lowerBound(text);
    return i < items_.size() && collator_.compare(items_[i], text) == 0 ? i : -1;
}

bool SortedStringList::Add(const QString& text) {
    const int i = lowerBound(text);
    if (i < items_.size() && collator_.compare(items_[i], text) == 0) {
        return false;
    }
    items_.insert(i, text);
    return true;
}

bool SortedStringList::Remove(const QString& text) {
    const int i = IndexOf(text);
    if (i < 0) {
        return false;
    }
    items_.removeAt(i);
    return true;
}
