// A list of texts kept in ascending order by the locale's case-insensitive comparison.
// Adding a text equal to one already held (case ignored) does nothing.
#pragma once

#include <QCollator>
#include <QStringList>

class SortedStringList {
public:
    explicit SortedStringList(const QLocale& locale = QLocale());

    // Returns false (and changes nothing) when an equal text is already held.
    bool Add(const QString& text);
    // Index of the text that compares equal, or -1.
    int IndexOf(const QString& text) const;
    bool Contains(const QString& text) const { return IndexOf(text) >= 0; }
    bool Remove(const QString& text);
    void Clear() { items_.clear(); }

    int Count() const { return static_cast<int>(items_.size()); }
    const QString& operator[](int index) const { return items_[index]; }
    const QStringList& Items() const { return items_; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    // First index whose text is not below `text`.
    int lowerBound(const QString& text) const;

    QCollator collator_;
    QStringList items_;
};
