/*
 * Shows the patches and scene versions of an island and sends the member's clicks to the
 * controller. The data lives in ScenePatchesController: a click starts a controller action, the
 * controller emits changed(), and rebuild() reads the new state and replaces the body, so no
 * handler here edits a row itself. Title, header and draft button are made once; the refresh
 * button is remade only when its action appears or goes away. Handlers keep weak pointers to the
 * controller and copies of ids, because the rows they belong to are replaced often.
 */
#include "features/island_scene/scene_patches/presentation/scene_patches_panel.h"

#include "base/async/shared_future.h"
#include "core/network/api_failure_user_message.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/shell/manual_refresh_button.h"
#include "design/shell/vant_panel.h"
#include "design/shell/vant_panel_scope.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/replace_later.h"
#include "design/widgets/themed_text_line.h"
#include "design/widgets/vantrel_text.h"
#include "design/widgets/wrapping_row_layout.h"
#include "features/islands/presentation/island_panel_failure_text.h"
#include "features/islands/presentation/island_panel_state_text.h"
#include "features/island_scene/scene_patches/controllers/scene_patches_controller.h"
#include "features/island_scene/scene_patches/domain/scene_patch_review.h"
#include "features/island_scene/scene_patches/presentation/scene_patch_review_view.h"
#include "shared/copy/client_messages.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int kGap = 8;
constexpr int kLinePadding = 12;
constexpr double kLineRadius = 12;
// Texts from the service are shown whole up to this many UTF-16 units; longer ones are cut.
constexpr qsizetype kShownText = 500;

// A text of exactly 500 units passes unchanged; one of 501 becomes its first 500 units plus "…".
QString shown(const QString &text)
{
    return text.size() <= kShownText ? text : text.left(kShownText) + QStringLiteral("…");
}

// The bordered, rounded box of one patch.
class PatchBox final : public QWidget {
public:
    explicit PatchBox(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        // The outline is one pixel wide and centred on the path, so the path is moved in by half a
        // pixel; otherwise the outer half of the line would fall outside the widget and be
        // clipped.
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kLineRadius, kLineRadius);
        painter.fillPath(box, QColor::fromRgba(withOpacity(T::glassFill, 0.72)));
        painter.setPen(QPen(QColor::fromRgba(T::glassBorder), 1));
        painter.drawPath(box);
    }
};

VantrelText *text(const QString &content, const VantrelTextStyle &style, const char *name, QWidget *parent,
                  int maximumLines = 0)
{
    auto *line = new VantrelText(content, style, parent, maximumLines);
    line->setObjectName(QString::fromLatin1(name));
    return line;
}

VantrelButton *button(const char *label, VantrelButton::Kind kind, const QString &key, QWidget *parent)
{
    return new VantrelButton({.text = QString::fromUtf8(label), .kind = kind, .key = key}, parent);
}

// Runs an action of the controller while it lives; its outcome lands in the controller's state.
template <typename Action>
void act(const std::weak_ptr<ScenePatchesController> &weak, Action action)
{
    // If the controller is already gone, the click does nothing.
    if (auto controller = weak.lock()) {
        // The lambda captures nothing and takes both values as parameters. A coroutine copies its
        // parameters into its own frame, while captures would stay in this temporary lambda and be
        // gone after the first suspension. `held` keeps the controller alive until the action has
        // ended.
        async::spawn([](std::shared_ptr<ScenePatchesController> held, Action run) -> QCoro::Task<void> {
            (void)co_await run(*held);
        }(std::move(controller), std::move(action)));
    }
}

} // namespace

