/*
 * Shows build mode's floating panels over the scene view and hands their button presses to the
 * callbacks in Actions. State flows one way: apply() stores a Value, creates, refreshes or deletes
 * the hint, the move notice and the confirmation row to match it, then layout() stacks them upward
 * from the bottom edge. A press changes no panel by itself; the panels follow once the owner
 * applies a new Value. The text of showMessage() stands apart from the Value, sits at the top and
 * is hidden by a timer. Panels are children of the view held through QPointer, so the view may go
 * before the overlay.
 */
#include "features/island_scene/presentation/build/scene_build_overlay.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/theme/vantrel_colors.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_scene/presentation/build/scene_object_visual_preview.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Sizes and gaps are in widget pixels, toastMs is in milliseconds. bottomGap insets the whole view
// on all four sides when no viewport is known, rowGap separates stacked panels.
constexpr int hintMaxWidth = 520;
constexpr int hintPadding = 8;
constexpr int previewSize = 40;
constexpr int bottomGap = 16;
constexpr int rowGap = 8;
constexpr int toastMs = 2600;
constexpr QRgb errorColour = VantrelControlTokens::error;
constexpr int noticeMaxWidth = 520;
constexpr QMargins noticePadding{8, 4, 8, 4};
constexpr int noticeIconSize = 18;

constexpr VantrelTextStyle titleStyle{.size = 14, .weight = 600, .height = 1.3, .color = kVantrelInk};
constexpr VantrelTextStyle lineStyle{.size = 13, .weight = 400, .height = 1.3, .color = kVantrelMutedInk};
constexpr VantrelTextStyle errorStyle{.size = 13, .weight = 500, .height = 1.3, .color = errorColour};

} // namespace

// The declared kind decides first. Assets of another kind still count when the key or the name
// hints at a voice room, so an asset keyed "Deco_Voice_Room_2" matches through its lowercased key.
bool looksLikeVoiceRoomAsset(const IslandScenePlaceableAsset &asset)
{
    if (asset.kind == IslandScenePlaceableKind::voiceRoom) {
        return true;
    }
    const QString key = asset.assetKey.toLower();
    if (key.contains(QLatin1String("voice-room")) || key.contains(QLatin1String("voice_room"))) {
        return true;
    }
    return asset.name.contains(QStringLiteral("语音")) || asset.name.toLower().contains(QLatin1String("voice"));
}

QString placementLabelFor(const IslandScenePlaceableAsset &asset)
{
    return looksLikeVoiceRoomAsset(asset) ? QStringLiteral("语音房") : asset.name;
}

SceneBuildOverlay::SceneBuildOverlay(Actions actions, QWidget *view)
    : QObject(view), _actions(std::move(actions)), _view(view)
{
}

// The panels belong to the view, not to this object, so they are deleted here by hand. If the view
// went first, the QPointers are already null and each delete does nothing.
SceneBuildOverlay::~SceneBuildOverlay()
{
    delete _hint.data();
    delete _notice.data();
    delete _row.data();
    delete _toast.data();
}

QWidget *SceneBuildOverlay::hint() const
{
    return _hint.data();
}

QWidget *SceneBuildOverlay::moveNotice() const
{
    return _notice.data();
}

QWidget *SceneBuildOverlay::confirmationRow() const
{
    return _row.data();
}

// isVisible() is also false while a parent is hidden, so this gives an empty string then, even
// before the timer has hidden the message. lastMessage() keeps the text regardless.
QString SceneBuildOverlay::shownMessage() const
{
    return _toast && _toast->isVisible() && _toastText ? _toastText->text() : QString();
}

// An equal value is skipped only while each panel it calls for still exists; a panel that has gone
// is built again even though the value did not change. Layout runs last because it measures the
// texts the rebuild steps have just set.
void SceneBuildOverlay::apply(const Value &value)
{
    if (value == _value && (_hint || !value.asset) && (_row || !value.touchPending) && (_notice || !value.move)) {
        return;
    }
    _value = value;
    rebuildHint();
    rebuildMoveNotice();
    rebuildRow();
    layout(_viewport);
}

