// The "1. Files   " page: the source list, its buttons, the format choice and Convert.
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
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "SourceFiles.h"
#include "app/Guard.h"
#include "app/MainForm.h"
#include "app/State.h"
#include "settings/core/DialogPlace.h"

using quillon::settings::DialogPlace;
using quillon::settings::kOpenDialogPlaceFile;
using quillon::settings::readDialogPlace;
using quillon::settings::writeDialogPlace;

namespace {

constexpr int kFileColumn = 0;
constexpr int kLengthColumn = 1;
constexpr int kPathColumn = 2;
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

// Keeps the "Length" column as wide as its texts when the font or style of the list changes.
class LengthColumnFitter final : public QObject {
public:
    explicit LengthColumnFitter(QTreeWidget* list) : QObject(list), list_(list) {
        list->installEventFilter(this);
        list->header()->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            fit();
        }
        return false;
    }

private:
    void fit() { list_->header()->resizeSection(kLengthColumn, lengthColumnWidth(list_)); }

    QTreeWidget* list_;
};

// A row of the source list; the list's own sort orders rows through ListView1Compare.
class SourceRow final : public QTreeWidgetItem {
public:
    explicit SourceRow(TForm1* form) : form_(form) {}

    bool operator<(const QTreeWidgetItem& other) const override {
        int compare = 0;
        form_->ListView1Compare(treeWidget(), this, &other, 0, compare);
        return compare < 0;
    }

private:
    TForm1* form_;
};

// The wait cursor while a selection of files is measured.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

