/*
 * Copies a view model for publication and writes its identity as one JSON array. Objects are
 * sorted by id first, so the order of the model's lists does not affect the text as long as ids
 * are distinct.
 */
#include "features/island_scene_model/render/scene_publication_snapshot.h"

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"

#include <algorithm>

namespace {

// Returns pointers into the given list, which must outlive the result and stay unmodified. Items
// with equal ids keep their list order.
template <typename T>
QList<const T *> sortedById(const QList<T> &items)
{
    QList<const T *> sorted;
    sorted.reserve(items.size());
    for (const T &item : items) {
        sorted.append(&item);
    }
    // QString's operator< compares UTF-16 code units.
    std::stable_sort(sorted.begin(), sorted.end(), [](const T *a, const T *b) { return a->id < b->id; });
    return sorted;
}

std::string utf8(const QString &text) { return text.toStdString(); }

template <typename T>
void appendScaledItems(Json &list, const QList<T> &items)
{
    for (const T *item : sortedById(items)) {
        list.push_back(Json::array({utf8(item->id), utf8(item->type), utf8(item->assetKey), double(item->x),
                                    double(item->y), double(item->rotation), double(item->scale),
                                    std::int64_t(item->layer)}));
    }
}

} // namespace

IslandSceneViewModelPtr copyIslandSceneViewModel(const IslandSceneViewModel &model)
{
    return std::make_shared<const IslandSceneViewModel>(model);
}

std::string scenePublicationIdentity(const IslandSceneViewModel &model)
{
    Json list = Json::array();
    // A model without a projection and one whose projection has no snapshot both write null.
    if (model.sceneWorld && model.sceneWorld->snapshot()) {
        list.push_back(*model.sceneWorld->snapshot());
    } else {
        list.push_back(nullptr);
    }
    list.push_back("buildings");
    for (const IslandSceneBuilding *b : sortedById(model.buildings)) {
        list.push_back(Json::array({utf8(b->id), utf8(b->type), utf8(b->name), double(b->x), double(b->y),
                                    double(b->rotation), double(b->size.width), double(b->size.height)}));
    }
    // The kind names keep the sections apart: decorations and furniture write the same fields, so
    // without them an item moving between the two lists could leave the text unchanged.
    list.push_back("decorations");
    appendScaledItems(list, model.decorations);
    list.push_back("furniture");
    appendScaledItems(list, model.furniture);
    list.push_back("voiceRooms");
    for (const IslandSceneVoiceRoom *r : sortedById(model.voiceRooms)) {
        // Name, capacity, participants and warmth are left out, so a change in those alone keeps
        // the identity.
        list.push_back(Json::array({utf8(r->id), utf8(r->assetKey), double(r->x), double(r->y), double(r->rotation)}));
    }
    return dumpJson(list);
}
