// Separator searches on texts. Positions are 1-based byte positions, 0 means "not found";
// comparisons are exact byte comparisons. Paths and list items are UTF-8 here, and every caller
// searches for a one-byte ASCII separator, so cutting at a found position never splits a letter.
#pragma once

#include <QString>
#include <string_view>

class TStringManager {
public:
    int FindFrom(std::string_view pattern, std::string_view text, int start) const;
    int FindLast(std::string_view pattern, std::string_view text) const;

    QString BeforeFirst(const QString& separator, const QString& text, int start) const;
    QString BeforeLast(const QString& separator, const QString& text) const;
    QString AfterLast(const QString& separator, const QString& text) const;
};

// The one instance, created before any window exists.
extern const TStringManager& StringManager;
