/*
 * Keeps a panel in step with an authoring workspace and its controller. build() makes the fixed
 * widgets once; after that new inputs, changed signals and presses alter a few fields and lead to
 * rebuild(), which reads the controller again and updates the parts. The switcher holds one of two
 * pages, the form or the job list, chosen by _showingForm. Job cards and the preview bar are
 * cached and built anew only when what they show differs. Presses spawn tasks without waiting, and
 * their effect appears when a changed signal or setInputs() brings the next rebuild().
 */
#include "features/island_scene/authoring/presentation/authoring_workspace_panel.h"

#include "base/async/shared_future.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_dialog.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"
#include "design/motion/vantrel_transition_switcher.h"
#include "design/shell/vant_panel.h"
#include "design/shell/vant_panel_scope.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"
#include "features/island_scene/authoring/presentation/authoring_generation_form.h"
#include "features/island_scene/authoring/presentation/authoring_operation_status.h"
#include "features/island_scene/authoring/presentation/authoring_panel_text.h"
#include "features/island_scene/authoring/presentation/authoring_quality_issue_details.h"
#include "shared/json/json.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

namespace T = VantrelControlTokens;

constexpr int kPadding = 16;
constexpr int kGap = 10;
constexpr int kCardGap = 8;
// These two heights apply when the window's shorter side is at least kCompactScreen; below that
// targetSize() takes a share of the window's height.
constexpr int kCollapsedHeight = 208;
constexpr int kExpandedHeight = 560;
constexpr int kCompactScreen = 600;
constexpr int kSizeMs = 260;
constexpr int kTabInMs = 280;
constexpr int kTabOutMs = 160;

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(41, 68, 95, 40); border: none;"));
    return line;
}

// Deletion is deferred because the button being pressed may sit in this very layout: view(),
// started from the preview bar, calls rebuild() and can end up here before the click has returned.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

// The order matters: build() must come before showPage() and rebuild(), which use its widgets, and
// the preview state must be settled before showPage() picks the page.
AuthoringWorkspacePanel::AuthoringWorkspacePanel(AuthoringWorkspacePanelInputs inputs, QWidget *parent)
    : QWidget(parent)
    , _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("scene-world-llm-preview-panel"));
    const QList<AuthoringSummary> visible = controller().visibleSummaries();
    // The form opens first only if no job is waiting for a decision or still active. With no jobs
    // at all none_of is true, so the form shows.
    _showingForm = std::none_of(visible.begin(), visible.end(), [](const AuthoringSummary &s) {
        return s.decision == AuthoringDecision::pending || s.isActive();
    });
    // Recorded now so that a create operation already under way does not count as new in
    // operationChanged() and switch the page.
    _lastCreateOperationId = controller().createState().operationId;
    _formRegions = _inputs.facts.regionIds;
    _snapshot = snapshot();
    build();
    bindWorkspace();
    // Opened during a preview, the panel starts collapsed on the job list.
    if (_inputs.facts.previewing) {
        _viewedJobId = _inputs.facts.previewJobId;
        _collapsed = true;
        _showingForm = false;
    }
    showPage();
    rebuild();
    // rebuild() above has already set the first height directly, because the panel is not visible
    // yet; the animation serves later changes.
    _height.setDuration(VantrelMotion::duration(this, kSizeMs));
    _height.setEasingCurve(VantrelCurves::hudEntrance());
    connect(&_height, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        setFixedHeight(value.toInt());
    });
    // A filter on the application sees presses outside the panel too. It goes in last, since
    // eventFilter() reads _scroll, _switcher and _previewBar.
    qApp->installEventFilter(this);
}

AuthoringWorkspacePanel::~AuthoringWorkspacePanel()
{
    *_alive = false;
    // Removed before the members go, so events sent during destruction no longer reach
    // eventFilter().
    qApp->removeEventFilter(this);
}

AuthoringContinuityController &AuthoringWorkspacePanel::controller() const
{
    return _inputs.workspace->controller();
}

