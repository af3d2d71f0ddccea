// A main window built offscreen with its data folder in a temporary folder, and the start-up
// steps that concern the settings: load, then the MP3 and WMA list refresh.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <memory>

#include "app/MainForm.h"
#include "app/State.h"
#include "support/Fixtures.h"

namespace harness {

inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "test_settings";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

template <class T>
T* control(const TForm1& form, const char* name) {
    T* found = form.PageControl1->findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The controls of the other pages that the settings file holds, each with its initial value.
// Pages that are not built yet get a plain control of the same name, so that the file carries
// every key; a page's real control is used when it is there.
inline void ensureOtherPages(TForm1& form) {
    const auto has = [&form](const char* name) {
        return form.PageControl1->findChild<QWidget*>(QLatin1String(name)) != nullptr;
    };
    const auto named = [](QWidget* w, const char* name) { w->setObjectName(QLatin1String(name)); };
    if (!has("CheckBox3")) {
        named(new QCheckBox(QStringLiteral("Show path"), form.TabSheet2), "CheckBox3");
    }
    if (!has("ComboBox1")) {
        auto* format = new QComboBox(form.TabSheet2);
        format->addItems({"Wav", "Mp3", "Wma", "Ogg"});
        format->setCurrentIndex(0);
        named(format, "ComboBox1");
    }
    if (!has("RadioButton1")) {
        auto* same =
            new QRadioButton(QStringLiteral("Same as file's source folder"), form.TabSheet4);
        same->setChecked(true);
        named(same, "RadioButton1");
        named(new QRadioButton(QStringLiteral("Other folder"), form.TabSheet4), "RadioButton2");
    }
    if (!has("Edit1")) {
        named(new QLineEdit(form.TabSheet4), "Edit1");
    }
    if (!has("CheckBox1")) {
        auto* overwrite = new QCheckBox(QStringLiteral("Overwrite existing files"), form.TabSheet4);
        overwrite->setChecked(true);
        named(overwrite, "CheckBox1");
    }
    if (!has("Edit3")) {
        named(new QLineEdit(QStringLiteral("Edit3"), form.TabSheet1), "Edit3");
    }
}

// A user's pick in a drop-down list: the index changes and the list's handler runs.
inline void choose(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

inline QStringList items(const QComboBox* combo) {
    QStringList result;
    for (int i = 0; i < combo->count(); ++i) {
        result << combo->itemText(i);
    }
    return result;
}

class Window {
public:
    Window() {
        ensureApplication();
        // The window's start-up finds its data folder under the configuration home.
        const QString home = QString::fromStdString(dir_.path().string());
        qputenv("XDG_CONFIG_HOME", home.toUtf8());
        AppDataFolder = home + QStringLiteral("/QuillonZuvivIdovuzevu/");
        QDir().mkpath(AppDataFolder);
        build();
    }

    TForm1& form() { return *form_; }
    TForm1* operator->() { return form_.get(); }
    QString settingsPath() const { return AppDataFolder + QStringLiteral("settings.dat"); }

    // The settings steps of start-up.
    void startUp() {
        form_->LoadSettings();
        form_->ComboBox5Change(form_.get());
        form_->ComboBox7Change(form_.get());
    }

    // Close (which saves), then a new window that starts up from the saved file.
    void restart() {
        form_->SaveSettings();
        build();
        startUp();
    }

    QByteArray fileBytes() const {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void writeFile(const QByteArray& bytes) const {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    template <class T>
    T* get(const char* name) {
        return control<T>(*form_, name);
    }

private:
    void build() {
        form_.reset();
        form_ = std::make_unique<TForm1>();
        ensureOtherPages(*form_);
    }

    fixtures::TempDir dir_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace harness
