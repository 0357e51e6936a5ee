/*
 * Shows the AI usage page from the controller's state and sends the user's actions back to the
 * controller. Every change signal leads to rebuild, which makes either a loading view or a whole
 * new column, so the widgets in a column hold no lasting state. What must outlast a rebuild lives
 * in the panel: the search field, the finance panel and the open or closed sections. Quota changes
 * first pass through a dialog, then the controller.
 */
#include "features/ops/presentation/views/ops_ai_panel.h"

#include "design/theme/vantrel_theme.h"
#include "design/widgets/replace_later.h"
#include "design/widgets/vantrel_progress_line.h"
#include "features/ops/admin_ui/ops_ai_texts.h"
#include "features/ops/controllers/ops_ai_controller.h"
#include "features/ops/presentation/ai_finance/ai_finance_panel.h"
#include "features/ops/presentation/views/ops_ai_quota_dialogs.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kMaximumWidth = 1760;

// A heading that opens and closes the body under it.
QWidget *collapsible(const QString &title, const QString &key, bool expanded, QWidget *body,
                     std::function<void(bool)> toggled, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *section = opsColumn(parent, 8);
    section->setObjectName(key);
    // The header is a checkable button, so its checked state is the open state and a click or key
    // press flips both.
    QPushButton *header = opsButton(title, OpsButtonKind::text, OpsIconName::expandMore, section);
    header->setObjectName(key + QStringLiteral("-header"));
    header->setCheckable(true);
    header->setChecked(expanded);
    // Added to the button's existing style sheet, because setting a new one alone would drop the
    // look that opsButton gave it.
    header->setStyleSheet(header->styleSheet() + QStringLiteral("QPushButton { text-align: left; }"));
    section->layout()->addWidget(header);
    body->setParent(section);
    body->setVisible(expanded);
    section->layout()->addWidget(body);
    // Connected after setChecked, so the initial state does not call back; only later toggles
    // reach the caller, which uses them to remember the state for the next rebuild.
    QObject::connect(header, &QPushButton::toggled, section, [body, toggled = std::move(toggled)](bool on) {
        body->setVisible(on);
        toggled(on);
    });
    return section;
}

QWidget *textLines(const QStringList &lines, const VantrelTextStyle &style, QWidget *parent)
{
    QWidget *column = opsColumn(parent, 4);
    for (const QString &line : lines) {
        column->layout()->addWidget(opsText(line, style, column));
    }
    return column;
}

// The title is followed by one label per line of the usage text; `detailed` is passed on to the
// text builder and changes nothing else here.
QWidget *usageSummary(const QString &title, const OpsAiUsage &usage, bool detailed, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *column = opsColumn(parent, 4);
    column->layout()->addWidget(opsText(title, theme->textTheme.titleMedium, column, 1));
    const QStringList lines = opsAiUsageLines(usage, detailed);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QLabel *line = opsText(lines.at(i), theme->textTheme.bodyMedium, column);
        // Only the last line gets the object name, so the order in which opsAiUsageLines returns
        // its lines matters here. An empty list gives just the title.
        if (i == lines.size() - 1)
            line->setObjectName(QStringLiteral("ops-ai-known-subtotal"));
        column->layout()->addWidget(line);
    }
    return column;
}

// A choice of texts valued by an optional word (none first).
QComboBox *wordChoice(const QList<std::pair<QString, std::optional<QString>>> &items,
                      const std::optional<QString> &current, const QString &key, QWidget *parent)
{
    QComboBox *choice = opsChoice(parent);
    choice->setObjectName(key);
    for (const auto &[label, value] : items) {
        // An item without a word stores an invalid variant, which wordOf turns back into an empty
        // optional. This keeps "no filter" apart from every real word.
        choice->addItem(label, value ? QVariant(*value) : QVariant());
        // Two empty optionals are equal, so a missing current value selects the item without a
        // word. If no item matches, the combo box stays on its first one.
        if (value == current)
            choice->setCurrentIndex(choice->count() - 1);
    }
    return choice;
}

// The inverse of what wordChoice stores; it also gives an empty optional when nothing is selected.
std::optional<QString> wordOf(const QComboBox *choice)
{
    const QVariant data = choice->currentData();
    return data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt;
}

