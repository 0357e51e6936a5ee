#pragma once

// JSON pieces shared by the render signatures and the manual render data's static signature.

#include "features/island_scene_model/render/island_scene_view_model.h"
#include "shared/json/json.h"

[[nodiscard]] inline Json sceneJsonText(const QString &text) { return text.toStdString(); }

[[nodiscard]] inline Json sceneJsonText(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

[[nodiscard]] inline Json sceneJsonTexts(const QStringList &texts)
{
    Json list = Json::array();
    for (const QString &text : texts) {
        list.push_back(text.toStdString());
    }
    return list;
}

// [enabled, action, panel, label], or four nulls without an interaction.
[[nodiscard]] inline Json sceneInteractionTupleJson(const std::optional<SceneInteraction> &interaction)
{
    if (!interaction) {
        return Json::array({nullptr, nullptr, nullptr, nullptr});
    }
    return Json::array({interaction->enabled, sceneInteractionActionName(interaction->action).toStdString(),
                        interaction->panel ? Json(sceneInteractionPanelName(*interaction->panel).toStdString())
                                           : Json(nullptr),
                        interaction->label.toStdString()});
}

// One [id, assetKey, type, name, category, tags, styleTags] per asset.
[[nodiscard]] inline Json sceneSignatureAssetsJson(const IslandSceneViewModel &m)
{
    Json assets = Json::array();
    for (const IslandSceneAsset &a : m.assets) {
        assets.push_back(Json::array({sceneJsonText(a.id), sceneJsonText(a.assetKey), sceneJsonText(a.type),
                                      sceneJsonText(a.name), sceneJsonText(a.category), sceneJsonTexts(a.tags),
                                      sceneJsonTexts(a.styleTags)}));
    }
    return assets;
}
