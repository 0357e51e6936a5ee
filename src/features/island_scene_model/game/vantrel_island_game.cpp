/*
 * Builds the scene's layers, steps its clocks and light, and draws its frames. The constructor
 * settles everything the layers will read: palette, signatures, characters, avatar cache and
 * interactive keys. Loading then creates the layers with shared callbacks into this object, adds
 * the main set first and the optional effects after it. Each update moves the scene clock and the
 * ambient light, and each render warms cold rasters, draws the layers, flushes the queued washes
 * and checks the picture budget. A quiesced or disposing game skips all of this, and code resumed
 * after a wait checks that the game still exists before touching a member.
 */
#include "features/island_scene_model/game/vantrel_island_game.h"

#include "features/island_scene_model/game/layers/scene_raster_probe.h"
#include "shared/errors/state_error.h"

#include <QPainter>

#include <algorithm>

namespace {

constexpr double minimumLocalScale = 1.0;
constexpr double maximumLocalScale = 1.35;
// Both thresholds lie inside the clamped scale range, and this one must stay above the detail
// threshold because renderProfile tests it first.
constexpr double fineProfileFrom = 1.28;
constexpr double detailProfileFrom = 1.14;
constexpr double detailOpacity = 0.62;

// Passing each colour through its packed 32-bit value drops the fractions a fade produces, so two
// palettes that look the same on a 32-bit canvas also compare the same.
SceneVisualPalette inLevels(const SceneVisualPalette &palette)
{
    SceneVisualPalette levels;
    for (int i = 0; i < SceneVisualPalette::colorCount; ++i) {
        levels.at(i) = SceneColor(palette.at(i).argb());
    }
    return levels;
}

// Returns a reference so that the check can sit inside the constructor's initializer list, ahead
// of the first dereference.
const IslandSceneViewModel &requireViewModel(const IslandSceneViewModelPtr &model)
{
    if (!model) {
        throw StateError("VantrelIslandGame needs a view model.");
    }
    return *model;
}

} // namespace

// Members are initialized in the order the class declares them, not the order written here. The
// terrain seed is declared after the view model and before the ambient controller, so its null
// check throws before the ambient clock reads timeOfDay. The check looks at the member because the
// option has already been moved from. Keep that declaration order when adding fields.
VantrelIslandGame::VantrelIslandGame(Options options)
    : SceneGame(nullptr)
    , _viewModel(std::move(options.viewModel))
    , _selectedTarget(std::move(options.selectedTarget))
    , _voicePriorityMode(options.voicePriorityMode)
    , _interactionMode(options.interactionMode)
    , _callbacks(std::move(options.callbacks))
    , _scheduler(options.scheduler)
    , _avatarSource(std::move(options.avatarImages))
    , _terrainSeed(SceneTerrainSeed::forIsland(requireViewModel(_viewModel).islandId))
    , _ambient(SceneAmbientClock(_viewModel->timeOfDay, std::move(options.localTime)))
    , _layerFactory(options.layers ? std::move(options.layers) : IslandSceneLayerFactory::painted())
{
    _palette = inLevels(_ambient.current());
    _signatures = PreparedSceneRenderSignatures::capture(_viewModel);
    // Character runtime: a new character is shown where it belongs at once.
    _characters = options.characters;
    _motion.sync(_characters, true);
    createAvatarImageCache();
    resolveInteractiveTargetKeys();
}

VantrelIslandGame::~VantrelIslandGame()
{
    *_lifetime = false;
    // Layers hold caches registered with the registry, a member of this class: drop them first.
    forgetLayers();
    removeAllChildren();
    _avatarCache.reset();
}

void VantrelIslandGame::createAvatarImageCache()
{
    // Without both a source and a scheduler the cache stays null, and readers of avatarImageCache
    // must expect that.
    if (!_avatarSource || !_scheduler) {
        return;
    }
    _avatarCache = std::make_unique<IslandSceneAvatarImageCache>(*_scheduler, _avatarSource, _viewModel->islandId,
                                                                 [this] { requestCharacterFrame(); });
    // Reads the character list, so the constructor has to assign the characters before it calls
    // this method.
    _avatarCache->sync(_characters);
}