// Builds the parts that stay for the panel's whole life. From top to bottom these are the header,
// a scroll area with status, notice, tabs and switcher, then the footer, the divider and the
// preview bar. rebuild() later shows, hides and fills them but does not recreate them.
void AuthoringWorkspacePanel::build()
{
    const VantrelTheme *theme = VantrelTheme::of(this).get();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);

    auto *header = new QHBoxLayout;
    header->setSpacing(4);
    _title = authoring_panel::text(content, QStringLiteral("AI 构想"), theme->textTheme.titleSmall, T::slate,
                                   QStringLiteral("authoring-title"));
    _collapseButton = new VantrelIconButton({.icon = VantrelIcon::expandMore, .label = QStringLiteral("收起看岛"),
                                             .key = QStringLiteral("authoring-collapse"), .size = QSize(36, 36),
                                             .iconSize = 20, .tone = VantrelIconButton::Tone::quiet},
                                            content);
    _closeButton = new VantrelIconButton({.icon = VantrelIcon::close, .label = QStringLiteral("关闭构想，保留方案"),
                                          .key = QStringLiteral("authoring-close"), .size = QSize(36, 36),
                                          .iconSize = 20, .tone = VantrelIconButton::Tone::quiet},
                                         content);
    header->addWidget(_title, 1, Qt::AlignVCenter);
    header->addWidget(_collapseButton);
    header->addWidget(_closeButton);
    column->addLayout(header);
    // Collapsing goes through collapse(), which also gives up the keyboard focus; expanding has no
    // need of that.
    connect(_collapseButton, &QAbstractButton::clicked, this, [this] {
        if (_collapsed) {
            setCollapsed(false);
        } else {
            collapse();
        }
    });
    connect(_closeButton, &QAbstractButton::clicked, this, [this] { run(_inputs.onClose); });

    auto *body = new QWidget;
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 4, 0);
    bodyColumn->setSpacing(kGap);
    _status = new AuthoringOperationStatus(body);
    connect(_status, &AuthoringOperationStatus::triggered, this, [this](AuthoringStatusAction action) {
        // Read at the time of the press rather than captured, so after setInputs() the action goes
        // to the current workspace's controller.
        const std::shared_ptr<AuthoringContinuityController> held = _inputs.workspace->controllerPointer();
        switch (action) {
        case AuthoringStatusAction::recover:
            async::spawn(held->recover());
            break;
        case AuthoringStatusAction::retryCreate:
            async::spawn(held->retryCreateExplicit());
            break;
        case AuthoringStatusAction::cancelCreate:
            async::spawn(held->cancelCreateExplicit());
            break;
        case AuthoringStatusAction::retryApply:
            async::spawn(held->retryApplyExplicit());
            break;
        case AuthoringStatusAction::refreshApplied:
            async::spawn(held->refreshAppliedExplicit());
            break;
        case AuthoringStatusAction::checkDecision:
            async::spawn(held->checkDecisionExplicit());
            break;
        case AuthoringStatusAction::saveVersion:
            // The one action that is not a controller task: saving a version belongs to the owner.
            // rebuild() also tells authoringOperationStatus() whether this callback exists.
            if (_inputs.onSaveVersion) {
                _inputs.onSaveVersion();
            }
            break;
        }
    });
    bodyColumn->addWidget(_status);
    _sceneNotice = authoring_panel::text(body, QString(), theme->textTheme.bodySmall, T::error,
                                         QStringLiteral("authoring-scene-notice"));
    _sceneNotice->hide();
    bodyColumn->addWidget(_sceneNotice);

    _tabs = new QWidget(body);
    auto *tabs = new QHBoxLayout(_tabs);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(6);
    _formTab = new VantrelButton({.text = QStringLiteral("描述想法"), .icon = VantrelIcon::edit,
                                  .key = QStringLiteral("authoring-tab-form"), .stretch = true},
                                 _tabs);
    _jobsTab = new VantrelButton({.text = QStringLiteral("生成方案"), .icon = VantrelIcon::autoAwesome,
                                  .key = QStringLiteral("authoring-tab-jobs"), .stretch = true},
                                 _tabs);
    tabs->addWidget(_formTab);
    tabs->addWidget(_jobsTab);
    connect(_formTab, &QAbstractButton::clicked, this, [this] { showTab(true); });
    connect(_jobsTab, &QAbstractButton::clicked, this, [this] { showTab(false); });
    bodyColumn->addWidget(_tabs);
    _switcher = new VantrelTransitionSwitcher(
        {.axis = VantrelMotionAxis::horizontal, .forwardMs = kTabInMs, .reverseMs = kTabOutMs}, body);
    bodyColumn->addWidget(_switcher);
    // Takes up spare height, so the rows above stay at the top when the scroll area is taller than
    // they are.
    bodyColumn->addStretch(1);
    _scroll = new VantrelScrollArea(content);
    _scroll->setContent(body);
    // The only part of the column with a stretch factor: when the panel's height changes, the
    // scroll area takes the difference.
    column->addWidget(_scroll, 1);

    _footer = new QWidget(content);
    auto *footer = new QHBoxLayout(_footer);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(6);
    auto *refresh = new VantrelButton({.text = QStringLiteral("刷新状态"), .kind = VantrelButton::Kind::quiet,
                                       .icon = VantrelIcon::refresh, .key = QStringLiteral("authoring-refresh")},
                                      _footer);
    _savedVersions = new VantrelButton({.text = QStringLiteral("收藏版本"), .kind = VantrelButton::Kind::quiet,
                                        .icon = VantrelIcon::historyEdu, .key = QStringLiteral("authoring-saved-versions")},
                                       _footer);
    footer->addWidget(refresh);
    footer->addStretch(1);
    footer->addWidget(_savedVersions);
    connect(refresh, &QAbstractButton::clicked, this, [this] { async::spawn(controller().recover()); });
    connect(_savedVersions, &QAbstractButton::clicked, this, [this] {
        if (_inputs.onOpenSavedVersions) {
            _inputs.onOpenSavedVersions();
        }
    });
    column->addWidget(_footer);

    _previewDivider = divider(content);
    column->addWidget(_previewDivider);
    _previewBar = new QWidget(content);
    _previewBar->setObjectName(QStringLiteral("authoring-preview-bar"));
    new QVBoxLayout(_previewBar);
    _previewBar->layout()->setContentsMargins(0, 0, 0, 0);
    _previewBar->layout()->setSpacing(6);
    column->addWidget(_previewBar);

    _surface = new VantrelHudSurface(content, VantrelHudSurfaceStyle::panel,
                                     QMargins(kPadding, kPadding - 4, kPadding, kPadding), this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_surface);
}

