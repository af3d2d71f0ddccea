// The "2. New Format Settings" page: for each output format its sample rate and channels, the
// MP3, WMA, Opus and M4a bit rates, the Ogg quality, the WAV and FLAC sample size, the FLAC
// compression level, and "Reset all". The WMA group shares its place with those of FLAC, Opus
// and M4a: the page shows the one of the format chosen on the Files page, WMA's for the first
// four, so the page keeps the size it has always had. It shows the session's conversion
// settings and writes each change the user makes into them; the rules that keep the groups
// consistent (which MP3 list a rate uses, the WMA channels and bit rates a rate allows, what
// "Reset all" restores) are ConversionSettings'.
#pragma once

#include <QWidget>
#include <functional>

#include "convert/core/Conversion.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QStackedWidget;
class TLinkLabel;
class TThinTrackBar;

namespace quillon::session {
class Session;
struct ConversionSettings;
}  // namespace quillon::session

class FormatPage : public QWidget {
    Q_OBJECT

public:
    FormatPage(quillon::session::Session& session, QWidget* parent = nullptr);

private:
    // One format's group box: its sample rate and its Stereo/Mono pair. The historical control
    // names are the object names: tests and screen readers find the controls by them.
    struct Group {
        quillon::convert::OutputFormat format = quillon::convert::OutputFormat::Wav;
        QGroupBox* box = nullptr;
        QComboBox* rateList = nullptr;  // none for Opus, which is 48000 Hz always
        QRadioButton* stereoButton = nullptr;
        QRadioButton* monoButton = nullptr;
    };

    // Makes the group's box and controls; the box's layout is left to the caller.
    void makeGroup(Group& group, quillon::convert::OutputFormat format, const QString& title,
                   const char* boxName, const char* rateName, const char* stereoName,
                   const char* monoName);
    void connectGroup(const Group& group);
    // Shows the session's settings; what that changes on the page is not written back.
    void showSettings();
    // Applies `edit` to a copy of the session's settings and hands it to the session.
    void change(const std::function<void(quillon::session::ConversionSettings&)>& edit);

    quillon::session::Session& session_;
    bool showing_ = false;

    Group wav_;
    Group mp3_;
    Group wma_;
    Group ogg_;
    Group flac_;
    Group opus_;
    Group m4a_;
    QStackedWidget* sharedPlace_ = nullptr;  // WMA's place, shared with the later formats
    QComboBox* wavBitsList_ = nullptr;
    QComboBox* flacBitsList_ = nullptr;
    QComboBox* flacLevelList_ = nullptr;
    QComboBox* opusBitrateList_ = nullptr;
    QComboBox* m4aBitrateList_ = nullptr;
    QComboBox* mp3BitrateList_ = nullptr;
    QComboBox* wmaBitrateList_ = nullptr;
    TThinTrackBar* oggQualitySlider_ = nullptr;
    QLabel* oggQualityValue_ = nullptr;
    QLabel* oggQualityNote_ = nullptr;
    TLinkLabel* resetLink_ = nullptr;
};