// Starts a controller operation from a click; its outcome lands in the controller's state.
template <typename Call>
void start(const std::weak_ptr<OpsAiController> &weak, Call call)
{
    // Does nothing once the controller is gone. While it exists, the locked pointer keeps it alive
    // for the length of the call. The result is dropped on purpose, as the view learns the outcome
    // from the state.
    if (auto controller = weak.lock())
        (void)call(*controller);
}

} // namespace

// Creates the widgets that live as long as the panel, connects them and builds the first column.
// The controller must not be null: it is used here and in each rebuild without a test.
OpsAiPanel::OpsAiPanel(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _dependencies(std::move(dependencies)), _layout(new QVBoxLayout(this)),
      _scroll(new OpsScrollPanel(QStringLiteral("ops-ai-panel"), this)),
      _search(new OpsTextField(QStringLiteral("按用户 ID、显示名或邮箱查找"), QStringLiteral("ops-ai-search"), this))
{
    setObjectName(QStringLiteral("ops-ai-usage"));
    // With a finance panel the management section starts closed, since it is then secondary;
    // without one it is the main content and starts open.
    _managementExpanded = !_dependencies.financePanel;
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->addWidget(_scroll);
    // The field waits hidden under the panel until buildUsers places it in a row.
    _search->hide();
    connect(_search->edit(), &QLineEdit::returnPressed, this, [this] {
        start(_dependencies.controller, [this](OpsAiController &c) { return c.search(_search->text()); });
    });
    // The factory is optional. When it is missing, _finance keeps its default and buildColumn
    // leaves that part out.
    if (_dependencies.financePanel) {
        // The callback captures a weak pointer, so a finance panel that keeps the callback does
        // not also keep the controller alive.
        const std::weak_ptr<OpsAiController> weak = _dependencies.controller;
        _finance = _dependencies.financePanel(this, [weak](const QString &userId) {
            start(weak, [&](OpsAiController &c) { return c.selectUser(userId); });
        });
        _finance->hide();
    }
    connect(_dependencies.controller.get(), &OpsAiController::changed, this, &OpsAiPanel::rebuild);
    // The signal reports later changes only, so the state that already exists has to be drawn
    // here.
    rebuild();
}

OpsAiPanel::~OpsAiPanel() = default;

// Chooses between the loading view and the column, with `_shown` holding the loading view while
// there is one. It runs on each change signal, so it must work from either of the two forms.
void OpsAiPanel::rebuild()
{
    const OpsAiState &state = _dependencies.controller->state();
    // Holds only while there is nothing to show yet. A reload that still has an overview or users
    // keeps the column, with the old figures, in place of a spinner.
    if (state.isLoading && !state.overview && state.users.isEmpty()) {
        // The field may sit in the present column. Taking it back under the panel keeps it, and
        // the text typed into it, independent of that column.
        _search->setParent(this);
        _search->hide();
        _scroll->hide();
        auto *waiting = new QWidget(this);
        waiting->setObjectName(QStringLiteral("ops-ai-loading"));
        auto *layout = new QVBoxLayout(waiting);
        auto *spinner = new VantrelProgressLine({QColor(0x2C, 0x72, 0xB1), QColor(0xE3, 0xEA, 0xF1), true}, waiting);
        spinner->setFixedSize(160, 4);
        spinner->setIndeterminate();
        // Stretches of 1 above and 2 below put the line at a third of the free height.
        layout->addStretch(1);
        layout->addWidget(spinner, 0, Qt::AlignCenter);
        layout->addStretch(2);
        // A second loading state replaces the view already in the layout rather than adding
        // another under it.
        if (_shown) {
            replaceLater(_layout, _shown, waiting);
        } else {
            _layout->addWidget(waiting);
            _shown = waiting;
        }
        return;
    }
    if (_shown) {
        // Hidden first, because the deletion waits for the event loop and the old view would
        // otherwise share the space with the column.
        _shown->hide();
        _shown->deleteLater();
        _shown = nullptr;
    }
    _scroll->show();
    // The column is complete before setColumn receives it. By then the search field and the
    // finance panel have left the former column, so they do not depend on what becomes of it.
    _scroll->setColumn(buildColumn(state));
}

// Builds the page from top to bottom: range and refresh, finance, overview, results of writes,
// then either the user list or one user's detail. Failures add a banner and do not stop the rest,
// so data that is still there stays visible.
QWidget *OpsAiPanel::buildColumn(const OpsAiState &state)
{
    const auto theme = VantrelTheme::of(this);
    const std::weak_ptr<OpsAiController> weak = _dependencies.controller;
    QWidget *column = opsColumn(this, 12);
    column->setMaximumWidth(kMaximumWidth);
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    layout->addWidget(opsText(QStringLiteral("AI 用量与费用"), theme->textTheme.titleLarge, column, 1));

    auto *controls = new QWidget(column);
    auto *controlRow = new QHBoxLayout(controls);
    controlRow->setContentsMargins(0, 0, 0, 0);
    controlRow->setSpacing(12);
    // wordChoice works with words, so a number of days travels as text: 7 is stored as "7" and
    // read back by toInt as 7. The full range has no word and reaches setWindow as an empty
    // optional.
    const auto days = [](int value) { return std::optional<QString>(QString::number(value)); };
    QComboBox *window = wordChoice({{QStringLiteral("全部已记录"), std::nullopt},
                                    {QStringLiteral("最近 7 天"), days(7)},
                                    {QStringLiteral("最近 30 天"), days(30)}},
                                   state.windowDays ? days(*state.windowDays) : std::nullopt,
                                   QStringLiteral("ops-ai-window"), controls);
    window->setEnabled(!state.isLoading);
    // `activated` is sent for a user's choice only, so selecting the current item during a rebuild
    // does not start another request.
    connect(window, &QComboBox::activated, this, [weak, window] {
        const auto word = wordOf(window);
        start(weak, [&](OpsAiController &c) {
            return c.setWindow(word ? std::optional<int>(word->toInt()) : std::nullopt);
        });
    });
    controlRow->addWidget(window);
    QPushButton *refresh = opsButton(QStringLiteral("刷新 AI 数据"), OpsButtonKind::outlined, OpsIconName::refresh, controls);
    refresh->setObjectName(QStringLiteral("ops-ai-refresh"));
    connect(refresh, &QPushButton::clicked, this, [weak] { start(weak, [](OpsAiController &c) { return c.load(); }); });
    controlRow->addWidget(refresh);
    controlRow->addStretch(1);
    layout->addWidget(controls);

    if (state.overviewFailure)
        layout->addWidget(opsStatusBanner(state.overviewFailure->message(), true, column));
    if (_finance) {
        // Kept across rebuilds, so that its document and the dashboard's search survive.
        _finance->setParent(column);
        // The finance panel follows the range that the controller's state holds, so both parts of
        // the page cover the same period.
        _finance->setWindow(state.from, state.to);
        layout->addWidget(_finance);
        // Changing a widget's parent hides it in Qt, so it needs show() after each move into a new
        // column.
        _finance->show();
    }
    // The first usage block covers the users and is detailed; the one for the system's own calls
    // is shorter.
    if (state.overview) {
        QWidget *body = opsColumn(column, 12);
        body->layout()->addWidget(textLines(opsAiOverviewLines(*state.overview), theme->textTheme.bodyMedium, body));
        body->layout()->addWidget(
            usageSummary(QStringLiteral("用户作业与调用（全部用户）"), state.overview->userUsage, true, body));
        body->layout()->addWidget(usageSummary(QStringLiteral("系统探针调用"), state.overview->systemUsage, false, body));
        // The callback stores the open state in the panel, because this section is thrown away
        // with its column.
        layout->addWidget(collapsible(QStringLiteral("服务状态与 Token 明细"), QStringLiteral("ops-ai-overview"),
                                      _overviewExpanded, body, [this](bool on) { _overviewExpanded = on; }, column));
    }
    layout->addWidget(opsDivider(column));
    if (state.writeFailure)
        layout->addWidget(opsStatusBanner(state.writeFailure->message(), true, column));
    if (state.notice)
        layout->addWidget(opsStatusBanner(*state.notice, false, column));
    // An unconfirmed write is shown above the management section, so it stays in sight whichever
    // user is selected and even when that section is closed.
    if (state.pendingWrite)
        layout->addWidget(buildPendingWrite(state, column));

    // The open state is reset only when the selection changes; other rebuilds keep what the user
    // chose. With a finance panel, picking a user opens the section and going back to the list
    // closes it. Without one it is open in both cases.
    if (state.selectedUserId != _managementUser) {
        _managementUser = state.selectedUserId;
        // Without the finance panel the user list is the tab's main content: open at once.
        _managementExpanded = state.selectedUserId.has_value() || !_dependencies.financePanel;
    }
    // Exactly one of the two is built, and each also settles where the search field goes: into the
    // list's row, or back under the panel.
    QWidget *management = state.selectedUserId ? buildDetail(state, column) : buildUsers(state, column);
    layout->addWidget(collapsible(QStringLiteral("额度与原始调用明细"),
                                  QStringLiteral("ops-ai-management-") + state.selectedUserId.value_or(QString()),
                                  _managementExpanded, management, [this](bool on) { _managementExpanded = on; },
                                  column));
    return column;
}

// Builds the search row and the list of users loaded so far. Return in the field and the button
// beside it run the same search.
QWidget *OpsAiPanel::buildUsers(const OpsAiState &state, QWidget *parent)
{
    const auto theme = VantrelTheme::of(this);
    const std::weak_ptr<OpsAiController> weak = _dependencies.controller;
    QWidget *column = opsColumn(parent, 8);
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    layout->addWidget(opsText(QStringLiteral("用户"), theme->textTheme.titleMedium, column, 1));
    auto *searchRow = new QWidget(column);
    auto *row = new QHBoxLayout(searchRow);
    row->setContentsMargins(0, 0, 0, 0);
    // The same field moves into each new row, which keeps its text across rebuilds; show() undoes
    // the hiding that comes with the new parent.
    _search->setParent(searchRow);
    _search->show();
    row->addWidget(_search, 1);
    QToolButton *find = opsIconButton(OpsIconName::search, QStringLiteral("查找"), searchRow);
    find->setObjectName(QStringLiteral("ops-ai-search-button"));
    connect(find, &QToolButton::clicked, this, [this, weak] {
        start(weak, [this](OpsAiController &c) { return c.search(_search->text()); });
    });
    row->addWidget(find, 0, Qt::AlignBottom);
    layout->addWidget(searchRow);
    if (state.usersFailure)
        layout->addWidget(opsStatusBanner(state.usersFailure->message(), true, column));
    // The note waits for the end of loading, since an empty list means "no match" only once the
    // answer is there.
    if (state.users.isEmpty() && !state.isLoading)
        layout->addWidget(opsText(QStringLiteral("没有匹配用户。"), theme->textTheme.bodyMedium, column));
    for (const OpsAiUser &user : state.users) {
        // The id is copied into the handler because `user` refers to an element of the state,
        // which may have been replaced by the time of the click.
        layout->addWidget(opsListItem({.title = user.displayName,
                                       .subtitle = {opsAiUserRowText(user)},
                                       .key = QStringLiteral("ops-ai-user-") + user.userId,
                                       .onPress = [weak, id = user.userId] {
                                           start(weak, [&](OpsAiController &c) { return c.selectUser(id); });
                                       }},
                                      column));
    }
    // A cursor means that there are further users to fetch; the loading flag goes along so that
    // the button can reflect a request in progress.
    layout->addWidget(opsLoadMoreButton(state.usersCursor.has_value(), state.isLoadingMoreUsers, [weak] {
        start(weak, [](OpsAiController &c) { return c.loadMoreUsers(); });
    }, column));
    return column;
}

// Builds the view of the selected user: state of loading, usage, quota buckets, actions, history
// and calls. It may run before the detail has arrived, so it has to cope with a selection that has
// no data.
QWidget *OpsAiPanel::buildDetail(const OpsAiState &state, QWidget *parent)
{
    // The detail has no search row. The field goes back under the panel, hidden, so that it
    // outlasts the list's column and still has its text when the list returns.
    _search->setParent(this);
    _search->hide();
    const auto theme = VantrelTheme::of(this);
    const std::weak_ptr<OpsAiController> weak = _dependencies.controller;
    QWidget *column = opsColumn(parent, 10);
    column->setObjectName(QStringLiteral("ops-ai-detail"));
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    // Shown above the detail, not in its place, so a change of island leaves any figures already
    // there readable.
    if (state.isLoadingSelection) {
        auto *bar = new VantrelProgressLine({QColor(0x2C, 0x72, 0xB1), QColor(0xE3, 0xEA, 0xF1), false}, column);
        bar->setFixedHeight(3);
        bar->setIndeterminate();
        layout->addWidget(bar);
    }
    if (state.detailFailure)
        layout->addWidget(opsStatusBanner(state.detailFailure->message(), true, column));
    // While there is no detail, the column holds just the progress line and the failure, as far as
    // they apply; all code below may then use the detail freely.
    if (!state.detail)
        return column;
    const OpsAiUserDetail &detail = *state.detail;
    layout->addWidget(opsText(detail.user.displayName + QStringLiteral(" · ") + detail.user.userId,
                              theme->textTheme.titleMedium, column, 1));
    layout->addWidget(opsText(QStringLiteral("策略修订 ") + QString::number(detail.user.policy.revision)
                                  + QStringLiteral(" · 最近使用 ") + formatOpsNullableDate(detail.user.lastUsedAt),
                              theme->textTheme.bodyMedium, column));
    layout->addWidget(usageSummary(QStringLiteral("此用户用量"), detail.user.usage, true, column));

    // The first entry has no id and stands for the whole user; choosing it sends an empty island
    // to setIsland.
    QList<std::pair<QString, std::optional<QString>>> islands{{QStringLiteral("选择岛屿查看局部额度"), std::nullopt}};
    for (const OpsAiIsland &island : detail.islands) {
        islands.append({island.name, island.islandId});
    }
    QComboBox *islandChoice = wordChoice(islands, state.islandId, QStringLiteral("ops-ai-island"), column);
    // Starts at 1 because the first entry is only a prompt. The island names get a tooltip with
    // their full text, as a narrow list may cut them.
    for (int i = 1; i < islandChoice->count(); ++i) {
        islandChoice->setItemData(i, opsPlainTooltip(islandChoice->itemText(i)), Qt::ToolTipRole);
    }
    islandChoice->setEnabled(!state.isLoadingSelection);
    connect(islandChoice, &QComboBox::activated, this, [weak, islandChoice] {
        const auto island = wordOf(islandChoice);
        start(weak, [&](OpsAiController &c) { return c.setIsland(island); });
    });
    layout->addWidget(islandChoice);
    // Gives each quota line its own object name and adds it in the order of the calls.
    const auto line = [&](const QString &text, const char *key) {
        QLabel *label = opsText(text, theme->textTheme.bodyMedium, column);
        label->setObjectName(QString::fromLatin1(key));
        layout->addWidget(label);
    };
    line(opsAiBucketLine(QStringLiteral("整岛初始"), detail.wholeStarter), "ops-ai-bucket-starter");
    line(opsAiBucketLine(QStringLiteral("整岛每月"), detail.wholeMonthly), "ops-ai-bucket-monthly");
    // The local bucket exists only in a detail that has one; otherwise the line tells the user to
    // choose an island.
    line(detail.localDaily ? opsAiBucketLine(QStringLiteral("此岛每日局部"), *detail.localDaily)
                           : QStringLiteral("选择岛屿后显示局部额度。"),
         "ops-ai-bucket-local");
    // A role that may only read gets no buttons at all, while the others see them disabled when a
    // write is not possible.
    if (!_dependencies.readOnly) {
        // A new change must wait for a running write and also for one with an unconfirmed result.
        // Otherwise a second change could be started before it is known whether the first took
        // effect.
        const bool canWrite = !state.isWriting && !state.pendingWrite;
        QPushButton *limits = opsButton(QStringLiteral("调整额度"), OpsButtonKind::outlined, std::nullopt, column);
        limits->setObjectName(QStringLiteral("ops-ai-edit-limits"));
        limits->setEnabled(canWrite);
        // The click starts a coroutine and drops its task; the dialog and the write go on after
        // the handler has returned.
        connect(limits, &QPushButton::clicked, this, [this] { (void)editLimits(); });
        QPushButton *grantButton = opsButton(QStringLiteral("追加当前周期"), OpsButtonKind::filled, std::nullopt, column);
        grantButton->setObjectName(QStringLiteral("ops-ai-grant"));
        grantButton->setEnabled(canWrite);
        connect(grantButton, &QPushButton::clicked, this, [this] { (void)grant(); });
        layout->addWidget(opsWrapRow({limits, grantButton}, 8, column));
    }
    line(opsAiDetailTokenLine(detail), "ops-ai-detail-tokens");

    QWidget *history = opsColumn(column, 4);
    history->setObjectName(QStringLiteral("ops-ai-change-history"));
    history->layout()->addWidget(opsText(QStringLiteral("最近额度变更（最多 20 条）"), theme->textTheme.titleMedium, history, 1));
    if (detail.changes.isEmpty())
        history->layout()->addWidget(opsText(QStringLiteral("暂无额度变更记录。"), theme->textTheme.bodyMedium, history));
    for (const OpsAiChange &change : detail.changes) {
        const QStringList lines = opsAiChangeLines(change);
        // The first line is the heading, the last the small print and those between are body text:
        // three lines give title, body, small. The test for the first line comes first, so a
        // single line counts as a heading.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const VantrelTextStyle &style = i == 0 ? theme->textTheme.titleSmall
                                            : i == lines.size() - 1 ? theme->textTheme.bodySmall
                                                                    : theme->textTheme.bodyMedium;
            history->layout()->addWidget(opsText(lines.at(i), style, history));
        }
        history->layout()->addWidget(opsDivider(history));
    }
    layout->addWidget(history);
    layout->addWidget(opsDivider(column));
    layout->addWidget(buildCalls(state, column));
    return column;
}

