#include "features/island_home/presentation/island_status_panel.h"

#include "design/controls/vantrel_text_field.h"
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
#include "shared/formulas/archipelago_metrics.h"

#include "features/island_growth/controllers/island_growth_controller.h"
#include "features/island_growth/domain/island_growth_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kNameMaxLength = 80;
constexpr int kLineGap = 8;
constexpr int kChipMaxWidth = 126;
constexpr int kGrowthNoticeMs = 6000;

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
        connect(_d.growth.get(), &IslandGrowthController::changed, this, [this] {
            readGrowthNotice();
            rebuild();
        });
        QTimer::singleShot(0, this, [this] { readGrowthNotice(); }); // one accepted before the panel
    }
    rebuild();
}

IslandStatusPanel::~IslandStatusPanel() = default;

void IslandStatusPanel::readGrowthNotice()
{
    const auto notice = _d.growth ? _d.growth->takePendingSignatureNotice() : std::nullopt;
    if (!notice) {
        return;
    }
    _growthNotice = islandGrowthSignatureNoticeText(*notice);
    rebuild();
    const QString shown = _growthNotice;
    QTimer::singleShot(kGrowthNoticeMs, this, [this, shown] {
        if (_growthNotice == shown) {
            _growthNotice.clear();
            rebuild();
        }
    });
}

VantrelDialog *IslandStatusPanel::openSignaturePanel()
{
    const auto &profile = _d.growth ? _d.growth->viewState().profile : std::nullopt;
    if (!profile || !profile->signature) {
        return nullptr;
    }
    return showIslandGrowthSignaturePanel(this, *profile->signature);
}

