// The "1. Files" page: the source list, its buttons, the format choice and Convert.
#include "FilesPage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "controls/BitBtn.h"
#include "controls/Boxes.h"
#include "controls/Guard.h"
#include "session/Session.h"
#include "settings/core/DialogPlace.h"
#include "sources/core/SourceFiles.h"
#include "util/SortedStringList.h"

using quillon::settings::DialogPlace;
using quillon::settings::kOpenDialogPlaceFile;
using quillon::settings::readDialogPlace;
using quillon::settings::writeDialogPlace;

namespace {

constexpr int kFileColumn = 0;
constexpr int kLengthColumn = 1;
constexpr int kPathColumn = 2;
// Names that begin alike differ at their ends: the "File" column keeps both ends and room for
// them, however narrow the list.
constexpr int kShortestFileColumn = 100;
// The measured milliseconds, kept beside the "Length" text so that lengths sort as durations.
constexpr int kMillisecondsRole = Qt::UserRole;

// Draws the grid lines of a report-style list. Each cell keeps its last pixel column and row for
// them, so that the lines never cover the text (an underscore sits on the text's last row).
class GridLineDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem inside = option;
        inside.rect = option.rect.adjusted(0, 0, -kGrid, -kGrid);
        QStyledItemDelegate::paint(painter, inside, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
        const QRect r = option.rect;
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(kGrid, kGrid);
    }

    // The width a cell of `view` needs to show `text` whole, as sizeHint measures it.
    static int widthFor(const QAbstractItemView* view, const QString& text) {
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.widget = view;
        option.font = view->font();
        option.fontMetrics = QFontMetrics(view->font());
        option.features = QStyleOptionViewItem::HasDisplay;
        option.text = text;
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        const QStyle* style = view->style();
        return style->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view).width() +
               kGrid;
    }

private:
    static constexpr int kGrid = 1;
};

// The widest "Length" text the list can show at its font: hours, minutes and seconds, every
// digit the widest one.
int lengthColumnWidth(const QTreeWidget* list) {
    constexpr int kDesignWidth = 50;
    const QFontMetrics metrics(list->font());
    QChar widestDigit = u'0';
    for (char16_t d = u'1'; d <= u'9'; ++d) {
        if (metrics.horizontalAdvance(QChar(d)) > metrics.horizontalAdvance(widestDigit)) {
            widestDigit = QChar(d);
        }
    }
    QString widest = LengthText(23 * 3600000);  // "hh:nn:ss", the longest form
    for (QChar& c : widest) {
        if (c.isDigit()) {
            c = widestDigit;
        }
    }
    int width = kDesignWidth;
    for (const QString& text : {widest, LengthText(-1000)}) {
        width = std::max(width, GridLineDelegate::widthFor(list, text));
    }
    // The caption and, when shown, the sort indicator.
    return std::max(width, list->header()->sectionSizeHint(kLengthColumn));
}

// The list of sources. Empty, it shows that it has the focus (the style draws the focus on
// a row, and there is none): a dotted frame inside it, in the text's colour.
class SourceList final : public QTreeWidget {
protected:
    void paintEvent(QPaintEvent* event) override {
        QTreeWidget::paintEvent(event);
        if (hasFocus() && topLevelItemCount() == 0) {
            QPainter painter(viewport());
            painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
            painter.drawRect(viewport()->rect().adjusted(1, 1, -2, -2));
        }
    }
};

// Keeps the "Length" column as wide as its texts when the font or style of the list changes,
// and gives the "File" column the rest of the list's width (beside the path, when shown).
class ColumnFitter final : public QObject {
public:
    explicit ColumnFitter(QTreeWidget* list) : QObject(list), list_(list) {
        list->installEventFilter(this);
        list->header()->installEventFilter(this);
        list->viewport()->installEventFilter(this);
        connect(list->header(), &QHeaderView::sectionResized, this, [this](int column) {
            if (column == kPathColumn) {
                fill();
            }
        });
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            fit();
        } else if (event->type() == QEvent::Resize && watched == list_->viewport()) {
            fill();
        }
        return false;
    }

