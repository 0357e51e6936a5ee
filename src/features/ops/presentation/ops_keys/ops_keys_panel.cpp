/*
 * Draws the key slots from the state of an OpsKeysController and passes the user's choices back to
 * it. The watch callback runs rebind(), which swaps the controller and its signal connection and
 * then calls apply(); the controller's own changed signal calls apply() directly. apply() builds
 * the whole column anew from the state. toggle() and replace() are coroutines that ask in a dialog
 * first, then call change() on the controller they started with, provided the panel still exists
 * and the identity is unchanged.
 */
#include "features/ops/presentation/ops_keys/ops_keys_panel.h"

#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_progress_line.h"
#include "features/ops/ops_keys/ops_keys_controller.h"
#include "features/ops/presentation/ops_keys/key_editor.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kMaximumWidth = 960;

// A missing member is passed on as a null Json, so absent and null members give the same text.
QString member(const Json &entry, const char *key)
{
    const auto found = entry.find(key);
    return opsKeyPlainText(found == entry.end() ? Json() : *found);
}

} // namespace

OpsKeysPanel::OpsKeysPanel(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _dependencies(std::move(dependencies)), _layout(new QVBoxLayout(this)),
      _scroll(new OpsScrollPanel(QStringLiteral("ops-keys-panel"), this))
{
    setObjectName(QStringLiteral("ops-keys"));
    const auto theme = VantrelTheme::of(parent);
    _layout->setContentsMargins(0, 0, 0, 0);
    _noAccess = opsText(QStringLiteral("只有超级管理员可以管理AI Key"), theme->textTheme.bodyLarge, this);
    _noAccess->setObjectName(QStringLiteral("ops-keys-no-access"));
    _noAccess->setAlignment(Qt::AlignCenter);
    // Both widgets have stretch 1, but apply() shows just one of them at a time, and that one gets
    // the full height.
    _layout->addWidget(_noAccess, 1);
    _layout->addWidget(_scroll, 1);
    // Watching starts before the first rebind(), so a change in between is not missed. `_watch` is
    // the last member declared and so the first destroyed, while the members its callback uses
    // still exist.
    if (_dependencies.watchController)
        _watch = _dependencies.watchController([this] { rebind(); });
    // Draws the first state, also when there is no watch function.
    rebind();
}

OpsKeysPanel::~OpsKeysPanel() = default;

// Runs at the start and on each watch callback. When the controller is the same its connection is
// left alone: connecting again would run apply() twice for one change.
void OpsKeysPanel::rebind()
{
    std::shared_ptr<OpsKeysController> next = _dependencies.controller ? _dependencies.controller() : nullptr;
    if (next != _controller) {
        // A toggle() or replace() still waiting may hold the old controller, so its signal has to
        // be cut here or it would go on redrawing this panel.
        if (_controller)
            disconnect(_controller.get(), nullptr, this, nullptr);
        _controller = std::move(next);
        if (_controller)
            connect(_controller.get(), &OpsKeysController::changed, this, &OpsKeysPanel::apply);
    }
    // Outside the condition on purpose: the same controller may have a new state, and a controller
    // that is gone must clear the view as well.
    apply();
}

// Builds the card as a child of `parent`; the caller adds it to a layout. `enabled` is the
// permission to write that all slots share, narrowed further below for the toggle button.
QWidget *OpsKeysPanel::slotCard(const OpsKeyItem &item, bool enabled, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("ops-key-slot-") + item.scope);
    // Styled by a property: a scope may hold characters an object-name selector cannot.
    card->setProperty("opsKeySlot", true);
    // QLabel is a QFrame too, so a plain QFrame rule would draw a border round each text in the
    // card; only the card has the property.
    card->setStyleSheet(QStringLiteral("QFrame[opsKeySlot=\"true\"] { background: %1; border: 1px solid %2; border-radius: 12px; }")
                            .arg(opsCssColor(theme->colorScheme.surface),
                                 opsCssColor(theme->colorScheme.outlineVariant.value_or(theme->colorScheme.outline))));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(6);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(card);
    icon->setPixmap(opsIcon(OpsIconName::key, QColor::fromRgba(theme->colorScheme.primary), 20).pixmap(20, 20));
    head->addWidget(icon);
    head->addWidget(opsText(item.label, theme->textTheme.titleMedium, card, 1), 1);
    VantrelTextStyle state = theme->textTheme.labelLarge;
    if (!item.enabled)
        state.color = theme->colorScheme.onSurfaceVariant.value_or(theme->colorScheme.outline);
    QLabel *stateText = opsText(item.enabled ? QStringLiteral("已启用") : QStringLiteral("已停用"), state, card, 1);
    stateText->setObjectName(QStringLiteral("ops-key-state"));
    head->addWidget(stateText);
    layout->addLayout(head);
    QLabel *masked = opsText(item.masked.value_or(QStringLiteral("未配置")), theme->textTheme.titleLarge, card, 1);
    masked->setObjectName(QStringLiteral("ops-key-masked"));
    layout->addWidget(masked);
    // Revision 3 with source "managed" and applied set ends in "版本 3 · 后台加密配置 · 当前已生效". Any source
    // other than "managed" is shown as "部署配置".
    QLabel *version = opsText(QStringLiteral("DeepSeek · 版本 ") + QString::number(item.revision) + QStringLiteral(" · ")
                                  + (item.source == u"managed" ? QStringLiteral("后台加密配置") : QStringLiteral("部署配置"))
                                  + QStringLiteral(" · ")
                                  + (item.applied ? QStringLiteral("当前已生效") : QStringLiteral("生效待核对")),
                              theme->textTheme.bodyMedium, card);
    version->setObjectName(QStringLiteral("ops-key-version"));
    layout->addWidget(version);
    if (item.updatedAt) {
        QLabel *updated = opsText(QStringLiteral("更新 ") + item.updatedAt->localText(), theme->textTheme.bodySmall, card, 1);
        updated->setObjectName(QStringLiteral("ops-key-updated"));
        layout->addWidget(updated);
    }
    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    QPushButton *replace = opsButton(QStringLiteral("更换 Key"), OpsButtonKind::filled, OpsIconName::rateReview, card);
    replace->setObjectName(QStringLiteral("ops-key-replace"));
    replace->setEnabled(enabled);
    QPushButton *toggle = opsButton(item.enabled ? QStringLiteral("停用") : QStringLiteral("启用"), OpsButtonKind::outlined,
                                    std::nullopt, card);
    toggle->setObjectName(QStringLiteral("ops-key-toggle"));
    // A slot that is not configured has nothing to switch on or off, but its key can still be
    // entered through the replace button.
    toggle->setEnabled(enabled && item.configured);
    // The lambda keeps its own copy of `item`, because the catalogue it came from may be replaced
    // before the click. `this->` is needed: the local buttons `replace` and `toggle` hide the
    // methods of the same name. Dropping the returned task does not stop the coroutine, which runs
    // on by itself.
    connect(replace, &QPushButton::clicked, this, [this, item] { (void)this->replace(item); });
    connect(toggle, &QPushButton::clicked, this, [this, item] { (void)this->toggle(item); });
    actions->addWidget(replace);
    actions->addWidget(toggle);
    actions->addStretch(1);
    layout->addLayout(actions);
    return card;
}

