// ConvertFile and the Convert button: the window's settings turned into a conversion request.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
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

using quillon::convert::ConversionHooks;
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

ConversionResult TForm1::ConvertFile(const QString& outputPath, const QString& sourcePath,
                                     const QString& formatName) {
    TempoFactor = 100.0f / static_cast<float>(ThinTrackBar2->value());
    // Ends a preview, if one is loaded.
    BASS_StreamFree(CurrentStream);
    CurrentStream = 0;
    try {
        CaptureTargetParameters();
    } catch (const std::exception& e) {
        if (TargetFormat == QLatin1String("Wma")) {
            return failed(
                QStringLiteral("no WMA bit rate is available for the chosen sample rate "
                               "and channels"));
        }
        return failed(QStringLiteral("the format settings could not be read (%1)")
                          .arg(QString::fromLocal8Bit(e.what())));
    }
    NeedsMixer = TargetRate != 44100 || TargetChannels == 1;
    const auto format = quillon::convert::parseFormatName(formatName);
    if (!format) {
        return failed(QStringLiteral("unknown output format \"%1\"").arg(formatName));
    }
    KeyShift = ComboBox4->currentIndex() - 12;
    TempoChange = ThinTrackBar2->value() - 100;

    ConversionRequest request;
    request.source = sourcePath;
    request.output = outputPath;
    request.format = *format;
    request.rate = TargetRate;
    request.channels = TargetChannels;
    request.bitrate = TargetBitrate;
    request.oggQuality = ThinTrackBar3->value();
    request.tempoPercent = ThinTrackBar2->value();
    request.keyShift = KeyShift;
    request.copyTags = CheckBox2->isChecked();
    if (*format == OutputFormat::Mp3) {
        Edit3->setText(quillon::convert::BuildLameCommand(TargetRate, TargetBitrate, TargetChannels,
                                                          outputPath));
    } else if (*format == OutputFormat::Ogg) {
        Edit3->setText(quillon::convert::BuildOggencCommand(TargetRate, request.oggQuality,
                                                            TargetChannels, outputPath));
    }

    HSTREAM tempoStream = 0;
    HSTREAM mixerSource = 0;
    ConversionHooks hooks;
    hooks.chainBuilt = [&](HSTREAM tempo, HSTREAM source) {
        tempoStream = tempo;
        mixerSource = source;
        CurrentStream = tempo;
        MixerSourceStream = source;
        NeedsMixer = source != 0;
        if (!NeedsMixer) {
            PositionSyncEnabled = 120;
            ScrollBar1Change(ScrollBar1);
        }
    };
    hooks.chainReleasing = [&] {
        // Something run from the event loop may have put another stream in the slot meanwhile;
        // that one is not ours to clear.
        if (CurrentStream == tempoStream) {
            CurrentStream = 0;
        }
        if (MixerSourceStream == mixerSource) {
            MixerSourceStream = 0;
        }
    };
    hooks.afterBlock = [] { QCoreApplication::processEvents(); };
    hooks.cancelled = [] { return CancelRequested; };
    hooks.progress = [](int percent) {
        if (Form3 != nullptr) {
            Form3->ProgressBar1->setValue(percent);
        }
    };
    CancelRequested = false;
    const ConversionResult result = quillon::convert::runConversion(request, TransferBuffer, hooks);
    if (result.cancelled()) {
        // The cancelled job removed its own partial output and left a file of that name from
        // before the batch as it was: that one is not the batch's to delete.
        CreatedFiles.Remove(outputPath);
    }
    if (CancelRequested && Form3 != nullptr && Form3->CheckBox1->isChecked()) {
        DeleteCreatedFiles();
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
    BASS_StreamFree(CurrentStream);
    CurrentStream = 0;
    const QString source = OpenDialog1Files.value(0);
    if (source.isEmpty()) {
        return;
    }
    TargetFormat = QStringLiteral("Wav");
    const QFileInfo info(source);
    const QString name = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    // The pump lets the window handle its events; nothing there may take the shared stream
    // (Play would) while the export runs.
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