// Builds the fixed parts and then fills the rest through rebuild(). The header row, title, draft
// button and body layout must all exist before that call, as rebuild() uses them without null
// tests.
ScenePatchesPanel::ScenePatchesPanel(std::shared_ptr<ScenePatchesController> controller, Options options,
                                     QWidget *parent)
    : QWidget(parent), _controller(std::move(controller)), _options(std::move(options))
{
    setObjectName(QStringLiteral("scene-patches-panel"));
    const auto theme = VantrelTheme::of(parent ? parent : this);
    // Made without a parent; it is handed to the VantPanel further down.
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);

    _header = new QHBoxLayout();
    _header->setSpacing(kGap);
    _title = text(QStringLiteral("场景版本"), VantrelText::tinted(theme->textTheme.titleMedium, T::slate, 600),
                  "scenePatchesTitle", content, 1);
    column->addWidget(_title);
    _draft = new VantrelButton({.text = QStringLiteral("雨夜港口"),
                                .kind = VantrelButton::Kind::primary,
                                .icon = VantrelIcon::autoFixHigh,
                                .key = QStringLiteral("rainyHarborDraft")},
                               content);
    _header->addWidget(_draft);
    _header->addStretch(1);
    // Without the callback the button is not created at all, rather than shown disabled.
    if (_options.openSavedVersions) {
        auto *saved = new VantrelIconButton({.icon = VantrelIcon::historyEdu,
                                             .label = QStringLiteral("岛屿历史版本"),
                                             .key = QStringLiteral("openSavedVersions"),
                                             .size = QSize(36, 36),
                                             .iconSize = 20,
                                             .tone = VantrelIconButton::Tone::quiet},
                                            content);
        connect(saved, &QAbstractButton::clicked, this, [this] {
            if (_options.openSavedVersions)
                _options.openSavedVersions(this);
        });
        _header->addWidget(saved);
    }
    column->addLayout(_header);

    // The click handler holds a weak pointer, so the connection alone does not keep the controller
    // alive.
    const std::weak_ptr<ScenePatchesController> weak = _controller;
    connect(_draft, &QAbstractButton::clicked, this,
            [weak] { act(weak, [](ScenePatchesController &c) { return c.createRainyHarborDraft(); }); });

    // Stays empty here; rebuild() places the body in it and swaps that body on each change.
    _bodyLayout = new QVBoxLayout();
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_bodyLayout);
    column->addStretch(1);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new VantPanel(content, QMargins(16, 16, 16, 16), this));
    // The panel is the receiver, so the connection ends when the panel is destroyed.
    connect(_controller.get(), &ScenePatchesController::changed, this, &ScenePatchesPanel::rebuild);
    // The signal reports only later changes, so the state the controller already has is drawn
    // here.
    rebuild();
}

ScenePatchesPanel::~ScenePatchesPanel() = default;

void ScenePatchesPanel::showEvent(QShowEvent *event)
{
    // Asked again on show because the constructor's rebuild() runs before the panel has been
    // placed in its final surroundings, and the answer may differ there.
    _title->setVisible(!VantPanelScope::isEmbedded(this));
    QWidget::showEvent(event);
}

// Brings the whole panel in line with the controller's state. It runs once from the constructor
// and then on each changed().
void ScenePatchesPanel::rebuild()
{
    const ScenePatchesState &state = _controller->state();
    _title->setVisible(!VantPanelScope::isEmbedded(this));
    // While the first content is loading the button gets an empty refresh action.
    const bool hasAction = state.status() != ScenePatchesStatus::loading;
    // The action is handed over when the button is created, so the button is replaced when the
    // action has to appear or disappear, for example when loading turns to ready. In other changes
    // the same button stays and only its busy state is updated.
    if (!_refresh || hasAction != _refreshHasAction) {
        const std::weak_ptr<ScenePatchesController> weak = _controller;
        RefreshAction refresh;
        if (hasAction) {
            refresh = [weak]() -> QCoro::Task<void> {
                // The local shared pointer holds the controller for the whole refresh, not just
                // for the call that starts it.
                if (auto alive = weak.lock()) {
                    const auto refreshed = alive->refresh();
                    (void)co_await refreshed;
                }
            };
        }
        // Reads the failure at the moment it is called, so a button that is kept across several
        // rebuilds still sees the latest one. With the controller gone it reports no failure.
        RefreshFailureReader failure = [weak]() -> std::optional<ApiFailure> {
            auto alive = weak.lock();
            return alive ? alive->state().refreshFailure() : std::nullopt;
        };
        auto *button = new ManualRefreshButton({.tooltip = QStringLiteral("刷新场景版本"),
                                                .refresh = std::move(refresh),
                                                .failure = std::move(failure),
                                                .busy = state.isRefreshing()},
                                               this);
        button->setObjectName(QStringLiteral("refreshScenePatches"));
        replaceLater(_header, _refresh, button);
        _refreshHasAction = hasAction;
    }
    _refresh->setBusy(state.isRefreshing());
    // A draft can be started only once data is there, and not while a submission is running; the
    // busy mark follows the submission alone.
    _draft->setEnabled(state.hasData() && !state.submitting());
    _draft->setBusy(state.submitting());
    // The body is built anew each time, so nothing that must survive a change may be kept in its
    // widgets.
    replaceLater(_bodyLayout, _body, buildBody());
}

