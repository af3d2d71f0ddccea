// The end-of-stream notification of the preview.
//
// Threads: the audio library calls OnStreamEnd on a thread of its own. It touches no control
// and no shared variable; it only queues the stop for the user-interface thread, where
// TForm1::PreviewStreamEnded presses Stop like any other handler.
#pragma once

#include "audio/audio.h"

class TForm1;

// Runs a handler of the main window with the channel on the user-interface thread; callable from
// any thread.
void QueueForMainWindow(DWORD channel, void (TForm1::*handler)(DWORD));

void OnStreamEnd(HSYNC handle, DWORD channel, DWORD data, void* user);

// The loop notification: a pass of the preview's loop is over. Called on the library's thread;
// it only queues TForm1::PreviewLoopPassed for the user-interface thread.
void OnLoopPass(HSYNC handle, DWORD channel, DWORD data, void* user);
