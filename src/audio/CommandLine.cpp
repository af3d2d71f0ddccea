/*
 * Walks the line once from left to right, and at each position skips a blank, takes a quoted
 * argument or takes a plain word. The index always moves past what was taken, so the loop ends,
 * and an empty or blank line gives an empty vector. A quote counts only where an argument begins;
 * inside a plain word such as a"b it is an ordinary character.
 */
#include "CommandLine.h"

namespace quillon::audio {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::vector<std::string> splitCommandLine(const std::string& line, int* quoted) {
    std::vector<std::string> args;
    if (quoted) {
        *quoted = -1;
    }
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        if (isBlank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '"') {
            size_t close = std::string::npos;
            // Searches backwards from the end, stopping before the opening quote, so a lone quote
            // never closes itself.
            for (size_t j = n; j-- > i + 1;) {
                if (line[j] == '"' && (j + 1 == n || isBlank(line[j + 1]))) {
                    close = j;
                    break;
                }
            }
            // An unterminated quote takes the rest of the line.
            const size_t end = close == std::string::npos ? n : close;
            std::string arg = line.substr(i + 1, end - i - 1);
            if (!arg.empty() && arg[0] == '-') {
                arg.insert(0, "./");
            }
            if (quoted) {
                *quoted = static_cast<int>(args.size());
            }
            args.push_back(std::move(arg));
            i = close == std::string::npos ? n : close + 1;
            continue;
        }
        size_t j = i;
        while (j < n && !isBlank(line[j])) {
            ++j;
        }
        args.push_back(line.substr(i, j - i));
        i = j;
    }
    return args;
}

}  // namespace quillon::audio