// The old connections are cut first, so after a change of workspace the previous one can no longer
// trigger rebuilds. On the first call both handles are empty and disconnecting does nothing.
void AuthoringWorkspacePanel::bindWorkspace()
{
    QObject::disconnect(_workspaceConnection);
    QObject::disconnect(_controllerConnection);
    _workspaceConnection = connect(_inputs.workspace.get(), &AuthoringWorkspace::changed, this,
                                   &AuthoringWorkspacePanel::workspaceChanged);
    _controllerConnection = connect(&controller(), &AuthoringContinuityController::changed, this,
                                    &AuthoringWorkspacePanel::operationChanged);
}

// Replaces the inputs and resets only what the difference calls for. The three comparisons come
// first, because the move below overwrites _inputs and empties the argument.
void AuthoringWorkspacePanel::setInputs(AuthoringWorkspacePanelInputs inputs)
{
    const bool workspaceChanged = inputs.workspace != _inputs.workspace;
    const bool regionsChanged = inputs.facts.regionIds != _formRegions;
    // True only if the same job was already being previewed. Going from job A to job B, or from no
    // preview to A, collapses the panel again; another update for A leaves it as the user set it.
    const bool wasPreviewingSame =
        _inputs.facts.previewing && _inputs.facts.previewJobId == inputs.facts.previewJobId;
    _inputs = std::move(inputs);
    if (workspaceChanged) {
        bindWorkspace();
        // Cards and the viewed job belong to the previous workspace's jobs.
        dropCards();
        _viewedJobId.reset();
        _collapsed = false;
    }
    if (workspaceChanged || regionsChanged) {
        _formRegions = _inputs.facts.regionIds;
        // The form gets its workspace and regions when constructed, so a change in either needs a
        // new form page.
        bindForm();
    }
    if (_inputs.facts.previewing && !wasPreviewingSame) {
        _viewedJobId = _inputs.facts.previewJobId;
        _collapsed = true;
        if (_showingForm) {
            _showingForm = false;
            showPage();
        }
    }
    // Brought up to date here, so that a changed signal reporting this same state does not drop
    // the cards again.
    _snapshot = snapshot();
    rebuild();
}

// Gathers the workspace values whose change calls for new cards. The scope is compared by its JSON
// text, and a missing scope counts as an empty string.
AuthoringWorkspacePanel::InputSnapshot AuthoringWorkspacePanel::snapshot() const
{
    const AuthoringWorkspace &w = *_inputs.workspace;
    return InputSnapshot{w.actorId(), w.islandId(), w.isOpen(), w.mode(),
                         w.scope() ? QString::fromStdString(w.scope()->toJson().dump()) : QString(),
                         w.hasUnsavedInput(), w.inputRestored(), w.draftUnavailable()};
}

void AuthoringWorkspacePanel::workspaceChanged()
{
    const InputSnapshot now = snapshot();
    // The signal may fire for changes the snapshot does not cover; those end here.
    if (now == _snapshot) {
        return;
    }
    _snapshot = now;
    dropCards();
    rebuild();
}

// Moves to the job list when a new create operation appears, then refreshes. If the id goes from
// none to "a" the list is shown, a further change with "a" does not switch the page, going back to
// none is only recorded, and "b" shows the list again.
void AuthoringWorkspacePanel::operationChanged()
{
    const std::optional<QString> create = controller().createState().operationId;
    // While the panel is hidden the new id is not recorded, so it still counts as new at the first
    // change after the panel is shown.
    if (create != _lastCreateOperationId && isVisible()) {
        _lastCreateOperationId = create;
        if (create) {
            // The page holding the focused field is about to be replaced, so the focus is released
            // first. Focus outside the panel is left alone.
            if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
                focused->clearFocus();
            }
            showTab(false);
        }
    }
    rebuild();
}

// With the job list showing there is nothing to do: showPage() builds a new form from the current
// inputs when the user returns to it.
void AuthoringWorkspacePanel::bindForm()
{
    if (_showingForm) {
        rebuildFormPage();
    }
}

void AuthoringWorkspacePanel::showTab(bool form)
{
    if (form == _showingForm) {
        return;
    }
    _showingForm = form;
    showPage();
    rebuild();
}

// Makes the chosen page from nothing on each call. The job list starts empty, so a rebuild() must
// follow to fill it; the callers see to that.
void AuthoringWorkspacePanel::showPage()
{
    if (_showingForm) {
        rebuildFormPage();
    } else {
        auto *jobs = new QWidget;
        jobs->setObjectName(QStringLiteral("authoring-jobs"));
        auto *column = new QVBoxLayout(jobs);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(kCardGap);
        column->setAlignment(Qt::AlignTop);
        VantPanelScope::mark(jobs, true);
        // The cached cards are children of the previous jobs page, so none of them may be reused
        // on the new one.
        _cards.clear();
        _jobs = jobs;
        _switcher->setChild(jobs, QStringLiteral("jobs"));
    }
    fitSwitcher();
}

