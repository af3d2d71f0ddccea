#include "ProgressForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "controls/Boxes.h"
#include "controls/Guard.h"
#include "convert/OverwriteForm.h"
#include "convert/core/BatchRunner.h"
#include "convert/core/OutputNaming.h"
#include "session/Session.h"

TForm3* Form3 = nullptr;

namespace {

constexpr int kPathWidth = 280;
constexpr int kProgressPaintMs = 50;  // 20 times a second: smooth to the eye
// Never smaller than the dialog of old.
constexpr int kDesignWidth = 329;
constexpr int kDesignHeight = 225;
// A window manager's title bar: the buttons beside the title, and the program's name that the
// desktop adds to it.
constexpr int kTitleBarButtons = 120;

}  // namespace

QString CompletionText(const QStringList& failures, const QStringList& warnings) {
    quillon::session::BatchOutcome outcome;
    outcome.failures = failures;
    outcome.warnings = warnings;
    return quillon::session::completionText(outcome);
}

TForm3::TForm3(quillon::session::Session& session, QWidget* owner)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint),
      session_(session),
      owner_(owner) {
    Form3 = this;
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Quillon Audio Converter"));

    GroupBox1 = new QGroupBox(QStringLiteral("Progress"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    const auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, GroupBox1);
        l->setObjectName(QString::fromLatin1(name));
        l->setMinimumWidth(kPathWidth + 10);
        return l;
    };
    Label1 = label("Label1", QString());
    Label4 = label("Label4", QStringLiteral("Source:"));
    Label2 = label("Label2", QString());
    Label5 = label("Label5", QStringLiteral("Destination:"));
    Label3 = label("Label3", QString());
    // One line for each job that runs: its file's name and its own progress.
    jobLines_ = new QWidget(GroupBox1);
    jobLines_->setObjectName(QStringLiteral("RunningJobs"));
    auto* jobLayout = new QVBoxLayout(jobLines_);
    jobLayout->setContentsMargins(0, 0, 0, 0);
    ProgressBar1 = new QProgressBar(GroupBox1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setAccessibleName(QStringLiteral("Batch progress"));
    auto* group = new QVBoxLayout(GroupBox1);
    for (QWidget* w :
         {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label4),
          static_cast<QWidget*>(Label2), static_cast<QWidget*>(Label5),
          static_cast<QWidget*>(Label3), jobLines_, static_cast<QWidget*>(ProgressBar1)}) {
        group->addWidget(w);
    }

    BitBtn1 = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setFocusPolicy(Qt::NoFocus);
    BitBtn1->setAutoDefault(false);
    CheckBox1 = new QCheckBox(QStringLiteral("Delete new files on cancel"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setChecked(true);
    CheckBox1->setFocusPolicy(Qt::NoFocus);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(CheckBox1);
    bottom->addStretch();
    bottom->addWidget(BitBtn1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addLayout(bottom);
    fitSize();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);

    connect(BitBtn1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { BitBtn1Click(BitBtn1); }); });
    connect(Timer1, &QTimer::timeout, this,
            [this] { RunGuarded([this] { Timer1Timer(Timer1); }); });
    using quillon::session::Session;
    connect(&session_, &Session::jobStarted, this,
            [this](int index) { RunGuarded([this, index] { jobStarted(index); }); });
    progressTimer_ = new QTimer(this);
    progressTimer_->setSingleShot(true);
    progressTimer_->setInterval(kProgressPaintMs);
    connect(progressTimer_, &QTimer::timeout, this, [this] { showProgress(); });
    connect(&session_, &Session::jobProgress, this, [this](int index, int percent) {
        pendingPercent_[index] = percent;
        if (!progressTimer_->isActive()) {
            progressTimer_->start();
        }
    });
    // A job's line goes once its audio is written: the next job's line takes its place while
    // it finishes, so there are never more lines than jobs at once.
    connect(&session_, &Session::jobFinishing, this,
            [this](int index) { RunGuarded([this, index] { removeJobLine(index); }); });
    connect(&session_, &Session::jobFinished, this,
            [this](int index) { RunGuarded([this, index] { jobFinished(index); }); });
    connect(&session_, &Session::batchFinished, this,
            [this] { RunGuarded([this] { batchFinished(); }); });
}

