/*
 * Builds a card for one voice room and turns its buttons into calls on the callbacks it was given.
 * The constructor does all the work: it stores the inputs, fills a column with a header and a row
 * of actions, and wraps that column in a panel surface. Texts and enabled states are read from the
 * inputs once, and nothing here refreshes them, so a changed room needs a new card. Clicks look up
 * their callback in the stored inputs when they happen. Mouse presses and releases that reach the
 * card itself end there.
 */
#include "features/island_scene/presentation/build/voice_room_build_card.h"

#include "features/island_scene/presentation/build/build_card_header.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/widgets/elided_label.h"
#include "design/widgets/vantrel_icons.h"
#include "design/widgets/wrapping_row_layout.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace T = VantrelControlTokens;

// The numbers are printed as they come, with no clamping: 9 participants in a room for 8 gives
// "9/8 人在线".
QString VoiceRoomBuildInspector::occupancyText(const IslandSceneVoiceRoom &room)
{
    return QString::number(room.activeParticipantCount) + u'/' + QString::number(room.capacity) + QStringLiteral(" 人在线");
}

// The parameter is moved into the member first, so the body must read `_inputs`; `inputs` is left
// moved-from.
VoiceRoomBuildInspector::VoiceRoomBuildInspector(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("voice-room-build-inspector"));
    setMaximumWidth(maxWidth);
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    QHBoxLayout *header = buildCardHeaderRow({.icon = VantrelIcon::soundWave,
                                              .title = _inputs.room.name,
                                              .subtitle = occupancyText(_inputs.room),
                                              .titleName = QStringLiteral("voice-room-build-inspector-name"),
                                              .subtitleName = QStringLiteral("voice-room-build-inspector-occupancy"),
                                              .closeKey = QStringLiteral("voice-room-build-inspector-close"),
                                              .closeLabel = QStringLiteral("关闭语音房设置"),
                                              .onClose =
                                                  [this] {
                                                      // The callback is copied to a local before the call,
                                                      // so the running function stays alive even if it
                                                      // destroys this card. Nothing may touch `this` after
                                                      // the call. The other handlers follow the same
                                                      // pattern.
                                                      if (auto onClose = _inputs.onClose)
                                                          onClose();
                                                  }},
                                             content);
    column->addLayout(header);

    auto *actions = new QWidget(content);
    auto *row = new WrappingRowLayout(4);
    actions->setLayout(row);
    auto *move = new VantrelButton({.text = QStringLiteral("移动"),
                                    .kind = VantrelButton::Kind::primary,
                                    .icon = VantrelIcon::dragIndicator,
                                    .key = QStringLiteral("voice-room-build-move-button")},
                                   actions);
    // An empty std::function converts to false, so a missing callback leaves the button visible
    // but disabled.
    move->setEnabled(static_cast<bool>(_inputs.onMove));
    connect(move, &QAbstractButton::clicked, this, [this] {
        if (auto onMove = _inputs.onMove)
            onMove();
    });
    row->addWidget(move);
    auto *settings = new VantrelButton({.text = QStringLiteral("房间设置"),
                                        .kind = VantrelButton::Kind::secondary,
                                        .icon = VantrelIcon::tune,
                                        .key = QStringLiteral("voice-room-build-settings-button")},
                                       actions);
    settings->setEnabled(static_cast<bool>(_inputs.onEdit));
    connect(settings, &QAbstractButton::clicked, this, [this] {
        if (auto onEdit = _inputs.onEdit)
            onEdit();
    });
    row->addWidget(settings);
    // Without skins there is no menu button at all; with skins but no `onChangeSkin` the button is
    // there but disabled.
    if (!_inputs.skinAssets.isEmpty()) {
        // Both lambdas below capture this one list by value, so an index stored in a menu entry
        // means the same skin when it comes back in the selection handler.
        const QList<IslandScenePlaceableAsset> skins = _inputs.skinAssets;
        auto *skin = new VantrelSecondaryMenuButton(
            {.tooltip = QStringLiteral("更换外观"),
             .icon = VantrelIcon::autoFixHigh,
             .items =
                 [skins] {
                     QList<VantrelSecondaryMenuItem> entries;
                     for (int i = 0; i < skins.size(); ++i) {
                         // The entry carries its list index as value: the second skin gets 1,
                         // which the handler resolves to `skins[1]`.
                         entries.append({.icon = VantrelIcon::autoFixHigh,
                                         .label = skins[i].name,
                                         .value = i,
                                         .key = QStringLiteral("voice-room-skin-") + skins[i].id});
                     }
                     return entries;
                 },
             .onSelected =
                 [this, skins](const QVariant &value) {
                     const int index = value.toInt();
                     // Guards the list access: with three skins only 0 to 2 pass, and another
                     // index is ignored.
                     if (index >= 0 && index < skins.size()) {
                         if (auto onChangeSkin = _inputs.onChangeSkin)
                             onChangeSkin(skins[index]);
                     }
                 },
             .enabled = static_cast<bool>(_inputs.onChangeSkin),
             .key = QStringLiteral("voice-room-skin-menu"),
             .caption = QStringLiteral("更换外观")},
            actions);
        skin->setEnabled(static_cast<bool>(_inputs.onChangeSkin));
        row->addWidget(skin);
    }
    column->addWidget(actions);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // `content` was created without a parent and is handed to the surface only here, once its
    // column is complete.
    layout->addWidget(new VantrelHudSurface(content, VantrelHudSurfaceStyle::panel, QMargins(16, 14, 16, 14), this));
}

void VoiceRoomBuildInspector::mousePressEvent(QMouseEvent *event)
{
    // QWidget's default handler ignores the press, which would pass it on to the parent widget;
    // accepting it stops that.
    event->accept();
}

void VoiceRoomBuildInspector::mouseReleaseEvent(QMouseEvent *event)
{
    // The release is accepted as well, so that neither half of a click travels up to the parent.
    event->accept();
}