// Also called while a form page is already showing, when the workspace or its regions change. The
// notice is created empty and the quota without lines; rebuild() fills both.
void AuthoringWorkspacePanel::rebuildFormPage()
{
    const VantrelTheme *theme = VantrelTheme::of(this).get();
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("authoring-form-page"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);
    column->setAlignment(Qt::AlignTop);
    _form = new AuthoringGenerationForm(_inputs.workspace, _formRegions, page);
    column->addWidget(_form);
    _notice = authoring_panel::text(page, QString(), theme->textTheme.bodySmall, T::mutedInk,
                                    QStringLiteral("authoring-availability-notice"));
    column->addWidget(_notice);
    _quota = new AuthoringQuotaSummary(page);
    column->addWidget(_quota);
    _formPage = page;
    // A form that replaces a form goes in under a key made from its address, so that the key
    // differs from the current one. rekey() then restores plain "form", which lets the next call
    // recognise a form page again.
    const bool replace = _switcher->currentKey() == QLatin1String("form");
    _switcher->setChild(page, replace ? QStringLiteral("form-") + QString::number(quintptr(page)) : QStringLiteral("form"),
                        !replace);
    _switcher->rekey(QStringLiteral("form"));
    fitSwitcher();
}

void AuthoringWorkspacePanel::fitSwitcher()
{
    // The switcher lays out no child of its own: it is as tall as the page it shows, which the
    // scroll area then scrolls.
    QWidget *page = _switcher->currentChild();
    if (!page) {
        return;
    }
    // Before the first layout pass the switcher has no width, so the viewport's width stands in
    // for it.
    const int width = _switcher->width() > 0 ? _switcher->width() : _scroll->viewport()->width();
    QLayout *layout = page->layout();
    // Wrapped text is taller in a narrow page, so the height is taken for the actual width where
    // the layout supports it.
    const int height = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                             : page->sizeHint().height();
    // Setting a fixed height asks for a new layout, and eventFilter() calls this method on layout
    // requests; an unchanged height is therefore not set again.
    if (_switcher->minimumHeight() != height || _switcher->maximumHeight() != height) {
        _switcher->setFixedHeight(std::max(0, height));
    }
}

// Brings every part in line with the current inputs, controller and flags. It can be called at any
// time after build() and repeated freely, because the status, cards, preview bar and height each
// skip work that would change nothing.
void AuthoringWorkspacePanel::rebuild()
{
    const AuthoringContinuityController &c = controller();
    _title->setText(authoringPanelTitle(_collapsed, _inputs.facts, c));
    _collapseButton->setToolTip(_collapsed ? QStringLiteral("展开构想") : QStringLiteral("收起看岛"));
    _collapseButton->setAccessibleName(_collapseButton->toolTip());
    const QList<AuthoringStatusBlock> status =
        authoringOperationStatus(c, _inputs.saveVersionLabel, static_cast<bool>(_inputs.onSaveVersion));
    _status->show(status);
    _sceneNotice->setText(_inputs.notice.value_or(QString()));
    _sceneNotice->setVisible(_inputs.notice.has_value());
    // Collapsed with neither a status nor a notice, the body is empty: the panel is then only as tall
    // as its header and preview bar, not the collapsed height with a blank band in it.
    const bool bodyEmpty = _collapsed && status.isEmpty() && !_inputs.notice.has_value();
    // Compared before the line below changes it. isHidden() reports the scroll area's own setting,
    // so the answer is right even while the whole panel is not visible.
    const bool fitChanged = _scroll->isHidden() != bodyEmpty;
    _scroll->setHidden(bodyEmpty);
    _tabs->setVisible(!_collapsed);
    _switcher->setVisible(!_collapsed);
    _formTab->setKind(_showingForm ? VantrelButton::Kind::primary : VantrelButton::Kind::secondary);
    _jobsTab->setKind(_showingForm ? VantrelButton::Kind::secondary : VantrelButton::Kind::primary);
    // Both widgets belong to the form page, so they are touched only while that page is the
    // current one.
    if (_showingForm && _notice) {
        const AuthoringWorkspace &w = *_inputs.workspace;
        const std::optional<QString> notice = authoringAvailabilityNotice(c.generationBlock(w.mode(), w.scope()), w.mode());
        _notice->setText(notice.value_or(QString()));
        _notice->setVisible(notice.has_value());
        if (_quota) {
            // Without availability the quota keeps its old lines but is hidden, so stale numbers
            // are not seen.
            if (c.availability()) {
                _quota->show(*c.availability());
            }
            _quota->setVisible(c.availability().has_value());
        }
    }
    // The list is not kept up to date behind the form; showTab() makes a new page and calls
    // rebuild() when the user turns to it.
    if (!_showingForm) {
        rebuildJobs();
    }
    _footer->setVisible(!_collapsed);
    _savedVersions->setEnabled(static_cast<bool>(_inputs.onOpenSavedVersions));
    // The bar stays when the panel is expanded during a preview, so the preview's buttons remain
    // at hand in both sizes.
    const bool bar = _collapsed || _inputs.facts.previewing;
    _previewDivider->setVisible(bar);
    _previewBar->setVisible(bar);
    if (bar) {
        rebuildPreviewBar();
    }
    animateSize();
    // Emptying or filling the body changes targetSize() even though _collapsed did not change, so
    // the owner is told here.
    if (fitChanged) {
        emit targetSizeChanged();
    }
}

