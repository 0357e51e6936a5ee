/*
 * Turns a view model into three comparison texts, and into a flat list of typed values that tells
 * whether those texts need computing again. SceneRenderSignatureCache::resolve builds the list
 * first and compares it with the one kept from the last call; only a difference leads to capture,
 * which builds all three texts. A field added to one of the texts must therefore also go into
 * sceneRenderSignatureInputs, or a change in it would carry the old text over.
 */
#include "features/island_scene_model/game/systems/scene_render_signatures.h"

#include "features/island_scene_model/game/systems/scene_signature_json.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"

#include <QLocale>

namespace {

QString text(const std::optional<QString> &value) { return value ? *value : QStringLiteral("null"); }

QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

template <typename Kind>
QString kindText(const std::optional<Kind> &kind)
{
    return kind ? islandSceneGrowthSignatureKindName(*kind) : QStringLiteral("null");
}

// Uses the same expiry figure as sceneRenderSignatureInputs, so the text and the input list agree
// on when the warmth has changed.
QString warmthText(const std::optional<IslandSceneVoiceWarmth> &warmth)
{
    return warmth ? QString::number(islandSceneWarmthExpiryMicros(*warmth)) : QStringLiteral("null");
}

// The tag tells the two item lists apart: a decoration t1 of type tree with asset oak at 1.5, 2,
// rotation 0, scale 1 and layer 3 gives "|d:t1,tree,oak,1.5,2,0,1,3", and the same item as
// furniture starts with "|f:".
template <typename Item>
void appendScaledItemSignature(QString &out, const char *tag, const QList<Item> &items)
{
    for (const Item &d : items) {
        out += QLatin1String(tag) + d.id + u',' + d.type + u',' + d.assetKey + u',' + sceneSignatureNumber(d.x) + u','
               + sceneSignatureNumber(d.y) + u',' + sceneSignatureNumber(d.rotation) + u','
               + sceneSignatureNumber(d.scale) + u',' + QString::number(d.layer);
    }
}

// Adds four values in either case, so an object takes the same number of places with or without an
// interaction.
void pushInteraction(std::vector<SceneSignatureInput> &inputs, const std::optional<SceneInteraction> &interaction)
{
    if (!interaction) {
        inputs.insert(inputs.end(), 4, std::monostate{});
        return;
    }
    inputs.emplace_back(interaction->enabled);
    inputs.emplace_back(sceneInteractionActionName(interaction->action));
    inputs.emplace_back(interaction->panel ? SceneSignatureInput(sceneInteractionPanelName(*interaction->panel))
                                           : SceneSignatureInput(std::monostate{}));
    inputs.emplace_back(interaction->label);
}

// An absent text becomes monostate, which differs from a present but empty one.
SceneSignatureInput optionalInput(const std::optional<QString> &value)
{
    return value ? SceneSignatureInput(*value) : SceneSignatureInput(std::monostate{});
}

template <typename Kind>
SceneSignatureInput kindInput(const std::optional<Kind> &kind)
{
    return kind ? SceneSignatureInput(islandSceneGrowthSignatureKindName(*kind)) : SceneSignatureInput(std::monostate{});
}

} // namespace

