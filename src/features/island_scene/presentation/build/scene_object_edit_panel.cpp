/*
 * Shows one scene object's card, with a header, quick actions and collapsible settings, and turns
 * each control into an update handed to the owner's callbacks. setInputs() brings the object's
 * state in and rebuilds the whole card when something visible changed; the panel does not alter
 * the item itself, so a new value appears once the owner sends new inputs. Because widgets are
 * thrown away on each rebuild, the open state and the slider drafts live in the panel. Handlers
 * read the current inputs when they fire, which lets callbacks be replaced without a rebuild.
 */
#include "features/island_scene/presentation/build/scene_object_edit_panel.h"

#include "features/island_scene/presentation/build/build_card_header.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/controls/vantrel_slider.h"
#include "design/controls/vantrel_switch.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/elided_label.h"
#include "design/widgets/vantrel_icons.h"
#include "design/widgets/vantrel_text.h"
#include "design/widgets/wrapping_row_layout.h"
#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace T = VantrelControlTokens;

namespace {

constexpr double kRotationStep = 15.0;
constexpr double kScaleStep = 0.1;
constexpr double kMinScale = 0.25;
constexpr double kMaxScale = 4.0;
constexpr double kMaxLayer = 10.0;
constexpr double kMaxMultiplier = 256.0;

// Furniture and voice rooms share the house icon after the switch; a kind without a case of its
// own would get it too.
VantrelIcon kindIcon(SceneObjectKind kind)
{
    switch (kind) {
    case SceneObjectKind::building: return VantrelIcon::homeWork;
    case SceneObjectKind::decoration: return VantrelIcon::park;
    case SceneObjectKind::furniture:
    case SceneObjectKind::voiceRoom: break;
    }
    return VantrelIcon::home;
}

// The 40 × 40 rounded tile of the header.
double clampedRotation(double rotation)
{
    // The second round lifts what the first left negative: -400 becomes -40, then 320. A full turn
    // comes out as 0, so 360 shows at the left end of the slider.
    return std::clamp(std::fmod(std::fmod(rotation + 360.0, 360.0) + 360.0, 360.0), 0.0, 360.0);
}

} // namespace

// The card is built first, then the panel starts watching the application's events, which is how
// it learns of presses on widgets outside itself.
SceneObjectInspectorPanel::SceneObjectInspectorPanel(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("scene-object-inspector"));
    setMaximumSize(maxWidth, maxHeight);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    qApp->installEventFilter(this);
}

SceneObjectInspectorPanel::~SceneObjectInspectorPanel() { qApp->removeEventFilter(this); }

// Takes the new state in and decides whether the card must be rebuilt. The inputs are stored even
// when nothing visible changed, since the callbacks are not compared and may be new.
void SceneObjectInspectorPanel::setInputs(Inputs inputs)
{
    // Another object starts with closed settings and no drafts; a slider position left from the
    // previous object would otherwise be looked up under the same key.
    if (inputs.item.id != _inputs.item.id || inputs.item.kind != _inputs.item.kind) {
        _expanded = false;
        _drafts.clear();
    }
    // The same object in the same state keeps its card (and a press in progress on it).
    const bool same = inputs.item == _inputs.item && inputs.editable == _inputs.editable
                      && inputs.transformEditable == _inputs.transformEditable
                      && inputs.statusMessage == _inputs.statusMessage && inputs.saving == _inputs.saving
                      && inputs.skinAssets == _inputs.skinAssets;
    _inputs = std::move(inputs);
    if (!same)
        rebuild();
}

// Rebuilds only on a real change, so a repeated request to collapse costs nothing and leaves the
// card alone.
void SceneObjectInspectorPanel::setExpanded(bool expanded)
{
    if (expanded != _expanded) {
        _expanded = expanded;
        rebuild();
    }
}

