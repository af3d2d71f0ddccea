// ConvertFile and the Convert button: the window's settings turned into a conversion request.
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

#include "app/MainForm.h"
#include "app/State.h"
#include "controls/Guard.h"
#include "convert/Boxes.h"
#include "convert/ProgressForm.h"
#include "convert/core/BatchRunner.h"
#include "preview/core/PreviewPlayer.h"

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

std::optional<ConversionRequest> TForm1::BatchRequest(const QString& formatName, QString& failure) {
    // The preview follows the tempo and key a conversion uses.
    Player->setTempo(ThinTrackBar2->value());
    try {
        CaptureTargetParameters();
    } catch (const std::exception& e) {
        if (TargetFormat == QLatin1String("Wma")) {
            failure = QStringLiteral(
                "no WMA bit rate is available for the chosen sample rate and channels");
        } else {
            failure = QStringLiteral("the format settings could not be read (%1)")
                          .arg(QString::fromLocal8Bit(e.what()));
        }
        return std::nullopt;
    }
    const auto format = quillon::convert::parseFormatName(formatName);
    if (!format) {
        failure = QStringLiteral("unknown output format \"%1\"").arg(formatName);
        return std::nullopt;
    }
    Player->setKey(ComboBox4->currentIndex() - 12);
    ConversionRequest request;
    request.format = *format;
    request.rate = TargetRate;
    request.channels = TargetChannels;
    request.bitrate = TargetBitrate;
    request.oggQuality = ThinTrackBar3->value();
    request.tempoPercent = ThinTrackBar2->value();
    request.keyShift = Player->key();
    request.copyTags = CheckBox2->isChecked();
    return request;
}

QString TForm1::EncoderCommand(const ConversionRequest& request) const {
    if (request.format == OutputFormat::Mp3) {
        return quillon::convert::BuildLameCommand(request.rate, request.bitrate, request.channels,
                                                  request.output);
    }
    if (request.format == OutputFormat::Ogg) {
        return quillon::convert::BuildOggencCommand(request.rate, request.oggQuality,
                                                    request.channels, request.output);
    }
    return {};
}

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
    Player->release();
    QString failure;
    std::optional<ConversionRequest> request = BatchRequest(formatName, failure);
    if (!request) {
        return failed(failure);
    }
    request->source = sourcePath;
    request->output = outputPath;
    const QString command = EncoderCommand(*request);
    if (!command.isEmpty()) {
        Edit3->setText(command);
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
    if (RadioButton2->isChecked() && !QFileInfo(Edit1->text()).isDir()) {
        ShowConvertMessage({this, QStringLiteral("Warning!"),
                            QStringLiteral("Please choose destination folder!"),
                            QMessageBox::NoIcon});
        return;
    }
    CollectJobs();
    TargetFormat = ComboBox1->currentText();
    if (JobList.Count() > 0) {
        BitBtn11->click();
        StartBatch();
    }
}

// The developer page's "export wav": the file last chosen in the open dialog, written as a WAV
// file of that name into the data folder.
void TForm1::Button1Click(QObject*) {
    Player->release();
    const QString source = OpenDialog1Files.value(0);
    if (source.isEmpty()) {
        return;
    }
    TargetFormat = QStringLiteral("Wav");
    const QFileInfo info(source);
    const QString name = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    // The window takes no clicks while the export runs: a second export or a batch would write
    // beside it.
    setEnabled(false);
    const auto enable = qScopeGuard([this] { setEnabled(true); });
    ConvertFile(AppDataFolder + name + QStringLiteral(".wav"), source, TargetFormat);
}

void TForm1::ConnectConversion() {
    connect(BitBtn9, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { BitBtn9Click(BitBtn9); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button1Click(Button1); }); });
}
