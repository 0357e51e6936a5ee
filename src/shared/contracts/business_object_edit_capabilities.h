#pragma once

#include "shared/json/json.h"

// Which edits the service allows on one business object of a scene.
struct BusinessObjectEditCapabilities final {
    bool transform = false;
    bool restoreTransform = false;
    bool changeSkin = false;
    bool setLock = false;
    bool setAiLayoutAdjust = false;

    [[nodiscard]] static constexpr BusinessObjectEditCapabilities none() { return {}; }

    // Never fails: anything but an object gives no capabilities, and a flag is set only by the
    // boolean true (1 or "true" do not count).
    [[nodiscard]] static BusinessObjectEditCapabilities fromJsonValue(const nlohmann::ordered_json &value)
    {
        if (!value.is_object())
            return none();
        const auto flag = [&value](const char *key) {
            const auto it = value.find(key);
            return it != value.end() && it->is_boolean() && it->get<bool>();
        };
        return {flag("transform"), flag("restoreTransform"), flag("changeSkin"), flag("setLock"),
                flag("setAiLayoutAdjust")};
    }

    [[nodiscard]] nlohmann::ordered_json toJsonValue() const
    {
        return nlohmann::ordered_json{{"transform", transform},
                                      {"restoreTransform", restoreTransform},
                                      {"changeSkin", changeSkin},
                                      {"setLock", setLock},
                                      {"setAiLayoutAdjust", setAiLayoutAdjust}};
    }

    friend constexpr bool operator==(const BusinessObjectEditCapabilities &,
                                     const BusinessObjectEditCapabilities &) = default;
};
