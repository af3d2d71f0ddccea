// The "3. Destination" page: beside each source or in another folder (keeping the folders of
// added folders below it, or not), whether existing outputs are written over, and whether tags
// and cover art are copied; below, the loudness of the outputs (normalising, the true-peak
// limit, ReplayGain tags). It shows the session's settings
// and writes each change the user makes into them.
#pragma once

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quillon::session {
class Session;
struct ConversionSettings;
}  // namespace quillon::session

class DestinationPage : public QWidget {
    Q_OBJECT

public:
    DestinationPage(quillon::session::Session& session, QWidget* parent = nullptr);

private:
    // Shows the session's settings; what that changes on the page is not written back.
    void showSettings();
    // Applies `edit` to a copy of the session's settings and hands it to the session.
    void change(const std::function<void(quillon::session::ConversionSettings&)>& edit);
    // The folder, Browse and "Keep the folders" take input only while "Other folder" is chosen.
    void enableFolder();
    void browse();
    // The loudness group: the target typed or chosen (nothing is kept when it is no number),
    // and the limit, which normalising switches on.
    void applyNormalizeTarget();
    void enableLoudness();

    quillon::session::Session& session_;
    bool showing_ = false;

    // The historical control names are the object names: tests and screen readers use them.
    QLabel* heading_ = nullptr;                   // Label4
    QGroupBox* group_ = nullptr;                  // GroupBox1
    QRadioButton* besideSourceButton_ = nullptr;  // RadioButton1
    QRadioButton* otherFolderButton_ = nullptr;   // RadioButton2
    QLineEdit* folderEdit_ = nullptr;             // Edit1
    QPushButton* browseButton_ = nullptr;         // BitBtn1
    QCheckBox* keepFoldersBox_ = nullptr;         // KeepFolders
    QCheckBox* overwriteBox_ = nullptr;           // CheckBox1
    QCheckBox* copyTagsBox_ = nullptr;            // CheckBox2
    QLabel* originalsNote_ = nullptr;             // Label7
    QLabel* sameFormatNote_ = nullptr;            // Label25
    QGroupBox* loudnessGroup_ = nullptr;          // LoudnessGroup
    QCheckBox* normalizeBox_ = nullptr;           // NormalizeCheck
    QComboBox* normalizeList_ = nullptr;          // NormalizeList (editable)
    QCheckBox* limitBox_ = nullptr;               // TruePeakCheck
    QDoubleSpinBox* limitSpin_ = nullptr;         // TruePeakSpin
    QLabel* replayGainLabel_ = nullptr;
    QComboBox* replayGainList_ = nullptr;  // ReplayGainList
};