void VantrelIslandGame::resolveInteractiveTargetKeys()
{
    QSet<QString> keys;
    // Records a key only for an enabled interaction whose parts agree.
    const auto consider = [&keys](SceneObjectKind kind, const QString &id, const std::optional<SceneInteraction> &i) {
        if (!i || !i->enabled) {
            return;
        }
        const bool opensPanel = i->action == SceneInteractionAction::openPanel;
        // Rejects both mismatches: an openPanel action that names no panel, and another action
        // that carries one.
        if (opensPanel != i->panel.has_value()) {
            return;
        }
        keys.insert(sceneTargetKey(kind, id));
    };
    for (const auto &b : _viewModel->buildings) consider(SceneObjectKind::building, b.id, b.interaction);
    for (const auto &d : _viewModel->decorations) consider(SceneObjectKind::decoration, d.id, d.interaction);
    for (const auto &f : _viewModel->furniture) consider(SceneObjectKind::furniture, f.id, f.interaction);
    for (const auto &r : _viewModel->voiceRooms) consider(SceneObjectKind::voiceRoom, r.id, r.interaction);
    // Replaces the whole set, so targets that lost their interaction since the last call drop out.
    _interactiveKeys = keys;
}

// The size is passed on every call, so a resize is picked up without a separate invalidation step.
SceneCoordinateMapperPtr VantrelIslandGame::coordinateMapper() { return _mappers.forSize(sceneCanvasSize()); }

double VantrelIslandGame::localPresentationScale() const
{
    return std::clamp(_presentation.scale, minimumLocalScale, maximumLocalScale);
}

// Picks the highest threshold the scale reaches, bounds included: 1.28 gives fine, 1.2 gives
// detail and 1.1 gives standard. Through sceneFineDetailOpacity these become opacities of 1.0,
// 0.62 and 0.
IslandSceneRenderProfile VantrelIslandGame::renderProfile() const
{
    const double scale = localPresentationScale();
    if (scale >= fineProfileFrom) return IslandSceneRenderProfile::fine;
    if (scale >= detailProfileFrom) return IslandSceneRenderProfile::detail;
    return IslandSceneRenderProfile::standard;
}

double VantrelIslandGame::sceneFineDetailOpacity() const
{
    switch (renderProfile()) {
    case IslandSceneRenderProfile::fine: return 1.0;
    case IslandSceneRenderProfile::detail: return detailOpacity;
    case IslandSceneRenderProfile::standard: break;
    }
    return 0.0;
}

SceneMotionPolicy VantrelIslandGame::motionPolicy() const
{
    // A degraded runtime counts as disabled animations here, so either flag alone has the same
    // effect on the policy.
    return SceneMotionPolicy::resolve(_viewModel->performanceMode, _animationsDisabled || _runtimeDegraded,
                                      _voicePriorityMode);
}

bool VantrelIslandGame::growthSignatureTintVisible() const
{
    // Disabled animations do not hide the tint; a degraded runtime does.
    return _interactionMode == SceneInteractionMode::normal && !_voicePriorityMode && !_runtimeDegraded;
}

bool VantrelIslandGame::isTargetInteractive(SceneObjectKind kind, const QString &id) const
{
    // Outside normal mode the answer is false for every target, though the resolved keys are kept
    // for the return to normal mode.
    return _interactionMode == SceneInteractionMode::normal && _interactiveKeys.contains(sceneTargetKey(kind, id));
}

const ManualSceneRenderDataPtr &VantrelIslandGame::manualRenderData() { return _renderData.forModel(_viewModel); }

IslandSceneLayer *VantrelIslandGame::layer(IslandSceneLayerKind kind) const { return _layers[std::size_t(kind)]; }

