/*
 * Shows an island's name, character and figures in a side panel, and lets the user rename the
 * island. A change in one of the controllers leads to `rebuild`, which takes a snapshot of what is
 * to be shown, compares it with the last one and, if they differ, builds a whole new body and
 * swaps it in. A growth notice is held in the panel itself and removed by a timer. Renaming runs
 * in a separate dialog as a coroutine on the name controller; the panel reads the saving state and
 * the failure from that same controller, so both follow one source.
 */
#include "features/island_home/presentation/island_status_panel.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_text_field.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/shell/side_panel_frame.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/replace_later.h"
#include "design/widgets/themed_text_line.h"
#include "features/island_members/controllers/island_members_controller.h"
#include "features/islands/controllers/island_name_controller.h"
#include "features/islands/controllers/island_visual_state_controller.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/island_home/presentation/island_growth_signature_panel.h"
#include "features/reports/presentation/report_dialogs.h"
#include "features/islands/domain/voice_room.h"

#include "features/island_growth/controllers/island_growth_controller.h"
#include "features/island_growth/domain/island_growth_texts.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kNameMaxLength = 80;
// The gap is a bottom margin of each row, since the body's layout itself has zero spacing.
constexpr int kLineGap = 8;
constexpr int kChipMaxWidth = 126;
constexpr int kGrowthNoticeMs = 6000;

// The label takes the stretch and so pushes the value to the far edge. The row's accessible name
// joins both parts, so that "成员" and "3 位" are read as one phrase, "成员：3 位".
QWidget *statusLine(const QString &label, const QString &value, const VantrelTheme &theme, QWidget *parent,
                    const QString &name = {})
{
    auto *row = new QWidget(parent);
    row->setObjectName(name);
    row->setAccessibleName(label + QStringLiteral("：") + value);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, kLineGap);
    layout->addWidget(themedTextLine(label, theme.textTheme.bodyMedium, theme, row), 1);
    layout->addWidget(themedTextLine(value, theme.textTheme.titleSmall, theme, row));
    return row;
}

} // namespace

// The notice of a newly formed signature under the chip: a text button with the sparkle icon on a
// notice surface, announced as it appears; pressing it opens what the signature means.
QWidget *IslandStatusPanel::growthNotice(const QString &text, QWidget *parent)
{
    auto *button = new VantrelButton({.text = text,
                                      .kind = VantrelButton::Kind::quiet,
                                      .icon = VantrelIcon::autoAwesome,
                                      .key = QStringLiteral("island-growth-signature-notice"),
                                      .leading = true},
                                     nullptr);
    button->setAccessibleName(text);
    connect(button, &QAbstractButton::clicked, this, [this] { (void)openSignaturePanel(); });
    auto *surface = new VantrelHudSurface(button, VantrelHudSurfaceStyle::notice, QMargins(4, 4, 4, 4), parent);
    surface->setObjectName(QStringLiteral("island-growth-signature-notice-surface"));
    // Deferred to the next turn of the event loop, because at this point the button is not yet in
    // the panel's layout. With the button as context, the call is dropped if a rebuild deletes it
    // first.
    QTimer::singleShot(0, button, [button] {
        // A live region: the text is read out when the notice shows.
        QAccessibleEvent shown(button, QAccessible::Alert);
        QAccessible::updateAccessibility(&shown);
    });
    return surface;
}

