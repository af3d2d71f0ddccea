/*
 * Shows one compiled help file in a window of its own. create() first lets open() register the
 * file in a temporary collection and work out its namespace and virtual folder, then builds the
 * widgets on that engine. The show methods turn a topic, context number or keyword into a qthelp
 * URL or an index filter, fall back to the home page, and bring the window to the front. Page
 * changes made by the window go through showUrl, while links clicked in a page go through
 * HelpBrowser::followLink; either way sourceChanged updates the title and the contents selection.
 */
#include "HelpWindow.h"

#include <QAction>
#include <QDesktopServices>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QHelpLink>
#include <QLineEdit>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace quillon::helpengine {

namespace {

const QString kScheme = QStringLiteral("qthelp");

}  // namespace

// ---- HelpBrowser ----

HelpBrowser::HelpBrowser(QHelpEngine* engine, QWidget* parent)
    : QTextBrowser(parent), engine_(engine) {
    // Stops the text browser from opening links by itself, so that followLink decides where each
    // click goes.
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &HelpBrowser::followLink);
}

// Pages, and the images and style sheets they refer to, are asked for here. Those with a qthelp
// address exist only inside the help file, so their bytes come from the engine.
QVariant HelpBrowser::loadResource(int type, const QUrl& name) {
    if (name.scheme() == kScheme) {
        return engine_->fileData(name);
    }
    return QTextBrowser::loadResource(type, name);
}

