/*
 * Derives from one view model what the manual object layer needs repeatedly. The constructor
 * builds the id indexes, the two signature strings and the base draw order once; after that, only
 * sortedFor changes anything, replacing the remembered order when the drag key or depth differs.
 * The cache at the end keeps this data for as long as it is asked for the same model object.
 */
#include "features/island_scene_model/game/layers/manual_scene_render_data.h"

#include "features/island_scene_model/game/systems/scene_signature_json.h"
#include "shared/json/json_parse.h"

namespace {

// Stores list positions and keeps the first of duplicate ids: for a, b, a the index holds a at 0
// and b at 1.
template <typename T>
QHash<QString, qsizetype> firstIndexById(const QList<T> &items)
{
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!index.contains(items[i].id)) {
            index.insert(items[i].id, i);
        }
    }
    return index;
}

// The pointer leads into the model's own list, so it is valid only while that model lives; the
// render data holds the model for this reason. An unknown id gives null.
template <typename T>
const T *lookup(const QHash<QString, qsizetype> &index, const QList<T> &items, const QString &id)
{
    const auto it = index.constFind(id);
    return it == index.constEnd() ? nullptr : &items[*it];
}

// Decorations and furniture share these field names, so one template serves both. Values are told
// apart by position alone, so their order matters.
template <typename Item>
Json scaledItemsJson(const QList<Item> &items)
{
    Json list = Json::array();
    for (const Item &d : items) {
        list.push_back(Json::array({sceneJsonText(d.id), sceneJsonText(d.type), sceneJsonText(d.assetKey), d.x, d.y,
                                    d.rotation, d.scale, std::int64_t(d.layer), sceneInteractionTupleJson(d.interaction)}));
    }
    return list;
}

// Part of the key under which the manual object layer finds its recorded picture. A model property
// that changes how a still object looks must therefore appear here or in another part of that key,
// or the old picture would be replayed.
QString staticSignatureOf(const IslandSceneViewModel &m)
{
    Json root = Json::object();
    root["islandId"] = sceneJsonText(m.islandId);
    root["weather"] = sceneJsonText(m.weather);
    root["assets"] = sceneSignatureAssetsJson(m);
    Json buildings = Json::array();
    for (const IslandSceneBuilding &b : m.buildings) {
        buildings.push_back(Json::array({sceneJsonText(b.id), sceneJsonText(b.type), sceneJsonText(b.name), b.x, b.y,
                                         b.rotation, b.size.width, b.size.height, sceneInteractionTupleJson(b.interaction)}));
    }
    root["buildings"] = std::move(buildings);
    root["decorations"] = scaledItemsJson(m.decorations);
    root["furniture"] = scaledItemsJson(m.furniture);
    Json rooms = Json::array();
    for (const IslandSceneVoiceRoom &r : m.voiceRooms) {
        // A room without recent warmth writes null in that place, so each row keeps the same
        // length.
        rooms.push_back(Json::array(
            {sceneJsonText(r.id), sceneJsonText(r.name), sceneJsonText(r.assetKey), r.x, r.y, r.rotation,
             std::int64_t(r.capacity), std::int64_t(r.activeParticipantCount), r.hasPassword,
             r.recentVoiceWarmth ? Json(islandSceneWarmthExpiryMicros(*r.recentVoiceWarmth)) : Json(nullptr),
             sceneInteractionTupleJson(r.interaction)}));
    }
    root["voiceRooms"] = std::move(rooms);
    return QString::fromStdString(dumpJson(root));
}

// Rotation, size and name are left out, so changing them keeps the key. The island id comes first,
// so equal layouts on two islands still differ.
QString buildingLayoutKeyOf(const IslandSceneViewModel &m)
{
    Json list = Json::array({sceneJsonText(m.islandId)});
    for (const IslandSceneBuilding &b : m.buildings) {
        list.push_back(Json::array({sceneJsonText(b.id), b.x, b.y}));
    }
    return QString::fromStdString(dumpJson(list));
}

} // namespace