// Lists the calls loaded so far under two filters. The current choices come from the state, so
// each rebuild shows the filters that the controller holds.
QWidget *OpsAiPanel::buildCalls(const OpsAiState &state, QWidget *parent)
{
    const auto theme = VantrelTheme::of(this);
    const std::weak_ptr<OpsAiController> weak = _dependencies.controller;
    QWidget *column = opsColumn(parent, 8);
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    layout->addWidget(opsText(QStringLiteral("模型调用"), theme->textTheme.titleMedium, column, 1));
    auto *filters = new QWidget(column);
    auto *row = new QHBoxLayout(filters);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    QComboBox *mode = wordChoice({{QStringLiteral("全部模式"), std::nullopt},
                                  {QStringLiteral("整岛"), QStringLiteral("WHOLE_ISLAND")},
                                  {QStringLiteral("局部"), QStringLiteral("LOCAL")}},
                                 state.mode, QStringLiteral("ops-ai-call-mode"), filters);
    QComboBox *outcome = wordChoice({{QStringLiteral("全部结果"), std::nullopt},
                                     {QStringLiteral("成功"), QStringLiteral("SUCCEEDED")},
                                     {QStringLiteral("失败"), QStringLiteral("FAILED")},
                                     {QStringLiteral("未知"), QStringLiteral("UNKNOWN")}},
                                    state.outcome, QStringLiteral("ops-ai-call-outcome"), filters);
    // Either box sends both values, so changing one keeps the other. With "局部" chosen and all
    // outcomes, the call gets "LOCAL" and an empty optional.
    const auto filter = [weak, mode, outcome] {
        const auto m = wordOf(mode);
        const auto o = wordOf(outcome);
        start(weak, [&](OpsAiController &c) { return c.setCallFilter(m, o); });
    };
    connect(mode, &QComboBox::activated, this, filter);
    connect(outcome, &QComboBox::activated, this, filter);
    row->addWidget(mode);
    row->addWidget(outcome);
    row->addStretch(1);
    layout->addWidget(filters);
    if (state.callsFailure)
        layout->addWidget(opsStatusBanner(state.callsFailure->message(), true, column));
    if (state.calls.isEmpty())
        layout->addWidget(opsText(QStringLiteral("所选范围没有已记录调用。"), theme->textTheme.bodyMedium, column));
    // All the rows share one key, so they can be found as a group but not one by one.
    for (const OpsAiCall &call : state.calls) {
        const OpsItemText text = opsAiCallText(call);
        layout->addWidget(
            opsListItem({.title = text.title, .subtitle = text.subtitle, .key = QStringLiteral("ops-ai-call")}, column));
    }
    layout->addWidget(opsLoadMoreButton(state.callsCursor.has_value(), state.isLoadingMoreCalls, [weak] {
        start(weak, [](OpsAiController &c) { return c.loadMoreCalls(); });
    }, column));
    return column;
}

