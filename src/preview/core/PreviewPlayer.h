// The preview player: one file at a time on the output device, at a tempo and key of its own, with
// an A-B loop that may speed up a little each pass. It holds no widget: the window's player bar
// drives it and shows what it says.
//
// Time. The stream counts file time; the user sees playback time = file time x tempo factor
// (100 / tempo percent). Each length and position below says which of the two it is.
//
// Threads. A player belongs to the application's main thread, which runs the Qt event loop, and is
// made once the application object exists: every public function is called there and every signal
// is emitted there. Two kinds of other threads hand it results, both through one process-wide
// inbox (a queue guarded by its mutex, made on first use and never destroyed) and an eventfd that
// wakes the main thread, a hand-over that ThreadSanitizer can follow (as in the batch runner):
// - The audio library calls the sync procedures (onStreamEnd, onLoopPass) on a thread of its own.
//   They touch no player: they queue a notice (the stream's handle and what happened). On the main
//   thread the notices are handed, in order, to the player that still holds that stream; one for
//   a stream that has since been freed (another file loaded, the stream released for a
//   conversion) finds no player and is dropped. The library never issues a freed handle again, so
//   a late notice cannot be taken for a newer stream.
// - open() opens the file on a worker of the player's thread pool (it may scan the whole file for
//   its exact length, which takes a second for an hour of FLAC). The worker knows nothing of the
//   player: it gets the path and a ticket, a number no other open ever gets, and queues under
//   that ticket first the length from the file's header, then the opened stream (or the error). On
//   the main thread the player still waiting for that ticket takes the stream; any other (a later
//   open or load superseded it, or the player is gone) finds no player and the stream is freed
//   there. The pool belongs to the application object, whose end waits for a worker still opening;
//   a player destroyed meanwhile waits for nothing.
// The inbox is all the threads share; the list of players, the count of running opens and
// everything in a player are the main thread's alone.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

#include "audio/audio.h"
#include "util/PracticeLoop.h"

namespace quillon::preview {

enum class PlayState { Stopped, Playing, Paused };

class PreviewPlayer : public QObject {
    Q_OBJECT

public:
    static constexpr int kNormalTempo = 100;
    static constexpr int kFullVolume = 100;

    explicit PreviewPlayer(QObject* parent = nullptr);
    // Frees the stream; the device stays open (see shutdown).
    ~PreviewPlayer() override;

    // Opens the default output device (44100 Hz); false when it cannot, with errorCode() saying
    // why. shutdown() releases the stream and closes the device.
    bool initDevice();
    void shutdown();
    // What the audio library said to the player's last initDevice, load, play or release: 0
    // (BASS_OK) when it succeeded, else its error code.
    int errorCode() const { return errorCode_; }

    // Opens `path` at the player's tempo, key and volume, in place of the stream loaded before,
    // and does not start it. The same file loaded again keeps its loop; another file starts
    // without one. False when the file cannot be opened: nothing is loaded then, but file()
    // names it.
    bool load(const QString& path);
    // The same as load, the file opened on a worker thread: returns at once, the stream loaded
    // before freed (and the loop, for another file), file() naming `path`. fileLoaded and opened
    // follow on the main thread once the file is open or could not be. A later open, load or
    // release supersedes an open still running: what it opens is freed unseen.
    void open(const QString& path);
    // An open() of file() runs.
    bool isOpening() const { return opening_ != 0; }
    // Opens begun by any player whose result the main thread has not yet taken or dropped.
    static int opensRunning();
    // Frees the stream, e.g. before a conversion. The file and its loop are kept for a later load.
    void release();

    // Plays from where the stream stands; with a loop set, from A when it stands outside the
    // loop. False when nothing is loaded or the device refuses.
    bool play();
    void pause();
    // Stops and goes back to the file's start.
    void stop();
    // To the file position that plays at this whole second of playback time.
    void seekToPlaybackSecond(int second);
    void seekToFileSeconds(double seconds);

    // 25..200 percent, applied at once; tempoChanged when it is another than before. Playback
    // times (factor, total) follow.
    void setTempo(int percent);
    // Playback times as if at this tempo, the stream's own tempo left as it is: the developer
    // page's tempo scale.
    void scaleTimes(int percent);
    void setKey(int semitones);  // -12..12
    // Fine tuning on top of the key, -50..50 cents: to match a recording not tuned to A = 440.
    void setCents(int cents);
    // The part filter before the stretcher (BASS_FX_PART_*, tone in dB, -24..12) and the
    // stretch engine; a change while playing is heard within a device buffer, crossfaded.
    void setPart(int channels, int bass, int middle, int treble);
    void setHighQualityStretch(bool on);
    void setVolume(int volume);  // 0..100

