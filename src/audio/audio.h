// Public interface of the Quillon audio library.
//
// Handle-based streams over FFmpeg (decoding; WMA, FLAC, Opus and AAC encoding), SoundTouch
// (tempo and key), Rubber Band (the high-quality stretch), libswresample (mixer) and SDL2
// (output device). No Qt. The program reaches the library only through this header.
//
// Conventions
// - Handles are 32-bit; 0 means failure. A freed handle is never issued again, and every
//   operation on 0 or a freed handle fails harmlessly and sets BASS_ERROR_HANDLE.
// - Byte counts and positions are 64-bit; a stream's byte unit is its sample format
//   (16-bit signed, or 32-bit float with BASS_SAMPLE_FLOAT) times its channel count.
// - Length and position of a tempo stream are in its source's terms (file time).
// - BASS_ErrorGetCode returns the last error of the calling thread; a successful call sets
//   BASS_OK.
// - Callbacks (end syncs) run on a library thread, never while the library holds a lock
//   that a caller of this header could wait on.
//
// Threads
// Independent streams and encoders may be used on several threads at once (the batch runs one
// conversion per worker thread); one handle is used by one thread at a time, except playback,
// whose device thread shares a channel under the channel's own lock. What every thread shares is
// guarded: the handle table and the plug-in slots by their mutexes, the WMA bit-rate lists by
// theirs (a list, once made, never changes, so the pointers handed out stay valid), FFmpeg's
// quiet logging is set once (std::call_once; FFmpeg needs no other global set-up), error codes
// are per thread. Encoder programs get their pipe with close-on-exec, so a program started on
// one thread never holds another's pipe open, and SIGPIPE is blocked only on the writing thread.
#pragma once

#include <cstdint>

using DWORD = uint32_t;
using QWORD = uint64_t;
using BOOL = int;
using HSTREAM = DWORD;
using HPLUGIN = DWORD;
using HENCODE = DWORD;
using HSYNC = DWORD;
using HWMENCODE = DWORD;

// Stream creation flags.
constexpr DWORD BASS_SAMPLE_FLOAT = 0x100;      // 32-bit float samples instead of 16-bit
constexpr DWORD BASS_STREAM_PRESCAN = 0x20000;  // scan the whole file for an exact length
constexpr DWORD BASS_STREAM_DECODE = 0x200000;  // pulled with GetData, never played
constexpr DWORD BASS_FX_FREESOURCE = 0x10000;   // freeing the tempo stream frees its source
constexpr DWORD BASS_MIXER_DOWNMIX = 0x400000;  // mix the source down/up to the mixer's channels

// Sync types.
constexpr DWORD BASS_SYNC_END = 2;
constexpr DWORD BASS_SYNC_LOOP = 0x10000;  // a tempo stream's loop went back to its start

// Encoder flags.
constexpr DWORD BASS_ENCODE_PCM = 64;  // write a plain WAV file; the command line is its path
// Sample size of a WAV or FLAC output (16 when neither is given).
constexpr DWORD BASS_ENCODE_FP_16BIT = 2;
constexpr DWORD BASS_ENCODE_FP_24BIT = 6;
constexpr DWORD BASS_ENCODE_FP_MASK = 0xF;
// 16-bit samples of a WAV or FLAC output made from a float stream get triangular (TPDF) dither
// before they are rounded: for sources of more than 16 bits, whose detail would otherwise turn
// into distortion. Without it they are rounded, which keeps 16-bit sources exact.
constexpr DWORD BASS_ENCODE_DITHER = 0x10;

// BASS_ChannelIsActive results.
constexpr DWORD BASS_ACTIVE_STOPPED = 0;
constexpr DWORD BASS_ACTIVE_PLAYING = 1;
constexpr DWORD BASS_ACTIVE_STALLED = 2;
constexpr DWORD BASS_ACTIVE_PAUSED = 3;

