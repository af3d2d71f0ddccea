#include "ProgressForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "app/Guard.h"
#include "app/MainForm.h"
#include "app/State.h"
#include "convert/Boxes.h"
#include "convert/OverwriteForm.h"
#include "convert/core/BatchRunner.h"
#include "convert/core/OutputNaming.h"

TForm3* Form3 = nullptr;

namespace {

constexpr int kPathWidth = 280;
const char* const kCompleted = "Completed Running Audio File Convert";

}  // namespace

QString CompletionText(const QStringList& failures, const QStringList& warnings) {
    QString text = QString::fromLatin1(kCompleted);
    if (!failures.isEmpty()) {
        text +=
            failures.size() == 1
                ? QStringLiteral("\n\nThis file could not be converted:")
                : QStringLiteral("\n\nThese %1 files could not be converted:").arg(failures.size());
        for (const QString& failure : failures) {
            text += QStringLiteral("\n") + failure;
        }
    }
    if (!warnings.isEmpty()) {
        // Under the failures' list when there is one, so that it scrolls with it.
        text += QStringLiteral("\n\n");
        text += warnings.size() == 1
                    ? QStringLiteral("This file was converted with a warning:")
                    : QStringLiteral("These %1 files were converted with a warning:")
                          .arg(warnings.size());
        for (const QString& warning : warnings) {
            text += QStringLiteral("\n") + warning;
        }
    }
    return text;
}

