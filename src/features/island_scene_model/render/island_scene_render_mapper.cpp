/*
 * Compares a bundle's legacy object lists with its scene graph, and builds the view model from
 * those lists with graph data laid over them. The comparison gathers both sides in tables keyed by
 * id, then checks ids, kinds, transforms and interactions and reports the issues in a diagnostic.
 * The mapping does not run that comparison itself: it takes the graph as two separate pointers, so
 * a caller can hold back the object data after a mismatch and still pass the zones. Either
 * pointer, and the growth profile, may be null.
 */
#include "features/island_scene_model/render/island_scene_render_mapper.h"

#include "features/island_growth/domain/island_growth.h"
#include "features/island_scene_model/domain/scene_bundle.h"

#include <QHash>

#include <cmath>
#include <map>

// The last enumerator breaks out to the final return instead of a default case, so a compiler can
// still warn when a new enumerator is not handled. A value outside the enum also ends up as
// "mismatch".
QString sceneGraphDualReadStatusName(SceneGraphDualReadStatus status)
{
    switch (status) {
    case SceneGraphDualReadStatus::unavailable: return QStringLiteral("unavailable");
    case SceneGraphDualReadStatus::consistent: return QStringLiteral("consistent");
    case SceneGraphDualReadStatus::mismatch: break;
    }
    return QStringLiteral("mismatch");
}

QString sceneGraphDualReadIssueName(SceneGraphDualReadIssue issue)
{
    switch (issue) {
    case SceneGraphDualReadIssue::duplicateLegacyId: return QStringLiteral("duplicateLegacyId");
    case SceneGraphDualReadIssue::duplicateGraphId: return QStringLiteral("duplicateGraphId");
    case SceneGraphDualReadIssue::idMismatch: return QStringLiteral("idMismatch");
    case SceneGraphDualReadIssue::kindMismatch: return QStringLiteral("kindMismatch");
    case SceneGraphDualReadIssue::transformMismatch: return QStringLiteral("transformMismatch");
    case SceneGraphDualReadIssue::interactionMismatch: break;
    }
    return QStringLiteral("interactionMismatch");
}

bool sameSceneInteraction(const std::optional<SceneInteraction> &a, const std::optional<SceneInteraction> &b)
{
    // If one side is missing, the two are equal only when the other is missing as well; past this
    // point both can be dereferenced.
    if (!a || !b) {
        return !a && !b;
    }
    return a->enabled == b->enabled && a->action == b->action && a->label == b->label && a->panel == b->panel;
}

namespace {

// An absolute allowance for floating-point rounding: 0.1 + 0.2 and 0.3 are about 5.6e-17 apart and
// count as equal, while 0.3 and 0.300001 do not.
constexpr double transformTolerance = 1e-9;

// One legacy object reduced to what a graph object is compared on, so that the four lists can
// share a single table.
struct LegacyProjection {
    QString kind;
    double x = 0, y = 0, rotation = 0, scale = 1;
    std::optional<SceneInteraction> interaction;
};

// Keyed tables that remember insertion order, as the dual read walks them in that order.
template <typename V>
struct OrderedTable {
    // insertFirst fills order and values together; both hold the same ids as long as nothing else
    // writes to them.
    QList<QString> order;
    QHash<QString, V> values;