// Error codes (BASS_ErrorGetCode).
constexpr int BASS_OK = 0;
constexpr int BASS_ERROR_MEM = 1;       // out of memory
constexpr int BASS_ERROR_FILEOPEN = 2;  // the file could not be opened (missing, folder, no access)
constexpr int BASS_ERROR_DRIVER = 3;    // no usable output device
constexpr int BASS_ERROR_HANDLE = 5;    // 0, unknown or freed handle
constexpr int BASS_ERROR_FORMAT = 6;    // unsupported sample format, rate or channel count
constexpr int BASS_ERROR_POSITION = 7;  // position out of range
constexpr int BASS_ERROR_INIT = 8;      // BASS_Init has not succeeded
constexpr int BASS_ERROR_ALREADY = 14;  // already initialised / already attached / paused
constexpr int BASS_ERROR_NOPLAY = 24;   // the channel is not playing
constexpr int BASS_ERROR_ILLPARAM = 20;  // an argument is invalid
constexpr int BASS_ERROR_ILLTYPE = 19;   // the operation does not apply to this kind of handle
constexpr int BASS_ERROR_DECODE = 38;    // the channel is a decoding channel: it cannot play
constexpr int BASS_ERROR_NOTAVAIL = 37;  // not available (e.g. a plug-in name that is unknown)
constexpr int BASS_ERROR_FILEFORM = 41;  // not an audio file, or its format is not enabled
constexpr int BASS_ERROR_CODEC = 44;     // no codec for this stream
constexpr int BASS_ERROR_ENDED = 45;     // the channel has ended
constexpr int BASS_ERROR_CREATE = 33;    // an output file could not be created
constexpr int BASS_ERROR_START = 9;      // an encoder program could not be started
constexpr int BASS_ERROR_ENCODER = 48;   // the encoder failed (exited non-zero, crashed)
constexpr int BASS_ERROR_WRITE = 49;     // writing the output failed (disk full, closed pipe)
constexpr int BASS_ERROR_TIMEOUT = 40;   // an encoder program took no data for too long
constexpr int BASS_ERROR_NOAUDIO = 50;   // no audio stream, or not one sample in it
constexpr int BASS_ERROR_ABORTED = 51;   // the encoder was ended by BASS_Encode_Abort
constexpr int BASS_ERROR_UNKNOWN = -1;

using SYNCPROC = void(HSYNC handle, DWORD channel, DWORD data, void* user);
using ENCODEPROC = void(HENCODE handle, DWORD channel, const void* buffer, DWORD length,
                        void* user);

// Library and output device.
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid);
BOOL BASS_Free();
int BASS_ErrorGetCode();
// What more the calling thread's last error has to say, or "": the last lines (a few hundred
// bytes at most) that an encoder program wrote to its standard error before it failed.
const char* BASS_ErrorGetText();

// Decoding plug-ins: "basswma.dll" enables WMA, "bassaac.dll" AAC, MP4 and M4A.
HPLUGIN BASS_PluginLoad(const char* file, DWORD flags);
BOOL BASS_PluginFree(HPLUGIN handle);

// Streams.
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
BOOL BASS_StreamFree(HSTREAM handle);
// A decoding stream whose samples the caller's function supplies: `proc` fills up to `length`
// bytes of whole frames and returns the count, with BASS_STREAMPROC_END added on the last call
// (which may fill fewer, or none). Called on the thread that pulls the stream with GetData, so
// an encoder attached to it takes what the function made. flags: BASS_STREAM_DECODE (required)
// and BASS_SAMPLE_FLOAT. Its length is unknown and it cannot seek.
using STREAMPROC = DWORD(HSTREAM handle, void* buffer, DWORD length, void* user);
constexpr DWORD BASS_STREAMPROC_END = 0x80000000;
HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* user);

