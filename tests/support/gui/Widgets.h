// What several widget tests check the same way.
#pragma once

#include <QComboBox>
#include <QStringList>
#include <QWidget>
#include <stdexcept>
#include <string>

namespace testgui {

// The control of this name inside `within` (a window or a page); throws when there is none, so
// that a renamed control fails the test where it is used.
template <class T>
T* child(const QWidget* within, const char* name) {
    T* found = within->findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
        throw std::runtime_error(std::string("no control named ") + name);
    }
    return found;
}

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
