/*
 * Shows placeable assets as a grid of tiles under a hint line and a row of category chips, and
 * hands the clicked asset to a callback. setAssets keeps one tile per asset id; sync then picks
 * the tiles of one category, lays them out and updates the chips. Tile pictures follow the signals
 * of the visual scope. Procedural paintings are rastered on a pool worker: paintingFor queues
 * missing ones, startPaintings sends the queue off as one batch, and a timer polls until the tiles
 * have their images, which they hold by pointer.
 */
#include "features/island_scene/presentation/build/scene_palette.h"

#include "base/async/pool_value.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_scene/presentation/build/scene_object_visual_preview.h"
#include "features/island_scene_model/runtime/visuals/scene_building_thumbnails.h"
#include "features/island_scene_model/runtime/visuals/scene_building_visual_state.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace T = VantrelControlTokens;

namespace {

constexpr int kGap = 4;
constexpr int kTileHeight = 138;
constexpr int kPreviewHeight = 66;
constexpr int kPreviewSize = 60;
constexpr int kChipHeight = 48;
constexpr int kHintHeight = 28;
constexpr int kPaintingPollMs = 16;

ScenePaletteCategory categoryOf(IslandScenePlaceableKind kind)
{
    switch (kind) {
    case IslandScenePlaceableKind::building: return ScenePaletteCategory::building;
    case IslandScenePlaceableKind::voiceRoom: return ScenePaletteCategory::voiceRoom;
    case IslandScenePlaceableKind::decoration: break;
    }
    return ScenePaletteCategory::decoration;
}

QString kindLabel(IslandScenePlaceableKind kind)
{
    switch (kind) {
    case IslandScenePlaceableKind::voiceRoom: return QStringLiteral("语音空间");
    case IslandScenePlaceableKind::building: return QStringLiteral("建筑");
    case IslandScenePlaceableKind::decoration: break;
    }
    return QStringLiteral("装饰或家具");
}

VantrelIcon categoryIcon(ScenePaletteCategory category)
{
    switch (category) {
    case ScenePaletteCategory::building: return VantrelIcon::homeWork;
    case ScenePaletteCategory::decoration: return VantrelIcon::park;
    case ScenePaletteCategory::voiceRoom: break;
    }
    return VantrelIcon::soundWave;
}

// What a painted preview depends on (the painter draws per object id).
QString paintingKey(const IslandScenePlaceableAsset &asset, int side)
{
    // Paintings are stored under this key, so whatever alters the pixels has to be in it. The side
    // belongs to it because a screen of another density needs another raster. A missing building
    // or decoration type counts as an empty string.
    return asset.id + u'|' + asset.assetKey + u'|' + asset.buildingType.value_or(QString()) + u'|'
           + asset.decorationType.value_or(QString()) + u'|' + QString::number(int(asset.kind)) + u'|'
           + QString::number(side);
}

// Runs on a pool worker, so it draws into a QImage; QPixmap belongs to the GUI thread. The
// transparent fill is needed because a new QImage has undefined pixels.
QImage paintPreview(const IslandScenePlaceableAsset &asset, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    SceneObjectVisualPreview::paintAsset(painter, asset, QSizeF(side, side));
    return image;
}

QFont fontOf(const VantrelTextStyle &style)
{
    QFont font;
    // Rounded to whole pixels, 13.6 to 14, and kept at 1 or more because QFont rejects a pixel
    // size of zero or less.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(style.size))));
    font.setWeight(static_cast<QFont::Weight>(style.weight));
    return font;
}

} // namespace

// One chip: the category's icon, label and count; bold with the highlight while selected.
class ScenePaletteChip final : public QAbstractButton {
public:
    ScenePaletteChip(ScenePaletteCategory category, QWidget *parent) : QAbstractButton(parent), _category(category)
    {
        setObjectName(QStringLiteral("scene-build-category-") + ScenePalette::categoryName(category));
        setCursor(Qt::PointingHandCursor);
        // A click toggles the check before `clicked` is sent, so clicking the selected chip clears
        // it; the palette's sync sets it again right after. Auto-exclusive is off so that sync
        // alone decides which chip is checked.
        setCheckable(true);
        setAutoExclusive(false);
        setMinimumHeight(kChipHeight);
    }

