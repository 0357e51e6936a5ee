/*
 * Pairs a text with a slider and keeps the two in step. The slider holds the only copy of the
 * number: capacity() reads it back through voiceRoomCapacityFromSlider, and showCapacity()
 * rewrites the text whenever the slider moves.
 */
#include "features/island_scene/presentation/interaction/voice_room_capacity_row.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_slider.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_scene/interaction/voice_room_settings.h"

#include <QHBoxLayout>

#include <algorithm>

namespace {

constexpr int kSliderWidth = 180;

} // namespace

VoiceRoomCapacityRow::VoiceRoomCapacityRow(QString label, int capacity, QWidget *parent)
    : QWidget(parent), _label(std::move(label))
{
    const auto theme = VantrelTheme::of(parent ? parent : this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _text = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.bodyLarge, VantrelControlTokens::ink), this, 1);
    _text->setObjectName(QStringLiteral("capacityText"));
    // As many divisions as the range is wide gives one step per person: 2 to 50 makes 48 steps.
    _slider = new VantrelSlider({.key = QStringLiteral("capacitySlider"),
                                 .minimum = voiceRoomMinimumCapacity,
                                 .maximum = voiceRoomMaximumCapacity,
                                 .divisions = voiceRoomMaximumCapacity - voiceRoomMinimumCapacity,
                                 .accessibleName = _label},
                                this);
    _slider->setFixedWidth(kSliderWidth);
    // A capacity outside the range is pulled to the nearer end, so 80 starts at 50 and 1 at 2.
    _slider->setValue(std::clamp(capacity, voiceRoomMinimumCapacity, voiceRoomMaximumCapacity));
    row->addWidget(_text, 1, Qt::AlignVCenter);
    row->addWidget(_slider);
    connect(_slider, &VantrelSlider::valueChanged, this, &VoiceRoomCapacityRow::showCapacity);
    // The value was set before the signal was connected, so the first text has to be written by a
    // direct call.
    showCapacity();
}

int VoiceRoomCapacityRow::capacity() const
{
    return voiceRoomCapacityFromSlider(_slider->value());
}

void VoiceRoomCapacityRow::showCapacity()
{
    const QString text = _label + u' ' + QString::number(capacity()) + QStringLiteral(" 人");
    _text->setText(text);
    _slider->setAccessibleDescription(text);
}
