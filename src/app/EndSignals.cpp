#include "EndSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>

#include "convert/ProgressForm.h"

namespace {

// The one pipe the handler writes to; set before the handlers are installed.
int signalPipe[2] = {-1, -1};

extern "C" void onEndSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

EndSignals::EndSignals(QWidget* mainWindow) : QObject(mainWindow), mainWindow_(mainWindow) {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &EndSignals::received);
    retry_ = new QTimer(this);
    retry_->setInterval(20);
    connect(retry_, &QTimer::timeout, this, &EndSignals::closeStep);
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

EndSignals::~EndSignals() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

void EndSignals::received() {
    char bytes[64];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    closeStep();
    if (retry_->isActive() || mainWindow_->isVisible()) {
        retry_->start();
    }
}

void EndSignals::closeStep() {
    // A modal box (the overwrite prompt, the completion box) runs its own loop: end it first.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        return;
    }
    // The progress dialog's close box cancels its batch without deleting finished outputs; the
    // batch then removes its outputs in progress and unwinds before the window may go.
    if (Form3 != nullptr && Form3->BatchActive()) {
        if (!Form3->CancelRequested()) {
            Form3->close();
        }
        return;
    }
    retry_->stop();
    mainWindow_->close();
}