void AuthoringWorkspacePanel::dropCards()
{
    // The cards are built again: the old ones go with their cache, or they would stay in the list
    // over the new ones, out of its layout, and take their presses.
    for (const CachedCard &cached : std::as_const(_cards)) {
        if (cached.widget) {
            cached.widget->hide();
            cached.widget->deleteLater();
        }
    }
    _cards.clear();
}

// Updates the list in four steps: drop cards of vanished jobs, empty the layout, add the messages,
// then add one card per visible summary in order. Unchanged cards are the same widgets as before,
// merely put back in place.
void AuthoringWorkspacePanel::rebuildJobs()
{
    if (!_jobs) {
        return;
    }
    const AuthoringContinuityController &c = controller();
    auto *column = static_cast<QVBoxLayout *>(_jobs->layout());
    const QList<AuthoringSummary> visible = c.visibleSummaries();
    // Cards of jobs no longer shown go first.
    QStringList shown;
    for (const AuthoringSummary &summary : visible) {
        shown.append(summary.jobId);
    }
    for (auto it = _cards.begin(); it != _cards.end();) {
        if (!shown.contains(it.key())) {
            if (it->widget) {
                it->widget->hide();
                it->widget->deleteLater();
            }
            it = _cards.erase(it);
        } else {
            ++it;
        }
    }
    // Empties the layout only. Widgets marked authoringCard survive as children of _jobs and are
    // added again below, while old messages are thrown away and written anew.
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *widget = item->widget(); widget && !widget->property("authoringCard").toBool()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const VantrelTheme *theme = VantrelTheme::of(this).get();
    if (c.recoveryStatus() == AuthoringReadStatus::failed) {
        column->addWidget(authoring_panel::text(_jobs, QStringLiteral("方案读取失败，已保留上次结果。"),
                                                theme->textTheme.bodySmall, T::error,
                                                QStringLiteral("authoring-jobs-failed")));
    }
    if (visible.isEmpty()) {
        // A job just accepted is read with the next poll.
        const AuthoringCreateState create = c.createState();
        // An accepted job that is not in the list yet must not be answered with "no plans". With
        // recovery ready, an empty list and a job id from the create call, the reading text is
        // shown instead.
        const bool acceptedUnread = create.status == AuthoringCreateStatus::accepted && create.jobId;
        column->addWidget(authoring_panel::text(_jobs,
                                                c.recoveryStatus() == AuthoringReadStatus::ready && !acceptedUnread
                                                    ? QStringLiteral("还没有方案，先描述你的想法。")
                                                    : QStringLiteral("正在读取方案…"),
                                                theme->textTheme.bodySmall, T::mutedInk,
                                                QStringLiteral("authoring-jobs-empty")));
    }
    for (const AuthoringSummary &summary : visible) {
        const AuthoringJobCard card = authoringJobCard(summary, c);
        const bool loading = c.qualityLoading(summary.jobId);
        const bool failed = c.qualityFailed(summary.jobId);
        const bool loaded = c.qualityFor(summary.jobId).has_value();
        // For a job without a card this inserts an empty entry, whose null widget leads to the
        // first build below.
        CachedCard &cached = _cards[summary.jobId];
        // The three quality flags count as well as the card's own data, because
        // AuthoringQualityIssueDetails reads them only in its constructor and can change only by
        // being built again.
        if (!cached.widget || !(cached.card == card) || cached.qualityLoading != loading ||
            cached.qualityFailed != failed || cached.qualityLoaded != loaded) {
            if (cached.widget) {
                cached.widget->hide();
                cached.widget->deleteLater();
            }
            cached = CachedCard{card, loading, failed, loaded, buildCard(summary, card)};
        }
        // Adding in the order of visible keeps the cards sorted like the summaries, including kept
        // cards whose place has moved.
        column->addWidget(cached.widget);
        cached.widget->show();
    }
}

