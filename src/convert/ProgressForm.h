// TForm3: the progress dialog that runs a batch.
//
// A view of the session's batch: RunBatch, called from the dialog's one-shot timer, starts it,
// and the session's signals (a job started, progress, a job ended, the batch ended) update the
// dialog on the user-interface thread. The overwrite prompt answers the session's question, job
// by job, while the jobs already started go on.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

namespace quillon::session {
class Session;
}

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class TForm3 : public QDialog {
    Q_OBJECT

public:
    // `owner` is the main window; it is not the Qt parent, for the reason given at TForm2.
    TForm3(quillon::session::Session& session, QWidget* owner = nullptr);
    // Stops a running batch and waits for its workers.
    ~TForm3() override;

    QGroupBox* GroupBox1 = nullptr;  // "Progress"
    QLabel* Label1 = nullptr;        // job counter
    QLabel* Label4 = nullptr;        // "Source:"
    QLabel* Label2 = nullptr;        // source path
    QLabel* Label5 = nullptr;        // "Destination:"
    QLabel* Label3 = nullptr;        // output path
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* BitBtn1 = nullptr;  // "Cancel"
    QCheckBox* CheckBox1 = nullptr;  // "Delete new files on cancel"
    QTimer* Timer1 = nullptr;
    // Jobs at once for the next batches; 0 (as the program leaves it): one per core.
    int JobsAtOnce = 0;

    // Shows the dialog, which then runs a batch of `sources` (in this order).
    void Start(const QStringList& sources);
    void FormShow(QObject* sender);
    void Timer1Timer(QObject* sender);
    void BitBtn1Click(QObject* sender);
    void FormClose(QObject* sender);
    void RunBatch();

    // A batch has jobs that have not ended yet (also for a moment after Cancel).
    bool BatchActive() const;
    // Cancel (or the close box) ended the running or last batch.
    bool CancelRequested() const { return cancelRequested_; }
    // The lines shown for running jobs, one each.
    int RunningJobLines() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QString shortened(const QString& path) const;
    void jobStarted(int index);
    void jobFinished(int index);
    void batchFinished();
    // A job's line: its file's name and its own bar (object name "JobProgress").
    QWidget* makeJobLine(const QString& source);
    void addJobLine(int index, const QString& source);
    void removeJobLine(int index);
    void clearJobLines();
    int titleWidth() const;
    void fitSize();
    int titleWidth_ = 0;
    QWidget* jobLines_ = nullptr;
    std::map<int, QProgressBar*> jobLineBars_;  // job index: its line's bar
    // Progress is shown at most every kProgressPaintMs: a bar repaints at once when its value
    // changes, and short files send a hundred changes each.
    void showProgress();
    QTimer* progressTimer_ = nullptr;
    std::map<int, int> pendingPercent_;  // job index: its latest percent, not yet shown
    int reservedLinesHeight_ = 0;
    quillon::session::Session& session_;
    QWidget* owner_;
    QStringList pending_;  // the sources of the batch the dialog is about to run
    bool batchRunning_ = false;
    bool cancelRequested_ = false;
};

extern TForm3* Form3;

// The completion box's text: the plain message when every job succeeded without a warning,
// else the message followed by each failed file with its reason, then each file converted with
// a warning. The box keeps the first heading in view and scrolls the lines.
QString CompletionText(const QStringList& failures, const QStringList& warnings = {});