    // The first entry for an id wins. A repeat changes neither container and answers false, which
    // lets the caller record the duplicate.
    bool insertFirst(const QString &id, V value)
    {
        if (values.contains(id)) {
            return false;
        }
        order.append(id);
        values.insert(id, std::move(value));
        return true;
    }
};

bool differs(double a, double b)
{
    const double difference = std::abs(a - b); // -0.0 and 0.0 differ by nothing
    // NaN is never greater than the tolerance, so it needs its own test. Two NaN values therefore
    // differ, and so do two equal infinities, whose difference is NaN.
    return std::isnan(difference) || difference > transformTolerance;
}

std::optional<IslandSceneGrowthSignatureKind> toSceneKind(std::optional<IslandGrowthSignatureKind> kind)
{
    if (!kind) {
        return std::nullopt;
    }
    switch (*kind) {
    case IslandGrowthSignatureKind::resonance: return IslandSceneGrowthSignatureKind::resonance;
    case IslandGrowthSignatureKind::coCreation: return IslandSceneGrowthSignatureKind::coCreation;
    case IslandGrowthSignatureKind::homecoming: break;
    }
    return IslandSceneGrowthSignatureKind::homecoming;
}

QString growthStateName(IslandGrowthState state)
{
    switch (state) {
    case IslandGrowthState::active: return QStringLiteral("active");
    case IslandGrowthState::drowsy: return QStringLiteral("drowsy");
    case IslandGrowthState::sleeping: break;
    }
    return QStringLiteral("sleeping");
}

// Letter case is ignored, so "Night" is night; an empty or unknown word becomes day.
IslandTimeOfDay timeOfDayFromBundle(const SceneBundle &bundle)
{
    const QString word = bundle.scenery.timeOfDay.toLower(); // not trimmed: " night" is day
    if (word == u"morning") return IslandTimeOfDay::morning;
    if (word == u"evening") return IslandTimeOfDay::evening;
    if (word == u"night") return IslandTimeOfDay::night;
    return IslandTimeOfDay::day;
}

// Lock, interaction and capabilities of one item from its bundle value and graph object.
template <typename Target, typename Source>
void applyGraphObject(Target &target, const Source &source, const SceneGraphObject *object)
{
    target.isLocked = source.isLocked;
    target.interaction = source.interaction;
    if (object) {
        const SceneGraphCapabilities &capabilities = object->capabilities;
        // The graph can add a lock but not lift one: an item locked in the bundle stays locked
        // even when both capabilities are granted.
        if (!capabilities.canEdit || !capabilities.canMove) {
            target.isLocked = true;
        }
        // The graph's interaction replaces the bundle's as a whole; if the graph has none, the
        // bundle's stays.
        if (object->interaction) {
            target.interaction = object->interaction;
        }
        // Without a graph object these two are not written and keep the target's own defaults.
        target.canEdit = capabilities.canEdit;
        target.canMove = capabilities.canMove;
    }
}

// The edit and provenance fields that buildings and items carry alike, then lock, interaction and
// capabilities as the graph object has them.
template <typename Target, typename Source>
void applyEditableFields(Target &item, const Source &source, const SceneGraphObject *object)
{
    item.source = source.source;
    item.editCapabilities = source.editCapabilities;
    item.allowAiLayoutAdjust = source.allowAiLayoutAdjust;
    item.skinProtected = source.skinProtected;
    item.originalTransform = source.originalTransformJson;
    item.lastLayoutAdjustedByPatchId = source.lastLayoutAdjustedByPatchId;
    applyGraphObject(item, source, object);
}

IslandSceneBuilding buildingFromBundle(const SceneBuilding &b, const SceneGraphObject *object)
{
    IslandSceneBuilding item;
    item.id = b.id;
    item.type = b.type;
    item.name = b.name;
    item.x = b.position.x;
    item.y = b.position.y;
    item.rotation = b.rotation;
    item.size = {b.size.width, b.size.height};
    applyEditableFields(item, b, object);
    return item;
}

// Decorations and furniture both arrive as SceneItem, so the caller has to name the target type;
// it cannot be deduced from the arguments.
template <typename Target>
Target itemFromBundle(const SceneItem &d, const SceneGraphObject *object)
{
    Target item;
    item.id = d.id;
    item.type = d.type;
    item.assetKey = d.assetKey;
    item.x = d.position.x;
    item.y = d.position.y;
    item.rotation = d.rotation;
    item.scale = d.scale;
    item.layer = d.layer;
    item.category = d.category;
    applyEditableFields(item, d, object);
    return item;
}

IslandSceneVoiceRoom voiceRoomFromBundle(const SceneVoiceRoom &r, const SceneGraphObject *object)
{
    IslandSceneVoiceRoom room;
    room.id = r.id;
    room.name = r.name;
    room.assetKey = r.assetKey;
    room.x = r.position.x;
    room.y = r.position.y;
    room.rotation = r.rotation;
    room.capacity = r.capacity;
    room.activeParticipantCount = r.activeParticipantCount;
    room.hasPassword = r.hasPassword;
    room.recentVoiceWarmth = r.recentVoiceWarmth;
    for (const SceneVoiceRoomParticipant &p : r.participants) {
        room.participants.append({p.id, p.displayName, p.avatarMediaId});
    }
    // Same precedence as in applyGraphObject, but no lock is set here: a graph that forbids
    // editing or moving shows only in canEdit and canMove.
    room.interaction = r.interaction;
    if (object) {
        if (object->interaction) {
            room.interaction = object->interaction;
        }
        room.canEdit = object->capabilities.canEdit;
        room.canMove = object->capabilities.canMove;
    }
    return room;
}

IslandSceneAsset assetFromBundle(const SceneAssetManifestItem &a)
{
    // The braces fill the fields by position, so this order must follow their declaration in
    // IslandSceneAsset. Swapping two fields of the same type would still compile.
    return IslandSceneAsset{a.id,   a.type,      a.assetKey,     a.name,     a.category, a.tags,
                            a.styleTags, a.isPremium, a.thumbnailUrl, a.imageUrl, a.atlasUrl};
}

} // namespace