private:
    void fit() {
        list_->header()->resizeSection(kLengthColumn, lengthColumnWidth(list_));
        fill();
    }
    void fill() {
        const QHeaderView* header = list_->header();
        const int rest = list_->viewport()->width() - header->sectionSize(kLengthColumn) -
                         header->sectionSize(kPathColumn);
        list_->header()->resizeSection(kFileColumn, std::max(rest, kShortestFileColumn));
    }

    QTreeWidget* list_;
};

// A row of the source list; the list's own sort orders rows through the page's comparison.
class SourceRow final : public QTreeWidgetItem {
public:
    explicit SourceRow(const FilesPage* page) : page_(page) {}

    bool operator<(const QTreeWidgetItem& other) const override {
        return page_->compareRows(*this, other) < 0;
    }

private:
    const FilesPage* page_;
};

QPushButton* makeButton(const char* name, const QString& caption) {
    auto* button = new TBitBtn(caption);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

bool isTicked(const QTreeWidgetItem* row) {
    return row->checkState(kFileColumn) == Qt::Checked;
}

// New rows go to the end; the indicator stays only while that keeps the rows in order.
void keepSortIndicatorAfterAppend(const FilesPage* page, QTreeWidget* list, int index) {
    QHeaderView* header = list->header();
    if (header->sortIndicatorSection() < 0 || index <= 0) {
        return;
    }
    if (page->compareRows(*list->topLevelItem(index - 1), *list->topLevelItem(index)) > 0) {
        header->setSortIndicator(-1, Qt::AscendingOrder);
    }
}

// Qt's file-name completer opens its suggestion popup again once the folder it waited for has
// been read, also when the dialog was closed in the meantime (a name typed and confirmed with
// Enter before the folder was read). Such a popup stays on screen without its dialog and takes
// every click and key; the next dialog then ends at once. A popup shown while its dialog is
// not is closed again.
class StraySuggestionGuard final : public QObject {
public:
    StraySuggestionGuard(QWidget* dialog, QWidget* popup)
        : QObject(popup), dialog_(dialog), popup_(popup) {
        popup->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show && dialog_ && !dialog_->isVisible()) {
            // Not from inside the show itself: hide once it is done.
            QMetaObject::invokeMethod(popup_, &QWidget::hide, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QPointer<QWidget> dialog_;
    QWidget* popup_;
};

// Guards the suggestion popup of the dialog's file-name field (Qt's own dialog; a native one
// has none).
void guardSuggestionPopup(QFileDialog* dialog) {
    const auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (nameEdit == nullptr || nameEdit->completer() == nullptr) {
        return;
    }
    QWidget* popup = nameEdit->completer()->popup();
    if (popup != nullptr) {
        new StraySuggestionGuard(dialog, popup);
    }
}

// Puts the dialog back where the last run left it: the folder when it still exists, the size
// as far as the screen allows.
void restoreDialogPlace(QFileDialog* dialog, const std::optional<DialogPlace>& place) {
    if (!place) {
        return;
    }
    if (!place->folder.isEmpty() && QFileInfo(place->folder).isDir()) {
        dialog->setDirectory(place->folder);
    }
    if (place->size.isValid()) {
        QSize size = place->size;
        if (const QScreen* screen = dialog->screen()) {
            size = size.boundedTo(screen->availableSize());
        }
        dialog->resize(size.expandedTo(dialog->minimumSizeHint()));
    }
}

}  // namespace

FilesPage::FilesPage(quillon::session::Session& session, QWidget* parent)
    : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("TabSheet2"));
    heading_ = new QLabel(QStringLiteral("Step 1: Choose source files"));
    heading_->setObjectName(QStringLiteral("Label3"));
    QFont headingFont = heading_->font();
    headingFont.setBold(true);
    heading_->setFont(headingFont);

    sourcesGroup_ = new QGroupBox(QStringLiteral("Source files"));
    sourcesGroup_->setObjectName(QStringLiteral("GroupBox2"));

    sourceList_ = new SourceList;
    sourceList_->setObjectName(QStringLiteral("ListView1"));
    sourceList_->setColumnCount(3);
    sourceList_->setHeaderLabels(
        {QStringLiteral("File"), QStringLiteral("Length"), QStringLiteral("Path")});
    sourceList_->setRootIsDecorated(false);
    sourceList_->setItemsExpandable(false);
    sourceList_->setUniformRowHeights(true);
    sourceList_->setAllColumnsShowFocus(true);
    sourceList_->setSelectionMode(QAbstractItemView::SingleSelection);
    sourceList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    sourceList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sourceList_->setItemDelegate(new GridLineDelegate(sourceList_));
    // The selection stays as visible as when the list has the focus.
    QPalette palette = sourceList_->palette();
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    }
    sourceList_->setPalette(palette);
    QHeaderView* header = sourceList_->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(0);
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->resizeSection(kPathColumn, 0);
    // The indicator shows on the column the rows are sorted by; none until a header is clicked.
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    sourceList_->setTextElideMode(Qt::ElideMiddle);
    new ColumnFitter(sourceList_);

    addFilesButton_ = makeButton("BitBtn2", QStringLiteral("Add files..."));
    addFolderButton_ = makeButton("AddFolderButton", QStringLiteral("Add folder..."));
    removeButton_ = makeButton("BitBtn3", QStringLiteral("Remove"));
    removeAllButton_ = makeButton("BitBtn4", QStringLiteral("Remove all"));
    checkAllButton_ = makeButton("BitBtn5", QStringLiteral("Check all"));
    uncheckAllButton_ = makeButton("BitBtn6", QStringLiteral("Uncheck all"));
    invertButton_ = makeButton("BitBtn7", QStringLiteral("Invert"));
    showPathBox_ = new QCheckBox(QStringLiteral("Show path"));
    showPathBox_->setObjectName(QStringLiteral("CheckBox3"));

    formatLabel_ = new QLabel(QStringLiteral("New format:"));
    formatLabel_->setObjectName(QStringLiteral("Label8"));
    formatList_ = new QComboBox;
    formatList_->setObjectName(QStringLiteral("ComboBox1"));
    // Later formats at the end: a settings file keeps the list's index.
    formatList_->addItems({QStringLiteral("Wav"), QStringLiteral("Mp3"), QStringLiteral("Wma"),
                           QStringLiteral("Ogg"), QStringLiteral("Flac"), QStringLiteral("Opus"),
                           QStringLiteral("M4a")});
    formatList_->setCurrentIndex(0);
    formatLabel_->setBuddy(formatList_);
    convertButton_ = makeButton("BitBtn9", QStringLiteral("Convert"));
    convertButton_->setEnabled(false);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    for (QWidget* w : {addFilesButton_, addFolderButton_, removeButton_, removeAllButton_}) {
        // At least their classic size; a larger font makes them larger.
        w->setMinimumSize(89, 25);
        buttons->addWidget(w);
    }
    buttons->addSpacing(12);
    for (QWidget* w : {checkAllButton_, uncheckAllButton_, invertButton_}) {
        w->setMinimumSize(89, 25);
        buttons->addWidget(w);
    }
    buttons->addSpacing(12);
    buttons->addWidget(showPathBox_);
    buttons->addStretch(1);

    auto* group = new QHBoxLayout(sourcesGroup_);
    group->setContentsMargins(8, 6, 8, 8);
    group->addWidget(sourceList_, 1);
    group->addLayout(buttons);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(formatLabel_);
    formatList_->setMinimumWidth(80);
    bottom->addWidget(formatList_);
    bottom->addStretch(1);
    convertButton_->setMinimumSize(89, 27);
    bottom->addWidget(convertButton_);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(8, 8, 8, 8);
    page->addWidget(heading_);
    page->addWidget(sourcesGroup_, 1);
    page->addLayout(bottom);

    openDialog_ = new QFileDialog(this);
    openDialog_->setObjectName(QStringLiteral("OpenDialog1"));
    openDialog_->setNameFilters(audioNameFilters());
    openDialog_->setFileMode(QFileDialog::ExistingFiles);
    openDialog_->setAcceptMode(QFileDialog::AcceptOpen);
    openDialog_->setSizeGripEnabled(true);
    runOpenDialog = [this] { return execOpenDialog(); };
    runFolderDialog = [this] { return execFolderDialog(); };

    const auto clicked = [this](QPushButton* button, auto handler) {
        connect(button, &QPushButton::clicked, this, [this, handler] { RunGuarded(handler); });
    };
    clicked(addFilesButton_, [this] { chooseFiles(); });
    clicked(addFolderButton_, [this] { chooseFolder(); });
    clicked(removeButton_, [this] { removeTicked(); });
    clicked(removeAllButton_, [this] { removeAll(); });
    clicked(checkAllButton_, [this] { setAllTicks(true); });
    clicked(uncheckAllButton_, [this] { setAllTicks(false); });
    clicked(invertButton_, [this] { invertTicks(); });
    clicked(convertButton_, [this] { convert(); });
    connect(showPathBox_, &QCheckBox::toggled, this, [this](bool show) {
        RunGuarded([&] {
            sourceList_->header()->resizeSection(kPathColumn, show ? 300 : 0);
            session_.setShowPath(show);
        });
    });
    // The list shows the session's format, however it was chosen: a batch converts to what it
    // shows.
    connect(formatList_, &QComboBox::currentIndexChanged, this, [this](int index) {
        RunGuarded([&] {
            quillon::session::ConversionSettings s = session_.settings();
            s.format = quillon::convert::parseFormatName(formatList_->itemText(index));
            session_.setSettings(s);
        });
    });
    connect(sourceList_, &QTreeWidget::itemChanged, this,
            [this] { RunGuarded([this] { updateConvertButton(); }); });
    connect(sourceList_, &QTreeWidget::itemSelectionChanged, this,
            [this] { RunGuarded([this] { updateConvertButton(); }); });
    connect(sourceList_, &QTreeWidget::doubleClicked, this, [this] {
        RunGuarded([this] {
            if (const std::optional<QString> path = selectedPath()) {
                emit rowActivated(*path);
            }
        });
    });
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { RunGuarded([&] { sortBy(column); }); });
    connect(&session_, &quillon::session::Session::settingsChanged, this,
            [this] { RunGuarded([this] { showSettings(); }); });
    connect(&session_, &quillon::session::Session::sourcesAdded, this,
            [this](const QStringList& paths) { RunGuarded([&] { showAddedSources(paths); }); });
    connect(&session_, &quillon::session::Session::lengthsMeasured, this,
            [this](const QStringList& paths) { RunGuarded([&] { showLengths(paths); }); });
    showSettings();
}

