#pragma once

#include "base/async/scheduler.h"

#include <QWidget>

class QLabel;

// The full-screen wait of the entry screens while something is still being resolved: an area
// announced as "正在连接汀澜屿" that, after 8 s, also shows "还需要一点时间…" at the bottom centre.
// An optional content widget is centred in it.
class VantrelEntryWait final : public QWidget {
    Q_OBJECT
public:
    static constexpr async::Millis slowHintDelay{8000};

    // The scheduler times the hint and must outlive the wait.
    explicit VantrelEntryWait(async::Scheduler &scheduler, QWidget *content = nullptr, QWidget *parent = nullptr);

    [[nodiscard]] bool slowHintShown() const;
    [[nodiscard]] QLabel *slowHint() const { return _slowHint; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    async::Scheduler &_scheduler;
    async::ScopedTimer _timer;
    bool _started = false;
    QLabel *_slowHint;
};
