/*
 * Lists an island's saved versions and save requests in a dialog and runs the actions on them.
 * load() reads both lists and stores them together; run() guards one action, hands it to
 * perform(), and on success ends in load() again. The view is never patched in place: each change
 * of _loading, _loadFailed, _loaded or _busy is followed by rebuild(), which builds new content
 * from those fields. The coroutines can outlive the dialog, so after an await they test a QPointer
 * before they touch a member. showIslandSceneSavedVersionsDialog() opens the dialog and waits for
 * its end.
 */
#include "features/island_scene/scene_patches/presentation/island_scene_saved_versions_dialog.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/controls/vantrel_section_heading.h"
#include "design/shell/vantrel_message_bar.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/themed_text_line.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_action_id.h"
#include "features/island_scene/scene_patches/domain/island_scene_saved_versions_repository.h"
#include "shared/errors/state_error.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int kWidth = 560;
constexpr int kListHeight = 360;
constexpr int kGap = 8;

// There is no default case, so a compiler that checks enum switches can point here when a status
// is added.
QString statusText(IslandSceneSavedVersionRequestStatus status)
{
    switch (status) {
    case IslandSceneSavedVersionRequestStatus::pending: return QStringLiteral("等待岛主处理");
    case IslandSceneSavedVersionRequestStatus::approved: return QStringLiteral("已批准");
    case IslandSceneSavedVersionRequestStatus::rejected: return QStringLiteral("已拒绝");
    case IslandSceneSavedVersionRequestStatus::canceled: return QStringLiteral("已取消");
    }
    // Reached only by a value outside the four cases; the row then shows an empty status line.
    return {};
}

VantrelText *text(const QString &content, const VantrelTextStyle &style, const char *name, QWidget *parent)
{
    auto *line = new VantrelText(content, style, parent);
    line->setObjectName(QString::fromLatin1(name));
    return line;
}

// Both reads at once; the first failure fails the load.
template <typename A, typename B>
QCoro::Task<std::pair<A, B>> both(QCoro::Task<A> first, QCoro::Task<B> second)
{
    // A QCoro task starts running when it is called, so both reads are already under way here and
    // the two awaits only collect their results. attempt() holds a failure back, so the second
    // read is awaited even when the first one failed.
    auto a = co_await async::attempt(std::move(first));
    auto b = co_await async::attempt(std::move(second));
    // Rethrown only after both reads have ended. If both failed, the error of `first` is the one
    // reported, even if `second` failed earlier in time.
    a.rethrowIfFailed();
    b.rethrowIfFailed();
    co_return std::pair<A, B>(std::move(a).value(), std::move(b).value());
}

} // namespace

