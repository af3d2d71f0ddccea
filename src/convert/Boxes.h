// The message boxes and the folder picker of the conversion, behind replaceable functions so that
// tests can see what would be shown without running a modal loop.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

struct ConvertMessage {
    QWidget* owner = nullptr;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Shows the box modally with one OK button.
extern std::function<void(const ConvertMessage&)> ShowConvertMessage;

// The destination folder picker: true and the folder, or false when cancelled.
extern std::function<bool(const QString& title, QString& path)> BrowseDestinationFolder;
