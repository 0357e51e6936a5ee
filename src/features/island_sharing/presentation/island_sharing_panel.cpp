#include "features/island_sharing/presentation/island_sharing_panel.h"

#include "design/shell/vantrel_message_bar.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/themed_text_line.h"
#include "features/island_sharing/controllers/share_link_management_controller.h"
#include "features/island_sharing/domain/share_code.h"
#include "features/island_sharing/presentation/share_link_quick_open.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int sectionGap = 24;
constexpr int dividerGap = 16;
constexpr int buttonGap = 8;

QLabel *selectable(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

} // namespace

IslandSharingPanel::IslandSharingPanel(Options options, std::shared_ptr<ShareLinkManagementController> management,
                                       AppConfig config, QWidget *parent)
    : QWidget(parent), _options(std::move(options)), _management(std::move(management)), _config(std::move(config))
{
    auto *layout = new QVBoxLayout(this);
    if (_options.canManageShareLink && _management) {
        _sectionLayout = new QVBoxLayout();
        _sectionLayout->setContentsMargins(0, 0, 0, 0);
        layout->addLayout(_sectionLayout);
        layout->addSpacing(sectionGap);
        auto *divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        layout->addWidget(divider);
        layout->addSpacing(dividerGap);
        connect(_management.get(), &ShareLinkManagementController::changed, this, &IslandSharingPanel::rebuild);
        // Watching again after a while: read only when the last read is stale.
        (void)_management->refreshIfStale();
        rebuild();
    }
    layout->addWidget(new ShareLinkQuickOpen(_options.onOpenShareCode, true, true, this));
    layout->addStretch(1);
}

IslandSharingPanel::~IslandSharingPanel() = default;

