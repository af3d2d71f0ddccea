// Placeholders until the encoders are in: each fails with BASS_ERROR_NOTAVAIL.
// This file goes away with that work.
#include "Channel.h"

using quillon::audio::setError;

HENCODE BASS_Encode_Start(DWORD, const char*, DWORD, ENCODEPROC*, void*) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
BOOL BASS_Encode_Stop(DWORD) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
HWMENCODE BASS_WMA_EncodeOpenFile(DWORD, DWORD, DWORD, DWORD, const char*) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
BOOL BASS_WMA_EncodeWrite(HWMENCODE, const void*, DWORD) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
BOOL BASS_WMA_EncodeClose(HWMENCODE) {
    return setError(BASS_ERROR_NOTAVAIL), 0;
}
const DWORD* BASS_WMA_EncodeGetRates(DWORD, DWORD, DWORD) {
    return setError(BASS_ERROR_NOTAVAIL), nullptr;
}
