// Start-up and shut-down of the main window, the audio error box, the per-page switching of
// file drops, the Play button's focus rule and the link labels' hover colours.
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStandardPaths>

#include "EventHook.h"
#include "MainForm.h"
#include "controls/Guard.h"
#include "preview/PlayerBar.h"
#include "preview/core/PreviewPlayer.h"

namespace {

void showMessageBox(QWidget* owner, const QString& text) {
    // Without a display nobody could dismiss the box, and start-up would hang on it.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        qWarning().noquote() << text;
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error"), text, QMessageBox::Ok, owner);
    box.exec();
}

}  // namespace

std::function<void(QWidget*, const QString&)> TForm1::AudioErrorBox = showMessageBox;

void TForm1::FormCreate(QObject*) {
    // Made now: a fresh account may not have its configuration folder yet.
    quillon::session::Session::dataFolder();

    setMinimumSize(size());
    setAcceptDrops(true);

    // Each of these runs on its own: whatever goes wrong in one must not cost the audio library,
    // the plug-ins or the tempo below. The pages show the settings the session loads.
    RunGuarded([this] { session->loadSettings(); });

    if (!Player->initDevice()) {
        ShowAudioError(QStringLiteral("Error initializing audio!"));
    }

    quillon::session::Session::loadPlugins();
}

void TForm1::FormClose(QObject*) {
    Player->shutdown();
    // A file that cannot be written is skipped without a word.
    session->saveSettings();
}

void TForm1::closeEvent(QCloseEvent* event) {
    RunGuarded([this] { FormClose(this); });
    // Closing the main window always ends the program, whatever the shut-down managed.
    event->accept();
}

void TForm1::OpenFromOutside(const QStringList& paths) {
    if (!paths.isEmpty()) {
        // The rows show on the Files page; the session searches and measures meanwhile.
        if (!PageAreaCleared) {
            PageControl1->setCurrentWidget(TabSheet2);
        }
        session->addPaths(paths);
    }
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

QString TForm1::GetAppDataPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/');
}

void TForm1::ShowAudioError(const QString& message) {
    const int code = Player->errorCode();
    AudioErrorBox(this, message + QStringLiteral("\n(Error code: ") + QString::number(code) +
                            QLatin1Char(')'));
}

void TForm1::TabSheet2Show(QObject*) {
    setAcceptDrops(true);
}

void TForm1::TabSheet3Show(QObject*) {
    setAcceptDrops(false);
}

void TForm1::TabSheet4Show(QObject*) {
    setAcceptDrops(false);
}

void TForm1::BitBtn10MouseUp(QObject*) {
    // The list can take the focus only while its page shows; otherwise the focus stays put.
    QWidget* list = findChild<QWidget*>(QStringLiteral("ListView1"));
    if (list && list->isVisible() && list->isEnabled()) {
        list->setFocus(Qt::OtherFocusReason);
    }
}

void TForm1::Label6MouseEnter(QObject* sender) {
    if (auto* label = qobject_cast<TLinkLabel*>(sender)) {
        label->setFontColor(TLinkLabel::kRed);
    }
}

void TForm1::Label6MouseLeave(QObject* sender) {
    if (auto* label = qobject_cast<TLinkLabel*>(sender)) {
        label->setFontColor(label->restColor());
    }
}

void TForm1::ConnectShell() {
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget* page = PageControl1->widget(index);
        RunGuarded([this, page] {
            if (page == TabSheet2) {
                TabSheet2Show(page);
            } else if (page == TabSheet3) {
                TabSheet3Show(page);
            } else if (page == TabSheet4) {
                TabSheet4Show(page);
            }
        });
    });

    // After the button's own click, like the mouse-up event that follows a click.
    new EventHook(playerBar->playButton(), QEvent::MouseButtonRelease, [this] {
        QMetaObject::invokeMethod(
            this, [this] { RunGuarded([this] { BitBtn10MouseUp(playerBar->playButton()); }); },
            Qt::QueuedConnection);
    });

    // Every link label of the window, the pages' ones included, shares the hover handlers.
    for (TLinkLabel* label : findChildren<TLinkLabel*>()) {
        connect(label, &TLinkLabel::mouseEntered, this,
                [this, label] { RunGuarded([this, label] { Label6MouseEnter(label); }); });
        connect(label, &TLinkLabel::mouseLeft, this,
                [this, label] { RunGuarded([this, label] { Label6MouseLeave(label); }); });
    }
}
