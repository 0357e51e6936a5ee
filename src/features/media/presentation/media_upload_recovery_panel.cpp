/*
 * Lists unfinished uploads and runs the continue and cancel actions on them, reaching the rest of
 * the app through the callbacks in Dependencies. showRecords asks for the list and puts the
 * settled result in _shown, and rebuild makes the widgets anew from _shown. resume and cancel are
 * coroutines with their own copy of a record; before they touch the panel again they check that it
 * still exists and that the account is unchanged, then call refresh. A generation counter drops
 * the result of a read that a newer one has overtaken.
 */
#include "features/media/presentation/media_upload_recovery_panel.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "base/providers/provider_container.h"
#include "design/shell/vantrel_message_bar.h"
#include "design/widgets/wrapping_row_layout.h"
#include "features/media/domain/media_assets_repository.h"
#include "features/media/media_providers.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kButtonSpacing = 4;

// In these phases no cancel request is sent: cancel goes straight to forgetting the record, and no
// continue button is offered.
bool isFinished(MediaUploadPhase phase)
{
    return phase == MediaUploadPhase::canceled || phase == MediaUploadPhase::expired || phase == MediaUploadPhase::bound;
}

// Without an asset id the phase is not shown; the text then depends on whether the result of the
// preparation is still unconfirmed.
QString stateText(const MediaUploadRecovery &record)
{
    if (record.hasAssetId()) {
        return MediaUploadRecoveryPanel::phaseLabel(record.phase);
    }
    return record.preparationUnconfirmed ? QStringLiteral("创建结果待确认，不会重复创建")
                                         : QStringLiteral("文件已保留，请清理后重新选择");
}

// No value means no continue button. The test before the switch takes out the finished and
// cancelling phases, so the default branch serves transportCompleted, verificationPending and
// verified. For a transfer, nativeReference decides whether the button offers to go on directly or
// asks for the original file again.
std::optional<QString> continueText(const MediaUploadRecovery &record)
{
    if (!record.hasAssetId() || isFinished(record.phase) || record.phase == MediaUploadPhase::cancelRequested) {
        return std::nullopt;
    }
    switch (record.phase) {
    case MediaUploadPhase::bindingPending: return QStringLiteral("检查提交结果");
    case MediaUploadPhase::prepared:
    case MediaUploadPhase::transferring:
        return record.nativeReference ? QStringLiteral("继续上传") : QStringLiteral("重选原文件并继续");
    default: return QStringLiteral("继续确认");
    }
}

std::optional<QString> cancelText(const MediaUploadRecovery &record)
{
    // The submission is already out and its answer is awaited, so a cancel is not offered in this
    // phase.
    if (record.phase == MediaUploadPhase::bindingPending) {
        return std::nullopt;
    }
    return isFinished(record.phase) ? QStringLiteral("清理并开始新上传") : QStringLiteral("取消上传");
}

} // namespace

QString MediaUploadRecoveryPanel::phaseLabel(MediaUploadPhase phase)
{
    switch (phase) {
    case MediaUploadPhase::prepared: return QStringLiteral("等待上传");
    case MediaUploadPhase::transferring: return QStringLiteral("可继续上传");
    case MediaUploadPhase::transportCompleted:
    case MediaUploadPhase::verificationPending: return QStringLiteral("文件已收到，等待验证");
    case MediaUploadPhase::verified: return QStringLiteral("已验证，等待提交");
    case MediaUploadPhase::bindingPending: return QStringLiteral("提交已发出，等待确认；不会重复提交");
    case MediaUploadPhase::bound: return QStringLiteral("已提交，等待清理本地记录");
    case MediaUploadPhase::cancelRequested: return QStringLiteral("等待确认取消");
    case MediaUploadPhase::canceled: return QStringLiteral("已取消");
    case MediaUploadPhase::expired: return QStringLiteral("已过期");
    }
    // Reached only by a value outside the listed phases. The switch has no default, which lets a
    // compiler warn about a newly added phase that lacks a label.
    return {};
}

