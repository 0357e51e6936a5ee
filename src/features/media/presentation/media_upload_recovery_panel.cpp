#include "features/media/presentation/media_upload_recovery_panel.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "base/providers/provider_container.h"
#include "features/media/media_providers.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kButtonSpacing = 4;
constexpr int kBlockSpacing = 10;
constexpr int kLineSpacing = 2;

// Lays its items out left to right and wraps them onto further rows, `spacing` apart both ways.
class WrappingRowLayout final : public QLayout {
public:
    explicit WrappingRowLayout(QWidget *parent, int spacing) : QLayout(parent), _spacing(spacing)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~WrappingRowLayout() override
    {
        while (QLayoutItem *item = takeAt(0)) {
            delete item;
        }
    }

    void addItem(QLayoutItem *item) override { _items.append(item); }
    [[nodiscard]] int count() const override { return static_cast<int>(_items.size()); }
    [[nodiscard]] QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
    }
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    [[nodiscard]] QSize sizeHint() const override
    {
        QSize size;
        for (const QLayoutItem *item : _items) {
            size.rwidth() += item->sizeHint().width() + (size.width() > 0 ? _spacing : 0);
            size.setHeight(std::max(size.height(), item->sizeHint().height()));
        }
        return size;
    }
    [[nodiscard]] QSize minimumSize() const override
    {
        QSize size;
        for (const QLayoutItem *item : _items) {
            size = size.expandedTo(item->minimumSize());
        }
        return size;
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    int arrange(const QRect &rect, bool place) const
    {
        int x = rect.x();
        int y = rect.y();
        int rowHeight = 0;
        for (QLayoutItem *item : _items) {
            const QSize hint = item->sizeHint();
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += rowHeight + _spacing;
                rowHeight = 0;
            }
            if (place) {
                item->setGeometry(QRect(QPoint(x, y), hint));
            }
            x += hint.width() + _spacing;
            rowHeight = std::max(rowHeight, hint.height());
        }
        return y + rowHeight - rect.y();
    }

    QList<QLayoutItem *> _items;
    int _spacing;
};

bool isClosed(MediaUploadPhase phase)
{
    return phase == MediaUploadPhase::canceled || phase == MediaUploadPhase::expired || phase == MediaUploadPhase::bound;
}

} // namespace

