#include "Guard.h"

#include <cstdio>
#include <cstring>

std::function<void(const std::exception*)> ApplicationErrorHandler;

namespace {

// The path below the source tree's src/ ("convert/Pipeline.cpp"), else the file's own name.
const char* shortPath(const char* path) {
    const char* shortest = std::strrchr(path, '/');
    shortest = shortest ? shortest + 1 : path;
    for (const char* at = std::strstr(path, "src/"); at; at = std::strstr(at + 1, "src/")) {
        if (at == path || at[-1] == '/') {
            shortest = at + 4;
        }
    }
    return shortest;
}

}  // namespace

void ReportHandlerError(const char* handler, const std::source_location& where,
                        const std::exception* error) noexcept {
    const char* what = error ? error->what() : "unknown error";
    if (handler) {
        std::fprintf(stderr, "quillon: error in %s: %s\n", handler, what);
    } else {
        std::fprintf(stderr, "quillon: error in %s:%u: %s\n", shortPath(where.file_name()),
                     static_cast<unsigned>(where.line()), what);
    }
    if (ApplicationErrorHandler) {
        try {
            ApplicationErrorHandler(error);
        } catch (...) {
            // Already logged; the application-wide handler must not throw across Qt either.
        }
    }
}
