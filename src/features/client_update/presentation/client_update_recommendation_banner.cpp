/*
 * Offers a recommended update on a card with an update button and a close button whose meaning
 * depends on whether an update is running. The constructor creates every widget once, and rebuild
 * then rewrites texts, enabled states and visibility from the controller on each change signal.
 * Clicks only call the controller, directly or through performClientUpdateActionWithFeedback; the
 * card changes when the controller signals back.
 */
#include "features/client_update/presentation/client_update_recommendation_banner.h"

#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/presentation/client_update_progress_indicator.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

ClientUpdateRecommendationBanner::ClientUpdateRecommendationBanner(ClientUpdateController *controller, QWidget *parent,
                                                                   ClientUpdateSnackBar snackBar)
    : QFrame(parent), _controller(controller), _snackBar(std::move(snackBar))
{
    setObjectName(QStringLiteral("client-update-recommendation-banner"));
    setMaximumWidth(640);
    // Filled with the base colour so that the page beneath does not show through the card.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);

    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout();
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ArrowDown).pixmap(20, 20));
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("title"));
    _update = new QPushButton(this);
    _update->setObjectName(QStringLiteral("update"));
    _update->setFlat(true);
    _close = new QToolButton(this);
    _close->setObjectName(QStringLiteral("close"));
    _close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    row->addWidget(icon);
    // The title takes the spare width, which pushes both buttons to the right edge.
    row->addWidget(_title, 1);
    row->addWidget(_update);
    row->addWidget(_close);
    layout->addLayout(row);
    _progress = new ClientUpdateProgressIndicator(this);
    _note = new QLabel(this);
    _note->setObjectName(QStringLiteral("note"));
    // The progress and the note share this place: rebuild shows exactly one of them.
    layout->addWidget(_progress);
    layout->addWidget(_note);

    QPointer<QWidget> self(this);
    // The action can finish after the banner is gone. The coroutine takes its arguments by value,
    // so it keeps its own weak pointers and snack bar function and touches neither this lambda nor
    // the banner's fields.
    connect(_update, &QPushButton::clicked, this, [this, self] {
        performClientUpdateActionWithFeedback(self, _controller, _snackBar);
    });
    connect(_close, &QToolButton::clicked, this, [this] {
        if (!_controller) {
            return;
        }
        // Decided at the moment of the click: a running update is cancelled and the recommendation
        // stays, otherwise the recommendation is dismissed.
        if (_controller->isUpdating()) {
            _controller->cancelUpdate();
        } else {
            _controller->dismissRecommendation();
        }
    });
    if (controller) {
        connect(controller, &ClientUpdateController::changed, this, &ClientUpdateRecommendationBanner::rebuild);
    }
    rebuild();
}

bool ClientUpdateRecommendationBanner::isWanted() const
{
    return _controller && _controller->state().bannerWanted();
}

void ClientUpdateRecommendationBanner::rebuild()
{
    // Comes before the null check so that a banner without a controller is hidden; isWanted is
    // false in that case.
    setVisible(isWanted());
    if (!_controller) {
        return;
    }
    const auto &policy = _controller->state().policy;
    // An absent policy counts as not Windows and gives the general wording.
    const bool windows = policy && policy->platform == VantrelClientPlatform::windows;
    _title->setText(QStringLiteral("Vantrel ") + (policy ? policy->target.version : QString())
                    + QStringLiteral(" 有新版本"));
    _update->setText(windows ? QStringLiteral("更新并重启") : QStringLiteral("更新"));
    const bool updating = _controller->isUpdating();
    _update->setEnabled(!updating);
    const auto &progress = _controller->progress();
    _close->setToolTip(updating ? QStringLiteral("取消更新") : QStringLiteral("稍后提醒"));
    // Closing is blocked only while an update is installing. When idle, the button dismisses;
    // while downloading, or before any progress is reported, it still cancels.
    _close->setEnabled(!updating || !progress || progress->stage != ClientUpdateStage::installing);
    _progress->setVisible(progress.has_value());
    if (progress) {
        _progress->setProgress(*progress);
    }
    // Depends on progress alone, so the note remains while an update is running but has not
    // reported progress yet.
    _note->setVisible(!progress.has_value());
    _note->setText(windows ? QStringLiteral("下载完成后自动安装，继续回到岛上。")
                           : QStringLiteral("现在可以继续使用，也可以先更新到最新版。"));
}