bool VantrelIslandGame::coversCanvasOpaquely() const
{
    // An inactive game draws nothing over the background.
    if (isInactive() || children().empty()) {
        return false;
    }
    // Only the first child is asked. If it is not one of the scene's layers, the cast yields null
    // and the canvas counts as not covered.
    const auto *first = dynamic_cast<const IslandSceneLayer *>(children().front().get());
    return first && first->coversCanvasOpaquely();
}

// Clears only the non-owning pointers; the layers themselves belong to the child list. Call it
// whenever the children go, or layer() would return dangling pointers. Without layers the last
// frame no longer counts as drawn.
void VantrelIslandGame::forgetLayers()
{
    _layers.fill(nullptr);
    _frameDrawn = false;
}

QColor VantrelIslandGame::backgroundColor() const
{
    const SceneColor c = visualPalette().deepWater;
    return QColor(c.red(), c.green(), c.blue(), c.alpha());
}

std::size_t VantrelIslandGame::objectStateKey() const
{
    std::size_t seed = qHash(_warmthRevision);
    // Hash iteration order is not stable, so the entries are sorted before they are joined;
    // otherwise equal states could yield different keys.
    QStringList levels;
    for (auto it = _warmthLevels.cbegin(); it != _warmthLevels.cend(); ++it) {
        levels.append(it.key() + u'=' + islandSceneVoiceWarmthLevelName(it.value()));
    }
    levels.sort();
    QStringList bursts;
    std::size_t running = 0;
    for (auto it = _warmthBursts.cbegin(); it != _warmthBursts.cend(); ++it) {
        bursts.append(it.key() + u'@' + QString::number(it.value().startTime, 'g', 17));
    }
    bursts.sort();
    for (const QString &entry : std::as_const(bursts)) {
        const QString id = entry.section(u'@', 0, 0);
        // Mixes in whether the burst is still running, not its progress. The key therefore holds
        // steady while a burst plays and changes once when it ends, instead of on every frame.
        running = qHashMulti(running, entry, _warmthBursts.value(id).progressAt(_sceneClock) < 1.0);
    }
    return qHashMulti(seed, levels.join(u','), bursts.join(u','), running, int(_interactionMode), _voicePriorityMode,
                      _animationsDisabled, _runtimeDegraded);
}

// --- composition ---

IslandSceneLayerInputs VantrelIslandGame::layerInputs()
{
    // The callbacks capture this object and read its state when called, so layers see the current
    // model, state key and avatar cache rather than those at creation. This relies on the layers
    // being removed before the game's members are destroyed.
    IslandSceneLayerInputs inputs;
    inputs.manualRenderData = [this] { return manualRenderData(); };
    inputs.requestFollowUpFrame = [this] {
        if (!isInactive() && _callbacks.onFollowUpFrameRequested) {
            _callbacks.onFollowUpFrameRequested();
        }
    };
    inputs.objectStateKey = [this] { return objectStateKey(); };
    inputs.characterMotion = &_motion;
    inputs.pictures = &_pictures;
    inputs.avatarImages = [this] { return _avatarCache.get(); };
    return inputs;
}

std::unique_ptr<IslandSceneLayer> VantrelIslandGame::makeLayer(IslandSceneLayerKind kind,
                                                               const IslandSceneLayerInputs &inputs)
{
    std::unique_ptr<IslandSceneLayer> layer = _layerFactory->createLayer(kind, *this, inputs);
    // The kind is registered before the layer is handed to the engine, so layer() already finds it
    // while the add is still pending.
    _layers[std::size_t(kind)] = layer.get();
    return layer;
}

QCoro::Task<void> VantrelIslandGame::onLoad()
{
    auto composing = loadLayerComposition();
    co_await std::move(composing);
}

