// Splits an encoder command line, as the program builds it, into an argument vector.
#pragma once

#include <string>
#include <vector>

namespace quillon::audio {

// The line is: program name, options, and a path in double quotes with no escaping, e.g.
//   lame -b 128 - "/music/It's "live" $(x).mp3"
// Outside quotes, blanks (space, tab, line breaks) separate arguments. A quoted argument runs
// from its opening quote to the last quote of the line that is followed by a blank or the end,
// so quotes and blanks inside the path stay part of it. A quoted argument starting with '-'
// gets "./" in front, so that the encoder takes it as a file name and not as an option.
// `quoted`, when given, receives the index of the quoted argument (the output path), or -1.
std::vector<std::string> splitCommandLine(const std::string& line, int* quoted = nullptr);

}  // namespace quillon::audio