// One line has to serve three states, so the most urgent wins: saving hides a status message, and
// a status message hides the note about the fixed position.
std::optional<QString> SceneObjectInspectorPanel::subtitleFor(const Inputs &inputs)
{
    if (inputs.saving)
        return QStringLiteral("正在保存…");
    if (inputs.statusMessage)
        return inputs.statusMessage;
    if (inputs.item.isLocked)
        return QStringLiteral("位置已固定");
    return std::nullopt;
}

// Joins the flags into one line in a fixed order. The category is left out when the item has none;
// each flag has a wording for both states, so the line also tells what is off.
QString SceneObjectInspectorPanel::statusSummaryFor(const SceneObjectInspectorItem &item)
{
    QStringList parts{sceneObjectSourceLabel(item.source)};
    if (item.category)
        parts << sceneObjectCategoryLabel(*item.category);
    parts << (item.isLocked ? QStringLiteral("锁定位置") : QStringLiteral("未锁定"));
    parts << (item.allowAiLayoutAdjust ? QStringLiteral("允许自动整理") : QStringLiteral("不参与自动整理"));
    parts << (item.skinProtected ? QStringLiteral("皮肤已保护") : QStringLiteral("皮肤未保护"));
    parts << (item.layoutAdjustedByAi ? QStringLiteral("最近由自动整理调整") : QStringLiteral("最近未自动调整"));
    return parts.join(QStringLiteral(" · "));
}

// Carries just the object's kind and id. Each handler adds the fields it changes, which keeps an
// edit of one property from writing the others.
IslandSceneObjectUpdate SceneObjectInspectorPanel::baseUpdate() const
{
    IslandSceneObjectUpdate update;
    update.kind = _inputs.item.kind;
    update.id = _inputs.item.id;
    return update;
}

// Calls a copy of the callback, because the owner may answer by calling setInputs(), which
// replaces the stored function while it is still running.
void SceneObjectInspectorPanel::send(IslandSceneObjectUpdate update) const
{
    if (auto onUpdate = _inputs.onUpdate)
        onUpdate(std::move(update));
}