QString sceneSignatureNumber(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

// Interactions and the asset manifest are left out: changing only a label or a tag leaves this
// text as it was. Objects are written in list order, so reordering a list changes it.
QString sceneRenderSignature(const IslandSceneViewModel &m)
{
    QString out = m.islandId + u'|' + m.weather + u'|' + islandTimeOfDayName(m.timeOfDay) + u'|'
                  + QString::number(m.voiceRooms.size()) + u'|' + QString::number(m.buildings.size()) + u'|'
                  + QString::number(m.decorations.size()) + u'|' + QString::number(m.furniture.size());
    out += QStringLiteral("|growth:") + text(m.growthState) + u',' + text(m.growthStage) + u','
           + QString::number(m.fogBasisPoints) + u',' + QString::number(m.lightBasisPoints) + u','
           + QString::number(m.buildableRadiusBasisPoints) + u',' + kindText(m.primarySignatureKind) + u','
           + kindText(m.secondarySignatureKind);
    for (const IslandSceneBuilding &b : m.buildings) {
        out += QStringLiteral("|b:") + b.id + u',' + b.type + u',' + b.name + u',' + sceneSignatureNumber(b.x) + u','
               + sceneSignatureNumber(b.y) + u',' + sceneSignatureNumber(b.rotation) + u','
               + sceneSignatureNumber(b.size.width) + u',' + sceneSignatureNumber(b.size.height);
    }
    appendScaledItemSignature(out, "|d:", m.decorations);
    appendScaledItemSignature(out, "|f:", m.furniture);
    for (const IslandSceneVoiceRoom &r : m.voiceRooms) {
        out += QStringLiteral("|v:") + r.id + u',' + r.name + u',' + r.assetKey + u',' + sceneSignatureNumber(r.x) + u','
               + sceneSignatureNumber(r.y) + u',' + sceneSignatureNumber(r.rotation) + u','
               + QString::number(r.capacity) + u',' + text(r.hasPassword) + u','
               + QString::number(r.activeParticipantCount) + u',' + warmthText(r.recentVoiceWarmth);
    }
    return out;
}

QString assetManifestRenderSignature(const IslandSceneViewModel &m)
{
    return QString::fromStdString(dumpJson(sceneSignatureAssetsJson(m)));
}

// Takes ids, placement, extent and interactions, but no names, types or asset keys. Renaming a
// building changes the scene signature and leaves this one alone.
QString sceneInteractionInputSignature(const IslandSceneViewModel &m)
{
    Json root = Json::object();
    root["islandId"] = sceneJsonText(m.islandId);
    Json buildings = Json::array();
    for (const IslandSceneBuilding &b : m.buildings) {
        buildings.push_back(Json::array({sceneJsonText(b.id), b.x, b.y, b.rotation, b.size.width, b.size.height,
                                         sceneInteractionTupleJson(b.interaction)}));
    }
    root["buildings"] = std::move(buildings);
    // Serves decorations and furniture alike; the root keys they are stored under keep them apart.
    const auto items = [](const auto &list) {
        Json out = Json::array();
        for (const auto &d : list) {
            out.push_back(Json::array({sceneJsonText(d.id), d.x, d.y, d.rotation, d.scale, std::int64_t(d.layer),
                                       sceneInteractionTupleJson(d.interaction)}));
        }
        return out;
    };
    root["decorations"] = items(m.decorations);
    root["furniture"] = items(m.furniture);
    Json rooms = Json::array();
    for (const IslandSceneVoiceRoom &r : m.voiceRooms) {
        rooms.push_back(Json::array({sceneJsonText(r.id), r.x, r.y, r.rotation, sceneInteractionTupleJson(r.interaction)}));
    }
    root["voiceRooms"] = std::move(rooms);
    return QString::fromStdString(dumpJson(root));
}

std::vector<SceneSignatureInput> sceneRenderSignatureInputs(const IslandSceneViewModel &m)
{
    std::vector<SceneSignatureInput> in;
    // A starting size, not a limit. Fifteen values lead, a building or item adds 8 + 4 = 12, and a
    // voice room adds 14; assets are not counted, so the vector may still grow. Two buildings and
    // one decoration reserve 16 + 36 = 52.
    in.reserve(16 + 12 * std::size_t(m.buildings.size() + m.decorations.size() + m.furniture.size() + m.voiceRooms.size()));
    in.emplace_back(m.islandId);
    in.emplace_back(m.weather);
    in.emplace_back(islandTimeOfDayName(m.timeOfDay));
    in.push_back(optionalInput(m.growthState));
    in.push_back(optionalInput(m.growthStage));
    in.emplace_back(std::int64_t(m.fogBasisPoints));
    in.emplace_back(std::int64_t(m.lightBasisPoints));
    in.emplace_back(std::int64_t(m.buildableRadiusBasisPoints));
    in.push_back(kindInput(m.primarySignatureKind));
    in.push_back(kindInput(m.secondarySignatureKind));
    // The counts mark where each list ends in the flat sequence. Decorations and furniture have
    // the same layout, so without them two decorations and one furniture item would equal one
    // decoration and two furniture items with the same values.
    in.emplace_back(std::int64_t(m.buildings.size()));
    in.emplace_back(std::int64_t(m.decorations.size()));
    in.emplace_back(std::int64_t(m.furniture.size()));
    in.emplace_back(std::int64_t(m.voiceRooms.size()));
    in.emplace_back(std::int64_t(m.assets.size()));
    for (const IslandSceneBuilding &b : m.buildings) {
        in.insert(in.end(), {b.id, b.type, b.name, b.x, b.y, b.rotation, b.size.width, b.size.height});
        pushInteraction(in, b.interaction);
    }
    const auto items = [&in](const auto &list) {
        for (const auto &d : list) {
            in.insert(in.end(), {d.id, d.type, d.assetKey, d.x, d.y, d.rotation, d.scale, std::int64_t(d.layer)});
            pushInteraction(in, d.interaction);
        }
    };
    items(m.decorations);
    items(m.furniture);
    for (const IslandSceneVoiceRoom &r : m.voiceRooms) {
        in.insert(in.end(), {r.id, r.name, r.assetKey, r.x, r.y, r.rotation, std::int64_t(r.capacity), r.hasPassword,
                             std::int64_t(r.activeParticipantCount)});
        // Must give the expiry in the form warmthText uses; a room without warmth still fills the
        // place.
        in.push_back(r.recentVoiceWarmth ? SceneSignatureInput(islandSceneWarmthExpiryMicros(*r.recentVoiceWarmth))
                                         : SceneSignatureInput(std::monostate{}));
        pushInteraction(in, r.interaction);
    }
    for (const IslandSceneAsset &a : m.assets) {
        in.insert(in.end(), {a.id, a.assetKey, a.type});
        in.push_back(optionalInput(a.name));
        in.push_back(optionalInput(a.category));
        // Each tag list is preceded by its length: tags a, b with no style tags give 2, a, b, 0,
        // while tag a with style tag b gives 1, a, 1, b. Without the lengths both would read a, b.
        in.emplace_back(std::int64_t(a.tags.size()));
        for (const QString &tag : a.tags) in.emplace_back(tag);
        in.emplace_back(std::int64_t(a.styleTags.size()));
        for (const QString &tag : a.styleTags) in.emplace_back(tag);
    }
    return in;
}

// Computes all three texts unconditionally and dereferences the model, which must not be null.
PreparedSceneRenderSignatures PreparedSceneRenderSignatures::capture(const IslandSceneViewModelPtr &model)
{
    return PreparedSceneRenderSignatures{model, sceneRenderSignature(*model), assetManifestRenderSignature(*model),
                                         sceneInteractionInputSignature(*model)};
}

PreparedSceneRenderSignatures SceneRenderSignatureCache::resolve(const IslandSceneViewModelPtr &model)
{
    std::vector<SceneSignatureInput> inputs = sceneRenderSignatureInputs(*model);
    PreparedSceneRenderSignatures result;
    // _last is empty on the first call, which therefore computes. A NaN coordinate makes the lists
    // unequal even for the same model, so such a model is computed anew on each call.
    if (_last && inputs == _inputs) {
        // Pairs the old texts with the new model, so the result's viewModel is the one passed in
        // even when nothing was recomputed.
        result = PreparedSceneRenderSignatures{model, _last->scene, _last->assetManifest, _last->interactionInput};
    } else {
        result = PreparedSceneRenderSignatures::capture(model);
    }
    // Replaced only after the comparison, and together with _last, so the kept list describes the
    // kept texts.
    _inputs = std::move(inputs);
    _last = result;
    return result;
}
