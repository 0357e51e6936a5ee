/*
 * Turns the unsent draft into compact JSON text and back. Encoding refuses an invalid draft with
 * the format error, while decoding answers none for such text, so a damaged draft reads like an
 * absent one. Both directions hold to the same byte limit and to the rule that a whole-island
 * draft has no scope.
 */
#include "features/island_scene/authoring/domain/authoring_input_draft.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"

#include <chrono>

namespace {

// Both bounds are inclusive: a draft of exactly 7 days still decodes.
constexpr auto draftMaximumAge = std::chrono::days(7);
constexpr auto draftMaximumAhead = std::chrono::minutes(5);

} // namespace

QString AuthoringInputDraft::encode() const
{
    // Called for the check alone; the results are not needed.
    authoringIdentifier(actorId);
    authoringIdentifier(islandId);
    requireDurableAuthoringData(isValidDurableAuthoringPrompt(prompt));
    // A local draft may lack a scope, but a whole-island one must not have any.
    requireDurableAuthoringData(mode == AuthoringMode::local || !scope);
    Json object = Json::object();
    object["schemaVersion"] = 1;
    object["actorId"] = actorId.toStdString();
    object["islandId"] = islandId.toStdString();
    object["prompt"] = prompt.toStdString();
    object["mode"] = std::string(authoringModeWire(mode));
    object["savedAt"] = formatAuthoringTime(savedAt).toStdString();
    if (scope) {
        object["scope"] = scope->toJson();
    }
    const std::string text = dumpJson(object);
    // The limit counts UTF-8 bytes, not characters, so a Chinese prompt reaches it sooner than an
    // English one of equal length.
    requireDurableAuthoringData(static_cast<qsizetype>(text.size()) <= maximumBytes);
    return QString::fromStdString(text);
}

std::optional<AuthoringInputDraft> AuthoringInputDraft::decode(const std::optional<QString> &text,
                                                               AuthoringInstant now, bool checkAge)
{
    // UTF-8 never takes fewer bytes than the text has code units, so this spares converting a text
    // that is certainly too long. The exact test follows the conversion.
    if (!text || text->size() > maximumBytes) {
        return std::nullopt;
    }
    const QByteArray bytes = text->toUtf8();
    if (bytes.size() > maximumBytes) {
        return std::nullopt;
    }
    try {
        const std::optional<Json> parsed = tryParseJson(std::string_view(bytes.constData(), bytes.size()));
        requireDurableAuthoringData(parsed.has_value());
        const Json &object =
            authoringRecord(*parsed, {"schemaVersion", "actorId", "islandId", "prompt", "mode", "savedAt"}, {"scope"});
        authoringSchema(object);
        AuthoringInputDraft draft;
        draft.savedAt = authoringTime(object.at("savedAt"));
        if (checkAge) {
            const auto age = now - draft.savedAt;
            // A negative age means a date ahead of the clock. At 12:00 a draft saved at 12:04 is
            // kept and one saved at 12:06 is not.
            if (age > draftMaximumAge || age < -draftMaximumAhead) {
                return std::nullopt;
            }
        }
        draft.mode = decodeAuthoringMode(object.at("mode"));
        if (const auto scope = object.find("scope"); scope != object.end()) {
            draft.scope = AuthoringScope::fromJson(*scope);
        }
        if (draft.mode == AuthoringMode::wholeIsland && draft.scope) {
            return std::nullopt;
        }
        draft.actorId = authoringIdentifier(object.at("actorId"));
        draft.islandId = authoringIdentifier(object.at("islandId"));
        draft.prompt = authoringText(object.at("prompt"), 1000, true);
        return draft;
    } catch (const FormatError &) {
        // Every failed check above ends here, so the caller sees none and not an error.
        return std::nullopt;
    }
}