    // A or B at the current position; false, and nothing changed, when nothing is loaded.
    bool setLoopStart();
    bool setLoopEnd();
    // A and B in file seconds (either may be absent). The loop plays once they span enough
    // (practice::spanOf).
    void setLoopPoints(std::optional<double> start, std::optional<double> end);
    void clearLoop();
    // The speed trainer: each pass (or every few) of the loop a little faster, up to a target
    // (practice::afterPass), with a pause between passes. Switching it on moves to its start
    // tempo, when it has one.
    void setSpeedUp(bool on);
    void setTrainer(const practice::Trainer& trainer);
    // A saved loop: its tempo, key and tuning, A and B, and the position at A. tempoChanged and
    // pitchChanged say what changed.
    void takeLoop(const practice::SavedLoop& loop);
    // The loop that plays now, under `name`, at the tempo, key and tuning set; none without one.
    std::optional<practice::SavedLoop> currentLoop(const QString& name) const;
    const practice::Trainer& trainer() const { return trainer_; }
    // Whether playback waits in the pause between two passes (it goes on by itself).
    bool inPassPause() const { return passPause_.isActive(); }

    bool isLoaded() const { return stream_ != 0; }
    PlayState state() const;
    bool isPlaying() const { return state() == PlayState::Playing; }
    // The file last loaded, whether it opened or not.
    const QString& file() const { return file_; }
    // Its length in file time, as measuredLengthMs gives it.
    int lengthMs() const { return lengthMs_; }
    int tempo() const { return tempo_; }
    float tempoFactor() const { return factor_; }
    int key() const { return key_; }
    int cents() const { return cents_; }
    int volume() const { return volume_; }
    int partChannels() const { return partChannels_; }
    bool highQualityStretch() const { return highQualityStretch_; }
    bool speedUp() const { return speedUp_; }
    // The stream's length in whole seconds of playback time, truncated; negative without a
    // stream. ERangeError beyond the 32-bit range.
    int scaledLengthSeconds() const;
    // The position in playback seconds, to the nearest.
    int playbackSecond() const;
    // The position in file seconds; negative without a stream.
    double fileSeconds() const;
    std::optional<double> loopStart() const { return loopStart_; }
    std::optional<double> loopEnd() const { return loopEnd_; }
    // The span that plays, in file seconds, or none.
    std::optional<practice::Span> loopSpan() const;
    // The file's length in playback time ("02:00"); empty until a file is loaded or the tempo set.
    const QString& totalText() const { return totalText_; }
    // "elapsed / total" at this playback second.
    QString clockText(int playbackSecond) const;
    // The stream's handle, 0 when none: for tests that listen to the stream itself.
    HSTREAM stream() const { return stream_; }

    // The audio library's sync procedures; callable from any thread. Public so that a test can
    // hand in a notification for a stream that is gone.
    static void onStreamEnd(HSYNC handle, DWORD channel, DWORD data, void* user);
    static void onLoopPass(HSYNC handle, DWORD channel, DWORD data, void* user);

signals:
    // load() or open() began with `file`: it is the player's file now, not yet open.
    void openStarted(const QString& file);
    // While open() runs: lengthMs() and totalText() are known, the stream not yet.
    void lengthKnown();
    // load() or open() took `file` (whether or not it can be played).
    void fileLoaded(const QString& file);
    // Right after fileLoaded: whether the stream is there; errorCode() says why not.
    void opened(bool ok);
    // The file played to its end; the player has stopped and gone back to its start.
    void ended();
    // A pass of the loop is over (`passes` so far); with speed-up on, the tempo is raised first.
    void loopPassed(int passes);
    // The trainer's pause between two passes began (playback waits at A) or ended.
    void passPauseChanged(bool pausing);
    void tempoChanged(int percent);
    // takeLoop set another key or tuning.
    void pitchChanged(int semitones, int cents);
    // A or B was set or cleared.
    void loopChanged();

private:
    using Take = void (PreviewPlayer::*)(DWORD data);
    // Queues a notice for the main thread; any thread.
    static void post(DWORD channel, Take take, DWORD data);
    // Hands the queued notices to the players holding their streams; the main thread.
    static void deliverNotices();
    // What opening a file gives; made on any thread.
    struct Opened {
        HSTREAM stream = 0;
        int lengthMs = 0;
        int error = BASS_OK;
    };
    static Opened openFile(const QString& path);
    static Opened openStream(const QString& path, int lengthMs);
    static void postOpened(quint64 ticket, const Opened& opened, bool lengthOnly);
    void takeLength(int lengthMs);
    // The start of load and open: `path` is the file, the old stream gone.
    void begin(const QString& path);
    void install(const Opened& result);
    void takeStreamEnd(DWORD data);
    void takeLoopPass(DWORD passes);
    // Hands A and B to the stream.
    void applyLoop();
    void freeStream();
    void endPassPause();

    HSTREAM stream_ = 0;
    QString file_;
    int lengthMs_ = 0;
    QString totalText_;
    int tempo_ = kNormalTempo;
    float factor_ = 1.0f;
    int key_ = 0;
    int cents_ = 0;
    int volume_ = kFullVolume;
    int partChannels_ = BASS_FX_PART_BOTH;
    int bass_ = 0;
    int middle_ = 0;
    int treble_ = 0;
    bool highQualityStretch_ = false;
    std::optional<double> loopStart_;
    std::optional<double> loopEnd_;
    bool speedUp_ = false;
    practice::Trainer trainer_;
    int passesAtTempo_ = 0;
    QTimer passPause_;
    int errorCode_ = BASS_OK;
    quint64 opening_ = 0;  // the ticket of the open waited for, 0 when none
};

}  // namespace quillon::preview