// Builds the part below the header. Failures of an action or a refresh come first and do not
// replace the content: with status ready, the lists still follow under them.
QWidget *ScenePatchesPanel::buildBody()
{
    const ScenePatchesState &state = _controller->state();
    const auto theme = VantrelTheme::of(this);
    const VantrelTextStyle error = VantrelText::tinted(theme->textTheme.bodySmall, theme->colorScheme.error);
    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);

    if (state.actionFailure())
        layout->addWidget(text(shown(apiFailureUserMessage(*state.actionFailure())), error, "actionFailure", body));
    // A transient read failure gets no line here; the refresh button can still read it through its
    // failure callback.
    if (state.refreshFailure() && !state.refreshFailure()->isTransientReadFailure()) {
        layout->addWidget(text(ClientMessages::syncFailure(shown(apiFailureUserMessage(*state.refreshFailure()))), error,
                               "syncFailure", body));
    }
    // Shared by the three failure statuses below. It captures locals by reference, which holds
    // because it is called only before this method returns.
    const auto failureText = [&](const char *title, const char *fallback) {
        layout->addWidget(
            islandPanelFailureText(QString::fromUtf8(title), state.failure(), QString::fromUtf8(fallback), body));
    };
    // One widget group for each status; the switch has no default, so a compiler that checks enum
    // switches can point out a new status.
    switch (state.status()) {
    case ScenePatchesStatus::loading: {
        auto *bar = busyBar(body, 48);
        bar->setObjectName(QStringLiteral("busy"));
        layout->addSpacing(16);
        layout->addWidget(bar, 0, Qt::AlignCenter);
        layout->addSpacing(16);
        break;
    }
    case ScenePatchesStatus::ready: layout->addWidget(buildLists(body)); break;
    case ScenePatchesStatus::empty:
        layout->addWidget(new IslandPanelStateText(QStringLiteral("还没有场景草案"),
                                                   QStringLiteral("可以先生成一个安全的低多边形氛围草案。"), std::nullopt,
                                                   body));
        break;
    case ScenePatchesStatus::offline: {
        // The message of an offline read is the client's own; only the request id comes from it.
        const std::optional<ApiFailure> &failure = state.failure();
        layout->addWidget(new IslandPanelStateText(QStringLiteral("暂时无法读取场景版本"),
                                                   QStringLiteral("暂时无法连接，请检查网络后重试。"),
                                                   failure ? failure->requestId() : std::nullopt, body));
        break;
    }
    case ScenePatchesStatus::forbidden: failureText("暂无场景版本权限", "当前账号暂无查看场景版本的权限。"); break;
    case ScenePatchesStatus::notFound: failureText("没有找到这个岛的场景版本", "当前岛可能不可用。"); break;
    case ScenePatchesStatus::error: failureText("场景版本还不可用", "暂时无法读取内容，请刷新后重试。"); break;
    }
    return body;
}

