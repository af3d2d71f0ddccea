// The errors a handler can raise on its way; the handler guard logs and swallows them
// (controls/Guard.h).
#pragma once

#include <QString>
#include <stdexcept>

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ERangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A decimal integer, optionally signed, with nothing else around it; throws EConvertError.
int StrToInt(const QString& text);

// Nearest integer, ties to even; throws ERangeError outside the 32-bit signed range.
int RoundToInt32(double value);
