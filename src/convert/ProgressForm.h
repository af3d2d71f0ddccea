// TForm3: the progress dialog that runs a batch.
//
// Everything runs on the user-interface thread: RunBatch is called from the dialog's one-shot
// timer and converts the jobs one after another; the conversion lets the event loop run after
// every block, which is how this dialog repaints and hears Cancel meanwhile.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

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

    void FormCreate(QObject* sender);
    void FormShow(QObject* sender);
    void Timer1Timer(QObject* sender);
    void BitBtn1Click(QObject* sender);
    void FormClose(QObject* sender);
    void RunBatch();

    // Whether RunBatch is under way (it may be unwinding after a cancel).
    bool BatchRunning() const { return batchRunning_; }

    // Sources of the last batch that failed, each with its reason.
    const QStringList& Failures() const { return failures_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QString shortened(const QString& path) const;
    QWidget* owner_;
    bool batchRunning_ = false;
    QStringList failures_;
    QStringList warnings_;  // "source: warning" of jobs that succeeded
};

extern TForm3* Form3;

// The completion box's text: the plain message when every job succeeded without a warning,
// else the message followed by each failed file with its reason, then each file converted with
// a warning. The box keeps the first heading in view and scrolls the lines.
QString CompletionText(const QStringList& failures, const QStringList& warnings = {});
