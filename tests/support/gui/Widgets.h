// What several widget tests check the same way.
#pragma once

#include <QComboBox>
#include <QStringList>

namespace testgui {

inline QStringList items(const QComboBox* combo) {
    QStringList result;
    for (int i = 0; i < combo->count(); ++i) {
        result << combo->itemText(i);
    }
    return result;
}

// The key list as the user reads it: index - 12 is the shift in semitones.
inline const QStringList kKeyTexts = {
    "-12 (Octave down)", "-11 semitones", "-10 semitones", "-9 semitones",  "-8 semitones",
    "-7 semitones",      "-6 semitones",  "-5 semitones",  "-4 semitones",  "-3 semitones",
    "-2 semitones",      "-1 semitone",   "Original Key",  "+1 semitone",   "+2 semitones",
    "+3 semitones",      "+4 semitones",  "+5 semitones",  "+6 semitones",  "+7 semitones",
    "+8 semitones",      "+9 semitones",  "+10 semitones", "+11 semitones", "+12 (Octave up)"};

}  // namespace testgui