// Builds the widgets once and afterwards only refreshes their content, so a new asset or failure
// text keeps the same panel and cancel button. Without an asset the panel is deleted, and a
// message in the value has nowhere to show.
void SceneBuildOverlay::rebuildHint()
{
    if (!_value.asset || !_view) {
        delete _hint.data();
        return;
    }
    if (!_hint) {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        _preview = new SceneObjectVisualPreview(*_value.asset, previewSize, content);
        row->addWidget(_preview);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        _label = new VantrelText(QString(), titleStyle, content, 1);
        texts->addWidget(_label);
        texts->addWidget(new VantrelText(QString::fromUtf8(hintText), lineStyle, content, 1));
        row->addLayout(texts, 1);
        auto *cancel = new VantrelIconButton({.icon = VantrelIcon::close,
                                              .label = QStringLiteral("取消放置"),
                                              .key = QStringLiteral("scene-placement-cancel"),
                                              .size = QSize(36, 36),
                                              .iconSize = 18},
                                             content);
        cancel->setToolTip(QStringLiteral("取消放置"));
        connect(cancel, &QAbstractButton::clicked, this, [this] {
            // The callback is looked up at click time and may be unset; the button then does
            // nothing.
            if (_actions.onCancelPlacement) {
                _actions.onCancelPlacement();
            }
        });
        row->addWidget(cancel);
        column->addLayout(row);
        _error = new VantrelText(QString(), errorStyle, content);
        column->addWidget(_error);
        _hint = new VantrelHudSurface(content, VantrelHudSurfaceStyle::panel,
                                      QMargins(hintPadding, hintPadding, hintPadding, hintPadding), _view);
        _hint->setObjectName(QStringLiteral("scene-placement-ghost"));
    }
    // Runs for a new panel and a reused one alike, which is why the labels above can start out
    // empty.
    _preview->setAsset(*_value.asset);
    _label->setText(placementLabelFor(*_value.asset));
    _error->setText(_value.message.value_or(QString()));
    // Visibility follows whether a message is set, not its text, so the hidden line takes no
    // height in the layout while there is no failure.
    _error->setVisible(_value.message.has_value());
    _hint->show();
    _hint->raise();
}

void SceneBuildOverlay::rebuildMoveNotice()
{
    // The object name doubles as the record of which kind of move the notice was built for. It is
    // empty when nothing moves, so the comparison below also removes the notice at the end of a
    // move.
    const QString key = _value.move ? QString::fromLatin1(_value.move->voiceRoom ? "voice-room-move-notice"
                                                                                   : "scene-object-move-notice")
                                    : QString();
    if (_notice && _notice->objectName() != key) {
        delete _notice.data();
    }
    if (!_value.move || !_view) {
        return;
    }
    if (!_notice) {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(new VantrelIconLabel(VantrelIcon::dragIndicator, VantrelControlTokens::accent, noticeIconSize, content),
                       0, Qt::AlignVCenter);
        row->addSpacing(4);
        _noticeText = new VantrelText(QString(), VantrelText::tinted(lineStyle, kVantrelInk, 500), content, 2);
        row->addWidget(_noticeText, 1, Qt::AlignVCenter);
        row->addSpacing(8);
        auto *cancel = new VantrelButton({.text = QStringLiteral("取消移动"), .kind = VantrelButton::Kind::quiet,
                                          .key = key + QStringLiteral("-cancel")},
                                         content);
        // Fixing the kind at build time is sound because a switch between voice room and object
        // changes the key, and the notice is then deleted and built anew with the right cancel
        // callback.
        const bool voiceRoom = _value.move->voiceRoom;
        connect(cancel, &QAbstractButton::clicked, this, [this, voiceRoom] {
            const auto &cancelMove = voiceRoom ? _actions.onCancelVoiceRoomMove : _actions.onCancelObjectMove;
            if (cancelMove) {
                cancelMove();
            }
        });
        row->addWidget(cancel);
        column->addLayout(row);
        _noticeError = new VantrelText(QString(), errorStyle, content);
        _noticeError->setObjectName(QStringLiteral("scene-move-notice-error"));
        column->addWidget(_noticeError);
        _notice = new VantrelHudSurface(content, VantrelHudSurfaceStyle::notice, noticePadding, _view);
        _notice->setObjectName(key);
    }
    // The name and the failure are refreshed on a kept notice, so a failed attempt shows its
    // message without replacing the cancel button.
    _noticeText->setText(_value.move->name + QString::fromUtf8(moveHintText));
    _noticeError->setText(_value.move->message.value_or(QString()));
    _noticeError->setVisible(_value.move->message.has_value());
    _notice->show();
    _notice->raise();
}

