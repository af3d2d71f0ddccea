// Placeholders until decoding, tempo and the mixer are in: each fails with BASS_ERROR_NOTAVAIL.
// This file goes away with that work.
#include "Channel.h"

using quillon::audio::setError;

HPLUGIN BASS_PluginLoad(const char*, DWORD) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
BOOL BASS_PluginFree(HPLUGIN) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
HSTREAM BASS_StreamCreateFile(BOOL, const void*, QWORD, QWORD, DWORD) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
HSTREAM BASS_FX_TempoCreate(DWORD, DWORD) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
BOOL BASS_FX_TempoSet(DWORD, float, float, float) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
HSTREAM BASS_Mixer_StreamCreate(DWORD, DWORD, DWORD) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
BOOL BASS_Mixer_StreamAddChannel(HSTREAM, DWORD, DWORD) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
QWORD BASS_Mixer_ChannelGetPosition(DWORD) {
    return setError(BASS_ERROR_NOTAVAIL), static_cast<QWORD>(-1);
}