TForm3::~TForm3() = default;

void TForm3::Start(const QStringList& sources) {
    pending_ = sources;
    show();
}

void TForm3::FormShow(QObject*) {
    clearJobLines();
    fitSize();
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

void TForm3::BitBtn1Click(QObject* sender) {
    cancelRequested_ = true;
    // Every running job stops at once and removes its temporary file. "Delete new files on
    // cancel" is what the user chose for this button: the close box, Escape and the end
    // signals (a logout) keep every finished output.
    session_.cancel(sender == BitBtn1 && CheckBox1->isChecked());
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
    return session_.batchActive();
}

void TForm3::RunBatch() {
    using quillon::session::OverwriteAnswer;
    if (BatchActive()) {
        // The jobs of a cancelled batch are still stopping (a block and an encoder's end):
        // this one starts once they have.
        Timer1->start();
        return;
    }
    batchRunning_ = true;
    cancelRequested_ = false;
    const auto& format = session_.settings().format;
    setWindowTitle(QStringLiteral("Converting to ") +
                   (format ? quillon::convert::formatName(*format) : QString()) +
                   QStringLiteral(" format"));
    titleWidth_ = titleWidth();
    Form2->Tag = -1;
    session_.askOverwrite = [this](const QString& output) {
        Form2->SetOutputFile(output);
        // The prompt's answer stays in its Tag: a prompt closed without one repeats the last.
        switch (Form2->ShowModal()) {
            case 1:
                return OverwriteAnswer::OverwriteAll;
            case 2:
                return OverwriteAnswer::Skip;
            case 3:
                return OverwriteAnswer::SkipAll;
            default:
                return OverwriteAnswer::Overwrite;
        }
    };
    const QStringList sources = pending_;
    pending_.clear();
    if (!session_.startBatch(sources, JobsAtOnce)) {
        batchFinished();
        return;
    }
    // Room for a line for each job that can run at once, so that the window keeps its size
    // and place while they come and go.
    const int atOnce = JobsAtOnce > 0 ? JobsAtOnce : QThread::idealThreadCount();
    const int lines = std::min(std::max(atOnce, 1), session_.jobCount());
    const std::unique_ptr<QWidget> sample(makeJobLine(QStringLiteral("sample.wav")));
    const int lineHeight = sample->sizeHint().height();
    reservedLinesHeight_ = lines * lineHeight + (lines - 1) * jobLines_->layout()->spacing();
    jobLines_->setMinimumHeight(reservedLinesHeight_);
    fitSize();
    CentreOver(this, owner_);
}

void TForm3::jobStarted(int index) {
    const quillon::convert::PlannedOutput& job = session_.jobs()[index];
    Label1->setText(
        QStringLiteral("Converting %1/%2").arg(session_.startedCount()).arg(session_.jobCount()));
    Label2->setText(shortened(job.source));
    Label3->setText(shortened(job.output));
    addJobLine(index, job.source);
}

void TForm3::jobFinished(int index) {
    ProgressBar1->setValue(session_.batchPercent());
    pendingPercent_.erase(index);
    removeJobLine(index);
}

void TForm3::showProgress() {
    ProgressBar1->setValue(session_.batchPercent());
    for (const auto& [index, percent] : pendingPercent_) {
        if (const auto line = jobLineBars_.find(index); line != jobLineBars_.end()) {
            line->second->setValue(percent);
        }
    }
    pendingPercent_.clear();
}

QWidget* TForm3::makeJobLine(const QString& source) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString name = QFileInfo(source).fileName();
    auto* nameLabel = new QLabel(line);
    nameLabel->setText(nameLabel->fontMetrics().elidedText(name, Qt::ElideMiddle, kPathWidth / 2));
    nameLabel->setToolTip(source);
    auto* bar = new QProgressBar(line);
    bar->setObjectName(QStringLiteral("JobProgress"));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setAccessibleName(name);
    layout->addWidget(nameLabel, 1);
    layout->addWidget(bar, 1);
    return line;
}

