// The window's batch bookkeeping: the outputs planned for the ticked files with the session's
// settings, starting the progress dialog, and removing what a cancelled batch created.
#include <QFile>

#include "app/MainForm.h"
#include "app/State.h"
#include "convert/ProgressForm.h"
#include "convert/core/OutputNaming.h"

QList<quillon::convert::PlannedOutput> TForm1::PlanOutputs(const QStringList& sources) {
    const quillon::session::ConversionSettings& settings = session->settings();
    const QString extension =
        settings.format ? quillon::convert::formatExtension(*settings.format) : QString();
    return quillon::convert::planOutputs(sources, extension, settings.place(), SourcePaths.Items());
}

void TForm1::DeleteCreatedFiles() {
    for (const QString& path : CreatedFiles) {
        // Outputs never name a listed source, but a file that is one is never deleted here.
        bool listed = false;
        for (const QString& source : SourcePaths) {
            listed = listed || quillon::convert::namesSameFile(path, source);
        }
        if (!listed) {
            QFile::remove(path);
        }
    }
}

void TForm1::StartBatch() {
    if (JobList.Count() == 0) {
        return;
    }
    setEnabled(false);
    Form3->show();
}