// Exists only while a touch edit is pending. Both buttons are made once; later calls change just
// the confirm button's visibility and busy state.
void SceneBuildOverlay::rebuildRow()
{
    if (!_value.touchPending || !_view) {
        delete _row.data();
        return;
    }
    if (!_row) {
        auto *content = new QWidget;
        auto *row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *back = new VantrelButton({.text = QStringLiteral("返回"), .kind = VantrelButton::Kind::secondary,
                                        .key = QStringLiteral("scene-touch-back")},
                                       content);
        connect(back, &QAbstractButton::clicked, this, [this] {
            if (_actions.onBack) {
                _actions.onBack();
            }
        });
        _confirm = new VantrelButton({.text = QStringLiteral("确认"), .kind = VantrelButton::Kind::primary,
                                      .key = QStringLiteral("scene-touch-confirm")},
                                     content);
        connect(_confirm, &QAbstractButton::clicked, this, [this] {
            if (_actions.onConfirm) {
                _actions.onConfirm();
            }
        });
        row->addWidget(back);
        row->addWidget(_confirm);
        _row = new VantrelHudSurface(content, VantrelHudSurfaceStyle::notice, QMargins(8, 6, 8, 6), _view);
        _row->setObjectName(QStringLiteral("scene-touch-confirmation"));
    }
    // Confirming keeps the button visible even if the edit is no longer confirmable, so the busy
    // state has somewhere to show while the write runs.
    _confirm->setVisible(_value.confirmable || _value.confirming);
    _confirm->setBusy(_value.confirming);
    _row->show();
    _row->raise();
}

// Remembers the viewport so that apply() and showMessage() can lay out again without being given
// one. An empty viewport, as before the first call, falls back to the view inset by 16.
void SceneBuildOverlay::layout(const QRectF &viewport)
{
    _viewport = viewport;
    if (!_view) {
        return;
    }
    const QRectF area = viewport.isEmpty() ? QRectF(_view->rect()).adjusted(bottomGap, bottomGap, -bottomGap, -bottomGap)
                                           : viewport;
    // The lower edge for the next panel. Each panel placed moves it up by its height plus 8: a
    // hint 60 high at bottom 600 starts at 540 and leaves 532 for the next one.
    double bottom = area.top() + area.height();
    if (_hint) {
        const int width = int(std::min<double>(hintMaxWidth, area.width()));
        // An area 800 wide gives 520 and one 300 wide gives 300; below 160 the hint stays at 160.
        _hint->setFixedWidth(std::max(width, 160));
        _hint->adjustSize();
        const QSize size = _hint->size();
        _hint->move(int(area.center().x() - size.width() / 2.0), int(bottom - size.height()));
        bottom -= size.height() + rowGap;
    }
    if (_notice) {
        // As narrow as what it says, within the free width.
        const int limit = std::max(160, int(std::min<double>(noticeMaxWidth, area.width())));
        _notice->setMaximumWidth(limit);
        _notice->adjustSize();
        const int width = std::min(limit, _notice->sizeHint().width());
        // The text may wrap at the chosen width, so the height is asked for that width; the plain
        // size hint could be too low for two lines.
        const int height = _notice->hasHeightForWidth() ? _notice->heightForWidth(width) : _notice->sizeHint().height();
        _notice->resize(width, height);
        _notice->move(int(area.center().x() - width / 2.0), int(bottom - height));
        bottom -= height + rowGap;
    }
    // Last in the stack, so the bottom edge is not moved further. The message below hangs from the
    // top of the area and needs no place in the stack.
    if (_row) {
        _row->adjustSize();
        const QSize size = _row->sizeHint();
        _row->resize(size);
        _row->move(int(area.center().x() - size.width() / 2.0), int(bottom - size.height()));
    }
    if (_toast) {
        _toast->adjustSize();
        _toast->move(int(area.center().x() - _toast->width() / 2.0), int(area.top()));
    }
}

// Reuses one panel: a new message replaces the text of the one still showing. Each call is
// counted, also when the text repeats.
void SceneBuildOverlay::showMessage(const QString &message)
{
    if (!_view) {
        return;
    }
    if (!_toast) {
        _toastText = new VantrelText(QString(), VantrelText::tinted(lineStyle, kVantrelInk, 500));
        _toast = new VantrelHudSurface(_toastText, VantrelHudSurfaceStyle::notice, QMargins(14, 8, 14, 8), _view);
        _toast->setObjectName(QStringLiteral("scene-build-message"));
    }
    _toastText->setText(message);
    _lastMessage = message;
    ++_messagesShown;
    _toast->adjustSize();
    _toast->show();
    _toast->raise();
    layout(_viewport);
    // Each message takes a new token, so an older timer cannot hide a newer text. With messages at
    // 0 and 2000 ms, the first timer fires at 2600, finds token 1 against 2 and does nothing; the
    // second hides the panel at 4600. The panel is the timer's context, so deleting it also drops
    // the pending call.
    const int token = ++_toastToken;
    QTimer::singleShot(toastMs, _toast, [this, token] {
        if (token == _toastToken && _toast) {
            _toast->hide();
        }
    });
}
