// Finds and measures the files that are added to the source list, away from the thread that
// shows them: folders are searched (FolderScan.h), files of another extension are opened to see
// whether they hold audio, and every file found is measured.
//
// Threads. The finder belongs to the thread that made it (the owner: the window's user-interface
// thread), which must run a Qt event loop; add(), clear() and the signals happen there. One
// worker thread (a std::thread, started with the first add) does the searching, opening and
// measuring: searches and openings first, in the order they were asked for, measuring when
// none is waiting. mutex_ guards the work queues and the results waiting for the owner (the
// worker appends, the owner swaps them out whole); wake_ tells the worker of new work or of
// the end. The worker hands results over in chunks, at most every few tens of milliseconds,
// through one queued call at a time, so the owner never gets more than it can show at once.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

struct FoundSource {
    QString path;
    // The folder that was added and the file found below; empty for a file added by itself.
    QString base;
    // Known when the file had to be opened to be taken (another extension); else measured later.
    std::optional<int> lengthMs;
};

struct MeasuredLength {
    QString path;
    int lengthMs = 0;  // -1000: the file could not be opened (SourceFiles.h)
};

class SourceFinder : public QObject {
    Q_OBJECT

public:
    explicit SourceFinder(QObject* parent = nullptr);
    // Stops the worker at its next file and waits for it.
    ~SourceFinder() override;

    // Files and folders as the user named them. A folder gives every file the list takes below
    // it; a file with one of the table's extensions is taken as it is (measured later); a file
    // of another extension only when the decoder opens it. What does not exist is passed over.
    void add(const QStringList& paths);
    // Measures these files (already listed) when no search waits.
    void measure(const QStringList& paths);
    // Forgets every search and measuring not done yet; nothing found before is delivered.
    void clear();
    // Something is being searched, opened or measured, or waits to be delivered.
    bool busy() const;

signals:
    // Files found, in the order of the paths given and, within a folder, of their paths.
    void found(const QList<FoundSource>& files);
    void measured(const QList<MeasuredLength>& lengths);
    // The last asked-for work is done and delivered.
    void idle();

private:
    void run();  // the worker
    void post(std::unique_lock<std::mutex>& lock);
    void deliver();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QString> toSearch_;   // guarded by mutex_
    std::deque<QString> toMeasure_;  // guarded by mutex_
    QList<FoundSource> found_;       // guarded by mutex_: waiting for the owner
    QList<MeasuredLength> lengths_;  // guarded by mutex_: waiting for the owner
    bool working_ = false;           // guarded by mutex_: the worker holds a task
    bool deliveryQueued_ = false;    // guarded by mutex_
    bool quit_ = false;              // guarded by mutex_
    quint64 generation_ = 0;         // guarded by mutex_: counts clear()s
    std::atomic<bool> stopSearch_{false};
    std::thread worker_;
};
