// ConvertFile and the Convert button: the session's settings turned into a conversion request.
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSlider>
#include <QTreeWidget>

#include "app/Guard.h"
#include "app/MainForm.h"
#include "app/State.h"
#include "convert/Boxes.h"
#include "convert/ProgressForm.h"
#include "convert/core/BatchRunner.h"

using quillon::convert::ConversionRequest;
using quillon::convert::ConversionResult;

namespace {

ConversionResult failed(const QString& reason) {
    ConversionResult r;
    r.status = ConversionResult::Status::Failed;
    r.reason = reason;
    return r;
}

}  // namespace

void TForm1::JobEnded(bool usedMixer) {
    NeedsMixer = usedMixer;
    if (!NeedsMixer) {
        PositionSyncEnabled = 120;
        ScrollBar1Change(ScrollBar1);
    }
}

// One file with the window's settings, as a batch of one on a worker thread: this thread only
// waits in an event loop, so the window repaints meanwhile; it stays disabled by the caller.
ConversionResult TForm1::ConvertFile(const QString& outputPath, const QString& sourcePath,
                                     const QString& formatName) {
    // Ends a preview, if one is loaded.
    BASS_StreamFree(CurrentStream);
    CurrentStream = 0;
    quillon::session::ConversionSettings settings = session->settings();
    settings.format = quillon::convert::parseFormatName(formatName);
    if (!settings.format) {
        return failed(QStringLiteral("unknown output format \"%1\"").arg(formatName));
    }
    QString failure;
    std::optional<ConversionRequest> request = quillon::session::toRequest(settings, failure);
    if (!request) {
        return failed(failure);
    }
    request->source = sourcePath;
    request->output = outputPath;
    const QString command = quillon::session::encoderCommand(*request);
    if (!command.isEmpty()) {
        session->setEncoderCommand(command);
    }
    quillon::convert::PlannedOutput job;
    job.source = sourcePath;
    job.output = outputPath;
    quillon::convert::BatchRunner runner({job}, *request,
                                         {1, quillon::convert::ExistingOutputs::Replace});
    QObject::connect(&runner, &quillon::convert::BatchRunner::jobProgress, &runner,
                     [](int, int percent) {
                         if (Form3 != nullptr) {
                             Form3->ProgressBar1->setValue(percent);
                         }
                     });
    QEventLoop loop;
    QObject::connect(&runner, &quillon::convert::BatchRunner::finished, &loop, &QEventLoop::quit);
    runner.start();
    loop.exec();
    const quillon::convert::JobReport& report = runner.report(0);
    JobEnded(report.usedMixer);
    ConversionResult result;
    result.usedMixer = report.usedMixer;
    result.warnings = report.warnings;
    if (report.status == quillon::convert::JobStatus::Failed) {
        result.status = ConversionResult::Status::Failed;
        result.reason = report.reason;
    } else if (report.status != quillon::convert::JobStatus::Converted) {
        result.status = ConversionResult::Status::Cancelled;
    }
    return result;
}

void TForm1::CollectJobs() {
    JobList.Clear();
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ListView1->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked) {
            JobList.Add(item->text(2));
        }
    }
}

void TForm1::BitBtn9Click(QObject*) {
    const quillon::session::ConversionSettings& settings = session->settings();
    if (settings.destination == quillon::session::Destination::OtherFolder &&
        !QFileInfo(settings.folder).isDir()) {
        ShowConvertMessage({this, QStringLiteral("Warning!"),
                            QStringLiteral("Please choose destination folder!"),
                            QMessageBox::NoIcon});
        return;
    }
    CollectJobs();
    if (JobList.Count() > 0) {
        BitBtn11->click();
        StartBatch();
    }
}

// The developer page's "export wav": the file last chosen in the open dialog, written as a WAV
// file of that name into the data folder.
void TForm1::Button1Click(QObject*) {
    BASS_StreamFree(CurrentStream);
    CurrentStream = 0;
    const QString source = OpenDialog1Files.value(0);
    if (source.isEmpty()) {
        return;
    }
    const QFileInfo info(source);
    const QString name = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    // The window takes no clicks while the export runs: a second export or a batch would write
    // beside it.
    setEnabled(false);
    const auto enable = qScopeGuard([this] { setEnabled(true); });
    ConvertFile(AppDataFolder + name + QStringLiteral(".wav"), source, QStringLiteral("Wav"));
}

void TForm1::ConnectConversion() {
    connect(BitBtn9, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { BitBtn9Click(BitBtn9); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button1Click(Button1); }); });
}