TForm3::TForm3(QWidget* owner)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint),
      owner_(owner) {
    Form3 = this;
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Quillon Audio Converter"));
    setFixedSize(329, 225);

    GroupBox1 = new QGroupBox(QStringLiteral("Progress"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 4, 313, 177);
    const auto label = [this](const char* name, const QString& text, int top) {
        auto* l = new QLabel(text, GroupBox1);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(12, top, 290, 17);
        return l;
    };
    Label1 = label("Label1", QString(), 22);
    Label4 = label("Label4", QStringLiteral("Source:"), 46);
    Label2 = label("Label2", QString(), 64);
    Label5 = label("Label5", QStringLiteral("Destination:"), 88);
    Label3 = label("Label3", QString(), 106);
    ProgressBar1 = new QProgressBar(GroupBox1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(12, 138, 289, 20);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    BitBtn1 = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(232, 190, 89, 27);
    BitBtn1->setFocusPolicy(Qt::NoFocus);
    BitBtn1->setAutoDefault(false);
    CheckBox1 = new QCheckBox(QStringLiteral("Delete new files on cancel"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(8, 194, 210, 19);
    CheckBox1->setChecked(true);
    CheckBox1->setFocusPolicy(Qt::NoFocus);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);

    connect(BitBtn1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { BitBtn1Click(BitBtn1); }); });
    connect(Timer1, &QTimer::timeout, this,
            [this] { RunGuarded([this] { Timer1Timer(Timer1); }); });
    RunGuarded([this] { FormCreate(this); });
}

TForm3::~TForm3() = default;

void TForm3::FormCreate(QObject*) {
    // CreatedFiles lives with the process; it starts empty.
    CreatedFiles.Clear();
}

void TForm3::FormShow(QObject*) {
    CentreOver(this, owner_);
    ProgressBar1->setValue(0);
    Label1->clear();
    Label2->clear();
    Label3->clear();
    Timer1->start();
}

void TForm3::Timer1Timer(QObject*) {
    Timer1->stop();
    RunBatch();
}

void TForm3::BitBtn1Click(QObject*) {
    CancelRequested = true;
    // Every running job stops at its next block; the batch's end (batchFinished) deletes the
    // new files when asked to, once their encoders are closed.
    if (runner_ != nullptr) {
        runner_->cancel();
    }
    if (owner_ != nullptr) {
        owner_->setEnabled(true);
    }
    close();
}

void TForm3::FormClose(QObject*) {
    // Closed (Cancel or the close box) before the timer fired: the batch must not start behind
    // a hidden dialog.
    Timer1->stop();
    if (owner_ != nullptr) {
        owner_->setEnabled(true);
    }
}

QString TForm3::shortened(const QString& path) const {
    const QFontMetrics metrics(font());
    return quillon::convert::MinimizeName(
        path, kPathWidth, [&metrics](const QString& s) { return metrics.horizontalAdvance(s); });
}

bool TForm3::BatchActive() const {
    return runner_ != nullptr && !runner_->isFinished();
}

void TForm3::RunBatch() {
    using namespace quillon::convert;
    if (BatchActive()) {
        // The jobs of a cancelled batch are still stopping (a block and an encoder's end):
        // this one starts once they have.
        Timer1->start();
        return;
    }
    runner_.reset();
    batchRunning_ = true;
    failures_.clear();
    warnings_.clear();
    const quillon::session::ConversionSettings& settings = Form1->session->settings();
    const QString format = settings.format ? formatName(*settings.format) : QString();
    setWindowTitle(QStringLiteral("Converting to ") + format + QStringLiteral(" format"));
    OverwriteAll = settings.overwrite;
    CancelRequested = false;
    CreatedFiles.Clear();
    Form2->Tag = -1;
    const QList<PlannedOutput> plan = Form1->PlanOutputs(JobList.Items());
    QString settingsFailure;
    std::optional<ConversionRequest> request =
        quillon::session::toRequest(settings, settingsFailure);
    if (!request) {
        // Nothing can convert with these settings: every job is reported with the reason.
        for (const PlannedOutput& job : plan) {
            failures_ << job.source + QStringLiteral(": ") + settingsFailure;
        }
        batchFinished();
        return;
    }
    runner_ = std::make_unique<BatchRunner>(
        plan, *request,
        BatchSettings{JobsAtOnce, OverwriteAll ? ExistingOutputs::Replace : ExistingOutputs::Ask});
    BatchRunner* runner = runner_.get();
    runner->askOverwrite = [this, runner](int index) {
        return askOverwrite(runner->jobs()[index].output);
    };
    connect(runner, &BatchRunner::jobStarted, this,
            [this](int index) { RunGuarded([this, index] { jobStarted(index); }); });
    connect(runner, &BatchRunner::jobProgress, this,
            [this, runner](int, int) { ProgressBar1->setValue(runner->batchPercent()); });
    connect(runner, &BatchRunner::jobFinished, this,
            [this](int index) { RunGuarded([this, index] { jobFinished(index); }); });
    connect(runner, &BatchRunner::finished, this,
            [this] { RunGuarded([this] { batchFinished(); }); });
    runner->start();
}

// The overwrite prompt for an output that existed before the batch; true writes over it.
bool TForm3::askOverwrite(const QString& output) {
    if (OverwriteAll) {
        return true;
    }
    if (Form2->Tag == 3) {
        return false;
    }
    Form2->SetOutputFile(output);
    Form2->ShowModal();
    if (Form2->Tag == 1) {
        OverwriteAll = true;
    }
    return Form2->Tag != 2 && Form2->Tag != 3;
}

void TForm3::jobStarted(int index) {
    const quillon::convert::PlannedOutput& job = runner_->jobs()[index];
    Label1->setText(
        QStringLiteral("Converting %1/%2").arg(runner_->startedCount()).arg(runner_->jobCount()));
    Label2->setText(shortened(job.source));
    Label3->setText(shortened(job.output));
    quillon::convert::ConversionRequest request = runner_->request();
    request.source = job.source;
    request.output = job.output;
    const QString command = quillon::session::encoderCommand(request);
    if (!command.isEmpty()) {
        Form1->session->setEncoderCommand(command);
    }
}

void TForm3::jobFinished(int index) {
    using quillon::convert::JobStatus;
    const auto& job = runner_->jobs()[index];
    const auto& report = runner_->report(index);
    ProgressBar1->setValue(runner_->batchPercent());
    if (report.status == JobStatus::Failed) {
        failures_ << job.source + QStringLiteral(": ") + report.reason;
    }
    if (report.status == JobStatus::Converted) {
        // Only a finished job has a file under its name: a failed or cancelled one removed its
        // own, and a file that had the name before the batch is not this batch's to delete.
        CreatedFiles.Add(job.output);
        for (const QString& warning : report.warnings) {
            warnings_ << job.source + QStringLiteral(": ") + warning;
        }
    }
    if (report.status == JobStatus::Converted || report.status == JobStatus::Failed) {
        Form1->JobEnded(report.usedMixer);
    }
}

void TForm3::batchFinished() {
    batchRunning_ = false;
    if (CancelRequested) {
        // Cancel has already closed the dialog and given the window back; the jobs have now
        // stopped and closed their outputs.
        if (CheckBox1->isChecked()) {
            Form1->DeleteCreatedFiles();
        }
        return;
    }
    if (owner_ != nullptr) {
        owner_->setEnabled(true);
    }
    close();
    ShowConvertMessage({owner_, QStringLiteral("Quillon Audio Converter"),
                        CompletionText(failures_, warnings_),
                        failures_.isEmpty() ? QMessageBox::Information : QMessageBox::Warning});
}

void TForm3::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    RunGuarded([this] { FormShow(this); });
}

void TForm3::closeEvent(QCloseEvent* event) {
    // The close box during a batch cancels it, so that no conversion goes on behind a hidden
    // dialog while the main window takes the shared stream back.
    if (batchRunning_ && !CancelRequested) {
        RunGuarded([this] { BitBtn1Click(this); });
    }
    RunGuarded([this] { FormClose(this); });
    QDialog::closeEvent(event);
}

// Escape acts like the close box.
void TForm3::reject() {
    if (batchRunning_ && !CancelRequested) {
        RunGuarded([this] { BitBtn1Click(this); });
        return;
    }
    RunGuarded([this] { FormClose(this); });
    QDialog::reject();
}
