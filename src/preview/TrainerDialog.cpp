/*
 * Builds the modal form that edits a Trainer and turns the boxes back into one. The constructor
 * fills the boxes from the value it gets, and trainer() reads them afresh at each call, so the
 * dialog keeps no copy of its own. Two fields change form on the way: a start tempo of 0 is shown
 * as the value kAsSet, and the pause is held in milliseconds but edited in seconds.
 */
#include "TrainerDialog.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

using namespace quillon::practice;

namespace {

// The start tempo's box goes one below the slowest tempo: that value reads "As set", the
// trainer then starting from the tempo the slider shows.
constexpr int kAsSet = kSlowestTempo - 1;

// The range is set here, before any caller sets a value, because a spin box forces values into the
// range it has at that moment.
QSpinBox* spin(QWidget* parent, const char* name, int low, int high, const QString& suffix) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(low, high);
    box->setSuffix(suffix);
    return box;
}

}  // namespace

TrainerDialog::TrainerDialog(const Trainer& trainer, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TrainerDialog"));
    setWindowTitle(QStringLiteral("Speed trainer"));
    start_ = spin(this, "TrainerStart", kAsSet, kFastestTempo, QStringLiteral(" %"));
    // Qt shows the special text only at the box's minimum, so kAsSet must stay the low end of this
    // range.
    start_->setSpecialValueText(QStringLiteral("As set"));
    start_->setValue(trainer.startTempo == 0 ? kAsSet : trainer.startTempo);
    step_ = spin(this, "TrainerStep", 0, 100, QStringLiteral(" %"));
    step_->setValue(trainer.step);
    passes_ = spin(this, "TrainerPasses", 1, 100, QString());
    passes_->setValue(trainer.passesPerStep);
    target_ = spin(this, "TrainerTarget", kSlowestTempo, kFastestTempo, QStringLiteral(" %"));
    target_->setValue(trainer.target);
    pause_ = new QDoubleSpinBox(this);
    pause_->setObjectName(QStringLiteral("TrainerPause"));
    pause_->setRange(0.0, kLongestPauseMs / 1000.0);
    pause_->setDecimals(1);
    pause_->setSingleStep(0.5);
    pause_->setSuffix(QStringLiteral(" s"));
    // The box rounds to one decimal: a pause of 1230 ms shows as 1.2 s and is read back as 1200
    // ms.
    pause_->setValue(trainer.pauseMs / 1000.0);

    auto* form = new QFormLayout;
    // The labels name their boxes for screen readers (QFormLayout sets each label's buddy).
    form->addRow(QStringLiteral("&Start tempo:"), start_);
    form->addRow(QStringLiteral("S&tep each time:"), step_);
    form->addRow(QStringLiteral("&Passes per step:"), passes_);
    form->addRow(QStringLiteral("T&arget tempo:"), target_);
    form->addRow(QStringLiteral("Pa&use between passes:"), pause_);
    start_->setAccessibleName(QStringLiteral("Start tempo"));
    step_->setAccessibleName(QStringLiteral("Step each time"));
    passes_->setAccessibleName(QStringLiteral("Passes per step"));
    target_->setAccessibleName(QStringLiteral("Target tempo"));
    pause_->setAccessibleName(QStringLiteral("Pause between passes"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("TrainerButtons"));
    // OK and Cancel differ only in the dialog's result; trainer() returns the edited values after
    // either, so the caller has to check the result first.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* root = new QVBoxLayout(this);
    auto* note = new QLabel(
        QStringLiteral("While the loop's speed-up is on, each step makes the loop faster until "
                       "the target is reached."),
        this);
    note->setWordWrap(true);
    root->addWidget(note);
    root->addLayout(form);
    root->addWidget(buttons);
}

Trainer TrainerDialog::trainer() const {
    Trainer t;
    t.startTempo = start_->value() == kAsSet ? 0 : start_->value();
    t.step = step_->value();
    t.passesPerStep = passes_->value();
    t.target = target_->value();
    // Rounded, not cut: a product just under a whole number would otherwise lose a millisecond.
    t.pauseMs = static_cast<int>(std::lround(pause_->value() * 1000.0));
    return clamped(t);
}