// Builds the card from the prepared AuthoringJobCard; the summary is needed only for its revision.
// The result is a child of _jobs, and rebuildJobs() caches it and places it in the layout.
QWidget *AuthoringWorkspacePanel::buildCard(const AuthoringSummary &summary, const AuthoringJobCard &card)
{
    const VantrelTheme *theme = VantrelTheme::of(this).get();
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(authoring_panel::text(box, card.header, theme->textTheme.bodySmall, T::mutedInk));
    column->addWidget(authoring_panel::text(box, card.statusLine, theme->textTheme.bodyMedium, T::ink,
                                            QStringLiteral("authoring-job-status-") + card.jobId));
    if (card.qualityDetails) {
        column->addWidget(new AuthoringQualityIssueDetails(_inputs.workspace->controllerPointer(), card.jobId, box));
    }
    if (card.expiryLine) {
        column->addWidget(authoring_panel::text(box, *card.expiryLine, theme->textTheme.bodySmall, T::mutedInk));
    }
    if (card.unsupported) {
        column->addWidget(authoring_panel::text(box, QStringLiteral("此客户端暂不支持预览此方案；方案仍保留，可稍后查看。"),
                                                theme->textTheme.bodySmall, T::error));
    }
    if (card.cancel || card.decisionPending) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        const QString jobId = card.jobId;
        // Weak, so that a card does not keep its controller alive after the workspace has gone.
        const std::weak_ptr<AuthoringContinuityController> weak = _inputs.workspace->controllerPointer();
        if (card.cancel) {
            auto *cancel = new VantrelButton({.text = QStringLiteral("取消生成"), .kind = VantrelButton::Kind::secondary,
                                              .key = QStringLiteral("authoring-cancel-") + jobId},
                                             box);
            connect(cancel, &QAbstractButton::clicked, this, [weak, jobId] {
                if (const auto held = weak.lock()) {
                    async::spawn(held->cancelJobExplicit(jobId));
                }
            });
            row->addWidget(cancel);
        }
        if (card.decisionPending) {
            auto *preview = new VantrelButton({.text = QStringLiteral("预览方案"), .kind = VantrelButton::Kind::primary,
                                               .icon = VantrelIcon::playArrow,
                                               .key = QStringLiteral("authoring-preview-") + jobId},
                                              box);
            preview->setEnabled(card.previewEnabled);
            connect(preview, &QAbstractButton::clicked, this, [this, jobId] { async::spawn(this->view(jobId)); });
            auto *discard = new VantrelButton({.text = QStringLiteral("丢弃方案"), .kind = VantrelButton::Kind::quiet,
                                               .key = QStringLiteral("authoring-discard-") + jobId},
                                              box);
            discard->setEnabled(card.discardEnabled);
            // discard() needs the revision along with the job id, and the summary reference will
            // not be valid when the button is pressed.
            const std::int64_t revision = summary.revision;
            connect(discard, &QAbstractButton::clicked, this,
                    [this, jobId, revision] { async::spawn(this->discard(jobId, revision)); });
            row->addWidget(preview);
            row->addWidget(discard);
        }
        row->addStretch(1);
        column->addLayout(row);
    }
    auto *panel = new VantPanel(box, QMargins(12, 10, 12, 10), _jobs);
    // rebuildJobs() tells cards from messages by this property; without it the card would be
    // deleted on the next pass while still in the cache.
    panel->setProperty("authoringCard", true);
    panel->setObjectName(QStringLiteral("authoring-job-") + card.jobId);
    return panel;
}

// Shows either an information line with a button to the job list, or the row for comparing and
// saving a preview. authoringPreviewBar() decides which, from the viewed job, the facts, the
// controller and any unsaved input.
void AuthoringWorkspacePanel::rebuildPreviewBar()
{
    const AuthoringPreviewBar bar =
        authoringPreviewBar(_viewedJobId, _inputs.facts, controller(), _inputs.workspace->hasUnsavedInput());
    // _barBuilt forces the first build, even if the first bar happens to equal a default one.
    // Skipping equal bars also keeps buttons in place under the pointer during frequent updates.
    if (_barBuilt && bar == _bar) {
        return;
    }
    _barBuilt = true;
    _bar = bar;
    auto *column = static_cast<QVBoxLayout *>(_previewBar->layout());
    clearLayout(column);
    const VantrelTheme *theme = VantrelTheme::of(this).get();
    if (bar.blockedMessage) {
        column->addWidget(authoring_panel::text(_previewBar, *bar.blockedMessage, theme->textTheme.bodySmall, T::error,
                                                QStringLiteral("authoring-save-blocked")));
    }
    auto *rowWidget = new QWidget(_previewBar);
    auto *row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    if (!bar.actionRow) {
        if (bar.info.isEmpty()) {
            // Stands in for the missing text, so the button stays at the right edge.
            row->addStretch(1);
        } else {
            row->addWidget(authoring_panel::text(rowWidget, bar.info, theme->textTheme.bodySmall, T::mutedInk,
                                                 QStringLiteral("authoring-preview-info")),
                           1);
        }
        auto *open = new VantrelButton({.text = QStringLiteral("查看方案"), .kind = VantrelButton::Kind::quiet,
                                        .key = QStringLiteral("authoring-view-jobs")},
                                       rowWidget);
        connect(open, &QAbstractButton::clicked, this, [this] {
            // Expands first, then turns to the list; if the list is already the current page,
            // showTab() does nothing more.
            setCollapsed(false);
            showTab(false);
        });
        row->addWidget(open);
    } else {
        const QString jobId = bar.jobId.value_or(QString());
        auto *current = new VantrelButton({.text = QStringLiteral("看原岛"), .kind = VantrelButton::Kind::secondary,
                                           .key = QStringLiteral("authoring-show-current")},
                                          rowWidget);
        current->setEnabled(bar.showCurrentEnabled);
        connect(current, &QAbstractButton::clicked, this, [this] { run(_inputs.onShowCurrent); });
        auto *again = new VantrelButton({.text = QStringLiteral("看方案"), .kind = VantrelButton::Kind::secondary,
                                         .key = QStringLiteral("authoring-view")},
                                        rowWidget);
        again->setEnabled(bar.viewEnabled);
        connect(again, &QAbstractButton::clicked, this, [this, jobId] { async::spawn(this->view(jobId)); });
        auto *save = new VantrelButton({.text = QStringLiteral("保存到岛屿"), .kind = VantrelButton::Kind::primary,
                                        .icon = VantrelIcon::check, .key = QStringLiteral("authoring-apply-") + jobId},
                                       rowWidget);
        save->setEnabled(bar.saveEnabled);
        connect(save, &QAbstractButton::clicked, this, [this, jobId] { async::spawn(this->save(jobId)); });
        row->addWidget(current);
        row->addWidget(again);
        row->addStretch(1);
        row->addWidget(save);
    }
    column->addWidget(rowWidget);
}