QCoro::Task<void> VantrelIslandGame::loadLayerComposition()
{
    if (isInactive()) {
        co_return;
    }
    // Set before the first layer is made, because syncOptionalEffectLayers does nothing until
    // composition has started.
    _compositionStarted = true;
    const IslandSceneLayerInputs inputs = layerInputs();
    using Kind = IslandSceneLayerKind;
    auto road = makeLayer(Kind::buildingRoad, inputs);
    auto objects = makeLayer(Kind::manualObject, inputs);
    auto characters = makeLayer(Kind::character, inputs);
    auto interaction = makeLayer(Kind::interaction, inputs);
    // The order of this list, from the sea up to the interaction overlay, is the order handed to
    // the engine; it differs from the order in which the layers are created.
    std::vector<std::unique_ptr<SceneComponent>> mainSet;
    mainSet.push_back(makeLayer(Kind::water, inputs));
    mainSet.push_back(makeLayer(Kind::shoreWater, inputs));
    mainSet.push_back(makeLayer(Kind::waterWave, inputs));
    mainSet.push_back(makeLayer(Kind::terrain, inputs));
    mainSet.push_back(std::move(road));
    mainSet.push_back(std::move(objects));
    mainSet.push_back(std::move(characters));
    mainSet.push_back(std::move(interaction));

    // A weak reference held in the coroutine's own frame, so it can be examined even after the
    // game is destroyed during a wait.
    std::weak_ptr<bool> alive = _lifetime;
    auto adding = addAll(std::move(mainSet));
    co_await std::move(adding);
    // Test the lifetime first: isInactive reads members, which is valid only while the game
    // exists.
    if (alive.expired() || isInactive()) {
        co_return;
    }
    co_await syncOptionalEffectLayers();
    if (alive.expired() || isInactive()) {
        co_return;
    }
    // Reached only when every wait ended with the game alive and active, so an interrupted
    // composition never reports onLoaded.
    _compositionFinished = true;
    if (_callbacks.onLoaded) {
        _callbacks.onLoaded();
    }
}

QCoro::Task<void> VantrelIslandGame::syncOptionalEffectLayers()
{
    if (!_compositionStarted || isInactive()) {
        co_return;
    }
    std::weak_ptr<bool> alive = _lifetime;
    const IslandSceneLayerInputs inputs = layerInputs();
    for (IslandSceneLayerKind kind :
         {IslandSceneLayerKind::aiScenery, IslandSceneLayerKind::weather, IslandSceneLayerKind::lightingOverlay}) {
        // Kinds that already exist are skipped, so repeated calls add only what is missing. As
        // makeLayer registers a kind before the wait below, an overlapping call skips it too.
        if (layer(kind)) {
            continue;
        }
        auto created = makeLayer(kind, inputs);
        auto adding = add(std::move(created));
        co_await std::move(adding);
        if (alive.expired() || isInactive()) {
            co_return;
        }
    }
}

void VantrelIslandGame::onMount() { registerTapReceiver(this); }

void VantrelIslandGame::onTapUp(const SceneTapEvent &event)
{
    // Taps that arrive while the game is inactive or before a handler is set are dropped.
    if (!isInactive() && _tapHandler) {
        _tapHandler(event);
    }
}

// --- frames ---

void VantrelIslandGame::update(double dt)
{
    if (isInactive()) {
        return;
    }
    if (_callbacks.onRuntimeActivity) {
        _callbacks.onRuntimeActivity();
    }
    // The children are updated before the clock and the light advance, so during their update they
    // still read the previous step's values.
    SceneGame::update(dt);
    _sceneClock += dt;
    _ambient.update(dt);
    // The palette is replaced only when a visible level has moved, so slow fades leave it
    // untouched for many steps.
    if (!_ambient.current().hasSamePixelsAs(_palette)) {
        _palette = inLevels(_ambient.current());
    }
    stepCharacterMotion(dt);
}