SceneGraphDualReadDiagnostic evaluateSceneGraphDualRead(const SceneBundle &bundle)
{
    SceneGraphDualReadDiagnostic diagnostic;
    if (!bundle.sceneGraph) {
        // The status stays unavailable. This count includes repeated ids, unlike the one taken
        // further down: two buildings with the id "a" count as 2 here, but as 1 when a graph is
        // present.
        diagnostic.legacyObjectCount = int(bundle.buildings.size() + bundle.decorations.size()
                                           + bundle.furniture.size() + bundle.voiceRooms.size());
        return diagnostic;
    }
    // As a set it holds each issue at most once, however many objects have it.
    QSet<SceneGraphDualReadIssue> issues;
    OrderedTable<LegacyProjection> legacy;
    // All four lists share one id space, so a decoration with a building's id is a duplicate and
    // is left out of the later comparison.
    const auto addLegacy = [&](const QString &id, LegacyProjection projection) {
        if (!legacy.insertFirst(id, std::move(projection))) {
            issues.insert(SceneGraphDualReadIssue::duplicateLegacyId);
        }
    };
    for (const SceneBuilding &b : bundle.buildings) {
        // The kind words must equal the graph's objectKind exactly. Buildings and voice rooms are
        // entered with scale 1.0, so a graph scale of 1.2 for one of them is a transform mismatch.
        addLegacy(b.id, {QStringLiteral("BUILDING"), b.position.x, b.position.y, b.rotation, 1.0, b.interaction});
    }
    for (const SceneDecoration &d : bundle.decorations) {
        addLegacy(d.id, {QStringLiteral("DECORATION"), d.position.x, d.position.y, d.rotation, d.scale, d.interaction});
    }
    for (const SceneFurniture &f : bundle.furniture) {
        addLegacy(f.id, {QStringLiteral("FURNITURE"), f.position.x, f.position.y, f.rotation, f.scale, f.interaction});
    }
    for (const SceneVoiceRoom &r : bundle.voiceRooms) {
        addLegacy(r.id, {QStringLiteral("VOICE_ROOM"), r.position.x, r.position.y, r.rotation, 1.0, r.interaction});
    }

    // Holds pointers into the bundle's graph, which is not changed during this call, so they stay
    // valid until it returns.
    OrderedTable<const SceneGraphObject *> graph;
    for (const SceneGraphObject &object : bundle.sceneGraph->objects) {
        if (!graph.insertFirst(object.id, &object)) {
            issues.insert(SceneGraphDualReadIssue::duplicateGraphId);
        }
    }

    // Both directions are needed: legacy ids a, b against graph ids a, b, c pass this loop and
    // fail only in the next one. A single missing id settles the issue, so each loop stops there.
    for (const QString &id : legacy.order) {
        if (!graph.values.contains(id)) {
            issues.insert(SceneGraphDualReadIssue::idMismatch);
            break;
        }
    }
    for (const QString &id : graph.order) {
        if (!legacy.values.contains(id)) {
            issues.insert(SceneGraphDualReadIssue::idMismatch);
            break;
        }
    }

    for (const QString &id : legacy.order) {
        const auto found = graph.values.constFind(id);
        // An id without a partner has already been reported above; the remaining pairs are still
        // compared, so the diagnostic can name several issues at once.
        if (found == graph.values.constEnd()) {
            continue;
        }
        // The id comes from order, so the entry exists and operator[] does not insert an empty
        // one.
        const LegacyProjection &l = legacy.values[id];
        const SceneGraphObject &g = **found;
        if (g.objectKind != l.kind) {
            issues.insert(SceneGraphDualReadIssue::kindMismatch);
        }
        if (differs(g.transform.x, l.x) || differs(g.transform.y, l.y) || differs(g.transform.rotation, l.rotation)
            || differs(g.transform.scale, l.scale)) {
            issues.insert(SceneGraphDualReadIssue::transformMismatch);
        }
        if (!sameSceneInteraction(g.interaction, l.interaction)) {
            issues.insert(SceneGraphDualReadIssue::interactionMismatch);
        }
    }

    // One issue of whatever sort is enough for a mismatch, even a duplicate id whose first entries
    // agree on both sides.
    diagnostic.status = issues.isEmpty() ? SceneGraphDualReadStatus::consistent : SceneGraphDualReadStatus::mismatch;
    diagnostic.issues = issues;
    diagnostic.legacyObjectCount = int(legacy.order.size());
    diagnostic.sceneGraphObjectCount = int(graph.order.size());
    return diagnostic;
}

