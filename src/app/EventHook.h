// EventHook: runs a callback whenever `watched` receives an event of one type. The event still
// goes on to the widget as usual.
#pragma once

#include <QEvent>
#include <QObject>
#include <functional>
#include <utility>

class EventHook : public QObject {
public:
    EventHook(QObject* watched, QEvent::Type type, std::function<void()> callback)
        : QObject(watched), type_(type), callback_(std::move(callback)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_) {
            callback_();
        }
        return false;
    }

private:
    QEvent::Type type_;
    std::function<void()> callback_;
};
