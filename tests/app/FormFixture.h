// A main window built in a sandbox: its own configuration folder (XDG_CONFIG_HOME), its own
// working folder, and the audio error box recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/MainForm.h"
#include "support/Fixtures.h"

class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousCwd_ = std::filesystem::current_path();
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            previousConfig_ = old;
        }
        setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
        std::filesystem::create_directories(workDir());
        std::filesystem::current_path(workDir());
        previousBox_ = TForm1::AudioErrorBox;
        TForm1::AudioErrorBox = [this](QWidget*, const QString& text) { boxes.append(text); };
    }

    void TearDown() override {
        destroy();
        TForm1::AudioErrorBox = previousBox_;
        std::filesystem::current_path(previousCwd_);
        if (previousConfig_) {
            setenv("XDG_CONFIG_HOME", previousConfig_->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    // The configuration home of this test; it does not exist until something creates it.
    std::filesystem::path configHome() const { return sandbox_ / "config"; }
    std::filesystem::path workDir() const { return sandbox_ / "work"; }

    TForm1& create() {
        destroy();
        form = std::make_unique<TForm1>();
        return *form;
    }

    // Closes the window the way the user does (shut-down frees the audio library for the next
    // window) and destroys it.
    void destroy() {
        if (form) {
            form->close();
            form.reset();
        }
    }

    // Shows the window (offscreen) and lets it settle.
    void showAndSettle() {
        form->show();
        form->activateWindow();
        QApplication::setActiveWindow(form.get());
        settle();
    }

    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
    }

    std::unique_ptr<TForm1> form;
    QStringList boxes;

private:
    fixtures::TempDir sandbox_;
    std::filesystem::path previousCwd_;
    std::optional<std::string> previousConfig_;
    std::function<void(QWidget*, const QString&)> previousBox_;
};
