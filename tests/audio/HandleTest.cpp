/*
 * Passes handle 0 to the stream and channel calls and checks how each reports failure: FALSE, an
 * all-ones DWORD or QWORD, a negative time or the stopped state, with the handle error left to
 * read.
 */
#include <gtest/gtest.h>

#include "audio/audio.h"

TEST(AudioHandles, OperationsOnHandleZeroFailCleanly) {
    char buffer[16];
    EXPECT_FALSE(BASS_StreamFree(0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_ChannelGetData(0, buffer, sizeof buffer), static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_ChannelGetLength(0), static_cast<QWORD>(-1));
    EXPECT_EQ(BASS_ChannelGetPosition(0), static_cast<QWORD>(-1));
    EXPECT_FALSE(BASS_ChannelSetPosition(0, 0));
    EXPECT_LT(BASS_ChannelBytes2Seconds(0, 100), 0.0);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(0, 1.0), static_cast<QWORD>(-1));
    EXPECT_EQ(BASS_ChannelIsActive(0), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}
