// The "Part" menu of the player bar: which channels play (both, one side, the centre out or
// alone), a tone control of three bands with presets for common parts, whether conversions
// take the filter too, and the stretch quality. Every change is heard at once in the preview
// and kept in the session's settings.
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

namespace quillon::preview {
class PreviewPlayer;
}
namespace quillon::session {
class Session;
}

class PartPanel : public QWidget {
    Q_OBJECT

public:
    PartPanel(quillon::preview::PreviewPlayer& player, quillon::session::Session& session,
              QWidget* parent = nullptr);

    // Shows the session's settings and hands them to the player (after a settings file loaded).
    void showSettings();
    // Sets the tone control to a preset ("Flat", "Bass", "Guitar", "Voice").
    void choosePreset(const QString& name);

private:
    void build();
    // Reads the controls into the session and the player.
    void apply();

    quillon::preview::PreviewPlayer& player_;
    quillon::session::Session& session_;
    QComboBox* channelsList_ = nullptr;
    QSpinBox* bassBox_ = nullptr;
    QSpinBox* middleBox_ = nullptr;
    QSpinBox* trebleBox_ = nullptr;
    QCheckBox* conversionsBox_ = nullptr;
    QComboBox* qualityList_ = nullptr;
};