    void setCount(int count)
    {
        _count = count;
        setText(ScenePalette::categoryLabel(_category) + u' ' + QString::number(count));
        setAccessibleName(ScenePalette::categoryLabel(_category) + QStringLiteral("，") + QString::number(count)
                          + QStringLiteral(" 个"));
        updateGeometry();
        update();
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        // Measured in bold whether selected or not, so that the row does not shift when the
        // selection moves.
        QFont bold = font();
        bold.setBold(true);
        return {QFontMetrics(bold).horizontalAdvance(text()) + 20 + 24, kChipHeight};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The drawn pill is 12 pixels shorter than the button: 36 high in a 48-high chip, while
        // the full 48 stays clickable.
        const QRectF face = QRectF(rect()).adjusted(1, 6, -1, -6);
        const bool selected = isChecked();
        painter.setPen(selected ? QPen(QColor(T::accent), 1.5) : QPen(QColor(T::glassBorder), 1));
        painter.setBrush(QColor(selected ? T::mistBlue : T::glassFill));
        painter.drawRoundedRect(face, face.height() / 2, face.height() / 2);
        const QColor ink(selected ? T::slate : T::ink);
        VantrelIcons::paint(painter, categoryIcon(_category), QRectF(face.left() + 10, face.center().y() - 9, 18, 18), ink);
        QFont f = font();
        f.setBold(selected);
        painter.setFont(f);
        painter.setPen(ink);
        painter.drawText(face.adjusted(34, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    ScenePaletteCategory _category;
    int _count = 0;
};

// One asset tile, painted: the preview, the name (two lines at most), the kind and an add mark.
class ScenePaletteTile final : public QAbstractButton {
public:
    ScenePaletteTile(IslandScenePlaceableAsset asset, QWidget *parent) : QAbstractButton(parent)
    {
        // Makes Qt send the HoverEnter and HoverLeave events that event() turns into repaints.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setAsset(std::move(asset));
    }

    void setAsset(IslandScenePlaceableAsset asset)
    {
        _asset = std::move(asset);
        setObjectName(QStringLiteral("scene-build-asset-") + _asset.id);
        setAccessibleName(QStringLiteral("添加") + _asset.name + QStringLiteral("，") + kindLabel(_asset.kind));
        setAccessibleDescription(_asset.name + QStringLiteral(" 预览"));
        update();
    }
    [[nodiscard]] const IslandScenePlaceableAsset &asset() const { return _asset; }
    void setPicture(const SceneObjectVisualPreview::Picture &picture)
    {
        // Equal means the same kind, image pointer and tooltip flag. refreshPictures sends every
        // tile its picture on each signal, and this check keeps unchanged tiles from repainting.
        if (picture == _picture)
            return;
        _picture = picture;
        setToolTip(picture.tooltip ? QString::fromUtf8(SceneObjectVisualPreview::unavailableText) : QString());
        update();
    }
    [[nodiscard]] const SceneObjectVisualPreview::Picture &picture() const { return _picture; }
    // The painted preview, rastered once off the UI thread; null while it is being made.
    void setPainting(const QImage *painting)
    {
        if (painting == _painting)
            return;
        _painting = painting;
        if (_picture.shown == SceneObjectVisualPreview::Shown::painted)
            update();
    }
    [[nodiscard]] bool hasPainting() const { return _painting != nullptr; }
    void setTextStyles(QFont name, QFont kind)
    {
        _nameFont = std::move(name);
        _kindFont = std::move(kind);
        update();
    }

    [[nodiscard]] QSize sizeHint() const override { return {148, kTileHeight}; }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
            update();
        return QAbstractButton::event(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Press feedback: 0.985 while pressed, 1.015 while hovered, about the centre.
        const double scale = isDown() ? 0.985 : (underMouse() ? 1.015 : 1.0);
        if (scale != 1.0) {
            // Moves the centre to the origin, scales, and moves it back; scaling alone would grow
            // the tile from its top-left corner. At 148 wide, the hovered face of 144 grows by
            // about 1.1 pixels a side, which the 2-pixel inset below absorbs.
            const QPointF c = QRectF(rect()).center();
            painter.translate(c);
            painter.scale(scale, scale);
            painter.translate(-c);
        }
        const QRectF face = QRectF(rect()).adjusted(2, 2, -2, -2);
        painter.setPen(QPen(QColor(T::glassBorder), 1));
        painter.setBrush(QColor(underMouse() ? T::mistBlue : T::paleBlue));
        painter.drawRoundedRect(face, T::rowRadius, T::rowRadius);

        const QRectF preview(face.center().x() - kPreviewSize / 2.0, face.top() + (kPreviewHeight - kPreviewSize) / 2.0 + 4,
                             kPreviewSize, kPreviewSize);
        // A painted tile draws its stored raster and does not run the painter here: at density 1
        // the 60-pixel image is copied as it is, at density 2 the 120-pixel image is drawn into
        // the 60-unit square. Until the raster arrives the square stays empty.
        if (_picture.shown != SceneObjectVisualPreview::Shown::painted)
            SceneObjectVisualPreview::paintPicture(painter, preview, _asset, _picture);
        else if (_painting && _painting->size() == preview.size().toSize())
            painter.drawImage(preview.topLeft().toPoint(), *_painting); // a plain copy, pixel for pixel
        else if (_painting)
            painter.drawImage(preview, *_painting);

        // Leaves 10 pixels on either side and 24 more for the add mark at the right.
        const QRectF text(face.left() + 10, face.top() + kPreviewHeight + 6, face.width() - 20 - 24, face.height());
        painter.setPen(QColor(T::slate));
        painter.setFont(_nameFont);
        const QFontMetrics nameMetrics(_nameFont);
        const QStringList lines = nameLines(nameMetrics, static_cast<int>(text.width()));
        double y = text.top();
        for (const QString &line : lines) {
            painter.drawText(QPointF(text.left(), y + nameMetrics.ascent()), line);
            y += nameMetrics.height();
        }
        painter.setFont(_kindFont);
        painter.setPen(QColor(T::mutedInk));
        const QFontMetrics kindMetrics(_kindFont);
        painter.drawText(QPointF(text.left(), y + 2 + kindMetrics.ascent()),
                         kindMetrics.elidedText(kindLabel(_asset.kind), Qt::ElideRight, static_cast<int>(text.width())));
        VantrelIcons::paint(painter, VantrelIcon::add,
                            QRectF(face.right() - 30, face.top() + kPreviewHeight + 8, 20, 20), QColor(T::accent));
    }

private:
    [[nodiscard]] QStringList nameLines(const QFontMetrics &metrics, int width) const
    {
        if (_linesWidth == width && _linesFont == _nameFont)
            return _lines;
        _lines.clear();
        QTextLayout layout(_asset.name, _nameFont);
        layout.beginLayout();
        int start = 0;
        for (int i = 0; i < 2; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            start = line.textStart();
            const QString text = _asset.name.mid(start, line.textLength());
            // Text left over after the second line is elided from that line's start. For a
            // 24-character name whose second line starts at 10 and holds 9, 19 < 24, so characters
            // 10 to 23 are elided to the width. Otherwise trimming drops the space at which the
            // line was broken.
            if (i == 1 && start + line.textLength() < _asset.name.size())
                _lines << metrics.elidedText(_asset.name.mid(start), Qt::ElideRight, width);
            else
                _lines << text.trimmed();
        }
        layout.endLayout();
        _linesWidth = width;
        _linesFont = _nameFont;
        return _lines;
    }

    IslandScenePlaceableAsset _asset;
    SceneObjectVisualPreview::Picture _picture;
    const QImage *_painting = nullptr; // owned by the palette
    QFont _nameFont;
    QFont _kindFont;
    mutable QStringList _lines;
    mutable int _linesWidth = -1;
    mutable QFont _linesFont;
};

ScenePalette::ScenePalette(QList<IslandScenePlaceableAsset> assets, OnSelect onSelect, QWidget *parent)
    : QWidget(parent), _onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("scene-build-palette"));
    _hintHeight = kHintHeight;
    _chips = new QWidget(this);
    _chips->setObjectName(QStringLiteral("scene-build-palette-chips"));
    _chipRow = new QHBoxLayout(_chips);
    _chipRow->setContentsMargins(0, 0, 0, 0);
    _chipRow->setSpacing(kGap);
    for (ScenePaletteCategory category :
         {ScenePaletteCategory::building, ScenePaletteCategory::decoration, ScenePaletteCategory::voiceRoom}) {
        auto *chip = new ScenePaletteChip(category, _chips);
        connect(chip, &QAbstractButton::clicked, this, [this, category] { select(category); });
        _chipRow->addWidget(chip);
        _chipButtons.insert(static_cast<int>(category), chip);
    }
    _chipRow->addStretch(1);
    _grid = new QWidget(this);
    _grid->setObjectName(QStringLiteral("scene-build-palette-grid"));
    _paintingPoll.setInterval(kPaintingPollMs);
    connect(&_paintingPoll, &QTimer::timeout, this, &ScenePalette::pollPaintings);
    // Needs the chips and the grid: new tiles become children of _grid, and sync updates the
    // chips. No scope is known yet, so the pictures start as painted and followScope below
    // corrects them.
    setAssets(std::move(assets));
    if (!_scope)
        followScope(SceneBuildingVisualScope::of(parent), false);
}

ScenePalette::~ScenePalette() = default;

QString ScenePalette::categoryName(ScenePaletteCategory category)
{
    switch (category) {
    case ScenePaletteCategory::building: return QStringLiteral("building");
    case ScenePaletteCategory::decoration: return QStringLiteral("decoration");
    case ScenePaletteCategory::voiceRoom: break;
    }
    return QStringLiteral("voiceRoom");
}

QString ScenePalette::categoryLabel(ScenePaletteCategory category)
{
    switch (category) {
    case ScenePaletteCategory::building: return QStringLiteral("建筑");
    case ScenePaletteCategory::decoration: return QStringLiteral("装饰与家具");
    case ScenePaletteCategory::voiceRoom: break;
    }
    return QStringLiteral("语音房");
}

int ScenePalette::columnsFor(int width, double textScale)
{
    return width >= 300 && textScale <= 1.35 ? 2 : 1;
}

QList<IslandScenePlaceableAsset> ScenePalette::assetsFor(ScenePaletteCategory category) const
{
    QList<IslandScenePlaceableAsset> matching;
    for (const IslandScenePlaceableAsset &asset : _assets) {
        if (categoryOf(asset.kind) == category)
            matching.append(asset);
    }
    return matching;
}

QList<ScenePaletteCategory> ScenePalette::availableCategories() const
{
    QList<ScenePaletteCategory> available;
    for (ScenePaletteCategory category :
         {ScenePaletteCategory::building, ScenePaletteCategory::decoration, ScenePaletteCategory::voiceRoom}) {
        if (std::any_of(_assets.begin(), _assets.end(),
                        [category](const IslandScenePlaceableAsset &a) { return categoryOf(a.kind) == category; }))
            available.append(category);
    }
    return available;
}

// _selected is left alone when its category has no assets: the first available one is shown in its
// place, and the choice returns once such assets come back. With no assets at all it is returned
// as it is, since first() needs a non-empty list.
ScenePaletteCategory ScenePalette::shownCategory() const
{
    const QList<ScenePaletteCategory> available = availableCategories();
    if (available.isEmpty() || available.contains(_selected))
        return _selected;
    return available.first();
}

// Tiles are keyed by asset id, so ids have to be distinct. A known id reuses its tile and only a
// new one builds a widget. The grid's order comes from _assets, which sync walks, and not from the
// hash.
void ScenePalette::setAssets(QList<IslandScenePlaceableAsset> assets)
{
    _assets = std::move(assets);
    // Tiles of assets that are gone go; a tile whose asset changed takes the new value.
    QSet<QString> ids;
    for (const IslandScenePlaceableAsset &asset : _assets)
        ids.insert(asset.id);
    for (auto it = _tiles.begin(); it != _tiles.end();) {
        if (!ids.contains(it.key())) {
            delete it.value();
            it = _tiles.erase(it);
        } else {
            ++it;
        }
    }
    const auto theme = VantrelTheme::of(this);
    const QFont nameFont = fontOf(VantrelText::tinted(theme->textTheme.bodyMedium, T::slate, 600));
    const QFont kindFont = fontOf(theme->textTheme.bodySmall);
    for (const IslandScenePlaceableAsset &asset : _assets) {
        // A reference into the hash: a new id gets a null entry, which the branch below fills. The
        // click handler captures the pointer's value, as a later insertion could invalidate the
        // reference.
        ScenePaletteTile *&tile = _tiles[asset.id];
        if (!tile) {
            tile = new ScenePaletteTile(asset, _grid);
            tile->setTextStyles(nameFont, kindFont);
            tile->hide();
            ++_builtTiles;
            connect(tile, &QAbstractButton::clicked, this, [this, tile] {
                if (_onSelect) {
                    // Copied to locals first, since the callback may call back into the palette
                    // and change the tile's asset while it runs.
                    const IslandScenePlaceableAsset chosen = tile->asset();
                    auto onSelect = _onSelect;
                    onSelect(chosen);
                }
            });
        } else if (!(tile->asset() == asset)) {
            tile->setAsset(asset);
        }
        tile->setPicture(pictureFor(asset));
        // Null when no painting exists yet; the asset is then queued, and startPaintings after the
        // loop sends the queue as one batch. A tile whose key changed loses its outdated painting
        // here.
        tile->setPainting(paintingFor(asset));
    }
    startPaintings();
    sync();
}

// Marks the scope as given, null included; from then on a parent change no longer replaces it.
void ScenePalette::setVisualScope(SceneBuildingVisualScope *scope)
{
    followScope(scope, true);
}

// _scopeGiven, once raised, stays so. _followed lets the first call pass even with a null scope,
// which equals the initial _scope; later calls with the same scope return before touching the
// connections.
void ScenePalette::followScope(SceneBuildingVisualScope *scope, bool given)
{
    _scopeGiven = _scopeGiven || given;
    if (scope == _scope && _followed)
        return;
    _followed = true;
    disconnect(_stateChanged);
    disconnect(_thumbnailsChanged);
    _scope = scope;
    _thumbnails = scope ? scope->thumbnails() : nullptr;
    if (scope)
        _stateChanged = connect(scope->state().get(), &SceneBuildingVisualState::changed, this, &ScenePalette::refreshPictures);
    if (_thumbnails)
        _thumbnailsChanged = connect(_thumbnails.get(), &SceneBuildingThumbnailCache::changed, this, &ScenePalette::refreshPictures);
    refreshPictures();
}

SceneObjectVisualPreview::Picture ScenePalette::pictureFor(const IslandScenePlaceableAsset &asset) const
{
    return SceneObjectVisualPreview::pictureFor(asset, _scope ? _scope->state().get() : nullptr, _thumbnails.get());
}

// Covers hidden tiles too, so that select can show another category without asking for pictures
// again.
void ScenePalette::refreshPictures()
{
    for (ScenePaletteTile *tile : std::as_const(_tiles))
        tile->setPicture(pictureFor(tile->asset()));
}

// Gives the finished painting, or null after arranging for one: an unknown key is queued once, and
// a batch still running keeps the poll timer going.
const QImage *ScenePalette::paintingFor(const IslandScenePlaceableAsset &asset)
{
    // Device pixels, rounded up: 60 at density 1, 75 at 1.25, 90 at 1.5. startPaintings computes
    // the side the same way, and the two must agree, or an image would differ in size from what
    // its key says.
    const int side = static_cast<int>(std::ceil(kPreviewSize * std::max(1.0, devicePixelRatioF())));
    const QString key = paintingKey(asset, side);
    const auto batch = _paintings.value(key);
    if (!batch) {
        if (!std::any_of(_toPaint.begin(), _toPaint.end(), [&key](const auto &queued) { return queued.first == key; }))
            _toPaint.append({key, asset});
        return nullptr;
    }
    if (!batch->isReady()) {
        if (!_paintingPoll.isActive())
            _paintingPoll.start();
        return nullptr;
    }
    const QHash<QString, QImage> &images = batch->take();
    const auto found = images.find(key);
    return found == images.end() ? nullptr : &found.value();
}

void ScenePalette::startPaintings()
{
    if (_toPaint.isEmpty())
        return;
    // One worker paints them all, the shown category first: the palette's first frame does not
    // share the machine with a worker per tile.
    const ScenePaletteCategory shown = shownCategory();
    // True sorts before false, and the stable sort keeps the queue's order within each group: with
    // decorations shown, building 1, decoration 1, building 2, decoration 2 becomes decoration 1,
    // decoration 2, building 1, building 2.
    std::stable_sort(_toPaint.begin(), _toPaint.end(), [shown](const auto &a, const auto &b) {
        return (categoryOf(a.second.kind) == shown) > (categoryOf(b.second.kind) == shown);
    });
    const int side = static_cast<int>(std::ceil(kPreviewSize * std::max(1.0, devicePixelRatioF())));
    const auto queued = std::exchange(_toPaint, {});
    // Captures copies and not `this`, so the worker touches no palette state, even if the palette
    // is gone before it ends. The images are returned together, hence a batch becomes ready as a
    // whole.
    const auto batch = async::PoolValue<QHash<QString, QImage>>::start([queued, side] {
        QHash<QString, QImage> images;
        for (const auto &[key, asset] : queued)
            images.insert(key, paintPreview(asset, side));
        return images;
    });
    // Each key maps to the same batch, so paintingFor finds it and does not queue the asset again
    // while the worker runs.
    for (const auto &entry : queued)
        _paintings.insert(entry.first, batch);
    if (!_paintingPoll.isActive())
        _paintingPoll.start();
}

// Asks again for each tile without a painting, hidden ones included. If the screen's density
// changed meanwhile, the key is new: paintingFor queues it and startPaintings sends it off. The
// timer stops once no tile is waiting, so an idle palette causes no wake-ups.
void ScenePalette::pollPaintings()
{
    bool pending = false;
    for (ScenePaletteTile *tile : std::as_const(_tiles)) {
        if (!tile->hasPainting()) {
            tile->setPainting(paintingFor(tile->asset()));
            pending = pending || !tile->hasPainting();
        }
    }
    startPaintings();
    if (!pending)
        _paintingPoll.stop();
}

SceneObjectVisualPreview::Picture ScenePalette::pictureOf(const QString &assetId) const
{
    const ScenePaletteTile *tile = _tiles.value(assetId);
    return tile ? tile->picture() : SceneObjectVisualPreview::Picture{};
}

void ScenePalette::select(ScenePaletteCategory category)
{
    _selected = category;
    sync();
}

// Brings chips, visible tiles and geometry in line with _assets and _selected. It expects a tile
// for each asset, which is why setAssets calls it last.
void ScenePalette::sync()
{
    const QList<ScenePaletteCategory> available = availableCategories();
    const ScenePaletteCategory shown = shownCategory();
    for (auto it = _chipButtons.begin(); it != _chipButtons.end(); ++it) {
        const auto category = static_cast<ScenePaletteCategory>(it.key());
        auto *chip = static_cast<ScenePaletteChip *>(it.value());
        chip->setVisible(available.contains(category));
        chip->setCount(static_cast<int>(assetsFor(category).size()));
        // Compared with the shown category and not with _selected, so the highlight matches the
        // grid when another category stands in.
        chip->setChecked(category == shown);
    }
    for (ScenePaletteTile *tile : std::as_const(_shownTiles))
        tile->hide();
    _shownTiles.clear();
    for (const IslandScenePlaceableAsset &asset : _assets) {
        if (categoryOf(asset.kind) == shown) {
            ScenePaletteTile *tile = _tiles.value(asset.id);
            _shownTiles.append(tile);
        }
    }
    // Placed before they are shown, so that no tile appears at an old position.
    layoutTiles(width());
    for (ScenePaletteTile *tile : std::as_const(_shownTiles))
        tile->show();
    // heightForWidth counts _shownTiles, so a parent layout has to ask for the height again.
    updateGeometry();
    update();
}

double ScenePalette::textScale() const
{
    // The scaling the application applies to a font size of 1, from the platform font.
    const double base = QFontInfo(font()).pixelSize();
    // 14 pixels count as scale 1: a 21-pixel font gives 1.5, which columnsFor turns into a single
    // column.
    return base > 0 ? base / 14.0 : 1.0;
}

// Has to use the same arithmetic as layoutTiles, or the grid would be cut off or leave a gap. For
// 320 wide, five tiles and a hint of 28 at normal text scale: 2 columns, 3 rows, a grid of 3 * 138
// + 2 * 4 = 422, and 28 + 4 + 48 + 8 + 422 = 510 in all.
int ScenePalette::heightForWidth(int width) const
{
    const int columns = columnsFor(width, textScale());
    const int rows = static_cast<int>((_shownTiles.size() + columns - 1) / columns);
    const int grid = rows == 0 ? 0 : rows * kTileHeight + (rows - 1) * kGap;
    return _hintHeight + kGap + kChipHeight + 8 + grid;
}

QSize ScenePalette::sizeHint() const
{
    return {320, heightForWidth(320)};
}

// Tile positions are relative to _grid, their parent, which itself sits below the chips. With two
// columns at 320 wide the tiles are 158 wide, and the one with index 3 goes to row 1, column 1, at
// (162, 142).
void ScenePalette::layoutTiles(int width)
{
    if (width <= 0)
        return;
    _chips->setGeometry(0, _hintHeight + kGap, width, kChipHeight);
    const int top = _hintHeight + kGap + kChipHeight + 8;
    const int columns = columnsFor(width, textScale());
    const int tileWidth = columns == 2 ? (width - kGap) / 2 : width;
    int index = 0;
    for (ScenePaletteTile *tile : std::as_const(_shownTiles)) {
        const int row = index / columns;
        const int column = index % columns;
        tile->setGeometry(column * (tileWidth + kGap), row * (kTileHeight + kGap), tileWidth, kTileHeight);
        ++index;
    }
    const int rows = (index + columns - 1) / columns;
    _grid->setGeometry(0, top, width, rows == 0 ? 0 : rows * kTileHeight + (rows - 1) * kGap);
}

void ScenePalette::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The tiles are in no layout, so a new width needs a new pass; crossing 300 can also change
    // the number of columns.
    layoutTiles(width());
}

void ScenePalette::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // textScale reads the font, so another font can change the column count and with it the
    // height.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    // A palette given no scope follows the page it is put into.
    if (event->type() == QEvent::ParentChange && !_scopeGiven)
        followScope(SceneBuildingVisualScope::of(parentWidget()), false);
}

// Draws just the hint, as chips and tiles paint themselves. The text starts at 26, 8 pixels after
// the 18-pixel icon.
void ScenePalette::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(T::mutedInk);
    VantrelIcons::paint(painter, VantrelIcon::info, QRectF(0, (_hintHeight - 18) / 2.0, 18, 18), ink);
    painter.setPen(ink);
    painter.drawText(QRectF(26, 0, width() - 26, _hintHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("选择物件，再点岛面放置。"));
}
