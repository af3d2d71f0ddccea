// The window's conversions: Convert on the Files page and the developer page's "export wav",
// both with the session's settings.
#include <QEventLoop>
#include <QFileInfo>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScrollBar>

#include "app/MainForm.h"
#include "app/State.h"
#include "controls/Boxes.h"
#include "controls/Guard.h"
#include "convert/ProgressForm.h"
#include "convert/core/BatchRunner.h"
#include "preview/PlayerBar.h"
#include "preview/core/PreviewPlayer.h"
#include "sources/FilesPage.h"

using quillon::convert::ConversionRequest;
using quillon::convert::ConversionResult;
using quillon::convert::OutputFormat;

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
        playerBar->followStream();
        ScrollBar1Change(ScrollBar1);
    }
}

// One file with the session's settings in `format`, as a batch of one on a worker thread: this
// thread only waits in an event loop, so the window repaints meanwhile; it stays disabled by the
// caller.
ConversionResult TForm1::ConvertFile(const QString& outputPath, const QString& sourcePath,
                                     OutputFormat format) {
    // Ends a preview, if one is loaded.
    Player->release();
    playerBar->applyTempoAndKey();
    quillon::session::ConversionSettings settings = session->settings();
    settings.format = format;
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

void TForm1::StartBatch(const QStringList& sources) {
    if (sources.isEmpty()) {
        return;
    }
    // The tempo and key shown in the player bar are those a conversion uses, and the preview
    // follows them too, however they were set.
    playerBar->applyTempoAndKey();
    playerBar->stop();
    setEnabled(false);
    Form3->Start(sources);
}

// The developer page's "export wav": the file last chosen in the open dialog, written as a WAV
// file of that name into the data folder.
void TForm1::Button1Click(QObject*) {
    Player->release();
    const QString source = session->lastChosenFiles().value(0);
    if (source.isEmpty()) {
        return;
    }
    const QFileInfo info(source);
    const QString name = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    // The window takes no clicks while the export runs: a second export or a batch would write
    // beside it.
    setEnabled(false);
    const auto enable = qScopeGuard([this] { setEnabled(true); });
    ConvertFile(quillon::session::Session::dataFolder() + name + QStringLiteral(".wav"), source,
                OutputFormat::Wav);
}

void TForm1::ConnectConversion() {
    connect(filesPage, &FilesPage::convertRequested, this,
            [this](const QStringList& sources) { RunGuarded([&] { StartBatch(sources); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button1Click(Button1); }); });
    connect(session, &quillon::session::Session::encoderCommandChanged, Edit3, &QLineEdit::setText);
}