// Called for the ready status only. Patches come first, then the versions, each list followed by
// its own button for more.
QWidget *ScenePatchesPanel::buildLists(QWidget *parent)
{
    const ScenePatchesState &state = _controller->state();
    const auto theme = VantrelTheme::of(this);
    auto *lists = new QWidget(parent);
    lists->setObjectName(QStringLiteral("scenePatchLists"));
    auto *layout = new QVBoxLayout(lists);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);
    const std::weak_ptr<ScenePatchesController> weak = _controller;
    // One flag covers both lists, so while either is loading more, both buttons are disabled.
    const bool loadingMore = _controller->isLoadingMore();

    // Only the patch whose id equals mutatingPatchId() is drawn busy; the actions of the other
    // patches stay enabled.
    for (const ScenePatch &patch : state.patches())
        layout->addWidget(buildPatchLine(patch, state.mutatingPatchId() == patch.id, lists));
    // A cursor means there is a further page; without one the button is left out.
    if (_controller->patchesCursor()) {
        auto *more = button("加载更多草案", VantrelButton::Kind::quiet, QStringLiteral("loadMorePatches"), lists);
        more->setEnabled(!loadingMore);
        connect(more, &QAbstractButton::clicked, this, [weak] {
            // The argument picks the list: false loads more patches, true, as used further down,
            // more versions.
            if (auto alive = weak.lock())
                async::spawn(alive->loadMore(false));
        });
        layout->addWidget(more, 0, Qt::AlignLeft);
    }
    // The heading appears only together with at least one version.
    if (!state.versions().isEmpty()) {
        layout->addSpacing(4);
        layout->addWidget(text(QStringLiteral("历史版本"), VantrelText::tinted(theme->textTheme.titleSmall, T::slate, 600),
                               "versionsHeading", lists));
        for (const SceneVersion &version : state.versions())
            layout->addWidget(buildVersionLine(version, state.mutatingVersionId() == version.id, lists));
    }
    if (_controller->versionsCursor()) {
        auto *more = button("加载更多历史版本", VantrelButton::Kind::quiet, QStringLiteral("loadMoreVersions"), lists);
        more->setEnabled(!loadingMore);
        connect(more, &QAbstractButton::clicked, this, [weak] {
            if (auto alive = weak.lock())
                async::spawn(alive->loadMore(true));
        });
        layout->addWidget(more, 0, Qt::AlignLeft);
    }
    // A failed attempt to load more is noted below the lists in the muted colour; the rows already
    // loaded stay.
    if (const std::optional<ApiFailure> &failure = _controller->loadMoreFailure()) {
        layout->addWidget(text(shown(apiFailureUserMessage(*failure)),
                               VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), "loadMoreFailure", lists));
    }
    return lists;
}