// Runs on each change of the state. What a widget should remember from one run to the next has to
// be kept in the panel, as `_changesExpanded` is, since the widgets are made anew.
void OpsKeysPanel::apply()
{
    // Used when there is no controller; a named local, so that the reference below stays valid to
    // the end of the method.
    const OpsKeysState empty;
    const OpsKeysState &state = _controller ? _controller->state() : empty;
    _noAccess->setVisible(!state.identityKey);
    _scroll->setVisible(state.identityKey.has_value());
    if (!state.identityKey)
        return;
    const auto theme = VantrelTheme::of(this);
    QWidget *column = opsColumn(this, 12);
    column->setMaximumWidth(kMaximumWidth);
    // Relies on opsColumn() giving its widget a QVBoxLayout; the stretch and spacing calls below
    // need that type.
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    auto *head = new QHBoxLayout;
    head->addWidget(opsText(QStringLiteral("AI API Key"), theme->textTheme.titleLarge, column, 1), 1);
    QPushButton *refresh = opsButton(QStringLiteral("刷新核对"), OpsButtonKind::outlined, OpsIconName::refresh, column);
    refresh->setObjectName(QStringLiteral("ops-keys-refresh"));
    refresh->setEnabled(!state.busy);
    // Weak, so the click handler neither keeps a replaced controller alive nor calls one that is
    // gone.
    const std::weak_ptr<OpsKeysController> weak = _controller;
    connect(refresh, &QPushButton::clicked, this, [weak] {
        if (const auto controller = weak.lock())
            (void)controller->load();
    });
    head->addWidget(refresh);
    layout->addLayout(head);
    layout->addWidget(opsText(QStringLiteral("生成与评估分别管理。完整Key不回显；更换、启停均留审计，未确认结果先刷新版本。"),
                              theme->textTheme.bodyMedium, column));
    if (state.busy) {
        auto *bar = new VantrelProgressLine({QColor::fromRgba(theme->colorScheme.primary), QColor(0xE3, 0xEA, 0xF1)}, column);
        bar->setObjectName(QStringLiteral("ops-keys-progress"));
        bar->setFixedHeight(4);
        bar->setIndeterminate();
        layout->addWidget(bar);
    }
    if (state.message) {
        layout->addSpacing(12);
        QLabel *message = opsText(*state.message, theme->textTheme.bodyLarge, column);
        message->setObjectName(QStringLiteral("ops-keys-message"));
        layout->addWidget(message);
        layout->addSpacing(12);
    }
    // Until a catalogue has been loaded the column ends after the heading, the note and any
    // progress line or message.
    if (state.catalog) {
        const OpsKeyCatalog &catalog = *state.catalog;
        QLabel *time = opsText(QStringLiteral("数据时间 ") + catalog.serverTime.localText() + QStringLiteral(" · ")
                                   + (catalog.storageReady ? QStringLiteral("加密存储就绪")
                                                           : QStringLiteral("加密存储不可用，禁止写入")),
                               theme->textTheme.bodyMedium, column);
        time->setObjectName(QStringLiteral("ops-keys-storage"));
        layout->addWidget(time);
        // The slots are switched together: work on one key disables the buttons of the others, and
        // storage that is not ready disables them even when nothing is running.
        for (const OpsKeyItem &item : catalog.items)
            layout->addWidget(slotCard(item, !state.busy && catalog.storageReady, column));
        auto *changes = new QWidget(column);
        changes->setObjectName(QStringLiteral("ops-keys-changes"));
        auto *changesLayout = new QVBoxLayout(changes);
        changesLayout->setContentsMargins(0, 0, 0, 0);
        QPushButton *toggle = opsButton(QStringLiteral("最近变更记录"), OpsButtonKind::text, OpsIconName::expandMore, changes);
        toggle->setObjectName(QStringLiteral("ops-keys-changes-toggle"));
        toggle->setCheckable(true);
        // Restores the open state of the previous column. It is set before toggled is connected,
        // so the handler does not run for it; `body` gets the same state separately below.
        toggle->setChecked(_changesExpanded);
        changesLayout->addWidget(toggle, 0, Qt::AlignLeft);
        QWidget *body = opsColumn(changes, 4);
        if (catalog.changes.isEmpty())
            body->layout()->addWidget(opsText(QStringLiteral("暂无后台变更，当前使用部署来源。"), theme->textTheme.bodyMedium, body));
        for (const Json &entry : catalog.changes) {
            body->layout()->addWidget(opsListItem(
                {.title = member(entry, "targetId") + QStringLiteral(" · ") + member(entry, "createdAt"),
                 .subtitle = {QStringLiteral("操作者 ") + member(entry, "actorUserId") + QStringLiteral(" · ")
                              + member(entry, "metadata")},
                 .leading = OpsIconName::history,
                 .leadingColor = QColor::fromRgba(theme->colorScheme.primary),
                 .key = QStringLiteral("ops-keys-change")},
                body));
        }
        body->setVisible(_changesExpanded);
        changesLayout->addWidget(body);
        // `body` and the button are both children of `changes`, so the handler goes together with
        // the widget it shows.
        connect(toggle, &QPushButton::toggled, this, [this, body](bool on) {
            _changesExpanded = on;
            body->setVisible(on);
        });
        layout->addWidget(changes);
    }
    // Takes up the spare height, so a short list stays at the top.
    layout->addStretch(1);
    // Handed over only when complete, in place of the column of the previous run.
    _scroll->setColumn(column);
}