QPushButton* makeButton(const char* name, const QString& caption) {
    auto* button = new QPushButton(caption);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

bool isTicked(const QTreeWidgetItem* row) {
    return row->checkState(kFileColumn) == Qt::Checked;
}

// New rows go to the end; the indicator stays only while that keeps the rows in order.
void keepSortIndicatorAfterAppend(TForm1* form, QTreeWidgetItem* row) {
    QTreeWidget* list = form->ListView1;
    QHeaderView* header = list->header();
    const int index = list->indexOfTopLevelItem(row);
    if (header->sortIndicatorSection() < 0 || index <= 0) {
        return;
    }
    int compare = 0;
    form->ListView1Compare(list, list->topLevelItem(index - 1), row, 0, compare);
    if (compare > 0) {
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

// Defined in FileDrop.cpp: routes the main window's drops to WMDropFiles.
void InstallSourceDropHandler(TForm1* form);

void TForm1::BuildFilesPage() {
    Label3 = new QLabel(QStringLiteral("Step 1: Choose source files"));
    Label3->setObjectName(QStringLiteral("Label3"));
    QFont headingFont = Label3->font();
    headingFont.setBold(true);
    Label3->setFont(headingFont);

    GroupBox2 = new QGroupBox(QStringLiteral("Source files"));
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));

    ListView1 = new QTreeWidget;
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnCount(3);
    ListView1->setHeaderLabels(
        {QStringLiteral("File"), QStringLiteral("Length"), QStringLiteral("Path")});
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setItemDelegate(new GridLineDelegate(ListView1));
    // The selection stays as visible as when the list has the focus.
    QPalette palette = ListView1->palette();
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    }
    ListView1->setPalette(palette);
    QHeaderView* header = ListView1->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(0);
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->resizeSection(kFileColumn, 200);
    header->resizeSection(kPathColumn, 0);
    // The indicator shows on the column the rows are sorted by; none until a header is clicked.
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    new LengthColumnFitter(ListView1);

    BitBtn2 = makeButton("BitBtn2", QStringLiteral("Add files..."));
    BitBtn3 = makeButton("BitBtn3", QStringLiteral("Remove"));
    BitBtn4 = makeButton("BitBtn4", QStringLiteral("Remove all"));
    BitBtn5 = makeButton("BitBtn5", QStringLiteral("Check all"));
    BitBtn6 = makeButton("BitBtn6", QStringLiteral("Uncheck all"));
    BitBtn7 = makeButton("BitBtn7", QStringLiteral("Invert"));
    CheckBox3 = new QCheckBox(QStringLiteral("Show path"));
    CheckBox3->setObjectName(QStringLiteral("CheckBox3"));

    Label8 = new QLabel(QStringLiteral("New format:"));
    Label8->setObjectName(QStringLiteral("Label8"));
    ComboBox1 = new QComboBox;
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems({QStringLiteral("Wav"), QStringLiteral("Mp3"), QStringLiteral("Wma"),
                         QStringLiteral("Ogg")});
    ComboBox1->setCurrentIndex(0);
    Label8->setBuddy(ComboBox1);
    BitBtn9 = makeButton("BitBtn9", QStringLiteral("Convert"));
    BitBtn9->setEnabled(false);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    for (QWidget* w : {BitBtn2, BitBtn3, BitBtn4}) {
        w->setFixedSize(89, 25);
        buttons->addWidget(w);
    }
    buttons->addSpacing(12);
    for (QWidget* w : {BitBtn5, BitBtn6, BitBtn7}) {
        w->setFixedSize(89, 25);
        buttons->addWidget(w);
    }
    buttons->addSpacing(12);
    buttons->addWidget(CheckBox3);
    buttons->addStretch(1);

    auto* group = new QHBoxLayout(GroupBox2);
    group->setContentsMargins(8, 6, 8, 8);
    group->addWidget(ListView1, 1);
    group->addLayout(buttons);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Label8);
    ComboBox1->setFixedWidth(80);
    bottom->addWidget(ComboBox1);
    bottom->addStretch(1);
    BitBtn9->setFixedSize(89, 27);
    bottom->addWidget(BitBtn9);

    auto* page = new QVBoxLayout(TabSheet2);
    page->setContentsMargins(8, 8, 8, 8);
    page->addWidget(Label3);
    page->addWidget(GroupBox2, 1);
    page->addLayout(bottom);

    const auto clicked = [this](QPushButton* button, void (TForm1::*handler)(QObject*)) {
        connect(button, &QPushButton::clicked, this,
                [this, button, handler] { RunGuarded([&] { (this->*handler)(button); }); });
    };
    clicked(BitBtn2, &TForm1::BitBtn2Click);
    clicked(BitBtn3, &TForm1::BitBtn3Click);
    clicked(BitBtn4, &TForm1::BitBtn4Click);
    clicked(BitBtn5, &TForm1::BitBtn5Click);
    clicked(BitBtn6, &TForm1::BitBtn6Click);
    clicked(BitBtn7, &TForm1::BitBtn7Click);
    connect(CheckBox3, &QCheckBox::toggled, this,
            [this] { RunGuarded([this] { CheckBox3Click(CheckBox3); }); });
    // "Show path" and the format are the session's settings: both show them and change them.
    connect(CheckBox3, &QCheckBox::toggled, session, &quillon::session::Session::setShowPath);
    connect(ComboBox1, &QComboBox::currentIndexChanged, session, [this](int index) {
        quillon::session::ConversionSettings s = session->settings();
        s.format = quillon::convert::parseFormatName(ComboBox1->itemText(index));
        session->setSettings(s);
    });
    connect(session, &quillon::session::Session::settingsChanged, this, [this] {
        const auto& format = session->settings().format;
        CheckBox3->setChecked(session->showPath());
        ComboBox1->setCurrentIndex(
            format ? ComboBox1->findText(quillon::convert::formatName(*format)) : -1);
    });
    connect(ListView1, &QTreeWidget::itemChanged, this,
            [this] { RunGuarded([this] { ListView1Change(ListView1); }); });
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this,
            [this] { RunGuarded([this] { ListView1Change(ListView1); }); });
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { RunGuarded([&] { ListView1ColumnClick(ListView1, column); }); });

    // The window's one open dialog, so that it comes back in the folder last used; the data
    // folder keeps that folder and the dialog's size for the next run.
    ExecuteOpenDialog1 = [this, prepared = false]() mutable {
        const QString placeFile = AppDataFolder.isEmpty()
                                      ? QString()
                                      : AppDataFolder + QLatin1String(kOpenDialogPlaceFile);
        if (!prepared) {
            prepared = true;
            guardSuggestionPopup(OpenDialog1);
            if (!placeFile.isEmpty()) {
                restoreDialogPlace(OpenDialog1, readDialogPlace(placeFile));
            }
        }
        OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
        const bool accepted = OpenDialog1->exec() == QDialog::Accepted;
        if (!placeFile.isEmpty()) {
            writeDialogPlace(placeFile,
                             {OpenDialog1->directory().absolutePath(), OpenDialog1->size()});
        }
        if (!accepted) {
            return false;
        }
        OpenDialog1Files = OpenDialog1->selectedFiles();
        return true;
    };
    InstallSourceDropHandler(this);
}

