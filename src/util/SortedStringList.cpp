/*
 * Keeps texts sorted and free of duplicates. Add(), IndexOf() and Remove() find their place
 * through lowerBound(), a binary search that relies on items_ being ordered by the same compare().
 */
#include "SortedStringList.h"

#include <algorithm>

SortedStringList::SortedStringList(Sameness sameness, const QLocale& locale)
    : sameness_(sameness), collator_(locale) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

int SortedStringList::compare(const QString& a, const QString& b) const {
    const int order = collator_.compare(a, b);
    if (order != 0 || sameness_ == Sameness::CaseIgnored) {
        return order;
    }
    // Reached only for Exact when the collator sees no difference; a 0 here means identical texts.
    return QString::compare(a, b, Qt::CaseSensitive);
}

int SortedStringList::lowerBound(const QString& text) const {
    auto it =
        std::lower_bound(items_.begin(), items_.end(), text,
                         [this](const QString& a, const QString& b) { return compare(a, b) < 0; });
    return static_cast<int>(it - items_.begin());
}

int SortedStringList::IndexOf(const QString& text) const {
    const int i = lowerBound(text);
    // lowerBound() gives items_.size() when every text is smaller, so the index is checked before
    // the item is read.
    return i < items_.size() && compare(items_[i], text) == 0 ? i : -1;
}

bool SortedStringList::Add(const QString& text) {
    const int i = lowerBound(text);
    if (i < items_.size() && compare(items_[i], text) == 0) {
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