void FilesPage::showSettings() {
    const QSignalBlocker blockFormat(formatList_);
    const auto& format = session_.settings().format;
    formatList_->setCurrentIndex(
        format ? formatList_->findText(quillon::convert::formatName(*format)) : -1);
    // Toggling runs the column's width change; an unchanged box keeps it as it is.
    showPathBox_->setChecked(session_.showPath());
}

// The window's one open dialog, so that it comes back in the folder last used; the data folder
// keeps that folder and the dialog's size for the next run.
std::optional<QStringList> FilesPage::execOpenDialog() {
    const QString dataFolder = quillon::session::Session::dataFolder();
    const QString placeFile =
        dataFolder.isEmpty() ? QString() : dataFolder + QLatin1String(kOpenDialogPlaceFile);
    if (!openDialogPrepared_) {
        openDialogPrepared_ = true;
        guardSuggestionPopup(openDialog_);
        if (!placeFile.isEmpty()) {
            restoreDialogPlace(openDialog_, readDialogPlace(placeFile));
        }
    }
    openDialog_->setFileMode(QFileDialog::ExistingFiles);
    const bool accepted = openDialog_->exec() == QDialog::Accepted;
    if (!placeFile.isEmpty()) {
        writeDialogPlace(placeFile, {openDialog_->directory().absolutePath(), openDialog_->size()});
    }
    if (!accepted) {
        return std::nullopt;
    }
    return openDialog_->selectedFiles();
}