MediaUploadRecoveryPanel::MediaUploadRecoveryPanel(Dependencies dependencies, ResumeAction onResume, QWidget *parent)
    : QWidget(parent), _deps(std::move(dependencies)), _onResume(std::move(onResume))
{
    setObjectName(QStringLiteral("media-upload-recovery-panel"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(8);
    // Taken once and kept for the panel's whole life: isCurrent compares against it, so a panel
    // built for one account does not adopt the next.
    _account = _deps.account ? _deps.account() : std::nullopt;
    setVisible(false);
    if (_deps.watch) {
        // The callback may come when the panel is already gone, hence the guarded pointer instead
        // of `this`.
        const QPointer<MediaUploadRecoveryPanel> self(this);
        _watch = _deps.watch([self] {
            if (self) {
                self->showRecords();
            }
        });
    }
    showRecords();
}

MediaUploadRecoveryPanel::~MediaUploadRecoveryPanel() = default;

// The reload has to come first: reading before it would show the list that is about to be dropped.
// If the watch callback also asks for the records, the generation counter lets just the latest
// read through.
void MediaUploadRecoveryPanel::refresh()
{
    if (_deps.reload) {
        _deps.reload();
    }
    showRecords();
}

bool MediaUploadRecoveryPanel::isCurrent() const
{
    // Without an account callback both sides are empty, so the panel counts as current.
    return (_deps.account ? _deps.account() : std::nullopt) == _account;
}

void MediaUploadRecoveryPanel::showRecords()
{
    if (!_deps.records) {
        return;
    }
    // If read 1 settles after read 2 was started, its callback holds 1 while _generation is 2, and
    // it returns without touching the list.
    const quint64 generation = ++_generation;
    const Records records = _deps.records();
    if (!records.isReady() && !_shown.isEmpty()) {
        // Not read yet: counts as empty rather than showing another account's or a stale list.
        _shown.clear();
        rebuild();
    }
    const QPointer<MediaUploadRecoveryPanel> self(this);
    records.onSettled([self, generation, records] {
        if (!self || generation != self->_generation) {
            return;
        }
        // A list that could not be read counts as empty.
        self->_shown = records.hasFailed() ? QList<MediaUploadRecovery>() : records.result();
        self->rebuild();
    });
}

void MediaUploadRecoveryPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        // A button built while the panel was disabled was disabled explicitly, and Qt keeps such a
        // child disabled when its parent is enabled again. Building the buttons anew gives them
        // the present state.
        rebuild();
    }
    QWidget::changeEvent(event);
}

void MediaUploadRecoveryPanel::rebuild()
{
    // takeAt hands over the layout item but not the widget behind it, so the two are released
    // separately. The widget goes through deleteLater because a rebuild can run inside the click
    // of one of its own buttons, for example when cancel finds no repository and never has to
    // wait.
    while (QLayoutItem *item = _column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->deleteLater();
        }
        delete item;
    }
    for (const MediaUploadRecovery &record : _shown) {
        auto *block = new QWidget(this);
        block->setObjectName(QStringLiteral("media-upload-recovery-") + record.intentKey);
        auto *lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        auto *title = new QLabel(record.fileName.isEmpty() ? QStringLiteral("未完成的媒体上传") : record.fileName, block);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto *detail = new QLabel(record.mimeType + QStringLiteral(" · ") + QString::number(record.sizeBytes)
                                      + QStringLiteral(" 字节 · ") + stateText(record),
                                  block);
        // A file's own name is never read as markup, and long lines wrap inside the panel.
        for (QLabel *label : {title, detail}) {
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            lines->addWidget(label);
        }
        auto *buttons = new WrappingRowLayout(kButtonSpacing);
        if (const auto text = continueText(record)) {
            auto *button = new QPushButton(*text, block);
            button->setObjectName(QStringLiteral("media-upload-recovery-continue"));
            button->setEnabled(isEnabled());
            // The lambda keeps its own copy of the record, because `record` refers to an element
            // of _shown and a later read replaces that list.
            connect(button, &QPushButton::clicked, this, [this, record] { resume(record); });
            buttons->addWidget(button);
        }
        if (const auto text = cancelText(record)) {
            auto *button = new QPushButton(*text, block);
            button->setObjectName(QStringLiteral("media-upload-recovery-cancel"));
            button->setEnabled(isEnabled());
            connect(button, &QPushButton::clicked, this, [this, record] { cancel(record); });
            buttons->addWidget(button);
        }
        lines->addLayout(buttons);
        _column->addWidget(block);
    }
    setVisible(!_shown.isEmpty());
}