// The conversion to local time comes before the date is taken, since the day can differ:
// 2026-03-06 20:00 UTC is 04:00 the next morning at UTC+8 and gives "2026-03-07" there.
QString IslandSceneSavedVersionsDialog::dateLabel(const QDateTime &time)
{
    return time.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

IslandSceneSavedVersionsDialog::IslandSceneSavedVersionsDialog(IslandSceneSavedVersionsInputs inputs, QWidget *parent)
    : VantrelDialog({.title = QStringLiteral("岛屿历史版本"), .key = QStringLiteral("island-scene-saved-versions"), .width = kWidth},
                    parent),
      _inputs(std::move(inputs))
{
    // Must exist before load() starts, because rebuild() puts its content into _scroll without a
    // null test.
    _scroll = new VantrelScrollArea(card());
    _scroll->setObjectName(QStringLiteral("savedVersionsBody"));
    _scroll->setMinimumHeight(kListHeight);
    bodyLayout()->addWidget(_scroll);
    auto *close = addAction({.text = QStringLiteral("关闭"), .kind = VantrelButton::Kind::secondary,
                             .key = QStringLiteral("savedVersionsClose")});
    connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
    // Started last: load() calls rebuild() before its first await, so it needs the scroll area
    // built above.
    async::spawn(load());
}

IslandSceneSavedVersionsDialog::~IslandSceneSavedVersionsDialog() = default;

// Reads both lists and shows them, or shows the failure. Loads may overlap; only the newest one
// may write its result and emit settled(), an older one ends silently.
QCoro::Task<void> IslandSceneSavedVersionsDialog::load()
{
    QPointer<IslandSceneSavedVersionsDialog> self(this);
    // Marks this load as the newest. If load 1 is still waiting when an action starts load 2, the
    // counter is 2, so load 1 finds 1 != 2 when it resumes and returns without touching the state.
    const quint64 generation = ++_loadGeneration;
    _loading = true;
    _loadFailed = false;
    // _loaded is kept while a reload runs, so this draws the previous lists again after an action;
    // the progress bar appears only when there is nothing loaded.
    rebuild();
    // A local shared_ptr keeps the repository alive across the await even if the dialog and its
    // _inputs are destroyed meanwhile.
    const auto repository = _inputs.repository;
    const QString islandId = _inputs.islandId;
    auto read = co_await async::attempt(
        both(repository->savedVersions(islandId), repository->savedVersionRequests(islandId)));
    // The order matters: _loadGeneration is a member and may be read only once `self` is known to
    // be alive.
    if (!self || generation != _loadGeneration)
        co_return;
    _loading = false;
    if (read.failed()) {
        // Nothing partial is shown: the lists stay as last loaded only after an action.
        _loaded.reset();
        // With _loaded reset as well, isLoaded() turns false and a later reload starts from the
        // progress bar rather than from old lists.
        _loadFailed = true;
    } else {
        auto lists = std::move(read).value();
        // Both lists are replaced in one step, so versions and requests shown together come from
        // the same load.
        _loaded = History{std::move(lists.first), std::move(lists.second)};
    }
    rebuild();
    emit settled();
}

// Runs one action from start to outcome. settled() is emitted once on either path: here after a
// failure, by load() after a success.
QCoro::Task<void> IslandSceneSavedVersionsDialog::run(Action action, QString id)
{
    // The buttons are disabled while _busy is set, but this test is what keeps a second call from
    // starting another action; it is dropped without a message or a signal.
    if (_busy)
        co_return;
    QPointer<IslandSceneSavedVersionsDialog> self(this);
    _busy = true;
    // Draws the rows again with their buttons disabled for the length of the action.
    rebuild();
    auto outcome = co_await async::attempt(perform(action, id));
    if (!self)
        co_return;
    // A failed action leaves _loaded alone and does not reload, so the same rows come back with
    // their buttons enabled.
    if (outcome.failed()) {
        VantrelMessageBar::show(this, QStringLiteral("操作未完成，场景保持不变。"));
        _busy = false;
        rebuild();
        emit settled();
        co_return;
    }
    // Cleared before load(), whose first rebuild() would otherwise draw the buttons disabled. An
    // action may therefore start while the lists reload; its own load then replaces this one
    // through the generation counter.
    _busy = false;
    co_await load();
}

// Does the work of one action and reports failure only by throwing, which run() catches through
// attempt(). It touches no member after the copy of _inputs.
QCoro::Task<void> IslandSceneSavedVersionsDialog::perform(Action action, QString id)
{
    // Everything the action needs is copied first: the dialog may close while it runs.
    const IslandSceneSavedVersionsInputs inputs = _inputs;
    switch (action) {
    case Action::approve:
    // Both decisions share one call: approve passes true as its first argument, reject passes
    // false.
    case Action::reject: {
        (void)co_await inputs.repository->decideSavedVersionRequest(action == Action::approve, inputs.islandId, id);
        co_return;
    }
    case Action::remove: co_await inputs.repository->removeSavedVersion(inputs.islandId, id); co_return;
    case Action::restore: {
        // A callback that was not supplied counts the same as one that has no value.
        const std::optional<std::int64_t> shown = inputs.sceneVersion ? inputs.sceneVersion() : std::nullopt;
        const std::optional<std::int64_t> plan = inputs.planRevision ? inputs.planRevision() : std::nullopt;
        // Thrown before the repository is called, so without a shown scene and its plan revision
        // no restore is sent.
        if (!shown || !plan)
            throw StateError("No scene world is shown.");
        const QString key = inputs.idempotencyKey ? inputs.idempotencyKey() : generateSceneMutationIdempotencyKey();
        co_await inputs.repository->restoreSavedVersion(*plan, *shown, key, inputs.islandId, id);
        if (!inputs.refreshScene)
            throw StateError("Restore did not converge.");
        // A restore is expected to produce a newer scene version, not to go back to an old number:
        // with version 7 shown, the refresh has to reach at least 8. Not reaching it counts as a
        // failed action.
        const bool reached = co_await inputs.refreshScene(*shown + 1);
        if (!reached)
            throw StateError("Restore did not converge.");
        co_return;
    }
    }
}

// Draws the current state from scratch. With nothing loading, failed or loaded, the content is
// just the stretch.
void IslandSceneSavedVersionsDialog::rebuild()
{
    const auto theme = VantrelTheme::of(this);
    auto *body = new QWidget();
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);
    // The bar needs both conditions: a reload over existing lists falls through to the last branch
    // and keeps them on screen.
    if (_loading && !_loaded) {
        auto *bar = busyBar(body, 48);
        bar->setObjectName(QStringLiteral("busy"));
        layout->addSpacing(24);
        layout->addWidget(bar, 0, Qt::AlignCenter);
    } else if (_loadFailed) {
        layout->addWidget(text(QStringLiteral("历史版本暂时无法加载，现有场景没有改变。"),
                               VantrelText::tinted(theme->textTheme.bodyMedium, T::ink), "loadFailure", body));
        auto *reload = new VantrelButton({.text = QStringLiteral("重新加载"), .kind = VantrelButton::Kind::secondary,
                                          .key = QStringLiteral("savedVersionsReload")},
                                         body);
        // The dialog is the context object, so Qt drops the connection when the dialog is
        // destroyed and `this` stays valid in the handler.
        connect(reload, &QAbstractButton::clicked, this, [this] { async::spawn(load()); });
        layout->addWidget(reload, 0, Qt::AlignLeft);
    } else if (_loaded) {
        layout->addWidget(buildLists(body));
    }
    // Takes up the spare height so that short content stays at the top of the scroll area.
    layout->addStretch(1);
    // The old content goes later: one of its buttons may be the sender of this change.
    if (QWidget *old = _scroll->takeWidget()) {
        // deleteLater() leaves the widget alive until control returns to the event loop, so it is
        // hidden for that time.
        old->hide();
        old->deleteLater();
    }
    _scroll->setContent(body);
}

