// SIGTERM and SIGHUP (a logout, a closed session) end the program the way its close box does:
// a running batch is stopped at once (its encoder programs ended, the outputs in progress
// removed, every finished output kept whatever "Delete new files on cancel" says), the settings
// are saved, the window closes.
//
// Threads: the signal handler only writes one byte into a pipe (async-signal-safe); a socket
// notifier reads it on the user-interface thread, where everything else happens. A closing step
// that has to wait (a batch still unwinding, a modal box still open) is retried by a timer on
// that thread, so nothing runs inside the conversion's event processing.
#pragma once

#include <QObject>

class QSocketNotifier;
class QTimer;
class QWidget;

class EndSignals : public QObject {
public:
    // Installs the handlers for SIGTERM and SIGHUP; `mainWindow` is closed when one arrives.
    explicit EndSignals(QWidget* mainWindow);
    ~EndSignals() override;

private:
    void received();
    void closeStep();

    QWidget* mainWindow_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* retry_ = nullptr;
};