void TForm3::addJobLine(int index, const QString& source) {
    QWidget* line = makeJobLine(source);
    jobLines_->layout()->addWidget(line);
    jobLineBars_[index] = line->findChild<QProgressBar*>(QStringLiteral("JobProgress"));
    // More lines than room was made for (a style whose lines differ from the sample's): the
    // window grows.
    const int needed = jobLines_->layout()->minimumSize().height();
    if (needed > reservedLinesHeight_) {
        reservedLinesHeight_ = needed;
        jobLines_->setMinimumHeight(needed);
        fitSize();
    }
}

void TForm3::removeJobLine(int index) {
    const auto line = jobLineBars_.find(index);
    if (line == jobLineBars_.end()) {
        return;
    }
    delete line->second->parentWidget();
    jobLineBars_.erase(line);
}

void TForm3::clearJobLines() {
    while (!jobLineBars_.empty()) {
        removeJobLine(jobLineBars_.begin()->first);
    }
    pendingPercent_.clear();
    progressTimer_->stop();
}

int TForm3::RunningJobLines() const {
    return static_cast<int>(jobLineBars_.size());
}

// The title's width with what the title bar puts beside it.
int TForm3::titleWidth() const {
    QFont titleFont = font();
    titleFont.setBold(true);
    QString title = windowTitle();
    if (!QGuiApplication::applicationDisplayName().isEmpty()) {
        title += QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
    }
    return QFontMetrics(titleFont).horizontalAdvance(title) + kTitleBarButtons;
}

// Never smaller than the dialog of old, than its title needs, or than its lines need.
void TForm3::fitSize() {
    // The lines' room changed just now: the layouts learn it at once, from the inside out,
    // not when their posted requests come.
    for (QLayout* l : {jobLines_->layout(), GroupBox1->layout(), layout()}) {
        l->invalidate();
        l->activate();
    }
    const QSize least = QSize(std::max(kDesignWidth, titleWidth_), kDesignHeight)
                            .expandedTo(layout()->totalMinimumSize());
    setMinimumSize(least);
    resize(least.expandedTo(layout()->totalSizeHint()).boundedTo(least + QSize(200, 0)));
}

void TForm3::batchFinished() {
    batchRunning_ = false;
    clearJobLines();
    if (cancelRequested_) {
        // Cancel has already closed the dialog and given the window back; the jobs have now
        // stopped, and the session removed the new files if Cancel asked it to. Outputs that
        // replaced older files were kept: the user is told which.
        if (const QString kept = quillon::session::cancelledText(session_.outcome());
            !kept.isEmpty()) {
            ShowConvertMessage({owner_, QStringLiteral("Quillon Audio Converter"), kept,
                                QMessageBox::Information});
        }
        return;
    }
    if (owner_ != nullptr) {
        owner_->setEnabled(true);
    }
    close();
    ShowConvertMessage(
        {owner_, QStringLiteral("Quillon Audio Converter"),
         quillon::session::completionText(session_.outcome()),
         session_.outcome().failures.isEmpty() ? QMessageBox::Information : QMessageBox::Warning,
         quillon::session::loudnessSummary(session_.outcome())});
}

void TForm3::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    RunGuarded([this] { FormShow(this); });
}

void TForm3::closeEvent(QCloseEvent* event) {
    // The close box during a batch cancels it, so that no conversion goes on behind a hidden
    // dialog while the main window takes the shared stream back.
    if (batchRunning_ && !cancelRequested_) {
        RunGuarded([this] { BitBtn1Click(this); });
    }
    RunGuarded([this] { FormClose(this); });
    QDialog::closeEvent(event);
}

// Escape acts like the close box.
void TForm3::reject() {
    if (batchRunning_ && !cancelRequested_) {
        RunGuarded([this] { BitBtn1Click(this); });
        return;
    }
    RunGuarded([this] { FormClose(this); });
    QDialog::reject();
}