// Tempo (percent change) and pitch (semitones); -100 leaves either unchanged, rate 0 the rate.
// The rate is in Hz: the source played as if recorded at that rate (speed and pitch together).
// The source must be a decoding channel. At tempo 0 and pitch 0 (and rate 0 or the source's
// own) the audio passes through unchanged. Values outside these ranges change nothing and fail
// with BASS_ERROR_ILLPARAM.
constexpr float BASS_FX_TEMPO_MIN = -90.0f;
constexpr float BASS_FX_TEMPO_MAX = 900.0f;
constexpr float BASS_FX_PITCH_MIN = -60.0f;
constexpr float BASS_FX_PITCH_MAX = 60.0f;
// Rate: from a tenth to ten times the source's rate.
HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD flags);
BOOL BASS_FX_TempoSet(DWORD chan, float tempo, float pitch, float rate);
// Repeats the source span [start, end) (bytes in the tempo stream's unit, file time) from now on,
// at whatever tempo and key: the end of each pass is crossfaded (20 ms) into the audio before the
// start, with no gap. start == end clears the loop and plays on. A change is heard from the
// current output point on; an end set just behind it (up to 250 ms) wraps at once. Seeking keeps
// the loop: from a position after the end, playback goes on to the file's end. False with
// BASS_ERROR_POSITION for a span that is reversed, shorter than two frames or past the length.
BOOL BASS_FX_TempoSetLoop(DWORD chan, QWORD start, QWORD end);
// Passes of the loop that have reached the stream's output since it was created.
DWORD BASS_FX_TempoGetLoopPasses(DWORD chan);

// Part filter of a tempo stream, applied to its source before tempo and key: which channels
// (both; the left or the right one in both; the centre reduced, keeping what lies below about
// 120 Hz; the centre alone) and a tone control in dB (bass at 100 Hz, middle at 1 kHz, treble
// at 8 kHz; each -24..12). A mono source keeps its channel; the tone control still applies.
// Both channels and 0 dB leave the filter out: the audio passes exactly as without it. A change
// while playing crossfades (30 ms) from the current output point on. Values out of range fail
// with BASS_ERROR_ILLPARAM.
constexpr DWORD BASS_FX_PART_BOTH = 0;
constexpr DWORD BASS_FX_PART_LEFT = 1;
constexpr DWORD BASS_FX_PART_RIGHT = 2;
constexpr DWORD BASS_FX_PART_CENTRE_OUT = 3;
constexpr DWORD BASS_FX_PART_CENTRE_ONLY = 4;
constexpr float BASS_FX_TONE_MIN = -24.0f;
constexpr float BASS_FX_TONE_MAX = 12.0f;
BOOL BASS_FX_TempoSetPart(DWORD chan, DWORD channels, float bass, float middle, float treble);
// The tone of a preset for a common part: "Bass", "Guitar" or "Voice" (exact names); false with
// BASS_ERROR_ILLPARAM for another name.
BOOL BASS_FX_TonePreset(const char* name, float* bass, float* middle, float* treble);
// Stretch engine of a tempo stream: fast (SoundTouch, the default) or high quality (Rubber
// Band's R3 engine, formants kept when the key moves; several times the processor time). At
// tempo 100 % and the original key neither runs. A change while playing crossfades.
constexpr DWORD BASS_FX_STRETCH_FAST = 0;
constexpr DWORD BASS_FX_STRETCH_HIGH = 1;
BOOL BASS_FX_TempoSetQuality(DWORD chan, DWORD quality);
// On a playing (or paused) stream, a change of tempo, key, part or quality is applied on a thread
// of the library's: the setter returns at once, and 1 here means that what was set is not yet in
// effect. Decoding streams and streams not started apply a change before the setter returns.
DWORD BASS_FX_TempoChangePending(DWORD chan);
// A tempo stream whose work is spread over threads of its own: the source span is cut into
// segments (none shorter than segmentSeconds), each decoded from its own opening of the file
// and stretched on a worker thread, with a lead-in that is stretched and dropped; neighbours are
// joined by a short crossfade where both segments' outputs overlap, matched in step as a loop's
// seam is. Reads deliver one continuous stream in order, of exactly the frames BASS_FX_TempoCreate
// would give for the same source and settings (tempo and pitch as BASS_FX_TempoSet takes them,
// fixed for the stream's life). `end` (bytes of chan, 0: the file's end) bounds the span that
// is cut up; the stream then ends a second after the span's output. Length and position are
// file time. chan must be a file stream, positioned where the span starts. 0 with
// BASS_ERROR_NOTAVAIL when the span holds fewer than two segments, tempo and pitch change
// nothing, or chan is no file stream (BASS_FX_TempoCreate is then the way). A segment that
// cannot be opened or reached ends the stream's reads with that failure's code
// (BASS_ERROR_POSITION for a seek). Freeing the stream stops and joins its threads.
struct BASS_FX_SEGMENTS {
    DWORD threads = 2;           // worker threads (at most the number of segments)
    double segmentSeconds = 30;  // shortest segment, in seconds of the source
    QWORD end = 0;
};
HSTREAM BASS_FX_TempoCreateSegmented(DWORD chan, DWORD flags, float tempo, float pitch,
                                     const BASS_FX_SEGMENTS* segments);