// Asks for confirmation, then runs the owner's save callback. Saveability is tested twice, before
// the question and after the answer, because jobs and inputs can change while the dialog is open.
// The job id is taken by value, so it lives in the coroutine for the whole wait.
QCoro::Task<void> AuthoringWorkspacePanel::save(QString jobId)
{
    // The panel may be deleted while the dialog is open; this pointer then becomes null. The
    // shared controller pointer keeps the controller usable for the second check.
    const QPointer<AuthoringWorkspacePanel> self(this);
    const std::shared_ptr<AuthoringContinuityController> held = _inputs.workspace->controllerPointer();
    const auto canSave = [self, held, jobId]() -> std::optional<AuthoringSummary> {
        // Tested before the facts are read through self. Otherwise the summary is looked up afresh
        // on each call, so the second check sees the current state.
        if (!self) {
            return std::nullopt;
        }
        const std::optional<AuthoringSummary> summary = held->summaryFor(jobId);
        if (!summary || !authoringCanSave(*summary, self->_inputs.facts, *held)) {
            return std::nullopt;
        }
        return summary;
    };
    const std::optional<AuthoringSummary> shown = canSave();
    if (!shown) {
        co_return;
    }
    // Fixed at the first check: it chooses both the wording and the callback, so what runs matches
    // the question the user answered.
    const bool draft = shown->executionStatus == AuthoringExecutionStatus::draft;
    VantrelConfirmOptions options;
    if (draft) {
        options.title = QStringLiteral("按你的选择保存？");
        options.message = QStringLiteral("AI 对这个方案有画面建议。只要你喜欢，就可以保存。保存后会更新当前岛屿，并保留历史版本。");
        options.confirmLabel = QStringLiteral("仍然保存");
    } else {
        options.title = QStringLiteral("保存到岛屿？");
        options.message = QStringLiteral("将预览中的方案保存为当前岛屿。原场景会保留在历史版本中。");
        options.confirmLabel = QStringLiteral("保存到岛屿");
    }
    options.cancelLabel = QStringLiteral("继续预览");
    options.key = QStringLiteral("authoring-save-confirm");
    const bool confirmed = co_await vantrelConfirm(self.data(), options);
    if (!self || !confirmed || !canSave()) {
        co_return; // the job became unsaveable while the question was open
    }
    // Copied into the coroutine, because setInputs() may replace _inputs while the action is
    // suspended.
    const std::function<QCoro::Task<void>()> action = draft ? _inputs.onSaveDraft : _inputs.onSave;
    if (action) {
        co_await action();
    }
}

// Marks the job as viewed and refreshes before the controller starts, so title and preview bar
// refer to it at once. After the co_await no member of the panel is used, so no guard against its
// deletion is needed.
QCoro::Task<void> AuthoringWorkspacePanel::view(QString jobId)
{
    _viewedJobId = jobId;
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
        focused->clearFocus();
    }
    const std::shared_ptr<AuthoringContinuityController> held = _inputs.workspace->controllerPointer();
    rebuild();
    co_await held->viewExplicit(jobId);
}

// Like save(), this waits on a dialog and checks that the panel still exists afterwards. The
// controller is the one that was current when the button was pressed, even if the workspace
// changes during the question.
QCoro::Task<void> AuthoringWorkspacePanel::discard(QString jobId, std::int64_t revision)
{
    const QPointer<AuthoringWorkspacePanel> self(this);
    const std::shared_ptr<AuthoringContinuityController> held = _inputs.workspace->controllerPointer();
    VantrelConfirmOptions options;
    options.title = QStringLiteral("丢弃这个方案？");
    options.message = QStringLiteral("仅移除这个生成方案，当前岛屿不会改变。丢弃后无法继续预览或保存它。");
    options.confirmLabel = QStringLiteral("丢弃方案");
    options.cancelLabel = QStringLiteral("保留方案");
    options.destructive = true;
    options.key = QStringLiteral("authoring-discard-confirm");
    const bool confirmed = co_await vantrelConfirm(self.data(), options);
    if (!self || !confirmed) {
        co_return;
    }
    co_await held->discardExplicit(jobId, revision);
}

// A callback the owner left empty makes the press do nothing.
void AuthoringWorkspacePanel::run(const std::function<QCoro::Task<void>()> &action)
{
    if (action) {
        async::spawn(action());
    }
}

