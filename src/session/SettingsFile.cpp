/*
 * Translates the stored settings to and from "name=value" lines and reads and writes the file that
 * holds them. Two tables of keys, each with a save and a load function, are the single description
 * of the format: settingsLines walks them to write, applySettingsLines to read. The first table is
 * written in full, the second only where a value differs from its default. Loading changes just
 * the values whose lines are present and readable, so the caller decides what the others are by
 * what it passes in.
 */
#include "session/SettingsFile.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>

#include "settings/core/SettingsText.h"
#include "util/Errors.h"
#include "util/SortedStringList.h"

namespace quillon::session {

using convert::OutputFormat;

namespace {

// On is written as -1, but ticked accepts any number except 0 as on, so a "1" reads as on too.
QString tick(bool on) {
    return on ? QStringLiteral("-1") : QStringLiteral("0");
}

bool ticked(const QString& value) {
    return StrToInt(value) != 0;
}

// A list index as the window applies it: outside 0..count-1 nothing is chosen.
int listIndex(const QString& value, int count) {
    // Text that is not a number makes StrToInt throw EConvertError, which applySettingsLines
    // catches for that one key. With a count of 7, "6" gives 6, while "7" and "-3" both give -1.
    const int index = StrToInt(value);
    return index >= 0 && index < count ? index : -1;
}

// The counts come from the lists themselves, so a list that grows widens the range accepted on
// loading without a change here.
constexpr int kRates = settings::kSampleRateItemCount;
constexpr int kMp3High = static_cast<int>(std::size(settings::kMp3HighBitrates));
constexpr int kMp3Low = static_cast<int>(std::size(settings::kMp3LowBitrates));
constexpr int kBits = static_cast<int>(std::size(settings::kSampleBits));
constexpr int kOpusRates = static_cast<int>(std::size(settings::kOpusBitrates));
constexpr int kM4aRates = static_cast<int>(std::size(settings::kM4aBitrates));
// The format list's order: the index is what the file keeps.
constexpr OutputFormat kFormats[] = {OutputFormat::Wav, OutputFormat::Mp3,  OutputFormat::Wma,
                                     OutputFormat::Ogg, OutputFormat::Flac, OutputFormat::Opus,
                                     OutputFormat::M4a};

// No format is -1, the same value a list uses for no choice. Flac, fifth in kFormats, is 4. Moving
// an entry would change the meaning of files already saved, so new formats belong at the end.
int formatIndex(const std::optional<OutputFormat>& format) {
    if (!format) {
        return -1;
    }
    return static_cast<int>(std::find(std::begin(kFormats), std::end(kFormats), *format) -
                            std::begin(kFormats));
}

// A key added after the file's first version: written after the sorted ones.
SettingsKey appended(SettingsKey key) {
    // The flag only affects writing: settingsLines puts such a line after the sorted block.
    // Loading looks names up and does not depend on their place.
    key.appended = true;
    return key;
}

// The field is a template argument, so the lambdas capture nothing and one definition serves every
// check box.
template <bool ConversionSettings::*Field>
SettingsKey checkKey(const char* name) {
    return {name, KeyKind::Check, [](const StoredSettings& s) { return tick(s.conversion.*Field); },
            [](StoredSettings& s, const QString& v) { s.conversion.*Field = ticked(v); }};
}

// The rate is stored as an index into the shared list of sample rates, so reordering that list
// would change what saved files mean.
template <FormatGroup ConversionSettings::*Group>
SettingsKey rateKey(const char* name) {
    return {
        name, KeyKind::List,
        [](const StoredSettings& s) { return QString::number((s.conversion.*Group).rateIndex); },
        [](StoredSettings& s, const QString& v) {
            (s.conversion.*Group).rateIndex = listIndex(v, kRates);
        }};
}

// One button of a group's Stereo/Mono pair.
template <FormatGroup ConversionSettings::*Group, bool Stereo>
SettingsKey channelKey(const char* name) {
    // Both buttons of a pair map to one bool, and a button that is off loads nothing. With Stereo
    // at 0 and Mono at -1, the first line is passed over and the second sets stereo to false. If
    // the off button wrote too, the result would depend on the order of the keys.
    return {name, KeyKind::Radio,
            [](const StoredSettings& s) { return tick((s.conversion.*Group).stereo == Stereo); },
            [](StoredSettings& s, const QString& v) {
                if (ticked(v)) {
                    (s.conversion.*Group).stereo = Stereo;
                }
            }};
}

template <Destination Place>
SettingsKey destinationKey(const char* name) {
    return {name, KeyKind::Radio,
            [](const StoredSettings& s) { return tick(s.conversion.destination == Place); },
            [](StoredSettings& s, const QString& v) {
                // As with the channel pair, only the ticked button decides; with neither ticked
                // the destination stays as it was.
                if (ticked(v)) {
                    s.conversion.destination = Place;
                }
            }};
}

// Count bounds the index on loading only. No choice is saved as -1 and comes back as -1, so it
// survives a round trip.
template <int ConversionSettings::*Index, int Count>
SettingsKey listKey(const char* name) {
    return {name, KeyKind::List,
            [](const StoredSettings& s) { return QString::number(s.conversion.*Index); },
            [](StoredSettings& s, const QString& v) { s.conversion.*Index = listIndex(v, Count); }};
}

}  // namespace

// Built once and shared. A name here is part of the file format: renaming one makes the value in
// existing files unreadable under the new name. Keys load in the order of this table. An entry
// with a null load is written for the file's sake but passed over when reading, as its value
// follows from other settings.
const std::vector<SettingsKey>& settingsKeys() {
    using S = ConversionSettings;
    // The names are those of the controls that first showed these values; the file keys on them.
    static const std::vector<SettingsKey> keys = {
        // Files page
        {"CheckBox3", KeyKind::Check, [](const StoredSettings& s) { return tick(s.showPath); },
         [](StoredSettings& s, const QString& v) { s.showPath = ticked(v); }},
        {"ComboBox1", KeyKind::List,
         [](const StoredSettings& s) { return QString::number(formatIndex(s.conversion.format)); },
         [](StoredSettings& s, const QString& v) {
             // "4" selects Flac. An index outside the list becomes -1 and then no format at all,
             // rather than some other format.
             const int index = listIndex(v, static_cast<int>(std::size(kFormats)));
             s.conversion.format =
                 index < 0 ? std::nullopt : std::optional<OutputFormat>(kFormats[index]);
         }},
        // Format page
        rateKey<&S::wav>("ComboBox2"),
        channelKey<&S::wav, true>("RadioButton9"),
        channelKey<&S::wav, false>("RadioButton10"),
        channelKey<&S::mp3, true>("RadioButton3"),
        channelKey<&S::mp3, false>("RadioButton4"),
        rateKey<&S::mp3>("ComboBox5"),
        // The MP3 bit rate shown: the list of the MP3 rate (ComboBox8 or ComboBox9) decides it.
        {"ComboBox6", KeyKind::List,
         [](const StoredSettings& s) { return QString::number(s.conversion.mp3BitrateIndex()); },
         nullptr},
        // Rebuilt for the WMA rate and channels on loading, its first entry chosen.
        {"ComboBox3", KeyKind::List,
         [](const StoredSettings& s) { return QString::number(s.conversion.wmaBitrateIndex); },
         nullptr},
        rateKey<&S::wma>("ComboBox7"),
        channelKey<&S::wma, true>("RadioButton5"),
        channelKey<&S::wma, false>("RadioButton6"),
        rateKey<&S::ogg>("ComboBox10"),
        channelKey<&S::ogg, true>("RadioButton11"),
        channelKey<&S::ogg, false>("RadioButton12"),
        // Destination page
        destinationKey<Destination::BesideSource>("RadioButton1"),
        destinationKey<Destination::OtherFolder>("RadioButton2"),
        {"Edit1", KeyKind::Text, [](const StoredSettings& s) { return s.conversion.folder; },
         [](StoredSettings& s, const QString& v) { s.conversion.folder = v; }},
        checkKey<&S::overwrite>("CheckBox1"),
        checkKey<&S::copyTags>("CheckBox2"),
        // Developer page: the two MP3 bit-rate lists, the Ogg quality, the encoder command line
        listKey<&S::mp3HighBitrateIndex, kMp3High>("ComboBox8"),
        listKey<&S::mp3LowBitrateIndex, kMp3Low>("ComboBox9"),
        {"Edit4", KeyKind::Text,
         [](const StoredSettings& s) { return QString::number(s.conversion.oggQuality); },
         [](StoredSettings& s, const QString& v) {
             // Out-of-range numbers are pulled to the nearest limit: "15" loads as 10 and "-5" as
             // -1.
             s.conversion.oggQuality = std::clamp(StrToInt(v), -1, 10);
         }},
        {"Edit3", KeyKind::Text, [](const StoredSettings& s) { return s.encoderCommand; },
         [](StoredSettings& s, const QString& v) { s.encoderCommand = v; }},
        // Destination page, added later: a file without it keeps the tree (the default).
        {"KeepFolders", KeyKind::Check,
         [](const StoredSettings& s) { return tick(s.conversion.keepFolders); },
         [](StoredSettings& s, const QString& v) { s.conversion.keepFolders = ticked(v); }, true},
        // Controls added with FLAC, Opus and M4a output; a file saved before them lacks these
        // lines and keeps the defaults.
        appended(listKey<&S::wavBitsIndex, kBits>("ComboBoxWavBits")),
        appended(rateKey<&S::flac>("ComboBoxFlacRate")),
        appended(listKey<&S::flacBitsIndex, kBits>("ComboBoxFlacBits")),
        appended(listKey<&S::flacLevel, settings::kFlacLevelCount>("ComboBoxFlacLevel")),
        appended(channelKey<&S::flac, true>("RadioButtonFlacStereo")),
        appended(channelKey<&S::flac, false>("RadioButtonFlacMono")),
        appended(listKey<&S::opusBitrateIndex, kOpusRates>("ComboBoxOpusBitrate")),
        appended(channelKey<&S::opus, true>("RadioButtonOpusStereo")),
        appended(channelKey<&S::opus, false>("RadioButtonOpusMono")),
        appended(rateKey<&S::m4a>("ComboBoxM4aRate")),
        appended(listKey<&S::m4aBitrateIndex, kM4aRates>("ComboBoxM4aBitrate")),
        appended(channelKey<&S::m4a, true>("RadioButtonM4aStereo")),
        appended(channelKey<&S::m4a, false>("RadioButtonM4aMono")),
    };
    return keys;
}

// The name comes from the practice option table, so the file and that table share one spelling.
template <int practice::Trainer::*Field>
SettingsKey trainerKey(practice::OptionId id) {
    return {practice::option(id).name, KeyKind::Text,
            [](const StoredSettings& s) { return QString::number(s.trainer.*Field); },
            [](StoredSettings& s, const QString& v) {
                s.trainer.*Field = StrToInt(v);
                // The whole trainer is clamped after each key, so it is within its ranges even
                // when later trainer lines are missing or unreadable.
                s.trainer = practice::clamped(s.trainer);
            }};
}

// "on,-16" or "off,-16": whether a loudness box is ticked, and its level (kept while it is not).
QString switchedLevel(bool on, double level) {
    // The level is written for the off state as well, so unticking the box does not lose the
    // number.
    return (on ? QStringLiteral("on,") : QStringLiteral("off,")) + QString::number(level);
}

// Applies "on,LEVEL" / "off,LEVEL"; a value that is neither leaves both as they were.
void loadSwitchedLevel(const QString& value, bool& on, double& level, double low, double high) {
    // Exactly two parts are needed. "on,-16" gives "on" and -16; "on" alone or "on,-16,3" leaves
    // ok false and is ignored.
    const QStringList parts = value.split(u',');
    bool ok = false;
    const double parsed = parts.size() == 2 ? parts[1].toDouble(&ok) : 0.0;
    if (!ok || (parts[0] != QLatin1String("on") && parts[0] != QLatin1String("off"))) {
        return;
    }
    // Both values are set only after the whole text has passed, so a half-readable line cannot
    // tick the box with an old level. With limits of -50 and 0, "on,-70" switches on at -50.
    on = parts[0] == QLatin1String("on");
    level = std::clamp(parsed, low, high);
}

// The order must match ReplayGainMode, because the enum value is used as an index when saving and
// the index is cast back when loading. The file keeps the word, not the number.
constexpr const char* kReplayGainModes[] = {"off", "auto", "track", "album"};

// A number of the part filter, held within its range.
template <int ConversionSettings::*Field, int Low, int High>
SettingsKey partKey(const char* name) {
    return {name, KeyKind::Text,
            [](const StoredSettings& s) { return QString::number(s.conversion.*Field); },
            [](StoredSettings& s, const QString& v) {
                // A number beyond the limits is moved to the nearest one: with -24 to 12, "20"
                // loads as 12.
                s.conversion.*Field = std::clamp(StrToInt(v), Low, High);
            }};
}

// Keys whose lines appear only when the value is not the default. A new setting placed here leaves
// the written file unchanged for a user who has not touched it.
const std::vector<SettingsKey>& laterKeys() {
    using practice::OptionId;
    using practice::Trainer;
    static const std::vector<SettingsKey> keys = {
        trainerKey<&Trainer::startTempo>(OptionId::SpeedUpStart),
        trainerKey<&Trainer::step>(OptionId::SpeedUpStep),
        trainerKey<&Trainer::passesPerStep>(OptionId::SpeedUpPassesPerStep),
        trainerKey<&Trainer::target>(OptionId::SpeedUpLimit),
        trainerKey<&Trainer::pauseMs>(OptionId::SpeedUpPause),
        // Loudness (Destination page)
        {"Normalize", KeyKind::Text,
         [](const StoredSettings& s) {
             return switchedLevel(s.conversion.normalize, s.conversion.normalizeLufs);
         },
         [](StoredSettings& s, const QString& v) {
             // The normalising level is held between -50 and 0; the peak limit below has its own
             // range of -20 to 0.
             loadSwitchedLevel(v, s.conversion.normalize, s.conversion.normalizeLufs, -50.0, 0.0);
         }},
        {"TruePeakLimit", KeyKind::Text,
         [](const StoredSettings& s) {
             return switchedLevel(s.conversion.limitTruePeak, s.conversion.truePeakDbtp);
         },
         [](StoredSettings& s, const QString& v) {
             loadSwitchedLevel(v, s.conversion.limitTruePeak, s.conversion.truePeakDbtp, -20.0,
                               0.0);
         }},
        {"ReplayGain", KeyKind::Text,
         [](const StoredSettings& s) {
             return QString::fromLatin1(
                 kReplayGainModes[static_cast<int>(s.conversion.replayGain)]);
         },
         [](StoredSettings& s, const QString& v) {
             // A word that matches no entry leaves the mode as it was. The comparison is exact, so
             // "Auto" does not match "auto".
             for (int i = 0; i < static_cast<int>(std::size(kReplayGainModes)); ++i) {
                 if (v == QLatin1String(kReplayGainModes[i])) {
                     s.conversion.replayGain = static_cast<convert::ReplayGainMode>(i);
                 }
             }
         }},
        // The part filter and the stretch quality of the player bar's "Part" menu.
        partKey<&ConversionSettings::partChannels, 0, 4>("PartChannels"),
        partKey<&ConversionSettings::bass, -24, 12>("PartBass"),
        partKey<&ConversionSettings::middle, -24, 12>("PartMiddle"),
        partKey<&ConversionSettings::treble, -24, 12>("PartTreble"),
        checkKey<&ConversionSettings::applyPartFilter>("PartInConversions"),
        checkKey<&ConversionSettings::highQualityStretch>("StretchQuality"),
    };
    return keys;
}

// Builds the file's lines in three blocks: the main keys sorted as whole lines, then the appended
// ones in table order, then the later keys that differ from the defaults.
QStringList settingsLines(const StoredSettings& settings) {
    SortedStringList sorted;
    QStringList appended;
    for (const SettingsKey& key : settingsKeys()) {
        const QString line = QLatin1String(key.name) + u'=' + key.save(settings);
        if (key.appended) {
            appended << line;
        } else {
            sorted.Add(line);
        }
    }
    QStringList all = sorted.Items() + appended;
    // Compared in text form, through the same save function, so a later key needs no comparison of
    // its own.
    static const StoredSettings defaults;
    for (const SettingsKey& key : laterKeys()) {
        const QString value = key.save(settings);
        // A line left out means the default, which holds only if the reader starts from default
        // settings, as Session::loadSettings does. Applied over other settings, a missing line
        // would keep the old value.
        if (value != key.save(defaults)) {
            all << QLatin1String(key.name) + u'=' + value;
        }
    }
    return all;
}

// Walks the keys, not the lines, so a line with an unknown name is ignored and the order within
// the file does not matter.
void applySettingsLines(const QStringList& lines, StoredSettings& settings) {
    std::vector<SettingsKey> keys = settingsKeys();
    // Main keys first, then the later ones, in one list, so both kinds get the same handling of
    // missing and unreadable values.
    keys.insert(keys.end(), laterKeys().begin(), laterKeys().end());
    for (const SettingsKey& key : keys) {
        // Saved only: the value is derived from other settings, and a line for it in the file is
        // not applied.
        if (key.load == nullptr) {
            continue;
        }
        const std::optional<QString> value =
            quillon::settings::findSetting(lines, QLatin1String(key.name));
        // No line for this key, so the setting keeps what the caller passed in.
        if (!value) {
            continue;
        }
        try {
            key.load(settings, *value);
        } catch (const EConvertError&) {
            // Costs only this value; the rest still load.
        }
    }
    // Has to follow the loop: the WMA bit rate depends on the rate and the channels, and both are
    // final only once every key has been applied.
    settings.conversion.fitWmaToRate();
}

// The settings are not touched until the whole file has been read within the limit, so false means
// they are unchanged. Lines that cannot be read do not make it fail; they cost only their own
// value.
bool loadSettingsFile(const QString& path, StoredSettings& settings) {
    using quillon::settings::kMaxSettingsFileBytes;
    QFile file(path);
    // The size is checked before reading, so an oversized file is turned away without being
    // brought into memory. A file of exactly the limit is accepted.
    if (!file.exists() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxSettingsFileBytes) {
        return false;
    }
    // Asks for one byte more than the limit: getting it shows that the file became larger after
    // the size check, while the read itself stays bounded.
    const QByteArray bytes = file.read(kMaxSettingsFileBytes + 1);
    if (bytes.size() > kMaxSettingsFileBytes || file.error() != QFileDevice::NoError) {
        return false;  // grew while it was read, or could not be read
    }
    applySettingsLines(quillon::settings::decodeSettingsFile(bytes), settings);
    return true;
}

// QSaveFile writes to a temporary file and puts it in place of the old one only in commit, so a
// failure on the way leaves the previous settings intact.
bool saveSettingsFile(const QString& path, const StoredSettings& settings) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(quillon::settings::encodeSettingsFile(settingsLines(settings)));
    // A failed write above needs no check of its own: QSaveFile remembers the error, and commit
    // then returns false without replacing the file.
    return file.commit();
}

}  // namespace quillon::session
