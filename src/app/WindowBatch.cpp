// The main window's conversions: Convert on the Files page, and one file at a time with the
// session's settings.
#include <QProgressBar>

#include "app/MainForm.h"
#include "controls/Boxes.h"
#include "controls/Guard.h"
#include "convert/ProgressForm.h"
#include "preview/PlayerBar.h"
#include "preview/core/PreviewPlayer.h"
#include "sources/FilesPage.h"

using quillon::convert::ConversionResult;
using quillon::convert::OutputFormat;

void TForm1::JobEnded(bool usedMixer) {
    NeedsMixer = usedMixer;
    if (!NeedsMixer) {
        PositionSyncEnabled = 120;
        playerBar->followStream();
    }
}

// One file with the session's settings in `format` (see Session::convertOne); the window stays
// disabled by the caller.
ConversionResult TForm1::ConvertFile(const QString& outputPath, const QString& sourcePath,
                                     OutputFormat format) {
    // Ends a preview, if one is loaded.
    Player->release();
    playerBar->applyTempoAndKey();
    const quillon::convert::JobReport report =
        session->convertOne(sourcePath, outputPath, format, [](int percent) {
            if (Form3 != nullptr) {
                Form3->ProgressBar1->setValue(percent);
            }
        });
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

void TForm1::ConnectConversion() {
    // What a finished job leaves behind for the player, whichever dialog shows the batch.
    connect(session, &quillon::session::Session::jobFinished, this, [this](int index) {
        const quillon::convert::JobReport& report = session->report(index);
        if (report.status == quillon::convert::JobStatus::Converted ||
            report.status == quillon::convert::JobStatus::Failed) {
            RunGuarded([&] { JobEnded(report.usedMixer); });
        }
    });
    connect(filesPage, &FilesPage::convertRequested, this,
            [this](const QStringList& sources) { RunGuarded([&] { StartBatch(sources); }); });
}