void HelpBrowser::followLink(const QUrl& link) {
    const QUrl url = source().resolved(link);
    if (url.scheme() == kScheme) {
        setSource(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}

// ---- HelpWindow ----

HelpWindow::HelpWindow() = default;

HelpWindow::~HelpWindow() = default;

// Opening can fail, which a constructor could not report by its result, hence the two steps.
// buildUi needs the engine that open() sets, so it runs only after success.
std::unique_ptr<HelpWindow> HelpWindow::create(const QString& qchPath) {
    std::unique_ptr<HelpWindow> window(new HelpWindow);
    if (!window->open(qchPath)) {
        return nullptr;
    }
    window->buildUi();
    return window;
}

bool HelpWindow::open(const QString& qchPath) {
    // Without a temporary folder there is no place for the collection file.
    if (!collectionDir_.isValid()) {
        return false;
    }
    engine_ = new QHelpEngine(collectionDir_.filePath(QStringLiteral("collection.qhc")), this);
    // The collection is this window's own, made and filled here.
    engine_->setReadOnly(false);
    engine_->setUsesFilterEngine(true);
    if (!engine_->setupData()) {
        return false;
    }
    // The namespace is read from the file itself; an empty one means that it is not a readable
    // help file.
    namespace_ = QHelpEngineCore::namespaceName(qchPath);
    if (namespace_.isEmpty() || !engine_->registerDocumentation(qchPath)) {
        return false;
    }
    // The first URL reveals the virtual folder. Its path starts with a slash, so field 0 is empty
    // and field 1 is the folder: "/doc/intro.html" gives "doc". A file without pages is refused,
    // as it has nothing to derive this from.
    const QList<QUrl> files = engine_->files(namespace_, QString());
    if (files.isEmpty()) {
        return false;
    }
    // Every page sits under qthelp://<namespace>/<virtual folder>/.
    virtualFolder_ = files.first().path().section(QLatin1Char('/'), 1, 1);
    return true;
}

void HelpWindow::buildUi() {
    resize(800, 560);

    // Created before the connections below, whose handlers use it.
    browser_ = new HelpBrowser(engine_, this);

    auto* contents = engine_->contentWidget();
    connect(contents, &QHelpContentWidget::linkActivated, this, &HelpWindow::showUrl);
    // The contents are read in the background; open the top level once they are in.
    connect(engine_->contentModel(), &QHelpContentModel::contentsCreated, contents,
            [this, contents] {
                contents->expandToDepth(0);
                const QModelIndex item = contents->indexOf(browser_->source());
                if (item.isValid()) {
                    contents->setCurrentIndex(item);
                }
            });

    auto* indexPage = new QWidget;
    auto* indexLayout = new QVBoxLayout(indexPage);
    indexLayout->setContentsMargins(4, 4, 4, 4);
    indexFilter_ = new QLineEdit;
    indexFilter_->setPlaceholderText(QStringLiteral("Type a keyword"));
    indexFilter_->setClearButtonEnabled(true);
    auto* index = engine_->indexWidget();
    indexLayout->addWidget(indexFilter_);
    indexLayout->addWidget(index);
    // Typing narrows the index, and so does showIndex, since setting the text from code emits the
    // same signal.
    connect(indexFilter_, &QLineEdit::textChanged, index,
            [index](const QString& text) { index->filterIndices(text); });
    connect(indexFilter_, &QLineEdit::returnPressed, index, &QHelpIndexWidget::activateCurrentItem);
    connect(index, &QHelpIndexWidget::documentActivated, this,
            [this](const QHelpLink& document, const QString&) { showUrl(document.url); });
    // A keyword can lead to several pages; the first is opened without asking.
    connect(index, &QHelpIndexWidget::documentsActivated, this,
            [this](const QList<QHelpLink>& documents, const QString&) {
                if (!documents.isEmpty()) {
                    showUrl(documents.first().url);
                }
            });

    sideTabs_ = new QTabWidget;
    sideTabs_->addTab(contents, QStringLiteral("Contents"));
    sideTabs_->addTab(indexPage, QStringLiteral("Index"));

    auto* splitter = new QSplitter;
    splitter->addWidget(sideTabs_);
    splitter->addWidget(browser_);
    // Extra width goes to the topic when the window grows. The starting widths, 230 and 570, add
    // up to the 800 set above.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({230, 570});
    setCentralWidget(splitter);

    auto* tools = addToolBar(QStringLiteral("Navigation"));
    tools->setMovable(false);
    QAction* back = tools->addAction(style()->standardIcon(QStyle::SP_ArrowBack),
                                     QStringLiteral("Back"), browser_, &QTextBrowser::backward);
    QAction* forward =
        tools->addAction(style()->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("Forward"),
                         browser_, &QTextBrowser::forward);
    tools->addAction(style()->standardIcon(QStyle::SP_DirHomeIcon), QStringLiteral("Home"), this,
                     [this] { showUrl(homeUrl()); });
    // There is no history yet; the browser's signals enable the buttons once there is.
    back->setEnabled(false);
    forward->setEnabled(false);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);

    // The title can be read here because the signal comes after the page has loaded. Selecting its
    // row in the contents does not activate it, so no second page change follows.
    connect(browser_, &QTextBrowser::sourceChanged, this, [this, contents](const QUrl& url) {
        const QString title = browser_->documentTitle();
        setWindowTitle(title.isEmpty() ? QStringLiteral("Help")
                                       : title + QStringLiteral(" - Help"));
        const QModelIndex item = contents->indexOf(url);
        if (item.isValid()) {
            contents->setCurrentIndex(item);
        }
    });
    setWindowTitle(QStringLiteral("Help"));
}

bool HelpWindow::showTopic(const QString& topic) {
    QUrl url(QStringLiteral("qthelp://%1/%2/").arg(namespace_, virtualFolder_));
    url = url.resolved(QUrl(topic));
    QUrl page = url;
    page.setFragment(QString());
    const bool found = !topic.isEmpty() && engine_->findFile(page).isValid();
    showUrl(found ? url : homeUrl());
    present();
    return found;
}

// Context numbers are found as identifiers in the help file: 12 looks for "context.12". If several
// pages carry it, the first is shown.
bool HelpWindow::showContext(quint32 contextId) {
    const QList<QHelpLink> links =
        engine_->documentsForIdentifier(QStringLiteral("context.%1").arg(contextId));
    showUrl(links.isEmpty() ? homeUrl() : links.first().url);
    present();
    return !links.isEmpty();
}

void HelpWindow::showContents() {
    sideTabs_->setCurrentIndex(0);
    // A page left open from an earlier request stays; home is only for a window that has shown
    // nothing yet.
    if (browser_->source().isEmpty()) {
        showUrl(homeUrl());
    }
    present();
}

void HelpWindow::showIndex(const QString& keyword) {
    sideTabs_->setCurrentIndex(1);
    // An empty keyword clears the filter, so the whole index is listed.
    indexFilter_->setText(keyword);
    indexFilter_->setFocus();
    if (browser_->source().isEmpty()) {
        showUrl(homeUrl());
    }
    present();
}

// Gives the path below the virtual folder, without any fragment: "/doc/a/b.html" becomes
// "a/b.html".
QString HelpWindow::currentTopic() const {
    const QString prefix = QStringLiteral("/%1/").arg(virtualFolder_);
    QString path = browser_->source().path();
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

void HelpWindow::showUrl(const QUrl& url) {
    // Skipping the current page avoids loading it again. The validity check also covers the empty
    // URL homeUrl returns when the file has no html page.
    if (url.isValid() && url != browser_->source()) {
        browser_->setSource(url);
    }
}

void HelpWindow::present() {
    // Clears only the minimized flag, so a maximized window comes back maximized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// Prefers index.html, then takes the first html file the engine lists.
QUrl HelpWindow::homeUrl() const {
    const QUrl index(QStringLiteral("qthelp://%1/%2/index.html").arg(namespace_, virtualFolder_));
    if (engine_->findFile(index).isValid()) {
        return index;
    }
    const QList<QUrl> files = engine_->files(namespace_, QString(), QStringLiteral("html"));
    return files.isEmpty() ? QUrl() : files.first();
}

}  // namespace quillon::helpengine