std::optional<QString> FilesPage::execFolderDialog() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Add folder"),
        lastFolder_.isEmpty() ? openDialog_->directory().absolutePath() : lastFolder_);
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    return folder;
}

void FilesPage::chooseFiles() {
    const std::optional<QStringList> chosen = runOpenDialog ? runOpenDialog() : std::nullopt;
    if (chosen && !chosen->isEmpty()) {
        session_.setLastChosenFiles(*chosen);
        addFiles(*chosen);
    } else {
        addFiles({});
    }
}

void FilesPage::chooseFolder() {
    const std::optional<QString> chosen = runFolderDialog ? runFolderDialog() : std::nullopt;
    if (chosen && !chosen->isEmpty()) {
        lastFolder_ = *chosen;
        addFiles({*chosen});
    } else {
        addFiles({});
    }
}

void FilesPage::dropFiles(const QStringList& paths) {
    QStringList files;
    for (const QString& path : paths) {
        if (IsSupportedExtension(path) && QFileInfo(path).isFile()) {
            files << path;
        }
    }
    session_.setLastChosenFiles(files);
    // Folders are searched, files of another extension taken when they hold audio, the rest
    // left out without a word: the session decides.
    addFiles(paths);
}

void FilesPage::addFiles(const QStringList& paths) {
    session_.addPaths(paths);
    selectFirstRowIfNone();
}

