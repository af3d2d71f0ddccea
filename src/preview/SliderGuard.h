// Raises a position slider's Tag guard for one scope, so that the program's own moves of the
// slider do not seek, and lowers it on every way out, an error included.
#pragma once

#include "controls/ThinTrackBar.h"

class SliderGuard {
public:
    explicit SliderGuard(TThinTrackBar* slider) : slider_(slider) { slider_->Tag = 1; }
    ~SliderGuard() { slider_->Tag = 0; }
    SliderGuard(const SliderGuard&) = delete;
    SliderGuard& operator=(const SliderGuard&) = delete;

private:
    TThinTrackBar* slider_;
};