// Requires _loaded to hold a value; rebuild() calls it only in that branch.
QWidget *IslandSceneSavedVersionsDialog::buildLists(QWidget *parent)
{
    const auto theme = VantrelTheme::of(this);
    const VantrelTextStyle title = VantrelText::tinted(theme->textTheme.titleSmall, T::slate, 600);
    const VantrelTextStyle muted = VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk);
    auto *lists = new QWidget(parent);
    auto *layout = new QVBoxLayout(lists);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);
    // A reference is enough here because the rows are built without an await; the handlers below
    // must copy what they need.
    const History &history = *_loaded;
    // Three saved versions read "3/5 个长期版本". Only the first number comes from the data, the 5 is
    // part of the text.
    layout->addWidget(text(QString::number(history.versions.size()) + QStringLiteral("/5 个长期版本"),
                           VantrelText::tinted(theme->textTheme.labelLarge, T::slate, 600), "savedVersionCount", lists));
    if (history.versions.isEmpty())
        layout->addWidget(text(QStringLiteral("还没有保存的版本。"), muted, "noSavedVersions", lists));
    QPointer<IslandSceneSavedVersionsDialog> self(this);
    for (const IslandSceneSavedVersion &version : history.versions) {
        auto *row = new QWidget(lists);
        row->setObjectName(QStringLiteral("savedVersionRow"));
        // Ties the row to its version, since the object name is the same for all rows.
        row->setProperty("savedVersionId", version.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(kGap);
        auto *labels = new QVBoxLayout();
        labels->setSpacing(2);
        labels->addWidget(text(version.title, title, "savedVersionTitle", row));
        labels->addWidget(text(dateLabel(version.createdAt), muted, "savedVersionDate", row));
        line->addLayout(labels, 1);
        if (_inputs.mayManage) {
            // Copied for the click handlers: `version` lives inside _loaded, which the next load
            // replaces.
            const QString id = version.id;
            // Captures by reference and is used only within this pass of the loop; the handler it
            // connects holds its own copies of self, action and id.
            const auto add = [&](VantrelIcon icon, const char *label, const char *key, Action action) {
                auto *button = new VantrelIconButton({.icon = icon,
                                                      .label = QString::fromUtf8(label),
                                                      .key = QString::fromLatin1(key),
                                                      .size = QSize(40, 40),
                                                      .iconSize = 20,
                                                      .tone = VantrelIconButton::Tone::quiet},
                                                     row);
                button->setEnabled(!_busy);
                connect(button, &QAbstractButton::clicked, this, [self, action, id] {
                    if (self)
                        async::spawn(self->run(action, id));
                });
                line->addWidget(button);
            };
            add(VantrelIcon::restore, "恢复此版本", "restoreSavedVersion", Action::restore);
            add(VantrelIcon::deleteOutline, "取消保存", "removeSavedVersion", Action::remove);
        }
        layout->addWidget(row);
    }
    // Without requests the divider and the heading are left out too.
    if (!history.requests.isEmpty()) {
        auto *divider = new QFrame(lists);
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color: rgba(82, 107, 130, 60);"));
        layout->addWidget(divider);
        layout->addWidget(new VantrelSectionHeading({.title = QStringLiteral("管理员保存申请"),
                                                     .key = QStringLiteral("savedVersionRequestsHeading")},
                                                    lists));
        for (const IslandSceneSavedVersionRequest &request : history.requests) {
            auto *row = new QWidget(lists);
            row->setObjectName(QStringLiteral("savedVersionRequestRow"));
            row->setProperty("requestId", request.id);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(kGap);
            auto *labels = new QVBoxLayout();
            labels->setSpacing(2);
            // Only the first eight characters of the id are shown: "a1b2c3d4-e5f6" becomes
            // "a1b2c3d4". A shorter id is shown whole.
            labels->addWidget(text(QStringLiteral("版本 ") + request.sceneVersionId.left(8), title, "requestVersion", row));
            labels->addWidget(text(statusText(request.status), muted, "requestStatus", row));
            line->addLayout(labels, 1);
            // A request that is already decided or canceled shows its status and no buttons, as
            // does each request for someone who may not manage.
            if (_inputs.mayManage && request.status == IslandSceneSavedVersionRequestStatus::pending) {
                const QString id = request.id;
                auto *reject = new VantrelButton({.text = QStringLiteral("拒绝"), .kind = VantrelButton::Kind::secondary,
                                                  .key = QStringLiteral("rejectSaveRequest")},
                                                 row);
                auto *approve = new VantrelButton({.text = QStringLiteral("批准保存"), .kind = VantrelButton::Kind::primary,
                                                   .key = QStringLiteral("approveSaveRequest")},
                                                  row);
                reject->setEnabled(!_busy);
                approve->setEnabled(!_busy);
                connect(reject, &QAbstractButton::clicked, this, [self, id] {
                    if (self)
                        async::spawn(self->run(Action::reject, id));
                });
                connect(approve, &QAbstractButton::clicked, this, [self, id] {
                    if (self)
                        async::spawn(self->run(Action::approve, id));
                });
                line->addWidget(reject);
                line->addWidget(approve);
            }
            layout->addWidget(row);
        }
    }
    return lists;
}

QCoro::Task<void> showIslandSceneSavedVersionsDialog(QPointer<QWidget> context, IslandSceneSavedVersionsInputs inputs)
{
    // The context is a QPointer, so a widget that is already gone reads as null; the call then
    // completes without opening a dialog.
    if (!context)
        co_return;
    auto *dialog = new IslandSceneSavedVersionsDialog(std::move(inputs), context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    async::SharedPromise<void> closed;
    // Covers each way a dialog finishes, accepted or rejected. The handler holds its own copy of
    // the promise, not a reference into this coroutine.
    QObject::connect(dialog, &QDialog::finished, dialog, [closed]() mutable { closed.resolve(); });
    // Covers a dialog deleted without finishing, for example along with its parent; the await
    // below would otherwise never end. After an ordinary close both handlers run, so resolve() is
    // called twice.
    QObject::connect(dialog, &QObject::destroyed, dialog, [closed]() mutable { closed.resolve(); });
    // open() returns at once and does not block in a nested event loop; the waiting is done by the
    // future below.
    dialog->open();
    const async::SharedFuture<void> done = closed.future();
    co_await done;
}