void FilesPage::selectFirstRowIfNone() {
    if (sourceList_->selectedItems().isEmpty() && sourceList_->topLevelItemCount() > 0) {
        sourceList_->setCurrentItem(sourceList_->topLevelItem(0));
    }
}

void FilesPage::showAddedSources(const QStringList& paths) {
    QList<QTreeWidgetItem*> rows;
    rows.reserve(paths.size());
    for (const QString& path : paths) {
        auto* row = new SourceRow(this);
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        row->setText(kFileColumn, FileNamePart(path));
        // Measured in the background: the length shows once known.
        const std::optional<int> milliseconds = session_.lengthOf(path);
        row->setText(kLengthColumn, milliseconds ? LengthText(*milliseconds) : QString());
        row->setData(kLengthColumn, kMillisecondsRole, milliseconds.value_or(-1000));
        row->setText(kPathColumn, path);
        row->setCheckState(kFileColumn, Qt::Unchecked);
        rowsByPath_.insert(path, row);
        rows << row;
    }
    const int first = sourceList_->topLevelItemCount();
    sourceList_->addTopLevelItems(rows);
    for (int i = first; i < sourceList_->topLevelItemCount(); ++i) {
        keepSortIndicatorAfterAppend(this, sourceList_, i);
    }
    selectFirstRowIfNone();
}

void FilesPage::showLengths(const QStringList& paths) {
    // A length changes no tick: the Convert button need not look at every row again for each.
    const QSignalBlocker noTickCheck(sourceList_);
    for (const QString& path : paths) {
        QTreeWidgetItem* row = rowsByPath_.value(path);
        const std::optional<int> milliseconds = session_.lengthOf(path);
        if (row != nullptr && milliseconds) {
            row->setText(kLengthColumn, LengthText(*milliseconds));
            row->setData(kLengthColumn, kMillisecondsRole, *milliseconds);
        }
    }
}

