// A list of texts kept in ascending order by the locale's case-insensitive comparison.
// Which texts count as the same one is the list's choice: letter case ignored (the settings
// lines), or exactly equal (paths: on Linux "song.wav" and "Song.wav" are two files). Texts
// that differ but compare equal without regard to case are ordered by their code points, so
// the order never depends on the order they were added in.
#pragma once

#include <QCollator>
#include <QStringList>

class SortedStringList {
public:
    enum class Sameness {
        CaseIgnored,  // adding "A" when "a" is held does nothing
        Exact,        // only an identical text is the same
    };

    explicit SortedStringList(Sameness sameness = Sameness::CaseIgnored,
                              const QLocale& locale = QLocale());
    explicit SortedStringList(const QLocale& locale)
        : SortedStringList(Sameness::CaseIgnored, locale) {}

    // Returns false (and changes nothing) when the same text is already held.
    bool Add(const QString& text);
    // Index of the same text, or -1.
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
    // Negative, zero or positive: case-insensitive first, then (Exact) by code points.
    int compare(const QString& a, const QString& b) const;
    // First index whose text is not below `text`.
    int lowerBound(const QString& text) const;

    Sameness sameness_;
    QCollator collator_;
    QStringList items_;
};
