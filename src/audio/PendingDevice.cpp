// Placeholders until the output device is in: each fails with BASS_ERROR_NOTAVAIL.
// This file goes away with that work.
#include "Channel.h"

using quillon::audio::setError;

BOOL BASS_Init(int, DWORD, DWORD, void*, const void*) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
BOOL BASS_Free() {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
BOOL BASS_ChannelPlay(DWORD, BOOL) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
BOOL BASS_ChannelPause(DWORD) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
BOOL BASS_ChannelStop(DWORD) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
BOOL BASS_ChannelSetAttributes(DWORD, int, int, int) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
HSYNC BASS_ChannelSetSync(DWORD, DWORD, QWORD, SYNCPROC*, void*) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
