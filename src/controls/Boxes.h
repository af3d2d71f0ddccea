// The message boxes and the folder picker of the conversion, behind replaceable functions so that
// tests can see what would be shown without running a modal loop.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

struct ConvertMessage {
    QWidget* owner = nullptr;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // A line under the text that stays in view (the loudness of a batch's outputs); may be
    // empty.
    QString note = {};
};

// The box for a message, not yet shown: its text's first paragraph and the heading after it
// stay in view, the lines under that heading (one per file) scroll, and the box always fits
// the screen however many lines there are.
std::unique_ptr<QDialog> MakeConvertMessageBox(const ConvertMessage& m);

// Shows that box modally with one OK button.
extern std::function<void(const ConvertMessage&)> ShowConvertMessage;

// The destination folder picker: true and the folder, or false when cancelled.
extern std::function<bool(const QString& title, QString& path)> BrowseDestinationFolder;