void VantrelIslandGame::render(QPainter &canvas)
{
    if (isInactive()) {
        return;
    }
    if (_callbacks.onRuntimeActivity) {
        _callbacks.onRuntimeActivity();
    }
    // Must come before the layers draw, so that their rasters are already under way when the real
    // painting asks for them.
    probeRastersWhenCold(canvas);
    SceneGame::render(canvas);
    // Queued after all layers so that it lies over them. The flush that follows is needed because
    // queued washes reach the canvas only then.
    if (!_viewWash.isEmpty()) {
        _washes.addVertical(canvas, QRectF(QPointF(0, 0), sceneCanvasSize()), _viewWash.stops);
    }
    _washes.flush(canvas);
    _frameDrawn = true;
    // Remembers the light this frame was drawn with, as the reference for deciding whether a later
    // fade step changes the picture.
    _drawnPalette = _palette;
    _drawnPaletteRevision = visualPaletteRevision();
    if (_pictureBudgetReported || !_pictures.isOverBudget()) {
        return;
    }
    // Set before the callback runs, so the report happens once. The callback receives the registry
    // while it is still over budget; optional details are switched off afterwards, and a follow-up
    // frame is requested to show the result.
    _pictureBudgetReported = true;
    if (_callbacks.onPictureBudgetExceeded) {
        _callbacks.onPictureBudgetExceeded(_pictures);
    }
    _pictures.disableOptionalDetails();
    if (_callbacks.onFollowUpFrameRequested) {
        _callbacks.onFollowUpFrameRequested();
    }
}

void VantrelIslandGame::prepareRasters(qreal deviceScale)
{
    if (isInactive() || deviceScale <= 0) {
        return;
    }
    // Uses the same key as a real frame. A 400 by 300 canvas at scale 2 probes 800 by 600 device
    // pixels, and a first frame with an unchanged key then skips its own probe.
    probeRastersWhenCold((sceneCanvasSize() * deviceScale).toSize(), QTransform::fromScale(deviceScale, deviceScale));
}

void VantrelIslandGame::probeRastersWhenCold(QPainter &canvas)
{
    // A painter already working on a probe must not start another one.
    if (SceneRasterProbe::isProbing(canvas)) {
        return;
    }
    const QPaintDevice *target = canvas.device();
    // Falls back to the canvas size when the painter has no device.
    probeRastersWhenCold(target ? QSize(target->width(), target->height()) : sceneCanvasSize().toSize(),
                         canvas.deviceTransform());
}

void VantrelIslandGame::probeRastersWhenCold(QSize devicePixels, const QTransform &device)
{
    // Most layers make a new raster on the first frame, after a resize, a change of device scale,
    // palette or detail profile, or when layers join.
    const RasterProbeKey key{sceneCanvasSize(), device.m11(), visualPaletteRevision(), int(renderProfile()),
                             children().size()};
    // Only the horizontal scale of the transform is part of the key, so a frame that is merely
    // shifted does not probe again.
    if (_rasterProbeKey == key) {
        return;
    }
    _rasterProbeKey = key;
    SceneRasterProbe probe(devicePixels);
    QPainter painter(&probe);
    painter.setTransform(device);
    for (const auto &child : children()) {
        // Layers that do not draw through rasters are left out, since a probe would gain nothing
        // from them.
        if (auto *layer = dynamic_cast<IslandSceneLayer *>(child.get()); layer && layer->drawsThroughRasters()) {
            layer->renderTree(painter);
        }
    }
    _washes.flush(painter); // nothing queued on the probe may land on a frame
}

void VantrelIslandGame::onGameResize(const QSizeF &size)
{
    // Dropped before the base class handles the new size, so code run by the resize does not meet
    // indices built earlier.
    dropInteractionIndices();
    SceneGame::onGameResize(size);
}

void VantrelIslandGame::onRemove() { quiesceRuntime(); }

void VantrelIslandGame::onDispose()
{
    // A game still attached to a render surface keeps running here, whereas onRemove quiesces it
    // in every case.
    if (!hasRenderSurfaceAttachment()) {
        quiesceRuntime();
    }
}
