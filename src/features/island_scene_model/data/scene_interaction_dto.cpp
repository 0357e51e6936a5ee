#include "features/island_scene_model/data/scene_interaction_dto.h"

#include "shared/text/utf16.h"

#include <array>
#include <functional>

namespace {

struct ActionName {
    SceneInteractionAction value;
    const char *wire;
    const char *name;
};
// Row i must hold the enumerator whose numeric value is i, because wireText and debugString index
// the table directly instead of searching it.
constexpr std::array<ActionName, 3> actions{{
    {SceneInteractionAction::voiceRoom, "VOICE_ROOM", "voiceRoom"},
    {SceneInteractionAction::openPanel, "OPEN_PANEL", "openPanel"},
    {SceneInteractionAction::showInfo, "SHOW_INFO", "showInfo"},
}};

struct PanelName {
    SceneInteractionPanel value;
    const char *wire;
    const char *name;
};
// The ordering rule of actions applies here too: a new panel needs its row at the position of its
// enum value.
constexpr std::array<PanelName, 5> panels{{
    {SceneInteractionPanel::voiceBubbles, "VOICE_BUBBLES", "voiceBubbles"},
    {SceneInteractionPanel::activities, "ACTIVITIES", "activities"},
    {SceneInteractionPanel::members, "MEMBERS", "members"},
    {SceneInteractionPanel::textChat, "TEXT_CHAT", "textChat"},
    {SceneInteractionPanel::musicRoom, "MUSIC_ROOM", "musicRoom"},
}};

const char *wireText(SceneInteractionAction action)
{
    return actions[std::size_t(action)].wire;
}

const char *wireText(SceneInteractionPanel panel)
{
    return panels[std::size_t(panel)].wire;
}

// The match is exact and case-sensitive: "VOICE_ROOM" is accepted, "voiceRoom" is not.
std::optional<SceneInteractionAction> actionFromJson(const nlohmann::ordered_json &value)
{
    if (!value.is_string())
        return std::nullopt;
    const auto &text = value.get_ref<const std::string &>();
    for (const auto &entry : actions) {
        if (text == entry.wire)
            return entry.value;
    }
    return std::nullopt;
}

// The Unicode White_Space code points, plus U+FEFF, which trimming also removes.
bool isTrimmedSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000 || c == 0xFEFF;
}

// Decodes well-formed UTF-8 into code points; false for malformed input.
bool decodeUtf8(const std::string &text, std::u32string &out)
{
    // Bytes are read as unsigned, since with a signed char every byte from 0x80 up would be
    // negative and pass as ASCII.
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        int extra;
        char32_t c;
        if (lead < 0x80) {
            extra = 0;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            c = lead & 0x07;
        } else {
            return false;
        }
        // The whole sequence must fit before p[i] is read: a lead with extra 1 needs two bytes
        // left.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 * 64 + 0x29 gives
            // 0xE9.
            c = (c << 6) | (p[i] & 0x3F);
        }
        out.push_back(c);
        p += extra + 1;
    }
    return true;
}

} // namespace

std::string debugString(SceneInteractionAction action)
{
    return std::string("SceneInteractionAction.") + actions[std::size_t(action)].name;
}

std::string debugString(SceneInteractionPanel panel)
{
    return std::string("SceneInteractionPanel.") + panels[std::size_t(panel)].name;
}

const SceneInteractionDto &SceneInteractionDto::invalid()
{
    static const SceneInteractionDto marker;
    return marker;
}

std::optional<SceneInteractionPanel> SceneInteractionDto::panelFromJson(const nlohmann::ordered_json &value)
{
    if (!value.is_string())
        return std::nullopt;
    const auto &text = value.get_ref<const std::string &>();
    for (const auto &entry : panels) {
        if (text == entry.wire)
            return entry.value;
    }
    return std::nullopt;
}

// Equal size plus the presence of each listed key rules out extra keys, provided the list itself
// has no duplicates.
bool SceneInteractionDto::hasExactly(const nlohmann::ordered_json &object,
                                     std::initializer_list<const char *> keys)
{
    if (!object.is_object() || object.size() != keys.size())
        return false;
    for (const char *key : keys) {
        if (!object.contains(key))
            return false;
    }
    return true;
}

