// TForm3: the progress dialog that runs a batch.
//
// The dialog lives on the user-interface thread and converts nothing itself: RunBatch, called
// from the dialog's one-shot timer, hands the jobs to a batch runner, whose worker threads run
// up to one job per core. Its events (a job started, progress, a job ended, the batch ended)
// reach this thread as queued signals; the overwrite prompt is asked from here, job by job,
// while the jobs already started go on.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>

namespace quillon::convert {
class BatchRunner;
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
    explicit TForm3(QWidget* owner = nullptr);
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

    void FormCreate(QObject* sender);
    void FormShow(QObject* sender);
    void Timer1Timer(QObject* sender);
    void BitBtn1Click(QObject* sender);
    void FormClose(QObject* sender);
    void RunBatch();

    // Sources of the last batch that failed, each with its reason.
    const QStringList& Failures() const { return failures_; }
    // Sources of the last batch that converted with something to say, each with it.
    const QStringList& Warnings() const { return warnings_; }
    // A batch has jobs that have not ended yet (also for a moment after Cancel).
    bool BatchActive() const;
    // The runner of the running or last batch; null before the first.
    quillon::convert::BatchRunner* Runner() const { return runner_.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QString shortened(const QString& path) const;
    bool askOverwrite(const QString& output);
    void jobStarted(int index);
    void jobFinished(int index);
    void batchFinished();
    QWidget* owner_;
    bool batchRunning_ = false;
    QStringList failures_;
    QStringList warnings_;
    std::unique_ptr<quillon::convert::BatchRunner> runner_;
};

extern TForm3* Form3;

// The completion box's text: the plain message when every job succeeded without a warning,
// else the message followed by each failed file with its reason, then each file converted with
// a warning. The box keeps the first heading in view and scrolls the lines.
QString CompletionText(const QStringList& failures, const QStringList& warnings = {});