QWidget *OpsAiPanel::buildPendingWrite(const OpsAiState &state, QWidget *parent)
{
    const auto theme = VantrelTheme::of(this);
    const std::weak_ptr<OpsAiController> weak = _dependencies.controller;
    QWidget *column = opsColumn(parent, 8);
    column->setObjectName(QStringLiteral("ops-ai-pending-write"));
    const bool readOnly = _dependencies.readOnly;
    column->layout()->addWidget(
        opsText(readOnly ? QStringLiteral("上次额度操作结果未确认；当前角色只能查看，请核对审计记录。")
                         : QStringLiteral("上次额度操作结果未确认。重试会使用同一操作编号与内容。"),
                theme->textTheme.bodyMedium, column));
    column->layout()->addWidget(
        opsText(QStringLiteral("目标用户：") + state.pendingWrite->userId, theme->textTheme.bodyMedium, column));
    QPushButton *retry = opsButton(QStringLiteral("原样重试"), OpsButtonKind::filled, std::nullopt, column);
    retry->setObjectName(QStringLiteral("ops-ai-retry-write"));
    // Repeating is a write, so it is closed to a read-only role and while another write runs.
    // Checking stays open to that role, because it only has to wait for a running write.
    retry->setEnabled(!readOnly && !state.isWriting);
    connect(retry, &QPushButton::clicked, this,
            [weak] { start(weak, [](OpsAiController &c) { return c.retryPendingWrite(); }); });
    QPushButton *check = opsButton(QStringLiteral("刷新并核对"), OpsButtonKind::text, std::nullopt, column);
    check->setObjectName(QStringLiteral("ops-ai-check-write"));
    check->setEnabled(!state.isWriting);
    connect(check, &QPushButton::clicked, this,
            [weak] { start(weak, [](OpsAiController &c) { return c.refreshPendingWrite(); }); });
    column->layout()->addWidget(opsWrapRow({retry, check}, 8, column));
    return column;
}

