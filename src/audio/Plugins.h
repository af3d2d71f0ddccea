// The decoding plug-in gate: WMA and the AAC/MP4 family open only while their plug-in is loaded.
#pragma once

#include "MediaFile.h"

namespace quillon::audio {

bool pluginEnabled(PluginFamily family);

}  // namespace quillon::audio
