// The "1. Files" page: the source list with its buttons, the format choice and Convert. The rows
// are the session's sources; what the page does with them beyond the list (play one, convert the
// ticked ones) it asks of the window through its signals.
#pragma once

#include <QHash>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillon::session {
class Session;
}

class FilesPage : public QWidget {
    Q_OBJECT

public:
    explicit FilesPage(quillon::session::Session& session, QWidget* parent = nullptr);

    // The path of the selected row; nothing when no row is selected.
    std::optional<QString> selectedPath() const;
    // The paths of the ticked rows in the batch's order (sorted, exact comparison).
    QStringList tickedPaths() const;
    // Hands files and folders to the session (Session::addPaths); the rows appear at the end
    // of the list as the session finds them, their lengths once measured.
    void addFiles(const QStringList& paths);
    // "Add files...": the open dialog, then the files chosen.
    void chooseFiles();
    // "Add folder...": the folder dialog, then every supported file below the folder chosen.
    void chooseFolder();
    // The dropped local files and folders.
    void dropFiles(const QStringList& paths);
    // The column the rows were last sorted by (0 until a header is clicked).
    int sortColumn() const { return sortColumn_; }
    // Negative, zero or positive, as the rows sort by the sort column.
    int compareRows(const QTreeWidgetItem& a, const QTreeWidgetItem& b) const;

    // The list, for the window's keys that act on its rows.
    QTreeWidget* sourceList() const { return sourceList_; }
    QFileDialog* openDialog() const { return openDialog_; }
    // Stands in for the modal open dialog: the chosen files, or nothing when cancelled. Tests
    // replace it so that no modal dialog runs.
    std::function<std::optional<QStringList>()> runOpenDialog;
    // Stands in for the modal folder dialog in the same way: the folder, or nothing.
    std::function<std::optional<QString>()> runFolderDialog;

signals:
    // A row was double-clicked: play it.
    void rowActivated(const QString& path);
    // Convert was pressed with these ticked sources.
    void convertRequested(const QStringList& sources);
    // The list was emptied: whatever plays stops.
    void previewStopRequested();

private:
    void removeTicked();
    void removeAll();
    void setAllTicks(bool ticked);
    void invertTicks();
    void sortBy(int column);
    void showSettings();
    void updateConvertButton();
    void convert();
    std::optional<QStringList> execOpenDialog();
    std::optional<QString> execFolderDialog();
    // Rows for files the session listed; lengths the session measured.
    void showAddedSources(const QStringList& paths);
    void showLengths(const QStringList& paths);
    void selectFirstRowIfNone();

    quillon::session::Session& session_;
    QLabel* heading_ = nullptr;
    QGroupBox* sourcesGroup_ = nullptr;
    // Columns "File", "Length", "Path"; a row's identity is its path (column 2).
    QTreeWidget* sourceList_ = nullptr;
    QPushButton* addFilesButton_ = nullptr;
    QPushButton* addFolderButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* removeAllButton_ = nullptr;
    QPushButton* checkAllButton_ = nullptr;
    QPushButton* uncheckAllButton_ = nullptr;
    QPushButton* invertButton_ = nullptr;
    QCheckBox* showPathBox_ = nullptr;
    QLabel* formatLabel_ = nullptr;
    QComboBox* formatList_ = nullptr;
    QPushButton* convertButton_ = nullptr;
    QFileDialog* openDialog_ = nullptr;
    bool openDialogPrepared_ = false;
    int sortColumn_ = 0;
    QHash<QString, QTreeWidgetItem*> rowsByPath_;
    QString lastFolder_;  // the folder last added through "Add folder..."
};