// Resampling mixer.
HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags);
BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags);
QWORD BASS_Mixer_ChannelGetPosition(DWORD handle);

// Channels. GetData returns the bytes delivered, or (DWORD)-1 at the end or on failure.
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
DWORD BASS_ChannelIsActive(DWORD handle);
// Holds the channel's lock (TRUE) until the same thread lets go of it (FALSE): the output device
// and the library's threads wait meanwhile. FALSE with BASS_ERROR_NOTAVAIL when letting go of a
// lock this thread does not hold. A change of a tempo stream that is not playing is applied by
// the setter, after one under way on the library's thread: not to be made while it is locked.
BOOL BASS_ChannelLock(DWORD handle, BOOL lock);
QWORD BASS_ChannelGetLength(DWORD handle);    // (QWORD)-1 on failure
QWORD BASS_ChannelGetPosition(DWORD handle);  // (QWORD)-1 on failure
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos);
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);  // negative on failure
// A channel's own rate, channel count and creation flags (BASS_SAMPLE_FLOAT, BASS_STREAM_DECODE).
struct BASS_CHANNELINFO {
    DWORD freq = 0;
    DWORD chans = 0;
    DWORD flags = 0;
    // A file stream's bits per sample as its file holds them (16, 24, 32), for PCM and lossless
    // codecs; 0 for lossy codecs and for every other channel.
    DWORD origres = 0;
};
BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);
QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos);  // (QWORD)-1 on failure
// The length a file stream's header announces, in the stream's bytes, which a damaged or cut
// file may not hold; (QWORD)-1 when the header names none or the handle is not a file stream.
QWORD BASS_StreamGetAnnouncedLength(HSTREAM handle);
// The first picture FFmpeg finds attached to a file: a cover, or the first image of an MP4
// chapter track, which no tag holds. Its bytes, valid until the calling thread calls again, and
// their count in *length; null with BASS_ERROR_NOTAVAIL when there is none. Opens the container
// only, not the decoder.
const void* BASS_FileGetPicture(const char* file, DWORD* length);

// Playback.
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
BOOL BASS_ChannelPause(DWORD handle);
BOOL BASS_ChannelStop(DWORD handle);
// freq -1, volume 0..100 (-1 leaves it), pan -101 leaves it.
BOOL BASS_ChannelSetAttributes(DWORD handle, int freq, int volume, int pan);
// BASS_SYNC_END when playback reaches the end; BASS_SYNC_LOOP each time a playing tempo stream's
// loop goes back to its start (data: the passes so far).
HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user);

// Encoders attached to a stream: whatever GetData pulls through it is encoded, as 16-bit PCM
// at the stream's rate and channels (float streams are rounded and clipped to 16 bits).
// - flags BASS_ENCODE_PCM: cmdline is the path of a WAV file to write; with
//   BASS_ENCODE_FP_24BIT its samples have 24 bits (a float stream's are then kept whole when
//   they came from 24-bit samples). 0 with
//   BASS_ERROR_CREATE when it cannot be created. Audio data past 4 GiB makes it an RF64 file
//   (EBU Tech 3306) when it is stopped; anything smaller stays a plain 44-byte-header WAV.
// - flags 0: cmdline is `program options... "output path"`; the program is found on PATH and
//   started without a shell, and reads a WAV header and the PCM on its standard input. The
//   quoted output must be creatable (else 0, BASS_ERROR_CREATE); 0 with BASS_ERROR_START when
//   the program cannot be started. Feeding goes through a bounded queue and a thread of its
//   own, so a read waits at most for the program to take one block.
// No callback is offered (proc must be null); one encoder per stream (BASS_ERROR_ALREADY).
HENCODE BASS_Encode_Start(DWORD handle, const char* cmdline, DWORD flags, ENCODEPROC* proc,
                          void* user);