// Asks for the amount in a dialog, then passes the draft to the controller. The coroutine returns
// to the event loop while the dialog is open, so state may change in the meantime.
QCoro::Task<void> OpsAiPanel::grant()
{
    // This copy of the shared pointer lives in the coroutine and keeps the controller alive across
    // both waits. After the dialog only this copy and the draft are used, not the panel's members.
    const auto controller = _dependencies.controller;
    const auto &state = controller->state();
    // Without a detail there is nothing for the dialog to show, so the call ends quietly.
    if (!state.detail)
        co_return;
    const auto draft = co_await showOpsAiGrantDialog(this, *state.detail, state.islandId);
    // No draft means that the dialog gave nothing to apply, and nothing is sent.
    if (!draft)
        co_return;
    co_await controller->grant(draft->amount, draft->islandId, draft->kind, draft->reason);
}

// Follows the same steps as grant(): hold the controller, require a detail, wait for the dialog,
// and write only if it returned a draft. The limits apply to the user as a whole, so no island is
// passed on.
QCoro::Task<void> OpsAiPanel::editLimits()
{
    const auto controller = _dependencies.controller;
    if (!controller->state().detail)
        co_return;
    const auto draft = co_await showOpsAiLimitsDialog(this, *controller->state().detail);
    if (!draft)
        co_return;
    co_await controller->setQuota(draft->limits, draft->reason);
}