// Builds the box of one patch: title and status, risk, summary, review, warnings, block reasons,
// and last the actions its state allows. `busy` disables the buttons but does not change which of
// them are shown.
QWidget *ScenePatchesPanel::buildPatchLine(const ScenePatch &patch, bool busy, QWidget *parent)
{
    const auto theme = VantrelTheme::of(this);
    const VantrelTextStyle muted = VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk);
    const VantrelTextStyle body = VantrelText::tinted(theme->textTheme.bodySmall, T::ink);
    const VantrelTextStyle error = VantrelText::tinted(theme->textTheme.bodySmall, theme->colorScheme.error);
    auto *box = new PatchBox(parent);
    box->setObjectName(QStringLiteral("scenePatchLine"));
    // patchLine() finds the box by its object name together with this property, so both must stay
    // as they are there.
    box->setProperty("patchId", patch.id);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(kLinePadding, kLinePadding, kLinePadding, kLinePadding);
    column->setSpacing(4);

    auto *top = new QHBoxLayout();
    top->setSpacing(kGap);
    top->addWidget(text(shown(patch.title), VantrelText::tinted(theme->textTheme.titleSmall, T::slate, 600),
                        "patchTitle", box, 1),
                   1);
    top->addWidget(text(shown(patch.status), muted, "patchStatus", box, 1), 0, Qt::AlignTop);
    column->addLayout(top);
    // For example "风险 LOW · 3 项变更" for a risk level of LOW and three operations.
    column->addWidget(text(QStringLiteral("风险 ") + shown(patch.validation.riskLevel) + QStringLiteral(" · ")
                               + QString::number(patch.operations.size()) + QStringLiteral(" 项变更"),
                           muted, "patchRisk", box));
    // A missing summary and an empty one are treated alike: no line is added.
    if (patch.summary && !patch.summary->isEmpty())
        column->addWidget(text(shown(*patch.summary), body, "patchSummary", box));

    // One review a build, for the view and for the actions below.
    const ScenePatchReview review = patch.review();
    column->addWidget(new ScenePatchReviewView(review, box));
    for (const QString &warning : patch.validation.warnings)
        column->addWidget(text(QStringLiteral("提示：") + shown(warning), body, "patchWarning", box));
    // These reasons come from the validation; those found by the review are already shown inside
    // the review view above.
    for (const QString &reason : patch.validation.blockedReasons)
        column->addWidget(text(QStringLiteral("阻止原因：") + shown(reason), error, "patchBlockedReason", box));
    const bool blocked = patch.isBlocked();
    // A block without any reason would leave the member with no explanation, so a fixed sentence
    // takes its place.
    if (blocked && patch.validation.blockedReasons.isEmpty()) {
        column->addWidget(text(QStringLiteral("服务已阻止此草案，但尚未返回详细原因；请重新校验。"), error,
                               "patchBlockedWithoutReason", box));
    }

    // True when the review found no reason to block. It is separate from isBlocked(): either one
    // alone is enough to withhold approve and apply.
    const bool reviewed = review.blockedReasons.isEmpty();
    const QString status = patch.normalizedStatus();
    // Approve and apply never appear together, as they need different statuses. PENDING_APPROVAL
    // offers approve; DRAFT, PREVIEW and APPROVED offer apply; any other status offers neither.
    const bool canApprove = !blocked && reviewed && status == QLatin1String("PENDING_APPROVAL");
    const bool canCommit = !blocked && reviewed
                           && (status == QLatin1String("DRAFT") || status == QLatin1String("PREVIEW")
                               || status == QLatin1String("APPROVED"));
    auto *actions = new QWidget(box);
    auto *row = new WrappingRowLayout(kGap);
    actions->setLayout(row);
    const std::weak_ptr<ScenePatchesController> weak = _controller;
    // Copied for the handlers, which may run when `patch` no longer exists.
    const QString id = patch.id;
    // Adds one button whose click runs `run` with the controller and this patch's id. The outer
    // captures are references used only while the box is built; the connected handler copies weak,
    // id and run. The button is returned so that the caller can adjust it.
    const auto add = [&](const char *label, VantrelButton::Kind kind, const char *key, auto run) {
        VantrelButton *action = button(label, kind, QString::fromLatin1(key), actions);
        action->setEnabled(!busy);
        connect(action, &QAbstractButton::clicked, this, [weak, id, run] {
            act(weak, [id, run](ScenePatchesController &c) { return run(c, id); });
        });
        row->addWidget(action);
        return action;
    };
    // Validate and reject share the condition canValidate(), so they are offered together;
    // approve, when allowed, is placed between them.
    if (patch.canValidate())
        add("校验", VantrelButton::Kind::secondary, "validatePatch", [](ScenePatchesController &c, const QString &i) { return c.validate(i); });
    if (canApprove)
        add("批准", VantrelButton::Kind::secondary, "approvePatch", [](ScenePatchesController &c, const QString &i) { return c.approve(i); });
    if (patch.canValidate())
        add("拒绝", VantrelButton::Kind::secondary, "rejectPatch", [](ScenePatchesController &c, const QString &i) { return c.reject(i); });
    if (canCommit) {
        VantrelButton *apply = add("应用", VantrelButton::Kind::primary, "commitPatch",
                                   [](ScenePatchesController &c, const QString &i) { return c.commit(i); });
        // Apply is the one action that also shows a busy mark; the others are only disabled. The
        // mark depends on the patch being busy with any action, not just with apply.
        apply->setBusy(busy);
    }
    // The exact opposite of the condition shared by approve and apply, so this note never stands
    // beside either of them. Validate, reject or rollback may still be offered.
    if (blocked || !reviewed) {
        VantrelText *refused = text(QStringLiteral("已阻止，不能应用"), error, "patchNotApplicable", actions, 1);
        refused->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Gives the note the height of a button, so that its vertically centred text lines up with
        // the buttons in the same row.
        refused->setMinimumHeight(T::buttonHeight);
        row->addWidget(refused);
    }
    if (patch.canRollback())
        add("回滚", VantrelButton::Kind::secondary, "rollbackPatch", [](ScenePatchesController &c, const QString &i) { return c.rollback(i); });
    // A patch with no action and no note gets no empty row, which would add spacing. `actions` is
    // then still a child of the box but in no layout, so it is hidden to keep it from being drawn
    // in the corner.
    if (row->count() > 0)
        column->addWidget(actions);
    else
        actions->hide();
    return box;
}

