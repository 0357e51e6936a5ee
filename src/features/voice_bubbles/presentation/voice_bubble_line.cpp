/*
 * Builds one row of the bubble list from a snapshot of the bubble and paints the highlight behind
 * it while it plays. All content is fixed in the constructor and there are no setters, so a
 * changed bubble needs a new line. Clicks go out through the Actions callbacks; the line never
 * changes the bubble itself. The play button's selected flag and the highlight animation together
 * decide what paintEvent draws.
 */
#include "features/voice_bubbles/presentation/voice_bubble_line.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/motion/vantrel_motion.h"
#include "design/motion/vantrel_press_feedback.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "shared/formatters/time_labels.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int kPlaySize = 48;
constexpr double kPressedScale = 0.955;
constexpr int kHighlightMs = 160;
constexpr int kGap = 10;
constexpr QMargins kPadding{8, 6, 4, 6};
constexpr double kRadius = 16;

// The menu carries these as int values in a QVariant; onSelected casts them back.
enum class BubbleAction { light, archive };

} // namespace

QString VoiceBubbleLine::titleOf(const VoiceBubble &bubble)
{
    // A caption of blanks counts as none, so "  " gives the creator's title instead of an empty
    // line.
    const QString caption = bubble.caption.value_or(QString()).trimmed();
    return caption.isEmpty() ? bubble.creatorLabel() + QStringLiteral(" 的留声") : caption;
}

// Uses the same blank-caption test as titleOf, so the creator appears in exactly one of the two
// texts. A captioned bubble lit 3 times reads creator · length · 3 次点亮; without a caption it
// starts at the length.
QString VoiceBubbleLine::detailOf(const VoiceBubble &bubble)
{
    QStringList items;
    if (!bubble.caption.value_or(QString()).trimmed().isEmpty())
        items << bubble.creatorLabel();
    items << audioSecondsLabel(bubble.durationMs);
    items << QString::number(bubble.lightCount) + QStringLiteral(" 次点亮");
    if (bubble.status == VoiceBubbleStatus::archived)
        items << QStringLiteral("ARCHIVED");
    return items.join(QStringLiteral(" · "));
}

VoiceBubbleLine::VoiceBubbleLine(const VoiceBubble &bubble, bool playing, bool mutating,
                                 std::optional<VoiceBubbleAction> action, Actions actions, QWidget *parent)
    : QWidget(parent)
{
    // VoiceBubblesPanel::playButtonOf finds the line by this name, so the prefix must stay the
    // same in both places.
    setObjectName(QStringLiteral("voice-bubble-line-") + bubble.id);
    const auto theme = VantrelTheme::of(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding);
    row->setSpacing(kGap);

    _play = new VantrelIconButton({.icon = playing ? VantrelIcon::stop : VantrelIcon::playArrow,
                                   .label = playing ? QStringLiteral("停止播放留声") : QStringLiteral("播放留声"),
                                   .key = QStringLiteral("voice-bubble-play-") + bubble.id,
                                   .size = QSize(kPlaySize, kPlaySize)});
    // paintEvent reads this flag back to decide whether the resting line is highlighted.
    _play->setSelected(playing);
    // The feedback widget takes the button and is what goes into the row, in place of the button
    // itself.
    auto *feedback = new VantrelPressFeedback(_play, {.pressedScale = kPressedScale}, this);
    // Only the play callback is copied into the lambda; an empty one makes the click do nothing.
    connect(_play, &QAbstractButton::clicked, this, [play = actions.play] {
        if (play)
            play();
    });
    row->addWidget(feedback, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout();
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto *title = new VantrelText(titleOf(bubble), VantrelText::tinted(theme->textTheme.titleSmall, T::slate, 700), this, 2);
    title->setObjectName(QStringLiteral("voice-bubble-title"));
    texts->addWidget(title);
    auto *detail = new VantrelText(detailOf(bubble), VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), this, 2);
    detail->setObjectName(QStringLiteral("voice-bubble-detail"));
    texts->addWidget(detail);
    // The panel passes its current action to every line, so mutating is what limits this text to
    // the one bubble concerned.
    if (mutating && action) {
        const QString running = *action == VoiceBubbleAction::create  ? QStringLiteral("创建中")
                                : *action == VoiceBubbleAction::light ? QStringLiteral("点亮中")
                                                                      : QStringLiteral("归档中");
        texts->addWidget(new VantrelText(running, VantrelText::tinted(theme->textTheme.bodySmall, T::accent), this));
    }
    row->addLayout(texts, 1);

    // Copied into locals because the menu's lambda may run after the constructor, when the bubble
    // reference may no longer be valid.
    const bool archived = bubble.status == VoiceBubbleStatus::archived;
    const bool lit = bubble.litByCurrentMember;
    _menu = new VantrelSecondaryMenuButton(
        {.tooltip = QStringLiteral("留声操作"),
         .icon = VantrelIcon::more,
         .items =
             [mutating, archived, lit] {
                 // Both entries stay in the menu and are disabled rather than left out. A bubble
                 // already lit also changes its label, and archiving remains possible for it.
                 VantrelSecondaryMenuItem light{.icon = VantrelIcon::autoAwesome,
                                                .label = lit ? QStringLiteral("已点亮") : QStringLiteral("点亮留声"),
                                                .value = int(BubbleAction::light),
                                                .enabled = !mutating && !archived && !lit,
                                                .key = QStringLiteral("voice-bubble-light")};
                 VantrelSecondaryMenuItem archive{.icon = VantrelIcon::deleteOutline,
                                                  .label = QStringLiteral("归档留声"),
                                                  .value = int(BubbleAction::archive),
                                                  .enabled = !mutating && !archived,
                                                  .key = QStringLiteral("voice-bubble-archive")};
                 return QList<VantrelSecondaryMenuItem>{light, archive};
             },
         .onSelected =
             [actions](const QVariant &value) {
                 const auto chosen = BubbleAction(value.toInt());
                 // Any value other than light runs archive, so a third menu entry would need a
                 // branch of its own here.
                 const std::function<void()> &run = chosen == BubbleAction::light ? actions.light : actions.archive;
                 if (run)
                     run();
             },
         .key = QStringLiteral("voice-bubble-menu-") + bubble.id,
         .size = QSize(40, 40)},
        this);
    row->addWidget(_menu, 0, Qt::AlignVCenter);

    _highlight.setDuration(VantrelMotion::duration(this, kHighlightMs));
    _highlight.setStartValue(0.0);
    _highlight.setEndValue(1.0);
    connect(&_highlight, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // Only a line built as playing fades in. When playback stops the panel builds a new line that
    // is not playing, so there is no fade out.
    if (playing)
        _highlight.start();
}

void VoiceBubbleLine::paintEvent(QPaintEvent *)
{
    // While the animation runs its value is the strength of the highlight; before and after, the
    // selected flag gives full or none.
    const double share = _highlight.state() == QAbstractAnimation::Running ? _highlight.currentValue().toDouble()
                                                                             : (_play->isSelected() ? 1.0 : 0.0);
    if (share <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = QColor::fromRgba(T::paleBlue);
    // The fill keeps its own transparency and is scaled by the share, so at 0.5 it has half its
    // usual alpha. The border's alpha is set to the share outright.
    fill.setAlphaF(fill.alphaF() * share);
    QColor border = QColor::fromRgba(T::mistBlue);
    border.setAlphaF(share);
    QPainterPath path;
    // Half a pixel in from each edge, so that the one-pixel border lies within the widget instead
    // of being cut in half at its rim.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(path, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}