IslandRenameDialog *IslandStatusPanel::openRenameDialog()
{
    if (!_d.canRename || !_d.names) {
        return nullptr;
    }
    IslandSummary summary = _d.summary;
    if (_d.currentName) {
        summary.name = _d.currentName();
    }
    auto *dialog = new IslandRenameDialog(std::move(summary), _d.names, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

void IslandStatusPanel::rebuild()
{
    const auto theme = VantrelTheme::of(this);
    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(body);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, kLineGap);
    auto *name = themedTextLine(_d.currentName ? _d.currentName() : _d.summary.name, theme->textTheme.titleLarge,
                                *theme, header, 2);
    name->setObjectName(QStringLiteral("island-status-name"));
    headerRow->addWidget(name, 1);
    if (_d.canRename && _d.names) {
        auto *rename = new QToolButton(header);
        rename->setObjectName(QStringLiteral("rename-island-button"));
        rename->setToolTip(QStringLiteral("编辑岛名"));
        rename->setText(QStringLiteral("✎"));
        rename->setEnabled(!_d.names->state().isSaving);
        connect(rename, &QToolButton::clicked, this, [this] { (void)openRenameDialog(); });
        headerRow->addWidget(rename);
    }
    layout->addWidget(header);

    // The island's character, once it has one: a chip that tells what it means.
    const auto &profile = _d.growth ? _d.growth->viewState().profile : std::nullopt;
    if (profile && profile->signature) {
        const IslandGrowthSignatureProjection signature = *profile->signature;
        auto *chip = new QToolButton(body);
        chip->setObjectName(QStringLiteral("island-growth-signature-chip"));
        chip->setText(QStringLiteral("✦ ") + islandGrowthSignatureLabel(signature));
        chip->setAccessibleName(QStringLiteral("岛屿气质：") + islandGrowthSignatureLabel(signature));
        chip->setMaximumWidth(kChipMaxWidth);
        connect(chip, &QToolButton::clicked, this, [this] { (void)openSignaturePanel(); });
        layout->addWidget(chip, 0, Qt::AlignLeft);
        if (!_growthNotice.isEmpty()) {
            auto *notice = themedTextLine(_growthNotice, theme->textTheme.bodySmall, *theme, body);
            notice->setObjectName(QStringLiteral("island-growth-signature-notice"));
            layout->addWidget(notice);
        }
    }

    const qsizetype memberCount = _d.members ? _d.members->state().members.size() : 0;
    const auto &visual = _d.visualState ? _d.visualState->state().visualState : std::nullopt;
    const qsizetype buildings = visual ? visual->buildings.size() : 0;
    const qsizetype decorations = visual ? visual->decorations.size() : 0;
    bool voiceActive = false;
    if (_d.voiceRooms) {
        for (const VoiceRoom &room : _d.voiceRooms->state().rooms) {
            voiceActive = voiceActive || !room.activeParticipants().isEmpty();
        }
    }
    layout->addWidget(statusLine(QStringLiteral("成员"), QString::number(memberCount) + QStringLiteral(" 位"), *theme, body));
    layout->addWidget(statusLine(QStringLiteral("建筑"), QString::number(buildings) + QStringLiteral(" 个"), *theme, body));
    layout->addWidget(statusLine(QStringLiteral("装饰"), QString::number(decorations) + QStringLiteral(" 个"), *theme, body));
    layout->addWidget(statusLine(QStringLiteral("语音"), voiceActive ? QStringLiteral("开黑中") : QStringLiteral("安静"),
                                 *theme, body));
    // The live figures of the ready home, once it reads the island's layout; before, the summary's.
    const bool live = _d.visualState != nullptr;
    if (live) {
        const bool membersRead = _d.members && _d.members->state().showsContent();
        const double score =
            islandSizeScore(membersRead ? _d.members->activeDisplayMemberCount() : _d.summary.activeMemberCount,
                            membersRead ? memberCount : _d.summary.memberCount, _d.summary.interactionIntensity);
        layout->addWidget(statusLine(QStringLiteral("成长"), QString::number(score, 'f', 1), *theme, body,
                                     QStringLiteral("island-status-growth")));
    }
    if (_d.summary.source != IslandSummarySource::api) {
        const bool minimum = _d.summary.source == IslandSummarySource::apiMinimum;
        layout->addWidget(statusLine(QStringLiteral("数据"),
                                     minimum ? QStringLiteral("API 最小合同") : QStringLiteral("开发 fixture"), *theme, body,
                                     QStringLiteral("island-status-data")));
    }
    if (live) {
        const QString message = visualStateMessage(_d.visualState->state());
        if (!message.isEmpty()) {
            auto *line = themedTextLine(message, theme->textTheme.bodySmall, *theme, body);
            line->setObjectName(QStringLiteral("island-visual-state-message"));
            layout->addWidget(line);
        }
    }
    if (_d.names && _d.names->state().failure) {
        auto *failure = themedTextLine(_d.names->state().failure->message(), theme->textTheme.bodySmall, *theme, body);
        failure->setObjectName(QStringLiteral("rename-island-failure"));
        failure->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgb(theme->colorScheme.error).name()));
        layout->addWidget(failure);
    }
    if (_d.feedback) {
        layout->addWidget(new ReportFeedbackButton(_d.summary.id, _d.feedback, body), 0, Qt::AlignLeft);
    }
    layout->addStretch(1);
    replaceLater(_layout, _body, body);
}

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

void IslandRenameDialog::updateEnabled()
{
    _field->setEnabled(!_saving);
    _cancel->setEnabled(!_saving);
    _save->setEnabled(!_saving);
    // An 18 × 18 spinner stands in for the label meanwhile.
    _save->setBusy(_saving);
}

QCoro::Task<void> IslandRenameDialog::submit()
{
    if (_saving) {
        co_return;
    }
    QPointer<IslandRenameDialog> self(this);
    const auto names = _names;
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
    _saving = false;
    const auto &failure = names->state().failure;
    updateEnabled();
    _field->setError(failure ? failure->message() : QStringLiteral("暂时无法修改岛名。"));
    _field->lineEdit()->setFocus();
}