// Each controller may be null; its connection is then skipped, and `shownNow` leaves its figures
// out. The connections use the panel as receiver, so they end with it. The frame's body layout has
// to be stored before the first `rebuild`, which puts the body into it.
IslandStatusPanel::IslandStatusPanel(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _d(std::move(dependencies))
{
    setObjectName(QStringLiteral("island-status-panel"));
    const SidePanelFrame frame = buildSidePanelFrame(this, QStringLiteral("岛屿状态"), 1);
    _layout = frame.body;
    if (_d.names) {
        connect(_d.names.get(), &IslandNameController::changed, this, &IslandStatusPanel::rebuild);
    }
    if (_d.members) {
        connect(_d.members.get(), &IslandMembersController::changed, this, &IslandStatusPanel::rebuild);
    }
    if (_d.visualState) {
        connect(_d.visualState.get(), &IslandVisualStateController::changed, this, &IslandStatusPanel::rebuild);
    }
    if (_d.voiceRooms) {
        connect(_d.voiceRooms.get(), &VoiceRoomsController::changed, this, &IslandStatusPanel::rebuild);
    }
    if (_d.growth) {
        // The notice is read first so that it is part of the new body. `readGrowthNotice` rebuilds
        // only when it finds one; the call after it covers the other growth changes, such as a new
        // signature, and returns early if nothing is left to update.
        connect(_d.growth.get(), &IslandGrowthController::changed, this, [this] {
            readGrowthNotice();
            rebuild();
        });
        QTimer::singleShot(0, this, [this] { readGrowthNotice(); }); // one accepted before the panel
    }
    rebuild();
}

IslandStatusPanel::~IslandStatusPanel() = default;

// Moves a pending notice from the growth controller into `_growthNotice`, from where `shownNow`
// and `rebuild` take it. Without a controller or a pending notice, a text already on show is left
// alone.
void IslandStatusPanel::readGrowthNotice()
{
    const auto notice = _d.growth ? _d.growth->takePendingSignatureNotice() : std::nullopt;
    if (!notice) {
        return;
    }
    _growthNotice = islandGrowthSignatureNoticeText(*notice);
    rebuild();
    const QString shown = _growthNotice;
    // The timer removes only the text it was started for. If notice A appears at 0 s and a
    // different notice B at 4 s, A's timer at 6 s finds B and leaves it; B goes at 10 s.
    QTimer::singleShot(kGrowthNoticeMs, this, [this, shown] {
        if (_growthNotice == shown) {
            _growthNotice.clear();
            rebuild();
        }
    });
}

// Returns null when there is no growth controller, no profile or no signature yet.
VantrelDialog *IslandStatusPanel::openSignaturePanel()
{
    // One branch of the conditional is nullopt, so the result is a temporary copy of the profile,
    // kept alive by the reference. It does not point into the controller's state.
    const auto &profile = _d.growth ? _d.growth->viewState().profile : std::nullopt;
    if (!profile || !profile->signature) {
        return nullptr;
    }
    return showIslandGrowthSignaturePanel(this, *profile->signature);
}

// Returns null when renaming is not allowed or there is no name controller. Otherwise the dialog
// deletes itself on closing, so the returned pointer must not be kept beyond that.
IslandRenameDialog *IslandStatusPanel::openRenameDialog()
{
    if (!_d.canRename || !_d.names) {
        return nullptr;
    }
    // `_d.summary` keeps the name the panel was created with, so the copy is given the current
    // name; otherwise the field would start with an outdated one after a rename.
    IslandSummary summary = _d.summary;
    if (_d.currentName) {
        summary.name = _d.currentName();
    }
    auto *dialog = new IslandRenameDialog(std::move(summary), _d.names, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // QDialog::open() returns at once; the outcome reaches the panel through the name controller's
    // `changed` signal, not through this call.
    dialog->open();
    return dialog;
}

// Collects what the body shows into one comparable value. Whatever can change while the panel
// lives has to be in it, or `rebuild` will take the new state for the old one and skip the update.
IslandStatusPanel::Shown IslandStatusPanel::shownNow() const
{
    Shown shown;
    shown.name = _d.currentName ? _d.currentName() : _d.summary.name;
    if (_d.names) {
        shown.saving = _d.names->state().isSaving;
        if (const auto &failure = _d.names->state().failure) {
            shown.failure = failure->message();
        }
    }
    // A source is set only when its controller has real data. One left unset tells the projection
    // that the figure is not known, which differs from a loaded value of zero or an empty list of
    // rooms.
    IslandHomeStatusSources sources;
    if (_d.visualState) {
        const IslandVisualStateControllerState &visual = _d.visualState->state();
        if (visual.visualState) {
            sources.layout = IslandHomeStatusSources::Layout{.buildings = visual.visualState->buildings.size(),
                                                            .decorations = visual.visualState->decorations.size()};
        }
        // Set as soon as there is a visual-state controller, even before it has a layout, so the
        // message for loading or for a failure can be shown as well.
        shown.live = true;
        shown.visualMessage = visualStateMessage(visual);
    }
    if (_d.members && _d.members->state().showsContent()) {
        sources.members = IslandHomeStatusSources::Members{.memberCount = _d.members->state().members.size(),
                                                          .activeMemberCount = _d.members->activeDisplayMemberCount()};
    }
    if (_d.voiceRooms && _d.voiceRooms->state().isLoaded()) {
        QList<VoiceRoomStatus> rooms;
        for (const VoiceRoom &room : _d.voiceRooms->state().rooms) {
            rooms.append(room.status);
        }
        sources.rooms = std::move(rooms);
    }
    shown.projection = projectIslandHomeStatus(_d.summary, sources);
    const auto &profile = _d.growth ? _d.growth->viewState().profile : std::nullopt;
    if (profile && profile->signature) {
        shown.signature = islandGrowthSignatureLabel(*profile->signature);
    }
    shown.notice = _growthNotice;
    return shown;
}

void IslandStatusPanel::rebuild()
{
    // Built again only when what it shows changed, not on every update of the island's controllers.
    Shown shown = shownNow();
    // The first call always builds, since there is no body to keep. Later calls with an equal
    // snapshot leave the widgets as they are, which also spares their focus and hover state.
    if (_body && _shown == shown) {
        return;
    }
    _shown = shown;
    const auto theme = VantrelTheme::of(this);
    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(body);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, kLineGap);
    auto *name = themedTextLine(shown.name, theme->textTheme.titleLarge, *theme, header, 2);
    name->setObjectName(QStringLiteral("island-status-name"));
    headerRow->addWidget(name, 1);
    if (_d.canRename && _d.names) {
        // The edit icon; while a rename runs, the progress ring in its place, disabled.
        auto *rename = new VantrelIconButton({.icon = VantrelIcon::edit,
                                              .label = QStringLiteral("编辑岛名"),
                                              .key = QStringLiteral("rename-island-button"),
                                              .size = QSize(40, 40),
                                              .iconSize = 20},
                                             header);
        // `saving` is part of the snapshot, so the start and the end of a rename each cause a
        // rebuild that switches this state.
        rename->setBusy(shown.saving);
        connect(rename, &QAbstractButton::clicked, this, [this] { (void)openRenameDialog(); });
        headerRow->addWidget(rename, 0, Qt::AlignTop);
    }
    layout->addWidget(header);

    // The island's character, once it has one: a chip that tells what it means.
    const auto &profile = _d.growth ? _d.growth->viewState().profile : std::nullopt;
    if (profile && profile->signature) {
        const IslandGrowthSignatureProjection signature = *profile->signature;
        auto *chip = new VantrelButton({.text = islandGrowthSignatureLabel(signature),
                                        .kind = VantrelButton::Kind::quiet,
                                        .icon = VantrelIcon::autoAwesome,
                                        .key = QStringLiteral("island-growth-signature-chip"),
                                        .leading = true},
                                       body);
        chip->setAccessibleName(QStringLiteral("岛屿气质：") + islandGrowthSignatureLabel(signature));
        chip->setMaximumWidth(kChipMaxWidth);
        connect(chip, &QAbstractButton::clicked, this, [this] { (void)openSignaturePanel(); });
        layout->addWidget(chip, 0, Qt::AlignLeft);
        // The notice depends on the chip: without a signature in the profile it is not shown, even
        // while `_growthNotice` holds a text.
        if (!_growthNotice.isEmpty()) {
            layout->addWidget(growthNotice(_growthNotice, body), 0, Qt::AlignLeft);
        }
    }

    // The figures come from the projected summary and not from `_d.summary`, so they include what
    // the live sources supplied.
    const IslandSummary &island = shown.projection.island;
    layout->addWidget(statusLine(QStringLiteral("成员"), QString::number(island.memberCount) + QStringLiteral(" 位"), *theme, body));
    layout->addWidget(statusLine(QStringLiteral("建筑"), QString::number(island.buildingCount) + QStringLiteral(" 个"), *theme, body));
    layout->addWidget(statusLine(QStringLiteral("装饰"), QString::number(island.decorationCount) + QStringLiteral(" 个"), *theme, body));
    layout->addWidget(statusLine(QStringLiteral("语音"), island.hasActiveVoiceRoom ? QStringLiteral("开黑中") : QStringLiteral("安静"),
                                 *theme, body));
    // The live figures of the ready home, once it reads the island's layout.
    const bool live = shown.live;
    if (live) {
        // Fixed notation with one decimal: a score of 12.34 reads "12.3", and 12 reads "12.0".
        layout->addWidget(statusLine(QStringLiteral("成长"), QString::number(shown.projection.sizeScore, 'f', 1), *theme,
                                     body, QStringLiteral("island-status-growth")));
    }
    // Names the origin of the data when the summary is not a full API one. Sources other than
    // `apiMinimum` share the second label.
    if (_d.summary.source != IslandSummarySource::api) {
        const bool minimum = _d.summary.source == IslandSummarySource::apiMinimum;
        layout->addWidget(statusLine(QStringLiteral("数据"),
                                     minimum ? QStringLiteral("API 最小合同") : QStringLiteral("开发 fixture"), *theme, body,
                                     QStringLiteral("island-status-data")));
    }
    if (live) {
        const QString &message = shown.visualMessage;
        // An empty message means that the layout is ready, and no line is added for it.
        if (!message.isEmpty()) {
            auto *line = themedTextLine(message, theme->textTheme.bodySmall, *theme, body);
            line->setObjectName(QStringLiteral("island-visual-state-message"));
            layout->addWidget(line);
        }
    }
    // The failure stays in the name controller's state, so the panel can still show it after the
    // rename dialog was dismissed.
    if (shown.failure) {
        auto *failure = themedTextLine(*shown.failure, theme->textTheme.bodySmall, *theme, body);
        failure->setObjectName(QStringLiteral("rename-island-failure"));
        // QColor::name() gives the "#rrggbb" form that a style sheet accepts.
        failure->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgb(theme->colorScheme.error).name()));
        layout->addWidget(failure);
    }
    if (_d.feedback) {
        layout->addWidget(new ReportFeedbackButton(_d.summary.id, _d.feedback, body), 0, Qt::AlignLeft);
    }
    // Takes up the remaining height, so the rows stay together at the top.
    layout->addStretch(1);
    // The swap comes last, so the panel keeps the old body until the new one is complete.
    replaceLater(_layout, _body, body);
}

