#pragma once

// CoalescedCall: runs its callback once, on the next turn of the event loop, however often it is
// asked for before then (a layout that several children's changes ask for). A member of the
// context object, which it uses as the queued call's context: nothing runs once that is gone.
//
//   CoalescedCall _relayout{this, [this] { relayout(); }};
//   _relayout.request();

#include <QMetaObject>
#include <QObject>

#include <functional>

class CoalescedCall final {
public:
    CoalescedCall(QObject *context, std::function<void()> callback)
        : _context(context), _callback(std::move(callback))
    {
    }

    void request()
    {
        if (_pending) {
            return;
        }
        _pending = true;
        QMetaObject::invokeMethod(
            _context,
            [this] {
                _pending = false;
                _callback();
            },
            Qt::QueuedConnection);
    }
    [[nodiscard]] bool isPending() const { return _pending; }

private:
    QObject *_context;
    std::function<void()> _callback;
    bool _pending = false;
};