ManualSceneRenderData::ManualSceneRenderData(IslandSceneViewModelPtr model)
    : _model(std::move(model))
{
    const IslandSceneViewModel &m = *_model;
    _buildings = firstIndexById(m.buildings);
    _decorations = firstIndexById(m.decorations);
    _furniture = firstIndexById(m.furniture);
    _voiceRooms = firstIndexById(m.voiceRooms);
    _staticSignature = staticSignatureOf(m);
    _buildingLayoutKey = buildingLayoutKeyOf(m);
    for (const IslandSceneBuilding &b : m.buildings) {
        // The building's y serves as its sort depth, as for the other kinds below.
        _unsorted.append({b.id, SceneObjectKind::building, SceneSortingSystem::buildingPriority, b.y});
    }
    for (const IslandSceneDecoration &d : m.decorations) {
        // Layers shift the priority: layer 2 gives itemPriorityBase + 2, while buildings and voice
        // rooms have a fixed priority.
        _unsorted.append({d.id, SceneObjectKind::decoration, d.layer + SceneSortingSystem::itemPriorityBase, d.y});
    }
    for (const IslandSceneFurniture &f : m.furniture) {
        _unsorted.append({f.id, SceneObjectKind::furniture, f.layer + SceneSortingSystem::itemPriorityBase, f.y});
    }
    for (const IslandSceneVoiceRoom &r : m.voiceRooms) {
        _unsorted.append({r.id, SceneObjectKind::voiceRoom, SceneSortingSystem::voiceRoomPriority, r.y});
    }
    _baseOrder = SceneSortingSystem::withPriorities(_unsorted);
    // Matches the empty drag key and depth, so a first call without a preview returns this order
    // at once.
    _lastOrder = _baseOrder;
}

const IslandSceneBuilding *ManualSceneRenderData::building(const QString &id) const
{
    return lookup(_buildings, _model->buildings, id);
}
const IslandSceneDecoration *ManualSceneRenderData::decoration(const QString &id) const
{
    return lookup(_decorations, _model->decorations, id);
}
const IslandSceneFurniture *ManualSceneRenderData::furniture(const QString &id) const
{
    return lookup(_furniture, _model->furniture, id);
}
const IslandSceneVoiceRoom *ManualSceneRenderData::voiceRoom(const QString &id) const
{
    return lookup(_voiceRooms, _model->voiceRooms, id);
}

// The returned reference is to the remembered list, whose contents a later call with another
// preview replaces.
const QList<SceneSortableObject> &ManualSceneRenderData::sortedFor(const std::optional<SceneObjectDragPreview> &preview)
{
    const std::optional<QString> dragKey = preview ? std::optional<QString>(preview->target.key()) : std::nullopt;
    // Only y affects the order, so a drag that changes x alone reuses the last list.
    const std::optional<double> dragDepth = preview ? std::optional<double>(preview->y) : std::nullopt;
    if (dragKey == _lastDragKey && dragDepth == _lastDragDepth) {
        return _lastOrder;
    }
    _lastDragKey = dragKey;
    _lastDragDepth = dragDepth;
    if (!preview) {
        _lastOrder = _baseOrder;
        return _lastOrder;
    }
    // Starting from the unsorted list keeps depths of earlier previews out of the new order.
    QList<SceneSortableObject> copy = _unsorted;
    for (SceneSortableObject &object : copy) {
        if (object.kind == preview->target.kind && object.id == preview->target.id) {
            object.depth = preview->y;
        }
    }
    _lastOrder = SceneSortingSystem::withPriorities(copy);
    return _lastOrder;
}

const ManualSceneRenderDataPtr &ManualSceneRenderDataCache::forModel(const IslandSceneViewModelPtr &model)
{
    // Compares pointers, not contents: an equal model in another object gets new data. Callers
    // that need the old data longer must hold their own shared pointer.
    if (!_data || _data->viewModel() != model) {
        _data = std::make_shared<ManualSceneRenderData>(model);
    }
    return _data;
}