IslandSceneViewModelPtr mapSceneBundleToViewModel(const SceneBundle &bundle, const IslandGrowthProfile *growth,
                                                  const SceneGraph *zoneGraph, const SceneGraph *objectGraph)
{
    // The key joins kind and id, as in "BUILDING:a" and "DECORATION:a", so equal ids of different
    // kinds stay apart. The table borrows pointers from objectGraph, which must stay unchanged
    // until the mapping is done.
    QHash<QString, const SceneGraphObject *> objects;
    if (objectGraph) {
        for (const SceneGraphObject &object : objectGraph->objects) {
            objects.insert(object.objectKind + u':' + object.id, &object); // a later one replaces
        }
    }
    const auto objectFor = [&objects](QStringView kind, const QString &id) -> const SceneGraphObject * {
        return objects.value(kind.toString() + u':' + id, nullptr);
    };

    auto model = std::make_shared<IslandSceneViewModel>();
    model->islandId = bundle.island.id;
    model->islandName = bundle.island.name;
    model->sceneVersion = bundle.island.sceneVersion;
    model->timeOfDay = timeOfDayFromBundle(bundle);
    model->weather = bundle.scenery.weather;
    model->season = bundle.scenery.season;
    model->theme = bundle.scenery.theme;
    model->performanceMode = bundle.config.performanceMode;

    // Without a profile the growth fields keep the view model's defaults.
    if (growth) {
        model->growthState = growthStateName(growth->state);
        model->growthStage = islandGrowthStageName(growth->stage);
        model->fogBasisPoints = growth->fogBasisPoints;
        model->lightBasisPoints = growth->lightBasisPoints;
        model->buildableRadiusBasisPoints = growth->buildableRadiusBasisPoints;
        // A profile may lack a signature, or have one with nothing current; both signature kinds
        // then stay as they were initialised.
        if (growth->signature && growth->signature->current) {
            model->primarySignatureKind = toSceneKind(growth->signature->current->primaryKind);
            model->secondarySignatureKind = toSceneKind(growth->signature->current->secondaryKind);
        }
    }

    // The bundle's lists drive the loops, so their order is kept and a graph object without a
    // counterpart adds nothing. An item the graph does not know gets null and is mapped from the
    // bundle alone.
    for (const SceneBuilding &b : bundle.buildings) {
        model->buildings.append(buildingFromBundle(b, objectFor(u"BUILDING", b.id)));
    }
    for (const SceneDecoration &d : bundle.decorations) {
        model->decorations.append(itemFromBundle<IslandSceneDecoration>(d, objectFor(u"DECORATION", d.id)));
    }
    for (const SceneFurniture &f : bundle.furniture) {
        model->furniture.append(itemFromBundle<IslandSceneFurniture>(f, objectFor(u"FURNITURE", f.id)));
    }
    for (const SceneVoiceRoom &r : bundle.voiceRooms) {
        model->voiceRooms.append(voiceRoomFromBundle(r, objectFor(u"VOICE_ROOM", r.id)));
    }
    for (const SceneAssetManifestItem &a : bundle.assetManifest) {
        model->assets.append(assetFromBundle(a));
    }
    // A zone counts when either its own flag or the constraint list marks it. An id that is only
    // listed, with no zone of that name, has no geometry and adds nothing.
    if (zoneGraph) {
        const QSet<QString> protectedIds(zoneGraph->constraints.protectedZoneIds.cbegin(),
                                         zoneGraph->constraints.protectedZoneIds.cend());
        for (const SceneGraphZone &zone : zoneGraph->zones) {
            if (zone.isProtected || protectedIds.contains(zone.id)) {
                model->protectedZones.append({zone.id, zone.geometry});
            }
        }
    }
    model->sceneWorld = bundle.sceneWorld;
    // Exactly 2 is required; a pipeline version of 3 would give false and leave the scene
    // read-only through sceneTransformEditingAvailable.
    model->sceneChangePipelineV2 = bundle.sceneChangePipelineVersion == 2;
    return model;
}
