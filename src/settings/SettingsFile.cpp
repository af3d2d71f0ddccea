// settings.dat: one "Name=value" line for every check box, edit, combo box and radio button on
// the pages, saved at close and applied at start-up. The controls' object names are the keys.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSaveFile>
#include <QTabWidget>
#include <functional>
#include <typeinfo>

#include "app/MainForm.h"
#include "app/State.h"
#include "settings/core/SettingsText.h"
#include "util/Errors.h"

using namespace quillon::settings;

namespace {

enum class SavedKind { None, CheckBox, Edit, ComboBox, RadioButton };

// Only these exact classes are saved; a class derived from them (a custom slider, a spin box's
// inner edit) is not.
SavedKind savedKind(const QObject* object) {
    const std::type_info& type = typeid(*object);
    if (type == typeid(QCheckBox)) {
        return SavedKind::CheckBox;
    }
    if (type == typeid(QLineEdit)) {
        return SavedKind::Edit;
    }
    if (type == typeid(QComboBox)) {
        return SavedKind::ComboBox;
    }
    if (type == typeid(QRadioButton)) {
        return SavedKind::RadioButton;
    }
    return SavedKind::None;
}

// Calls `visit` for each saved control: the pages in order, each page's direct children in
// creation order; a plain group box's own direct children come before the box itself. Nothing
// deeper is entered.
void walkSavedControls(const QTabWidget* pages,
                       const std::function<void(QWidget*, SavedKind)>& visit) {
    const auto examine = [&visit](QObject* object) {
        const SavedKind kind = savedKind(object);
        if (kind != SavedKind::None) {
            visit(static_cast<QWidget*>(object), kind);
        }
    };
    for (int i = 0; i < pages->count(); ++i) {
        for (QObject* child : pages->widget(i)->children()) {
            if (typeid(*child) == typeid(QGroupBox)) {
                for (QObject* grandchild : child->children()) {
                    examine(grandchild);
                }
            }
            examine(child);
        }
    }
}

QString savedValue(QWidget* control, SavedKind kind) {
    switch (kind) {
        case SavedKind::CheckBox:
        case SavedKind::RadioButton:
            return static_cast<QAbstractButton*>(control)->isChecked() ? QStringLiteral("-1")
                                                                       : QStringLiteral("0");
        case SavedKind::ComboBox:
            return QString::number(static_cast<QComboBox*>(control)->currentIndex());
        case SavedKind::Edit:
            return static_cast<QLineEdit*>(control)->text();
        case SavedKind::None:
            break;
    }
    return {};
}

// Setting a check box or radio button runs its click handler when the state changes, an edit
// its change handler when the text changes; a combo box runs nothing. Throws EConvertError for a
// value that is not a number.
void applyValue(QWidget* control, SavedKind kind, const QString& value) {
    switch (kind) {
        case SavedKind::CheckBox:
        case SavedKind::RadioButton:
            static_cast<QAbstractButton*>(control)->setChecked(StrToInt(value) != 0);
            break;
        case SavedKind::ComboBox: {
            auto* combo = static_cast<QComboBox*>(control);
            const int index = StrToInt(value);
            combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
            break;
        }
        case SavedKind::Edit:
            static_cast<QLineEdit*>(control)->setText(value);
            break;
        case SavedKind::None:
            break;
    }
}

QString settingsPath() {
    return AppDataFolder + QStringLiteral("settings.dat");
}

}  // namespace

void TForm1::SaveSettings() {
    SettingsLines.Clear();
    walkSavedControls(PageControl1, [](QWidget* control, SavedKind kind) {
        SettingsLines.Add(control->objectName() + u'=' + savedValue(control, kind));
    });
    // Written beside the old file and renamed over it, so an interrupted save leaves the old
    // file whole. A file that cannot be written is skipped without a word.
    QSaveFile file(settingsPath());
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    file.write(encodeSettingsFile(SettingsLines.Items()));
    file.commit();
}

void TForm1::LoadSettings() {
    QFile file(settingsPath());
    if (!file.exists() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxSettingsFileBytes) {
        return;
    }
    const QByteArray bytes = file.read(kMaxSettingsFileBytes + 1);
    if (bytes.size() > kMaxSettingsFileBytes) {
        return;  // grew while it was read, or its size was not known
    }
    if (file.error() != QFileDevice::NoError) {
        return;
    }
    SettingsLines.Clear();
    for (const QString& line : decodeSettingsFile(bytes)) {
        SettingsLines.Add(line);
    }
    // A missing or unreadable value leaves just that control as it was; the rest still load.
    walkSavedControls(PageControl1, [](QWidget* control, SavedKind kind) {
        const std::optional<QString> value =
            findSetting(SettingsLines.Items(), control->objectName());
        if (!value) {
            return;
        }
        try {
            applyValue(control, kind, *value);
        } catch (const EConvertError&) {
        }
    });
}
