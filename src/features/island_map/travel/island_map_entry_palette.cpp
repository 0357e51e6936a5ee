/*
 * Turns an island's environment JSON into the palette for opening the map. The time of day selects
 * a base palette, over which five terrain colours are laid, each read as text and parsed to an
 * opaque colour. Fields that are missing or of the wrong type take defaults, so only an
 * environment that is no object gives no palette.
 */
#include "features/island_map/travel/island_map_entry_palette.h"

#include "shared/json/json.h"

#include <QString>

#include <cstdint>

namespace {

QString textAt(const Json &object, const char *key, const char *fallback)
{
    if (object.is_object()) {
        const auto found = object.find(key);
        // The type test keeps a null or a number from making get throw; both take the fallback.
        if (found != object.end() && found->is_string()) {
            return QString::fromStdString(found->get<std::string>());
        }
    }
    return QString::fromLatin1(fallback);
}

// A hexadecimal number after the first character; its low 24 bits as an opaque colour. Text that
// is no number reads as black, as a number of no digits would.
SceneColor colourOf(const QString &text)
{
    bool ok = false;
    // "#A1CE7A" becomes 0xFFA1CE7A; with eight digits, the leading two are masked off.
    const qulonglong value = text.mid(1).toULongLong(&ok, 16);
    return SceneColor(0xFF000000u | (ok ? std::uint32_t(value & 0xFFFFFFu) : 0u));
}

} // namespace

std::optional<SceneVisualPalette> islandMapEntryPalette(const Json &environment)
{
    if (!environment.is_object()) {
        return std::nullopt;
    }
    const QString timeOfDay = textAt(environment, "timeOfDay", "");
    const SceneVisualPalette base = timeOfDay == u"DAWN"    ? SceneVisualPalette::morning()
                                    : timeOfDay == u"DUSK"  ? SceneVisualPalette::evening()
                                    : timeOfDay == u"NIGHT" ? SceneVisualPalette::night()
                                                            : SceneVisualPalette::day();
    // Static, because appearance is a reference and needs an object that outlives the expression.
    static const Json none = Json::object();
    const auto appearanceField = environment.find("appearance");
    const Json &appearance =
        appearanceField != environment.end() && appearanceField->is_object() ? *appearanceField : none;
    return base.withTerrainColors(colourOf(textAt(appearance, "grass", "#A1CE7A")),
                                  colourOf(textAt(appearance, "sand", "#DCCC9D")),
                                  colourOf(textAt(appearance, "sea", "#247CBB")),
                                  colourOf(textAt(appearance, "shallows", "#91D0F0")),
                                  colourOf(textAt(appearance, "stone", "#788985")));
}
