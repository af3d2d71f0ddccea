// A main window built offscreen with its data folder in a temporary folder, its controls found
// by their object names, and the settings steps of start-up (load) and close (save).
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
#include "controls/LinkLabel.h"
#include "controls/ThinTrackBar.h"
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
        dataFolder_ = home + QStringLiteral("/QuillonZuvivIdovuzevu/");
        QDir().mkpath(dataFolder_);
        build();
    }

    TForm1& form() { return *form_; }
    TForm1* operator->() { return form_.get(); }
    QString settingsPath() const { return dataFolder_ + QStringLiteral("settings.dat"); }
    const QString& dataFolder() const { return dataFolder_; }

    // The settings step of start-up: the session loads the file, the pages show it.
    void startUp() { form_->session->loadSettings(); }
    // The settings step of close.
    void save() { form_->session->saveSettings(); }

    // Close (which saves), then a new window that starts up from the saved file.
    void restart() {
        save();
        build();
        startUp();
    }

    // The folder the configuration home points at.
    QString home() const { return QString::fromStdString(dir_.path().string()); }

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
    QComboBox* combo(const char* name) { return get<QComboBox>(name); }
    QRadioButton* radio(const char* name) { return get<QRadioButton>(name); }
    QCheckBox* check(const char* name) { return get<QCheckBox>(name); }
    QLineEdit* edit(const char* name) { return get<QLineEdit>(name); }
    QLabel* label(const char* name) { return get<QLabel>(name); }
    TLinkLabel* link(const char* name) { return get<TLinkLabel>(name); }
    TThinTrackBar* slider(const char* name) { return get<TThinTrackBar>(name); }

private:
    QString dataFolder_;
    void build() {
        form_.reset();
        form_ = std::make_unique<TForm1>();
    }

    fixtures::TempDir dir_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace harness
