// One help window per help file: contents and index on the left, the topic on the right. The
// window owns a help engine over a throw-away collection that holds just this file.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <memory>

class QHelpEngine;
class QLineEdit;
class QTabWidget;

namespace quillon::helpengine {

// Shows pages of the help file; links within it stay here, others go to the desktop's browser.
class HelpBrowser : public QTextBrowser {
    Q_OBJECT

public:
    HelpBrowser(QHelpEngine* engine, QWidget* parent);
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void followLink(const QUrl& link);

    QHelpEngine* engine_;
};

class HelpWindow : public QMainWindow {
    Q_OBJECT

public:
    // A window for the compiled help file at qchPath, or null when it cannot be read.
    static std::unique_ptr<HelpWindow> create(const QString& qchPath);
    ~HelpWindow() override;

    // Each shows the window and answers whether the help file has what was asked for.
    bool showTopic(const QString& topic);
    bool showContext(quint32 contextId);
    void showContents();
    void showIndex(const QString& keyword);

    QString currentTopic() const;

private:
    HelpWindow();
    bool open(const QString& qchPath);
    void buildUi();
    void showUrl(const QUrl& url);
    void present();
    QUrl homeUrl() const;

    QTemporaryDir collectionDir_;
    QHelpEngine* engine_ = nullptr;
    QString namespace_;
    QString virtualFolder_;
    QTabWidget* sideTabs_ = nullptr;
    QLineEdit* indexFilter_ = nullptr;
    HelpBrowser* browser_ = nullptr;
};

}  // namespace quillon::helpengine