// Both scales go in together, since the size control works out the update from the pair. Does
// nothing for an item without that control.
void SceneObjectInspectorPanel::resize(double widthScale, double depthScale) const
{
    const auto &control = _inputs.item.buildingSizeControl;
    if (!control)
        return;
    std::optional<IslandSceneObjectUpdate> update;
    QString failure;
    // Only the calculation is inside the try, so an exception thrown by the owner's update
    // callback is not reported as a failed resize. On failure no update is sent and the
    // exception's text goes to onError.
    try {
        update = control->resize(widthScale, depthScale);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (update) {
        send(std::move(*update));
    } else if (auto onError = _inputs.onError) {
        onError(failure);
    }
}

// Replaces the whole card from the stored inputs. The old card and its buttons are deleted at
// once, so a handler of one of those buttons must not get here before it has returned.
void SceneObjectInspectorPanel::rebuild()
{
    if (_card)
        delete _card;
    const SceneObjectInspectorItem &item = _inputs.item;
    // Two levels of permission: canAct covers the flags and only needs an editable scene with no
    // write running, canTransform adds the transform right, an unlocked item and the item's own
    // capability. A locked object can therefore still be unlocked.
    const bool canAct = _inputs.editable && !_inputs.saving;
    const bool canTransform = canAct && _inputs.transformEditable && !item.isLocked && item.editCapabilities.transform;

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(buildHeader());
    column->addWidget(buildQuickActions(canTransform));
    if (_expanded)
        column->addWidget(buildSettings(canAct, canTransform));
    // Takes up spare height at the end so that the header and actions stay at the top when the
    // card is taller than its content.
    column->addStretch(1);

    auto *scroll = new VantrelScrollArea();
    scroll->setContent(content);
    auto *card = new VantrelHudSurface(scroll, VantrelHudSurfaceStyle::panel, QMargins(16, 14, 16, 14), this);
    card->setObjectName(QStringLiteral("scene-object-inspector-card"));
    _card = card;
    _content = content;
    _layout->addWidget(card);
    card->show();
    // Tells the parent layout that the size may have changed. The signal comes last, when the new
    // content is in place and preferredHeight() measures it.
    updateGeometry();
    emit rebuilt();
}

// Height the card wants at a given width, for an owner that places the panel itself; it is 0
// before any content exists and never more than maxHeight.
int SceneObjectInspectorPanel::preferredHeight(int width) const
{
    if (!_content)
        return 0;
    // Takes off the card's side margins, 16 + 16, just as 14 + 14 is added back to the height
    // below. A width of 300 within maxWidth leaves 268 for the content, and content 200 high asks
    // for 228.
    const int inner = std::max(1, std::min(width, maxWidth) - 32);
    // The content may have just been built and not yet laid out; activating its layout first makes
    // the measurement reflect the current rows.
    _content->layout()->activate();
    const int content = _content->hasHeightForWidth() ? _content->heightForWidth(inner) : _content->sizeHint().height();
    return std::min(maxHeight, content + 28);
}

QWidget *SceneObjectInspectorPanel::buildHeader()
{
    auto *header = new QWidget();
    header->setLayout(buildCardHeaderRow({.icon = kindIcon(_inputs.item.kind),
                                          .title = _inputs.item.label,
                                          .subtitle = subtitleFor(_inputs),
                                          .titleName = QStringLiteral("scene-object-inspector-label"),
                                          .subtitleName = QStringLiteral("scene-object-inspector-subtitle"),
                                          .closeKey = QStringLiteral("scene-object-inspector-close"),
                                          .closeLabel = QStringLiteral("关闭物件设置"),
                                          .onClose =
                                              [this] {
                                                  // A copy again, since closing may replace the inputs
                                                  // that hold the callback.
                                                  if (auto onClose = _inputs.onClose)
                                                      onClose();
                                              }},
                                         header));
    return header;
}

// The row that is there with or without the settings. Buttons that may not be used are shown
// disabled, while the size buttons are left out for items that have no scale.
QWidget *SceneObjectInspectorPanel::buildQuickActions(bool canTransform)
{
    const SceneObjectInspectorItem &item = _inputs.item;
    auto *actions = new QWidget();
    auto *row = new WrappingRowLayout(4);
    actions->setLayout(row);
    const auto button = [actions, row](const QString &text, VantrelIcon icon, const QString &key, bool enabled) {
        auto *b = new VantrelButton({.text = text, .kind = VantrelButton::Kind::secondary, .icon = icon, .key = key}, actions);
        b->setEnabled(enabled);
        row->addWidget(b);
        return b;
    };
    connect(button(QStringLiteral("移动"), VantrelIcon::dragIndicator, QStringLiteral("scene-object-move-button"), canTransform),
            &QAbstractButton::clicked, this, [this] {
                if (auto onMove = _inputs.onMove)
                    onMove();
            });
    connect(button(QStringLiteral("旋转"), VantrelIcon::refresh, QStringLiteral("scene-object-rotate-button"), canTransform),
            &QAbstractButton::clicked, this, [this] {
                IslandSceneObjectUpdate update = baseUpdate();
                // Wraps into 0 up to but not including 360: 350 + 15 gives 5, and -30 + 15 gives
                // 345.
                update.rotation = std::fmod(std::fmod(_inputs.item.rotation + kRotationStep, 360.0) + 360.0, 360.0);
                send(std::move(update));
            });
    // Buildings get no size buttons; their size goes through the width and depth sliders of the
    // size control instead.
    if (item.kind != SceneObjectKind::building && item.scale) {
        connect(button(QStringLiteral("缩小"), VantrelIcon::remove, QStringLiteral("scene-object-smaller-button"), canTransform),
                &QAbstractButton::clicked, this, [this] {
                    IslandSceneObjectUpdate update = baseUpdate();
                    // The limits also hold for a step across them: 0.3 - 0.1 is raised to 0.25. A
                    // press at the limit still sends an update, with the same value.
                    update.scale = std::clamp(*_inputs.item.scale - kScaleStep, kMinScale, kMaxScale);
                    send(std::move(update));
                });
        connect(button(QStringLiteral("放大"), VantrelIcon::add, QStringLiteral("scene-object-larger-button"), canTransform),
                &QAbstractButton::clicked, this, [this] {
                    IslandSceneObjectUpdate update = baseUpdate();
                    update.scale = std::clamp(*_inputs.item.scale + kScaleStep, kMinScale, kMaxScale);
                    send(std::move(update));
                });
    }
    // Stays enabled during a save and on objects that cannot be edited, since opening the settings
    // only shows their state.
    auto *more = button(_expanded ? QStringLiteral("收起设置") : QStringLiteral("更多设置"),
                        _expanded ? VantrelIcon::expandMore : VantrelIcon::tune, QStringLiteral("scene-object-more-settings"),
                        true);
    connect(more, &QAbstractButton::clicked, this, [this] {
        QPointer<SceneObjectInspectorPanel> self(this);
        // The button is rebuilt with the section: toggle after its click has returned.
        QMetaObject::invokeMethod(this, [self] {
            if (self)
                self->setExpanded(!self->_expanded);
        }, Qt::QueuedConnection);
    });
    return actions;
}

// Builds one labelled slider row. Dragging changes only the draft; the edit is committed once, on
// release, so a drag does not send an update for each position it passes.
QWidget *SceneObjectInspectorPanel::buildSlider(const SliderSpec &spec, bool enabled, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto *label = new QLabel(spec.label, row);
    label->setTextFormat(Qt::PlainText);
    label->setFixedWidth(48);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label->setFont(small);
    line->addWidget(label);
    // Without divisions a step is a twentieth of the range: 18 degrees for rotation, 0.1875 for a
    // scale from 0.25 to 4. The layer slider has 10 divisions over 0 to 10 and so steps by 1.
    const double step = spec.divisions > 0 ? (spec.maximum - spec.minimum) / spec.divisions : (spec.maximum - spec.minimum) / 20;
    auto *slider = new VantrelSlider({.key = spec.key,
                                      .minimum = spec.minimum,
                                      .maximum = spec.maximum,
                                      .step = step,
                                      .accessibleName = spec.label},
                                     row);
    // The draft survives a rebuild with the same value and range; anything else resets it.
    const auto clamp = [&spec](double v) { return std::clamp(v, spec.minimum, spec.maximum); };
    // Must be asked before the next line, because operator[] inserts an empty entry for a missing
    // key and would make each slider look known.
    const bool known = _drafts.contains(spec.key);
    SliderDraft &draft = _drafts[spec.key];
    // With a stored rotation of 90 dragged to 120, the rebuild that shows the saving state still
    // has 90 as its value and keeps the draft at 120. Once the scene delivers 120, the value
    // differs and the draft starts afresh from it.
    if (!known || draft.value != spec.value || draft.minimum != spec.minimum || draft.maximum != spec.maximum) {
        draft = SliderDraft{spec.value, spec.minimum, spec.maximum, clamp(spec.value)};
    }
    // Set before the signals are connected, so placing the handle cannot pass for a change made by
    // the user. The clamp keeps a draft inside the range.
    slider->setValue(clamp(draft.draft));
    slider->setEnabled(enabled);
    if (enabled) {
        // The handlers outlive the spec, which is in a list local to buildSettings(), so they hold
        // copies of what they need.
        const QString key = spec.key;
        connect(slider, &VantrelSlider::valueChanged, this, [this, key](double value) { _drafts[key].draft = value; });
        const auto commit = spec.commit;
        const int divisions = spec.divisions;
        const double minimum = spec.minimum;
        const double maximum = spec.maximum;
        connect(slider, &VantrelSlider::released, this, [this, key, commit, divisions, minimum, maximum](double value) {
            double final = value;
            if (divisions > 0) {
                const double unit = (maximum - minimum) / divisions;
                // Snaps to the nearest division: 3.4 on the layer slider becomes 3. Sliders
                // without divisions commit the value as released.
                final = minimum + std::round((value - minimum) / unit) * unit;
            }
            // Stored before the commit, because the commit can lead to a rebuild that reads the
            // draft to place the new slider.
            _drafts[key].draft = final;
            commit(final);
        });
    }
    line->addWidget(slider, 1);
    return row;
}

// Builds the open part of the card. Switches depend on canAct and sliders on canTransform, each
// switch with the matching capability on top.
QWidget *SceneObjectInspectorPanel::buildSettings(bool canAct, bool canTransform)
{
    const SceneObjectInspectorItem &item = _inputs.item;
    const auto theme = VantrelTheme::of(this);
    auto *section = new QWidget();
    section->setObjectName(QStringLiteral("scene-object-settings"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *divider = new QWidget(section);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette rule = divider->palette();
    rule.setColor(QPalette::Window, QColor(T::glassBorder));
    divider->setPalette(rule);
    column->addWidget(divider);
    auto *summary = new VantrelText(statusSummaryFor(item), VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), section);
    summary->setObjectName(QStringLiteral("scene-object-status-summary"));
    column->addWidget(summary);

    const auto switchRow = [this, section, column](const QString &text, const QString &key, bool value, bool enabled,
                                                   std::function<void(bool)> onChange) {
        auto *row = new QWidget(section);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(text, row);
        label->setTextFormat(Qt::PlainText);
        line->addWidget(label, 1);
        auto *toggle = new VantrelSwitch(key, row);
        toggle->setChecked(value);
        toggle->setEnabled(enabled);
        toggle->setAccessibleName(text);
        // Listens to clicked rather than toggled: setting the initial state from the item does not
        // emit it, so building the card sends no update.
        connect(toggle, &QAbstractButton::clicked, this, [onChange = std::move(onChange)](bool checked) { onChange(checked); });
        line->addWidget(toggle);
        column->addWidget(row);
    };
    // Does not ask whether the object is locked, as this switch is the way to unlock it.
    switchRow(QStringLiteral("固定位置"), QStringLiteral("scene-object-lock-toggle"), item.isLocked,
              canAct && item.editCapabilities.setLock, [this](bool locked) {
                  IslandSceneObjectUpdate update = baseUpdate();
                  update.locked = locked;
                  send(std::move(update));
              });
    // Unavailable while the position is fixed; the object has to be unlocked first.
    switchRow(QStringLiteral("允许自动整理"), QStringLiteral("scene-object-ai-adjust-toggle"), item.allowAiLayoutAdjust,
              canAct && !item.isLocked && item.editCapabilities.setAiLayoutAdjust, [this](bool allowed) {
                  IslandSceneObjectUpdate update = baseUpdate();
                  update.allowAiLayoutAdjust = allowed;
                  send(std::move(update));
              });

    QList<SliderSpec> sliders;
    if (const auto &control = item.buildingSizeControl) {
        const double widthScale = control->widthScale;
        const double depthScale = control->depthScale;
        // The scale at which the width reaches the limit, taking width as measured at the present
        // scale: 4 wide at scale 2 and a limit of 100 would give 2 * 100 / 4 = 50. The lower bound
        // keeps the present scale inside the range, the upper one stops tiny buildings from
        // getting an endless slider.
        const double widthMax = std::clamp(widthScale * SceneRawBuildingSize::limit / control->width, widthScale, kMaxMultiplier);
        const double depthMax = std::clamp(depthScale * SceneRawBuildingSize::limit / control->depth, depthScale, kMaxMultiplier);
        // The minimum drops below 0.25 when the building is already smaller, so a scale of 0.1
        // starts at the left end instead of being shown as 0.25. The commit passes the other scale
        // along unchanged.
        sliders << SliderSpec{QStringLiteral("scene-object-width-scale-slider"), QStringLiteral("宽度倍数"), widthScale,
                              std::min(0.25, widthScale), widthMax, 0,
                              [this, depthScale](double v) { resize(v, depthScale); }};
        sliders << SliderSpec{QStringLiteral("scene-object-depth-scale-slider"), QStringLiteral("深度倍数"), depthScale,
                              std::min(0.25, depthScale), depthMax, 0,
                              [this, widthScale](double v) { resize(widthScale, v); }};
    }
    // The shown value is clamped to 0 to 1, but the item keeps its own until a release. The update
    // carries a whole point, so the other coordinate is taken from the inputs as they are at that
    // moment.
    sliders << SliderSpec{QStringLiteral("scene-object-x-slider"), QStringLiteral("水平"), std::clamp(item.x, 0.0, 1.0), 0, 1, 0,
                          [this](double v) {
                              IslandSceneObjectUpdate update = baseUpdate();
                              update.position = IslandSceneGridPoint{v, _inputs.item.y};
                              send(std::move(update));
                          }};
    sliders << SliderSpec{QStringLiteral("scene-object-y-slider"), QStringLiteral("垂直"), std::clamp(item.y, 0.0, 1.0), 0, 1, 0,
                          [this](double v) {
                              IslandSceneObjectUpdate update = baseUpdate();
                              update.position = IslandSceneGridPoint{_inputs.item.x, v};
                              send(std::move(update));
                          }};
    // Sends the released angle as it is, so the right end gives 360, whereas the rotate button
    // would wrap to 0.
    sliders << SliderSpec{QStringLiteral("scene-object-rotation-slider"), QStringLiteral("朝向"), clampedRotation(item.rotation),
                          0, 360, 0, [this](double v) {
                              IslandSceneObjectUpdate update = baseUpdate();
                              update.rotation = v;
                              send(std::move(update));
                          }};
    if (item.kind != SceneObjectKind::building && item.scale) {
        sliders << SliderSpec{QStringLiteral("scene-object-scale-slider"), QStringLiteral("大小"),
                              std::clamp(*item.scale, kMinScale, kMaxScale), kMinScale, kMaxScale, 0, [this](double v) {
                                  IslandSceneObjectUpdate update = baseUpdate();
                                  update.scale = v;
                                  send(std::move(update));
                              }};
    }
    if (item.kind != SceneObjectKind::building && item.layer) {
        // A stored layer of 14 stands at 10 here and is written only when the handle is released.
        // The value arrives already snapped to a division; llround turns it into the integer the
        // update holds.
        sliders << SliderSpec{QStringLiteral("scene-object-layer-slider"), QStringLiteral("前后"),
                              std::clamp(static_cast<double>(*item.layer), 0.0, kMaxLayer), 0, kMaxLayer, 10, [this](double v) {
                                  IslandSceneObjectUpdate update = baseUpdate();
                                  update.layer = std::llround(v);
                                  send(std::move(update));
                              }};
    }
    for (const SliderSpec &spec : sliders)
        column->addWidget(buildSlider(spec, canTransform, section));

    auto *actions = new QWidget(section);
    auto *row = new WrappingRowLayout(4);
    actions->setLayout(row);
    // The conditions of canTransform without the transform capability: changing the skin and
    // restoring the layout each have a capability of their own, added at the button.
    const bool mayChangeLooks = canAct && _inputs.transformEditable && !item.isLocked;
    if (!_inputs.skinAssets.isEmpty()) {
        // A copy for the menu's item callback, which then does not depend on the panel's inputs
        // staying the same.
        const QList<IslandScenePlaceableAsset> skins = _inputs.skinAssets;
        auto *skin = new VantrelSecondaryMenuButton(
            {.tooltip = QStringLiteral("更换外观"),
             .icon = VantrelIcon::autoFixHigh,
             .items =
                 [skins] {
                     QList<VantrelSecondaryMenuItem> entries;
                     for (const IslandScenePlaceableAsset &asset : skins) {
                         // The asset's key is what the selection sends as the new look; its id
                         // only makes the entry's own key distinct.
                         entries.append({.icon = VantrelIcon::autoFixHigh,
                                         .label = asset.name,
                                         .value = asset.assetKey,
                                         .key = QStringLiteral("scene-object-skin-") + asset.id});
                     }
                     return entries;
                 },
             .onSelected =
                 [this](const QVariant &value) {
                     IslandSceneObjectUpdate update = baseUpdate();
                     update.assetKey = value.toString();
                     send(std::move(update));
                 },
             .enabled = mayChangeLooks && item.editCapabilities.changeSkin,
             .key = QStringLiteral("scene-object-skin-button"),
             .caption = QStringLiteral("更换外观")},
            actions);
        skin->setEnabled(mayChangeLooks && item.editCapabilities.changeSkin);
        row->addWidget(skin);
    }
    // Offered only for items with an original to return to. One press sends position, rotation,
    // scale, layer and building size together as a single update.
    if (item.hasOriginal()) {
        auto *restore = new VantrelButton({.text = QStringLiteral("恢复原始布局"),
                                           .kind = VantrelButton::Kind::secondary,
                                           .icon = VantrelIcon::restore,
                                           .key = QStringLiteral("scene-object-restore-button")},
                                          actions);
        restore->setEnabled(mayChangeLooks && item.editCapabilities.restoreTransform);
        connect(restore, &QAbstractButton::clicked, this, [this] {
            const SceneObjectInspectorItem &current = _inputs.item;
            IslandSceneObjectUpdate update = baseUpdate();
            update.position = current.originalPosition;
            update.rotation = current.originalRotation;
            update.scale = current.originalScale;
            update.layer = current.originalLayer;
            update.size = current.originalBuildingSize;
            // For a sized building the update also names the scene version, plan revision and
            // content hash its size control carries, so that it can be refused if the scene has
            // moved on since.
            if (const auto &control = current.buildingSizeControl) {
                update.expectedSceneVersion = control->sceneVersion;
                update.expectedPlanRevision = control->planRevision;
                update.expectedContentHash = control->contentHash;
            }
            send(std::move(update));
        });
        row->addWidget(restore);
    }
    // Without skins and without an original the row would be an empty strip that still costs the
    // column's spacing, so it is dropped.
    if (row->count() > 0)
        column->addWidget(actions);
    else
        delete actions;
    return section;
}

// Sees the events of the application's objects, not just its own, so the cheap checks come first.
// The press is only observed: it goes on to its target, which still reacts to it while the card
// collapses.
bool SceneObjectInspectorPanel::eventFilter(QObject *watched, QEvent *event)
{
    // A press outside the card collapses the open settings unless a write is in flight.
    if (event->type() == QEvent::MouseButtonPress && _expanded && !_inputs.saving && isVisible() && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // Presses in another window, such as a dialog or a separate popup, leave the settings
        // open. Presses on the panel or a widget inside it are not outside either.
        if (widget->window() == window() && widget != this && !isAncestorOf(widget)) {
            QPointer<SceneObjectInspectorPanel> self(this);
            // Queued, because collapsing deletes the card's widgets and the press is still being
            // delivered. Should several calls queue up, the first collapses the card and the rest
            // find nothing to change.
            QMetaObject::invokeMethod(this, [self] {
                if (self)
                    self->setExpanded(false);
            }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Accepting the press and, below, the release keeps clicks on bare parts of the card from passing
// to the parent widget, where they could count as a tap on the scene.
void SceneObjectInspectorPanel::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void SceneObjectInspectorPanel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}