// Builds the row of one scene version, such as "版本 12 · " followed by its source, with a button to
// restore it. Unlike a patch, a version has no status to check, so the button is there for each
// one.
QWidget *ScenePatchesPanel::buildVersionLine(const SceneVersion &version, bool busy, QWidget *parent)
{
    const auto theme = VantrelTheme::of(this);
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("sceneVersionLine"));
    line->setProperty("versionId", version.id);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGap);
    row->addWidget(text(QStringLiteral("版本 ") + QString::number(version.versionNumber) + QStringLiteral(" · ")
                            + shown(version.source),
                        VantrelText::tinted(theme->textTheme.bodyMedium, T::ink), "versionLabel", line, 1),
                   1);
    auto *restore = button("恢复", VantrelButton::Kind::secondary, QStringLiteral("restoreVersion"), line);
    restore->setEnabled(!busy);
    restore->setBusy(busy);
    const std::weak_ptr<ScenePatchesController> weak = _controller;
    // The handler needs its own copy, since `version` belongs to state that may be replaced before
    // the click.
    const QString id = version.id;
    connect(restore, &QAbstractButton::clicked, this,
            [weak, id] { act(weak, [id](ScenePatchesController &c) { return c.restore(id); }); });
    row->addWidget(restore);
    return line;
}

ManualRefreshButton *ScenePatchesPanel::refreshButton() const
{
    return _refresh;
}

// Finds the box of a patch among those now on screen, or returns null when there is none.
QWidget *ScenePatchesPanel::patchLine(const QString &patchId) const
{
    // All boxes share the object name, so the id property decides. isVisibleTo() skips a box under
    // a hidden ancestor, such as an old body still waiting for deletion, yet it works when the
    // panel itself has not been shown.
    for (QWidget *line : findChildren<QWidget *>(QStringLiteral("scenePatchLine"))) {
        if (line->property("patchId").toString() == patchId && line->isVisibleTo(this))
            return line;
    }
    return nullptr;
}

// Finds a button by the exact text it shows, such as "批准". Null means that the patch has no
// visible box or does not offer that action; a button that is only disabled is still returned.
VantrelButton *ScenePatchesPanel::patchAction(const QString &patchId, const QString &label) const
{
    QWidget *line = patchLine(patchId);
    if (!line)
        return nullptr;
    for (VantrelButton *action : line->findChildren<VantrelButton *>()) {
        if (action->text() == label)
            return action;
    }
    return nullptr;
}