// The user's way to collapse, from the header button or a press outside. Fields inside the panel
// are about to be hidden, so the focus is released first and typing no longer goes to them.
void AuthoringWorkspacePanel::collapse()
{
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
        focused->clearFocus();
    }
    setCollapsed(true);
}

void AuthoringWorkspacePanel::setCollapsed(bool collapsed)
{
    if (collapsed == _collapsed) {
        return;
    }
    _collapsed = collapsed;
    rebuild();
    // Sent after rebuild(), so that an owner asking for targetSize() in response gets the value
    // for the new state.
    emit targetSizeChanged();
}

// Picks the height from the window's size and then limits it to the space available. The window
// decides because its shape tells a compact screen, whereas available may be only a part of it.
QSize AuthoringWorkspacePanel::targetSize(QSize available) const
{
    const QWidget *top = window();
    const QSize screen = top ? top->size() : available;
    int target = 0;
    // The shorter side decides: a 1280 by 800 window gives 208 or 560, while one of 800 by 400
    // counts as compact.
    if (std::min(screen.width(), screen.height()) >= kCompactScreen) {
        target = _collapsed ? kCollapsedHeight : kExpandedHeight;
    } else {
        const double height = std::max(0, screen.height());
        const bool landscape = screen.height() > 0 && double(screen.width()) / screen.height() > 1;
        // In a compact window of 800 by 400 this gives 140 collapsed and 208 expanded; in one of
        // 400 by 800 it gives 192 and 416. Only the collapsed share depends on the orientation.
        target = static_cast<int>(height * (_collapsed ? (landscape ? 0.35 : 0.24) : 0.52));
    }
    const int width = std::min(maximumWidth, available.width());
    // With the body hidden the content may need less than the collapsed height. The fitted height
    // can only lower the target, never raise it.
    if (_scroll && _scroll->isHidden() && _surface) {
        const int fitted = _surface->hasHeightForWidth() ? _surface->heightForWidth(width) : _surface->sizeHint().height();
        target = std::min(target, fitted);
    }
    return {width, std::min(available.height(), target)};
}

// Moves the panel to its target height, or sets it directly when motion is off or the panel is not
// visible. rebuild() calls this each time, so the early returns matter: without them each update
// would restart a running animation.
void AuthoringWorkspacePanel::animateSize()
{
    const QWidget *host = parentWidget();
    const int target = targetSize(host ? host->size() : size()).height();
    // Having the right height is not enough while an animation runs, since that would still carry
    // the panel on to its own end value.
    if (height() == target && _height.state() != QAbstractAnimation::Running) {
        return;
    }
    if (_height.state() == QAbstractAnimation::Running && _height.endValue().toInt() == target) {
        return;
    }
    _height.stop();
    const int duration = VantrelMotion::duration(this, kSizeMs);
    if (duration == 0 || !isVisible()) {
        setFixedHeight(target);
        return;
    }
    _height.setDuration(duration);
    // Starts from the present height, so a reversal has no jump: a move from 208 to 560 that is
    // turned back at 400 runs from 400 to 208.
    _height.setStartValue(height());
    _height.setEndValue(target);
    _height.start();
}

// Sees the events of the application's objects and consumes none of them; they go on to their
// receivers after the work here.
bool AuthoringWorkspacePanel::eventFilter(QObject *watched, QEvent *event)
{
    // The page's content has changed, for example when a notice appears, so the switcher has to
    // take on the page's new height.
    if (event->type() == QEvent::LayoutRequest && _switcher && watched == _switcher->currentChild()) {
        fitSwitcher();
    }
    // The bar's new controls are shown on the next turn of the loop: the fitted height is read again
    // once they lay out.
    if (event->type() == QEvent::LayoutRequest && watched == _previewBar && _scroll->isHidden()) {
        animateSize();
        emit targetSizeChanged();
    }
    // A press outside the expanded panel, in its own window, collapses it.
    if (event->type() == QEvent::MouseButtonPress && !_collapsed && isVisible()) {
        // The press may also be delivered to a QWindow, which this cast turns into null, so only
        // widget events count.
        auto *widget = qobject_cast<QWidget *>(watched);
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Presses in other windows are ignored, as are those made while a modal dialog such as the
        // save question is open. The position is compared in the panel's own coordinates, so it
        // does not matter which widget received the press.
        if (widget && widget->window() == window() && !QApplication::activeModalWidget() &&
            !rect().contains(mapFromGlobal(mouse->globalPosition().toPoint()))) {
            // An unaccepted press travels on to parent widgets and comes by again, but _collapsed
            // is then already true and the outer condition fails.
            collapse();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AuthoringWorkspacePanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only the width affects how text wraps. The height changes at each animation step, and
    // refitting then would be wasted work.
    if (event->oldSize().width() != width()) {
        fitSwitcher();
    }
}

// The cards hold text styles and sizes fixed when they were built. Dropping them makes the next
// rebuildJobs() build them with the current theme.
void AuthoringWorkspacePanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::LocaleChange) {
        dropCards();
    }
    QWidget::changeEvent(event);
}