void FilesPage::removeTicked() {
    for (int i = sourceList_->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = sourceList_->topLevelItem(i);
        if (isTicked(row)) {
            session_.removeSource(row->text(kPathColumn));
            rowsByPath_.remove(row->text(kPathColumn));
            delete row;
        }
    }
    updateConvertButton();
}

void FilesPage::removeAll() {
    session_.clearSources();
    rowsByPath_.clear();
    sourceList_->clear();
    emit previewStopRequested();
    updateConvertButton();
}

void FilesPage::setAllTicks(bool ticked) {
    for (int i = 0; i < sourceList_->topLevelItemCount(); ++i) {
        sourceList_->topLevelItem(i)->setCheckState(kFileColumn,
                                                    ticked ? Qt::Checked : Qt::Unchecked);
    }
}

void FilesPage::invertTicks() {
    for (int i = 0; i < sourceList_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = sourceList_->topLevelItem(i);
        row->setCheckState(kFileColumn, isTicked(row) ? Qt::Unchecked : Qt::Checked);
    }
}

void FilesPage::sortBy(int column) {
    sortColumn_ = column;
    sourceList_->sortItems(column, Qt::AscendingOrder);
    sourceList_->header()->setSortIndicator(column, Qt::AscendingOrder);
}

int FilesPage::compareRows(const QTreeWidgetItem& item1, const QTreeWidgetItem& item2) const {
    if (sortColumn_ == kLengthColumn) {
        // By duration, not by text ("01:02:03" would come before "59:00"); files that could not
        // be measured (-1000) come first.
        const int a = item1.data(kLengthColumn, kMillisecondsRole).toInt();
        const int b = item2.data(kLengthColumn, kMillisecondsRole).toInt();
        return (a > b) - (a < b);
    }
    const QString& a = item1.text(sortColumn_);
    const QString& b = item2.text(sortColumn_);
    const int compare = CompareListText(a, b);
    // Texts equal but for letter case ("song.wav", "Song.wav") take one fixed order.
    return compare != 0 ? compare : QString::compare(a, b, Qt::CaseSensitive);
}

void FilesPage::updateConvertButton() {
    bool anyTicked = false;
    for (int i = 0; i < sourceList_->topLevelItemCount() && !anyTicked; ++i) {
        anyTicked = isTicked(sourceList_->topLevelItem(i));
    }
    convertButton_->setEnabled(anyTicked);
}

std::optional<QString> FilesPage::selectedPath() const {
    if (sourceList_->topLevelItemCount() == 0) {
        return std::nullopt;
    }
    const QList<QTreeWidgetItem*> selected = sourceList_->selectedItems();
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    return selected.first()->text(kPathColumn);
}

QStringList FilesPage::tickedPaths() const {
    SortedStringList jobs(SortedStringList::Sameness::Exact);
    for (int i = 0; i < sourceList_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = sourceList_->topLevelItem(i);
        if (isTicked(row)) {
            jobs.Add(row->text(kPathColumn));
        }
    }
    return jobs.Items();
}

void FilesPage::convert() {
    // The format shown is the one converted to, however it was chosen.
    quillon::session::ConversionSettings s = session_.settings();
    s.format = quillon::convert::parseFormatName(formatList_->currentText());
    session_.setSettings(s);
    if (s.destination == quillon::session::Destination::OtherFolder &&
        !QFileInfo(s.folder).isDir()) {
        ShowConvertMessage({window(), QStringLiteral("Warning!"),
                            QStringLiteral("Please choose destination folder!"),
                            QMessageBox::NoIcon});
        return;
    }
    const QStringList jobs = tickedPaths();
    if (!jobs.isEmpty()) {
        emit convertRequested(jobs);
    }
}