void TForm1::BitBtn2Click(QObject* sender) {
    // A drop hands its files over with the list itself as sender: no dialog then.
    const bool chosen = sender == ListView1 || (ExecuteOpenDialog1 && ExecuteOpenDialog1());
    if (chosen && !OpenDialog1Files.isEmpty()) {
        const BusyCursor busy;
        const QStringList files = OpenDialog1Files;
        for (const QString& path : files) {
            if (!SourcePaths.Add(path)) {
                continue;  // already listed (the exact path: letter case makes another file)
            }
            const int milliseconds = ProbeDurationMs(path);
            auto* row = new SourceRow(this);
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            row->setText(kFileColumn, FileNamePart(path));
            row->setText(kLengthColumn, LengthText(milliseconds));
            row->setData(kLengthColumn, kMillisecondsRole, milliseconds);
            row->setText(kPathColumn, path);
            row->setCheckState(kFileColumn, Qt::Unchecked);
            ListView1->addTopLevelItem(row);
            keepSortIndicatorAfterAppend(this, row);
        }
    }
    if (ListView1->selectedItems().isEmpty() && ListView1->topLevelItemCount() > 0) {
        ListView1->setCurrentItem(ListView1->topLevelItem(0));
    }
}

void TForm1::BitBtn3Click(QObject*) {
    SourcePaths.Clear();
    for (int i = ListView1->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = ListView1->topLevelItem(i);
        if (isTicked(row)) {
            delete row;
        } else {
            SourcePaths.Add(row->text(kPathColumn));
        }
        UpdateConvertButton();
    }
}

void TForm1::BitBtn4Click(QObject*) {
    SourcePaths.Clear();
    ListView1->clear();
    // Stop the preview; the player may not be part of the window.
    if (auto* stop = findChild<QAbstractButton*>(QStringLiteral("BitBtn11"))) {
        stop->click();
    }
    UpdateConvertButton();
}

void TForm1::BitBtn5Click(QObject*) {
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        ListView1->topLevelItem(i)->setCheckState(kFileColumn, Qt::Checked);
    }
}

void TForm1::BitBtn6Click(QObject*) {
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        ListView1->topLevelItem(i)->setCheckState(kFileColumn, Qt::Unchecked);
    }
}

void TForm1::BitBtn7Click(QObject*) {
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ListView1->topLevelItem(i);
        row->setCheckState(kFileColumn, isTicked(row) ? Qt::Unchecked : Qt::Checked);
    }
}

void TForm1::CheckBox3Click(QObject*) {
    ListView1->header()->resizeSection(kPathColumn, CheckBox3->isChecked() ? 300 : 0);
}

void TForm1::ListView1Change(QObject*) {
    UpdateConvertButton();
}

void TForm1::ListView1ColumnClick(QObject*, int column) {
    SortColumn = column;
    ListView1->sortItems(column, Qt::AscendingOrder);
    ListView1->header()->setSortIndicator(column, Qt::AscendingOrder);
}

void TForm1::ListView1Compare(QObject*, const QTreeWidgetItem* item1, const QTreeWidgetItem* item2,
                              int, int& compare) {
    if (SortColumn == kLengthColumn) {
        // By duration, not by text ("01:02:03" would come before "59:00"); files that could not
        // be measured (-1000) come first.
        const int a = item1->data(kLengthColumn, kMillisecondsRole).toInt();
        const int b = item2->data(kLengthColumn, kMillisecondsRole).toInt();
        compare = (a > b) - (a < b);
        return;
    }
    const QString& a = item1->text(SortColumn);
    const QString& b = item2->text(SortColumn);
    compare = CompareListText(a, b);
    if (compare == 0) {
        // Texts equal but for letter case ("song.wav", "Song.wav") take one fixed order.
        compare = QString::compare(a, b, Qt::CaseSensitive);
    }
}

void TForm1::UpdateConvertButton() {
    bool anyTicked = false;
    for (int i = 0; i < ListView1->topLevelItemCount() && !anyTicked; ++i) {
        anyTicked = isTicked(ListView1->topLevelItem(i));
    }
    BitBtn9->setEnabled(anyTicked);
}
