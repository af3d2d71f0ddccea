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
#include "support/gui/Widgets.h"

namespace harness {

template <class T>
T* control(const TForm1& form, const char* name) {
    T* found = form.PageControl1->findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A user's pick in a drop-down list: the index changes and the list's handler runs.
inline void choose(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

using testgui::items;

class Window {
public:
    Window() {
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
    }

    fixtures::TempDir dir_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace harness