QCoro::Task<void> MediaUploadRecoveryPanel::resume(MediaUploadRecovery record)
{
    // The panel may be destroyed during the wait. The action is therefore copied out of the member
    // first, and no member is used afterwards until `self` has been checked.
    const QPointer<MediaUploadRecoveryPanel> self(this);
    auto action = _onResume;
    auto outcome = co_await async::attempt(async::invokeTask(action, record));
    if (!self || !self->isCurrent()) {
        co_return;
    }
    // A failure arrives here as an outcome and not as an exception. It adds a log entry and a
    // message; the list is read again either way, since the attempt may have changed the record.
    if (outcome.failed()) {
        safeDebugLog("media-upload-recovery-resume", outcome.error());
        VantrelMessageBar::show(self, QStringLiteral("暂时无法恢复，请重新选择同一个文件后重试。"));
    }
    self->refresh();
}

// Cancels an unfinished upload, then forgets its record. A canceled record with an asset id skips
// the first step; an unfinished record without an asset id skips the second, as there is no id to
// forget it by.
QCoro::Task<void> MediaUploadRecoveryPanel::cancel(MediaUploadRecovery record)
{
    const QPointer<MediaUploadRecoveryPanel> self(this);
    // The local shared pointer keeps the repository alive across both waits, even if the panel
    // goes away. A missing repository counts as a failure, so the user gets the message.
    auto repository = _deps.repository ? _deps.repository() : nullptr;
    bool failed = !repository;
    if (repository && !isFinished(record.phase)) {
        auto outcome = co_await async::attempt(repository->cancelUpload(record));
        failed = failed || outcome.failed();
    }
    // Forgetting after a refused cancel would drop the only trace of an asset still open at the
    // service; the record stays as the coordinator left it.
    if (!failed && record.hasAssetId()) {
        auto outcome = co_await async::attempt(repository->forgetUpload(record.assetId));
        failed = failed || outcome.failed();
    }
    // Checked only after both steps, so closing the panel does not stop a cancel halfway; it just
    // leaves out the message and the reload.
    if (!self || !self->isCurrent()) {
        co_return;
    }
    if (failed) {
        safeDebugLog("media-upload-recovery-cancel");
        VantrelMessageBar::show(self, QStringLiteral("取消尚未确认，记录已保留；联网后可再次取消。"));
    }
    self->refresh();
}

// The callbacks hold the container by reference, so it must outlive the panel, while the scope is
// copied. Account and repository are looked up at the time of each call, so a change of session is
// seen.
MediaUploadRecoveryPanel::Dependencies mediaUploadRecoveryPanelDependencies(providers::ProviderContainer &container,
                                                                            const QString &scope)
{
    MediaUploadRecoveryPanel::Dependencies deps;
    deps.records = [&container, scope] { return container.read(mediaUploadRecoveriesProvider(scope)); };
    deps.reload = [&container, scope] { container.invalidate(mediaUploadRecoveriesProvider(scope)); };
    deps.account = [&container] { return container.read(mediaUploadAccountProvider.handle()); };
    deps.repository = [&container] { return container.read(mediaAssetsRepositoryProvider.handle()); };
    deps.watch = [&container, scope](std::function<void()> changed) -> async::Subscription {
        // Fits the panel's plain callback to the listener's signature. The new value is ignored
        // because showRecords reads the list itself.
        std::function<void(MediaUploadRecoveryPanel::Records &)> onChange = [changed](MediaUploadRecoveryPanel::Records &) {
            changed();
        };
        return container.listen(mediaUploadRecoveriesProvider(scope), std::move(onChange));
    };
    return deps;
}