// Takes `item` by value, because the coroutine goes on after the click handler and its copy are
// gone.
QCoro::Task<void> OpsKeysPanel::toggle(OpsKeyItem item)
{
    // Held until the coroutine ends, so the controller outlives the dialog and the change even if
    // rebind() takes another one meanwhile.
    const std::shared_ptr<OpsKeysController> controller = _controller;
    if (!controller)
        co_return;
    // Copied before the question is asked. It is compared again after the answer, so a
    // confirmation given under one identity is not carried out under another.
    const std::optional<QString> identity = controller->state().identityKey;
    const bool disabling = item.enabled;
    const QPointer<OpsKeysPanel> self(this);
    // Tasks are made before they are awaited: no temporaries live across the suspension.
    OpsConfirmation confirmation{
        .title = (disabling ? QStringLiteral("停用") : QStringLiteral("启用")) + item.label + QStringLiteral("？"),
        .message = disabling ? QStringLiteral("停用后该用途不再使用部署文件中的旧Key。已有任务可能失败，请确认当前任务状态。")
                             : QStringLiteral("将验证已保存Key并用于后续请求。"),
        .key = QStringLiteral("ops-key-toggle-dialog")};
    QCoro::Task<bool> asking = opsConfirm(this, std::move(confirmation));
    const bool confirmed = co_await std::move(asking);
    // The panel may have been destroyed while the dialog was open. The check of the identity needs
    // only the local `controller`, not the panel.
    if (!confirmed || !self || !controller->isCurrentIdentity(identity))
        co_return;
    // `item` goes as it was at the click, with its old enabled flag and revision; leaving out the
    // second argument is what sets this call apart from the one in replace().
    QCoro::Task<void> changing = controller->change(std::move(item));
    co_await std::move(changing);
}

// Follows the same steps as toggle(), with the key editor in place of the confirmation.
QCoro::Task<void> OpsKeysPanel::replace(OpsKeyItem item)
{
    const std::shared_ptr<OpsKeysController> controller = _controller;
    if (!controller)
        co_return;
    const std::optional<QString> identity = controller->state().identityKey;
    const QPointer<OpsKeysPanel> self(this);
    // `item` is copied into the editor here, since change() still needs it afterwards.
    QCoro::Task<std::optional<KeyEditValue>> editing = editOpsKey(this, item);
    std::optional<KeyEditValue> value = co_await std::move(editing);
    // A cancelled editor gives no value, and then the controller is not called.
    if (!value || !self || !controller->isCurrentIdentity(identity))
        co_return;
    QCoro::Task<void> changing = controller->change(std::move(item), std::move(value));
    co_await std::move(changing);
}
