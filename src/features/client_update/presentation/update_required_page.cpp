/*
 * Presents a mandatory update, with wording and buttons chosen by the policy's action and
 * platform. All widgets are created once in a scrollable column, and rebuild shows, hides or
 * relabels them from the controller's state, progress and preparation flags. The buttons call the
 * controller and change nothing themselves, so what the user sees follows from its next change
 * signal. Three cases run through rebuild: a reload, a Windows update, and a download for other
 * platforms.
 */
#include "features/client_update/presentation/update_required_page.h"

#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/presentation/client_update_progress_indicator.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

UpdateRequiredPage::UpdateRequiredPage(ClientUpdateController *controller, QWidget *parent, ClientUpdateSnackBar snackBar)
    : QWidget(parent), _controller(controller), _snackBar(std::move(snackBar))
{
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    // Lets the content fill the viewport, so the stretches can centre the column; when the content
    // is taller, the area scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    auto *centre = new QVBoxLayout(content);
    auto *column = new QWidget(content);
    column->setObjectName(QStringLiteral("update-required-column"));
    column->setMaximumWidth(480);
    column->setAccessibleName(QStringLiteral("Vantrel 需要更新"));
    auto *layout = new QVBoxLayout(column);

    auto *icon = new QLabel(column);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ArrowDown).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel(QStringLiteral("需要更新 Vantrel"), column);
    title->setAlignment(Qt::AlignCenter);
    _body = new QLabel(column);
    _body->setObjectName(QStringLiteral("body"));
    _body->setWordWrap(true);
    _body->setAlignment(Qt::AlignCenter);
    _progress = new ClientUpdateProgressIndicator(column);
    _preparing = new QLabel(QStringLiteral("正在保存文字与已采集录音、保留上传进度，请稍候。"), column);
    _preparing->setWordWrap(true);
    _preparationFailed = new QLabel(QStringLiteral("草稿、录音或上传进度保存尚未确认，请重试。确认前不会刷新。"), column);
    _preparationFailed->setWordWrap(true);
    _retryPreparation = new QPushButton(QStringLiteral("重试保存与更新准备"), column);
    _retryPreparation->setFlat(true);
    _update = new QPushButton(column);
    _update->setObjectName(QStringLiteral("update"));
    _cancel = new QPushButton(QStringLiteral("取消更新"), column);
    _cancel->setFlat(true);
    _recheck = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton), QStringLiteral("安装完成后重新检查"), column);

    // The order of this list is the order on screen. Hidden widgets take no space, so the visible
    // ones close up.
    for (QWidget *widget : std::initializer_list<QWidget *>{icon, title, _body, _progress, _preparing, _preparationFailed,
                                                            _retryPreparation, _update, _cancel, _recheck}) {
        layout->addWidget(widget);
    }
    centre->addStretch();
    centre->addWidget(column, 0, Qt::AlignHCenter);
    centre->addStretch();
    // The content gets its layout before it is handed over, as QScrollArea requires; a layout
    // added afterwards would leave it invisible.
    scroll->setWidget(content);

    QPointer<QWidget> self(this);
    connect(_retryPreparation, &QPushButton::clicked, this, [this] {
        if (_controller) {
            _controller->retryRequiredPreparation();
        }
    });
    // The weak pointer lets the coroutine notice that the page was destroyed while the action ran,
    // and then show no message.
    connect(_update, &QPushButton::clicked, this, [this, self] {
        performClientUpdateActionWithFeedback(self, _controller, _snackBar);
    });
    connect(_cancel, &QPushButton::clicked, this, [this] {
        if (_controller) {
            _controller->cancelUpdate();
        }
    });
    connect(_recheck, &QPushButton::clicked, this, [this] {
        if (_controller) {
            _controller->check();
        }
    });
    if (controller) {
        connect(controller, &ClientUpdateController::changed, this, &UpdateRequiredPage::rebuild);
    }
    rebuild();
}

void UpdateRequiredPage::rebuild()
{
    // With no controller the widgets stay as constructed, and the click handlers do nothing.
    if (!_controller) {
        return;
    }
    const auto &policy = _controller->state().policy;
    // Without a policy both flags are false, which selects the download wording and shows the
    // recheck button.
    const bool reload = policy && policy->action.type == ClientUpdateActionType::reload;
    const bool windows = policy && policy->platform == VantrelClientPlatform::windows;
    _body->setText(reload ? QStringLiteral("刷新到最新版本后即可继续回到岛上。")
                          : QStringLiteral("当前版本已停止服务。安装最新版后，你的账号和岛屿内容会保持不变。"));

    const auto &progress = _controller->progress();
    // Stricter than the banner: progress left over after an update has stopped stays hidden here.
    _progress->setVisible(_controller->isUpdating() && progress.has_value());
    if (progress) {
        _progress->setProgress(*progress);
    }
    const bool preparing = _controller->isPreparingRequiredUpdate();
    const bool failed = _controller->requiredPreparationFailed();
    _preparing->setVisible(preparing);
    _preparationFailed->setVisible(failed);
    // After a failed preparation this button is the way on, because the update button below is
    // disabled until the failure flag clears.
    _retryPreparation->setVisible(failed);

    if (reload) {
        _update->setText(QStringLiteral("刷新到最新版本"));
        _update->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    } else {
        _update->setText(windows ? QStringLiteral("更新并重启") : QStringLiteral("下载最新版本"));
        _update->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    }
    // Enabled only when nothing is running, being prepared or waiting for a retry, so a second
    // start cannot overlap the first.
    _update->setEnabled(!_controller->isUpdating() && !preparing && !failed);
    // An update without progress can still be cancelled. The button is visible during downloading
    // and verifying and disappears once the stage is installing.
    _cancel->setVisible(_controller->isUpdating() && (!progress || progress->stage != ClientUpdateStage::installing));
    // Offered only when the user installs outside the client and has to come back. A reload or a
    // Windows update does not need it.
    _recheck->setVisible(!reload && !windows);
}