bool SceneInteractionDto::isNormalizedLabel(const nlohmann::ordered_json &value)
{
    if (!value.is_string())
        return false;
    std::u32string codePoints;
    if (!decodeUtf8(value.get_ref<const std::string &>(), codePoints))
        return false;
    // The limit counts code points, not bytes, so 80 three-byte characters (240 bytes) still pass.
    // The empty check must come before front() and back(), which need an element.
    if (codePoints.empty() || codePoints.size() > 80)
        return false;
    return !isTrimmedSpace(codePoints.front()) && !isTrimmedSpace(codePoints.back());
}

std::optional<SceneInteractionDto> SceneInteractionDto::fromJsonValue(const nlohmann::ordered_json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object())
        return invalid();
    // find reports a missing key as end(), whereas operator[] on a const object requires the key
    // to exist; "panel" is read that way only after hasExactly has confirmed it.
    const auto enabledIt = value.find("enabled");
    const auto actionIt = value.find("action");
    const auto labelIt = value.find("label");
    if (enabledIt == value.end() || actionIt == value.end() || labelIt == value.end())
        return invalid();
    const auto action = actionFromJson(*actionIt);
    if (!enabledIt->is_boolean() || !action)
        return invalid();
    if (!isNormalizedLabel(*labelIt))
        return invalid();
    SceneInteractionDto result;
    result.enabled = enabledIt->get<bool>();
    result.action = action;
    result.label = labelIt->get<std::string>();
    // Unknown keys make the object invalid, and "panel" is required for openPanel but refused for
    // the other actions, even when it is null.
    if (*action != SceneInteractionAction::openPanel) {
        if (!hasExactly(value, {"enabled", "action", "label"}))
            return invalid();
    } else {
        if (!hasExactly(value, {"enabled", "action", "label", "panel"}))
            return invalid();
        result.panel = panelFromJson(value["panel"]);
        if (!result.panel)
            return invalid();
    }
    // Set last; the early returns above hand out the invalid marker, not a half-filled object.
    result.isValid = true;
    return result;
}

nlohmann::ordered_json SceneInteractionDto::toJsonValue(const std::optional<SceneInteractionDto> &dto)
{
    if (!dto || !dto->isValid || !dto->enabled || !dto->action || !dto->label)
        return nullptr;
    const bool opensPanel = *dto->action == SceneInteractionAction::openPanel;
    // A panel must be present exactly when the action opens one, the same pairing that
    // fromJsonValue enforces.
    if (opensPanel != dto->panel.has_value())
        return nullptr;
    nlohmann::ordered_json object{{"enabled", *dto->enabled},
                                  {"action", wireText(*dto->action)},
                                  {"label", *dto->label}};
    if (dto->panel)
        object["panel"] = wireText(*dto->panel);
    return object;
}

// Gives nothing for the invalid marker and for incomplete objects alike; a caller that must tell
// absent from malformed has to do so before converting.
std::optional<SceneInteraction> SceneInteractionDto::toDomain() const
{
    if (!isValid || !enabled || !action || !label)
        return std::nullopt;
    return SceneInteraction{*enabled, *action, utf16::fromUtf8(*label), panel};
}

std::string SceneInteractionDto::debugString() const
{
    std::string text = "SceneInteractionDto(enabled: ";
    text += enabled ? (*enabled ? "true" : "false") : "null";
    // The leading :: is needed, because inside the class the member debugString hides the free
    // overloads.
    text += ", action: " + (action ? ::debugString(*action) : std::string("null"));
    text += ", label: " + label.value_or("null");
    text += ", panel: " + (panel ? ::debugString(*panel) : std::string("null"));
    text += std::string(", isValid: ") + (isValid ? "true" : "false") + ")";
    return text;
}

std::size_t SceneInteractionDto::hash() const
{
    // Absent gives 0 and a value gives value + 1, so an absent enabled (0) and false (1)
    // contribute differently. A missing and an empty label do hash alike, which equality still
    // tells apart.
    const auto opt = [](auto v) { return v ? std::size_t(*v) + 1 : 0; };
    std::size_t h = std::hash<std::string>()(label.value_or(std::string()));
    h = h * 31 + opt(enabled);
    h = h * 31 + opt(action);
    h = h * 31 + opt(panel);
    return h * 31 + std::size_t(isValid);
}