// Gives the line for each layout status; ready has none. An error shows the failure's own message
// if it has one that is not empty, and otherwise a general sentence, so the user is never left
// with a blank line.
QString IslandStatusPanel::visualStateMessage(const IslandVisualStateControllerState &state)
{
    switch (state.status) {
    case IslandVisualStateStatus::loading: return QStringLiteral("正在读取岛上布置…");
    case IslandVisualStateStatus::ready: return {};
    case IslandVisualStateStatus::empty: return QStringLiteral("岛上还没有建筑或装饰。");
    case IslandVisualStateStatus::offline: return QStringLiteral("暂时连接不到岛屿布置服务。");
    case IslandVisualStateStatus::forbidden: return QStringLiteral("你暂时不能查看这个岛的布置。");
    case IslandVisualStateStatus::notFound: return QStringLiteral("这个岛不存在，或你还不是成员。");
    case IslandVisualStateStatus::error: break;
    }
    return state.failure && !state.failure->message().isEmpty() ? state.failure->message()
                                                                 : QStringLiteral("岛屿布置暂时不可用。");
}

// The save button and the Return key both lead to `submit`, which guards itself against running
// twice. Cancel only rejects the dialog.
IslandRenameDialog::IslandRenameDialog(IslandSummary summary, std::shared_ptr<IslandNameController> names,
                                       QWidget *parent)
    : VantrelDialog({.title = QStringLiteral("修改岛名"), .key = QStringLiteral("rename-island-dialog"), .width = 360,
                     .dismissOnBackdrop = true},
                    parent),
      _summary(std::move(summary)), _names(std::move(names))
{
    _field = new VantrelTextField({.label = QStringLiteral("岛名"),
                                   .icon = VantrelIcon::landscape,
                                   .key = QStringLiteral("rename-island-field"),
                                   .maximumLength = kNameMaxLength,
                                   .counter = true},
                                  card());
    _field->setText(_summary.name);
    bodyLayout()->addWidget(_field);
    _cancel = addAction({.text = QStringLiteral("取消"), .key = QStringLiteral("rename-island-cancel")});
    _save = addAction({.text = QStringLiteral("保存"), .kind = VantrelButton::Kind::primary,
                       .key = QStringLiteral("rename-island-save")});
    connect(_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(_save, &QAbstractButton::clicked, this, [this] { (void)submit(); });
    connect(_field->lineEdit(), &QLineEdit::returnPressed, this, [this] { (void)submit(); });
    _field->lineEdit()->setFocus();
}

QString IslandRenameDialog::error() const
{
    return _field->error();
}

// Brings the controls in line with `_saving`, so it has to be called after each change of that
// flag while the dialog stays open.
void IslandRenameDialog::updateEnabled()
{
    _field->setEnabled(!_saving);
    _cancel->setEnabled(!_saving);
    _save->setEnabled(!_saving);
    // An 18 × 18 spinner stands in for the label meanwhile.
    _save->setBusy(_saving);
}

// Runs one rename attempt: success closes the dialog, while failure unlocks it with the message at
// the field and the typed text still there. The text is passed on as typed; whether it is
// acceptable is decided by the controller's result.
QCoro::Task<void> IslandRenameDialog::submit()
{
    if (_saving) {
        co_return;
    }
    // The dialog can be dismissed and deleted while the rename is awaited. `self` detects that
    // afterwards, and the local `names` keeps the controller alive without the dialog's own
    // member.
    QPointer<IslandRenameDialog> self(this);
    const auto names = _names;
    // Set before the first co_await, so a second click or Return during the wait ends at the check
    // above. The old error is cleared too, so it does not stand beside a running attempt.
    _saving = true;
    _field->setError(QString());
    updateEnabled();
    const bool saved = co_await names->rename(_summary, _field->text());
    if (!self) {
        co_return; // dismissed meanwhile: the rename ends in the controller alone
    }
    if (saved) {
        accept();
        co_return;
    }
    // Reached only after a failed rename with the dialog still open. The field has to be enabled
    // again before setFocus() below, because Qt gives no focus to a disabled widget.
    _saving = false;
    const auto &failure = names->state().failure;
    updateEnabled();
    // A rename can return false without leaving a failure in the state; the general sentence then
    // explains why the dialog stayed open.
    _field->setError(failure ? failure->message() : QStringLiteral("暂时无法修改岛名。"));
    _field->lineEdit()->setFocus();
}