void IslandSharingPanel::rebuild()
{
    // Not deleted at once: a button of the old content may be the sender of this change.
    if (_section) {
        _section->hide();
        _section->setParent(nullptr);
        _section->deleteLater();
    }
    const ShareLinkManagementState &state = _management->state();
    const auto theme = VantrelTheme::of(this);
    auto *section = new QWidget(this);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(QStringLiteral("邀请朋友访问这座岛"), section);
    title->setFont(theme->font(theme->textTheme.titleMedium));
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("访客先预览，再确认进入。"), section));
    const std::weak_ptr<ShareLinkManagementController> weak = _management;

    if (state.status == ShareLinkManagementStatus::loading && !state.link) {
        layout->addWidget(busyBar(section, 48), 0, Qt::AlignCenter);
    } else if (!state.link) {
        auto *enable = new QPushButton(state.isMutating ? QStringLiteral("正在开启") : QStringLiteral("开启访客分享"), section);
        enable->setObjectName(QStringLiteral("share-link-enable-button"));
        enable->setEnabled(!state.isMutating);
        connect(enable, &QPushButton::clicked, this, [weak] {
            if (auto alive = weak.lock())
                (void)alive->ensure(false);
        });
        layout->addWidget(enable, 0, Qt::AlignLeft);
    } else {
        const IslandShareLink &link = *state.link;
        const bool enabled = !state.isMutating;
        if (const auto url = canonicalShareLinkUrlForConfig(link.code, _config)) {
            layout->addWidget(new QLabel(QStringLiteral("访客分享链接"), section));
            layout->addWidget(selectable(*url, "canonical-share-link", section));
            auto *copyLink = new QPushButton(QStringLiteral("复制邀请链接"), section);
            copyLink->setObjectName(QStringLiteral("copy-share-link"));
            copyLink->setEnabled(enabled);
            const QString text = *url;
            connect(copyLink, &QPushButton::clicked, this, [this, text] { copy(text, QStringLiteral("链接已复制")); });
            layout->addWidget(copyLink, 0, Qt::AlignLeft);
        }
        auto *codeRow = new QHBoxLayout();
        codeRow->addWidget(selectable(QStringLiteral("访客分享短码：") + link.code, "public-share-code", section), 1);
        auto *copyCode = new QToolButton(section);
        copyCode->setObjectName(QStringLiteral("copy-share-code"));
        copyCode->setToolTip(QStringLiteral("复制短码"));
        copyCode->setText(QStringLiteral("复制"));
        copyCode->setEnabled(enabled);
        const QString code = link.code;
        connect(copyCode, &QToolButton::clicked, this, [this, code] { copy(code, QStringLiteral("短码已复制")); });
        codeRow->addWidget(copyCode);
        layout->addLayout(codeRow);

        auto *connection = new QCheckBox(QStringLiteral("允许连成群岛"), section);
        connection->setObjectName(QStringLiteral("share-link-allow-connection"));
        connection->setChecked(link.allowsConnection());
        connection->setEnabled(enabled);
        connect(connection, &QCheckBox::toggled, this, [weak](bool value) {
            if (auto alive = weak.lock())
                (void)alive->ensure(value);
        });
        layout->addWidget(connection);
        auto *subtitle = new QLabel(QStringLiteral("开启后，其他岛的岛主或管理员可以发起岛屿连接。"), section);
        subtitle->setWordWrap(true);
        layout->addWidget(subtitle);

        auto *buttons = new QHBoxLayout();
        buttons->setSpacing(buttonGap);
        auto *rotate = new QPushButton(QStringLiteral("重置链接"), section);
        rotate->setObjectName(QStringLiteral("share-link-rotate"));
        rotate->setEnabled(enabled);
        auto *disable = new QPushButton(QStringLiteral("关闭分享"), section);
        disable->setObjectName(QStringLiteral("share-link-disable"));
        disable->setFlat(true);
        disable->setEnabled(enabled);
        connect(rotate, &QPushButton::clicked, this, [this] { (void)confirmRotate(); });
        connect(disable, &QPushButton::clicked, this, [this] { (void)confirmDisable(); });
        buttons->addWidget(rotate);
        buttons->addWidget(disable);
        buttons->addStretch(1);
        layout->addLayout(buttons);
    }
    if (state.failure) {
        auto *error = new QLabel(QStringLiteral("分享设置暂时无法更新，请稍后重试。"), section);
        error->setObjectName(QStringLiteral("share-link-management-error"));
        QPalette palette = error->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgba(theme->colorScheme.error));
        error->setPalette(palette);
        layout->addWidget(error);
    }
    _section = section;
    _sectionLayout->addWidget(section);
    section->show();
}

void IslandSharingPanel::copy(const QString &text, const QString &message)
{
    QGuiApplication::clipboard()->setText(text);
    if (isVisible())
        VantrelMessageBar::show(this, message);
}

QCoro::Task<bool> IslandSharingPanel::askConfirmation(QString title, QString message, QString confirmLabel)
{
    if (_confirm) {
        const Confirm confirm = _confirm;
        const bool answer = co_await confirm(title, message, confirmLabel);
        co_return answer;
    }
    QMessageBox box(QMessageBox::NoIcon, title, message, QMessageBox::NoButton, this);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    QAbstractButton *yes = box.addButton(confirmLabel, QMessageBox::AcceptRole);
    box.exec();
    co_return box.clickedButton() == yes;
}

QCoro::Task<void> IslandSharingPanel::confirmRotate()
{
    QPointer<IslandSharingPanel> guard(this);
    const bool confirmed = co_await askConfirmation(QStringLiteral("重置分享链接？"),
                                                    QStringLiteral("重置后，之前发出的链接和短码会立即失效。"),
                                                    QStringLiteral("确认重置"));
    if (!guard || !confirmed)
        co_return;
    const auto management = _management;
    co_await management->rotate();
}

QCoro::Task<void> IslandSharingPanel::confirmDisable()
{
    QPointer<IslandSharingPanel> guard(this);
    const bool confirmed = co_await askConfirmation(QStringLiteral("关闭分享？"),
                                                    QStringLiteral("关闭后，当前链接和短码将无法继续访问这座岛。"),
                                                    QStringLiteral("确认关闭"));
    if (!guard || !confirmed)
        co_return;
    const auto management = _management;
    co_await management->disable();
}
