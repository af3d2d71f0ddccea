// The speed trainer's settings: start tempo, step, passes per step, target and the pause between
// passes. The dialog only edits a value; the player bar applies it.
#pragma once

#include <QDialog>

#include "util/PracticeLoop.h"

class QDoubleSpinBox;
class QSpinBox;

class TrainerDialog : public QDialog {
    Q_OBJECT

public:
    TrainerDialog(const quillon::practice::Trainer& trainer, QWidget* parent = nullptr);
    quillon::practice::Trainer trainer() const;

private:
    QSpinBox* start_ = nullptr;
    QSpinBox* step_ = nullptr;
    QSpinBox* passes_ = nullptr;
    QSpinBox* target_ = nullptr;
    QDoubleSpinBox* pause_ = nullptr;
};