// Takes the stream's or the encoder's handle. Returns once the output is complete and closed
// (the program has exited). False with BASS_ERROR_HANDLE when no encoder is attached,
// BASS_ERROR_WRITE when writing failed (disk full; the program stopped reading early),
// BASS_ERROR_ENCODER when the program exited non-zero, crashed or wrote nothing,
// BASS_ERROR_TIMEOUT when it took no data for 60 s (it is then ended). A program that failed
// leaves the end of its standard error in BASS_ErrorGetText.
// Freeing a stream stops its encoder the same way, so its output is complete too.
BOOL BASS_Encode_Stop(DWORD handle);
// Ends an encoder at once, from any thread, also while another thread waits in GetData for the
// encoder program to take data: the program's process group gets SIGTERM, and SIGKILL when it
// has not exited 2 s later (counted in BASS_Encode_Stop, which must still be called and then
// fails with BASS_ERROR_ABORTED). The stream's reads no longer wait for the program. Takes the
// encoder's handle (what BASS_Encode_Start returned); a WAV file's writer has nothing to end.
// False with BASS_ERROR_HANDLE for a handle that is no encoder (one already stopped).
BOOL BASS_Encode_Abort(HENCODE handle);

// FLAC, Opus (in Ogg) and AAC (in MP4, an .m4a file) through FFmpeg's encoders, attached to a
// stream as BASS_Encode_Start's are, stopped and aborted the same way (Stop returns once the
// file is complete and closed). Whatever GetData pulls through the stream is encoded at its
// rate and channels; the file starts with the first sample pulled, and FLAC ends with the last
// one (Opus and AAC carry their encoder delay in the container, which decoders skip).
// - FLAC: level 0..8 (FFmpeg's compression levels), flags BASS_ENCODE_FP_16BIT (the default) or
//   BASS_ENCODE_FP_24BIT for the sample size; a float stream's samples are rounded to it, with
//   BASS_ENCODE_DITHER dithered first when it is 16 bits.
// - Opus: bitrate in bit/s (6000..256000 per channel pair); the stream must run at 48000 Hz.
// - AAC: bitrate in bit/s (FFmpeg's own encoder).
// 0 with BASS_ERROR_FORMAT when the encoder refuses the stream's rate, channels or the
// parameters (nothing is created), BASS_ERROR_CODEC when FFmpeg lacks the encoder,
// BASS_ERROR_CREATE when the file cannot be created, BASS_ERROR_ALREADY when the stream has an
// encoder. Stop: false with BASS_ERROR_WRITE when writing failed.
HENCODE BASS_Encode_FLAC_StartFile(DWORD handle, int level, DWORD flags, const char* file);
HENCODE BASS_Encode_OPUS_StartFile(DWORD handle, DWORD bitrate, DWORD flags, const char* file);
HENCODE BASS_Encode_AAC_StartFile(DWORD handle, DWORD bitrate, DWORD flags, const char* file);

// WMA (wmav2 in ASF). EncodeWrite takes 16-bit interleaved samples when flags are 0, 32-bit
// float with BASS_SAMPLE_FLOAT; any byte count (a split sample frame is kept for the next call).
// A decoded file starts exactly with the first sample written and is padded with silence to a
// whole codec frame (at most 2048 samples). OpenFile: 0 with BASS_ERROR_FORMAT when the encoder
// refuses the rate, channels or bit rate (nothing is created), BASS_ERROR_CREATE when the file
// cannot be created. Write and Close: false with BASS_ERROR_WRITE when writing failed.
HWMENCODE BASS_WMA_EncodeOpenFile(DWORD freq, DWORD chans, DWORD flags, DWORD bitrate,
                                  const char* file);
BOOL BASS_WMA_EncodeWrite(HWMENCODE handle, const void* buffer, DWORD length);
BOOL BASS_WMA_EncodeClose(HWMENCODE handle);
// Bit rates (bit/s, highest first, ended by 0) worth offering at this rate and channel count:
// at most half the 16-bit PCM bit rate (rate x channels x 8) and accepted by the encoder, each
// tried on it once and cached; flags are ignored. Null with
// BASS_ERROR_FORMAT when it accepts none (above 48000 Hz or 2 channels).
const DWORD* BASS_WMA_EncodeGetRates(DWORD freq, DWORD chans, DWORD flags);
