/*
 * Lays out an optional widget in the middle of a waiting area and reveals a second label at the
 * bottom when a scheduler timer, started by the first show, runs out.
 */
#include "design/shell/vantrel_entry_wait.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

VantrelEntryWait::VantrelEntryWait(async::Scheduler &scheduler, QWidget *content, QWidget *parent)
    : QWidget(parent), _scheduler(scheduler), _slowHint(new QLabel(QStringLiteral("还需要一点时间…"), this))
{
    setAccessibleName(QStringLiteral("正在连接汀澜屿"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    if (content) {
        layout->addWidget(content, 0, Qt::AlignCenter);
    }
    layout->addStretch(1);
    _slowHint->setAlignment(Qt::AlignHCenter);
    _slowHint->hide();
    layout->addWidget(_slowHint, 0, Qt::AlignHCenter | Qt::AlignBottom);
}

bool VantrelEntryWait::slowHintShown() const
{
    // Asks the label's own hidden flag, so the answer does not depend on whether its parents are
    // visible.
    return !_slowHint->isHidden();
}

void VantrelEntryWait::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_started) {
        return;
    }
    // Timed from the first showing; the timer ends with the wait.
    _started = true;
    // A guarded pointer turns a late callback into a no-op if the label is already destroyed.
    QPointer<QLabel> hint(_slowHint);
    _timer = _scheduler.after(slowHintDelay, [hint] {
        if (hint) {
            hint->show();
        }
    });
}