MediaUploadRecoveryPanel::MediaUploadRecoveryPanel(providers::ProviderContainer &container, Options options, QWidget *parent)
    : QWidget(parent), _container(container), _options(std::move(options))
{
    setObjectName(QStringLiteral("mediaUploadRecoveryPanel"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(kBlockSpacing);
    _list = new QWidget(this);
    auto *listLayout = new QVBoxLayout(_list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(kBlockSpacing);
    _layout->addWidget(_list);
    _message = new QLabel(this);
    _message->setObjectName(QStringLiteral("mediaUploadRecoveryMessage"));
    _message->setWordWrap(true);
    _message->hide();
    _layout->addWidget(_message);
    setVisible(false);

    _builtFor = account();
    _accountSubscription = _container.listen<std::optional<QString>>(
        mediaUploadAccountProvider.handle(), [this](std::optional<QString> &account) { _builtFor = account; });
    _recordsSubscription = _container.listen<async::SharedFuture<QList<MediaUploadRecovery>>>(
        mediaUploadRecoveriesProvider(_options.scope),
        [this](async::SharedFuture<QList<MediaUploadRecovery>> &) { watchRecords(); });
    watchRecords();
}

MediaUploadRecoveryPanel::~MediaUploadRecoveryPanel() = default;

void MediaUploadRecoveryPanel::setEnabledActions(bool enabled)
{
    if (_options.enabled != enabled) {
        _options.enabled = enabled;
        rebuild();
    }
}

QString MediaUploadRecoveryPanel::message() const
{
    return _message->isVisibleTo(this) ? _message->text() : QString();
}

std::optional<QString> MediaUploadRecoveryPanel::account() const
{
    return _container.read(mediaUploadAccountProvider.handle());
}

bool MediaUploadRecoveryPanel::isCurrent(const std::optional<QString> &builtFor) const
{
    return account() == builtFor;
}

void MediaUploadRecoveryPanel::watchRecords()
{
    const quint64 generation = ++_readGeneration;
    auto future = _container.read(mediaUploadRecoveriesProvider(_options.scope));
    if (!future.isReady()) {
        showRecords({}); // not read yet: counts as empty
    }
    QPointer<MediaUploadRecoveryPanel> self(this);
    future.onSettled([self, generation, future] {
        if (!self || generation != self->_readGeneration) {
            return;
        }
        if (future.hasFailed()) {
            safeDebugLog("media-upload-recovery-panel-read", future.failure());
            self->showRecords({});
            return;
        }
        self->showRecords(future.result());
    });
}

void MediaUploadRecoveryPanel::showRecords(QList<MediaUploadRecovery> records)
{
    _records = std::move(records);
    rebuild();
}

void MediaUploadRecoveryPanel::rebuild()
{
    QLayout *listLayout = _list->layout();
    while (QLayoutItem *item = listLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const MediaUploadRecovery &record : std::as_const(_records)) {
        listLayout->addWidget(recordBlock(record));
    }
    setVisible(!_records.isEmpty());
    updateGeometry();
}

QWidget *MediaUploadRecoveryPanel::recordBlock(const MediaUploadRecovery &record)
{
    auto *block = new QWidget(_list);
    block->setObjectName(QStringLiteral("mediaUploadRecovery-") + record.intentKey);
    auto *lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(kLineSpacing);

    auto *title = new QLabel(record.fileName.isEmpty() ? QStringLiteral("未完成的媒体上传") : record.fileName, block);
    title->setObjectName(QStringLiteral("title"));
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setWordWrap(true);
    lines->addWidget(title);

    const QString detailText = record.mimeType + QStringLiteral(" · ") + QString::number(record.sizeBytes)
                               + QStringLiteral(" 字节 · ") + stateText(record);
    auto *detail = new QLabel(detailText, block);
    detail->setObjectName(QStringLiteral("detail"));
    detail->setWordWrap(true);
    QPalette muted = detail->palette();
    muted.setColor(QPalette::WindowText, muted.color(QPalette::PlaceholderText));
    detail->setPalette(muted);
    lines->addWidget(detail);

    auto *buttons = new QWidget(block);
    auto *row = new WrappingRowLayout(buttons, kButtonSpacing);
    QPointer<MediaUploadRecoveryPanel> self(this);
    if (const auto text = continueText(record)) {
        auto *button = new QPushButton(*text, buttons);
        button->setObjectName(QStringLiteral("continue"));
        button->setEnabled(_options.enabled);
        connect(button, &QPushButton::clicked, this, [self, record] { (void)resume(self, record); });
        row->addWidget(button);
    }
    if (const auto text = cancelText(record)) {
        auto *button = new QPushButton(*text, buttons);
        button->setObjectName(QStringLiteral("cancel"));
        button->setEnabled(_options.enabled);
        connect(button, &QPushButton::clicked, this, [self, record] { (void)cancel(self, record); });
        row->addWidget(button);
    }
    lines->addWidget(buttons);
    return block;
}

void MediaUploadRecoveryPanel::reload()
{
    _container.invalidate(mediaUploadRecoveriesProvider(_options.scope));
}

void MediaUploadRecoveryPanel::showMessage(const QString &text)
{
    _message->setText(text);
    _message->show();
    _messageTimer = _container.scheduler().after(async::Millis(messageMs), [this] { _message->hide(); });
}

QCoro::Task<void> MediaUploadRecoveryPanel::resume(QPointer<MediaUploadRecoveryPanel> self, MediaUploadRecovery record)
{
    if (!self || !self->_options.onResume) {
        co_return;
    }
    const std::optional<QString> builtFor = self->_builtFor;
    if (!self->isCurrent(builtFor)) {
        co_return;
    }
    const MediaUploadRecoveryPanel::OnResume onResume = self->_options.onResume;
    auto resumed = async::invokeTask(onResume, record);
    const auto outcome = co_await async::attempt(std::move(resumed));
    if (!self || !self->isCurrent(builtFor)) {
        co_return;
    }
    if (outcome.failed()) {
        safeDebugLog("media-upload-recovery-panel-resume", outcome.error());
        self->showMessage(QStringLiteral("暂时无法恢复，请重新选择同一个文件后重试。"));
    }
    self->reload();
}

QCoro::Task<void> MediaUploadRecoveryPanel::cancel(QPointer<MediaUploadRecoveryPanel> self, MediaUploadRecovery record)
{
    if (!self) {
        co_return;
    }
    const std::optional<QString> builtFor = self->_builtFor;
    if (!self->isCurrent(builtFor)) {
        co_return;
    }
    const std::shared_ptr<MediaAssetsRepository> repository = self->_container.read(mediaAssetsRepositoryProvider.handle());
    std::exception_ptr failure;
    if (!isClosed(record.phase)) {
        auto cancelling = async::invokeTask(
            [repository](MediaUploadRecovery recovery) { return repository->cancelUpload(std::move(recovery)); }, record);
        const auto canceled = co_await async::attempt(std::move(cancelling));
        failure = canceled.error();
    }
    if (!failure && record.hasAssetId()) {
        auto forgetting = async::invokeTask(
            [repository](QString assetId) { return repository->forgetUpload(std::move(assetId)); }, record.assetId);
        const auto forgotten = co_await async::attempt(std::move(forgetting));
        failure = forgotten.error();
    }
    if (!self || !self->isCurrent(builtFor)) {
        co_return;
    }
    if (failure) {
        safeDebugLog("media-upload-recovery-panel-cancel", failure);
        self->showMessage(QStringLiteral("取消尚未确认，记录已保留；联网后可再次取消。"));
    }
    self->reload();
}

QString MediaUploadRecoveryPanel::phaseLabel(MediaUploadPhase phase)
{
    switch (phase) {
    case MediaUploadPhase::prepared:
        return QStringLiteral("等待上传");
    case MediaUploadPhase::transferring:
        return QStringLiteral("可继续上传");
    case MediaUploadPhase::transportCompleted:
    case MediaUploadPhase::verificationPending:
        return QStringLiteral("文件已收到，等待验证");
    case MediaUploadPhase::verified:
        return QStringLiteral("已验证，等待提交");
    case MediaUploadPhase::bindingPending:
        return QStringLiteral("提交已发出，等待确认；不会重复提交");
    case MediaUploadPhase::bound:
        return QStringLiteral("已提交，等待清理本地记录");
    case MediaUploadPhase::cancelRequested:
        return QStringLiteral("等待确认取消");
    case MediaUploadPhase::canceled:
        return QStringLiteral("已取消");
    case MediaUploadPhase::expired:
        return QStringLiteral("已过期");
    }
    return {};
}

QString MediaUploadRecoveryPanel::stateText(const MediaUploadRecovery &record)
{
    if (record.hasAssetId()) {
        return phaseLabel(record.phase);
    }
    return record.preparationUnconfirmed ? QStringLiteral("创建结果待确认，不会重复创建")
                                         : QStringLiteral("文件已保留，请清理后重新选择");
}

std::optional<QString> MediaUploadRecoveryPanel::continueText(const MediaUploadRecovery &record)
{
    if (!record.hasAssetId() || isClosed(record.phase) || record.phase == MediaUploadPhase::cancelRequested) {
        return std::nullopt;
    }
    switch (record.phase) {
    case MediaUploadPhase::bindingPending:
        return QStringLiteral("检查提交结果");
    case MediaUploadPhase::prepared:
    case MediaUploadPhase::transferring:
        return record.nativeReference ? QStringLiteral("继续上传") : QStringLiteral("重选原文件并继续");
    default:
        return QStringLiteral("继续确认");
    }
}

std::optional<QString> MediaUploadRecoveryPanel::cancelText(const MediaUploadRecovery &record)
{
    if (record.phase == MediaUploadPhase::bindingPending) {
        return std::nullopt;
    }
    return isClosed(record.phase) ? QStringLiteral("清理并开始新上传") : QStringLiteral("取消上传");
}
