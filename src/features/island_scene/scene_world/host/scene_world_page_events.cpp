/*
 * Turns one JSON event of the page into a typed event, or throws a FormatError whose code names
 * the kind of event that broke the rules. Small readers answer a missing or wrongly typed field
 * with an empty text, null, none or a fallback, so the parse function alone decides whether that
 * is an error. It branches on the type text, checks that kind's fields and fills in the matching
 * part of the result. No state is kept between calls: the request, the pixel scale and the
 * stability of coordinates come from the caller.
 */
#include "features/island_scene/scene_world/host/scene_world_page_events.h"

#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/host/scene_world_host_protocol.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <cmath>

namespace {

std::string textAt(const Json &event, const char *key)
{
    const auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json *at(const Json &event, const char *key)
{
    const auto it = event.find(key);
    return it == event.end() ? nullptr : &*it;
}

bool isBool(const Json &event, const char *key)
{
    const Json *value = at(event, key);
    return value && value->is_boolean();
}

std::optional<std::int64_t> integerAt(const Json &event, const char *key)
{
    // A number written with a fraction, such as 3.0, is a float to the JSON library and gives
    // none; nothing is rounded.
    const Json *value = at(event, key);
    if (!value || !value->is_number_integer()) {
        return std::nullopt;
    }
    return value->get<std::int64_t>();
}

double numberOr(const Json &event, const char *key, double fallback)
{
    const Json *value = at(event, key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

} // namespace

std::optional<SceneWorldSemanticEvent> parseSceneWorldPageEvent(const Json &event, const SceneWorldHostRequest &request,
                                                                SceneWorldPixelScale scale, bool coordinatesStable)
{
    const std::string type = textAt(event, "type");
    SceneWorldSemanticEvent out;
    out.request = request;
    if (type == "view") {
        const auto revision = integerAt(event, "revision");
        // Revisions start at 1, so 0 is refused. The number is only checked and does not travel on
        // in the event.
        if (!revision || *revision < 1) {
            throw FormatError("SCENE_NATIVE_VIEW");
        }
        out.kind = SceneWorldEventKind::view;
    } else if (type == "hover" || type == "tap" || type == "editPointer") {
        // This comes before any check of the content, so a malformed pointer event is dropped here
        // too instead of throwing.
        if (!coordinatesStable) {
            return std::nullopt;
        }
        if (type == "editPointer") {
            const std::string phase = textAt(event, "phase");
            if (phase != "down" && phase != "move" && phase != "up" && phase != "cancel") {
                throw FormatError("SCENE_NATIVE_POINTER");
            }
            out.kind = SceneWorldEventKind::editPointer;
            out.phase = QString::fromStdString(phase);
        } else {
            out.kind = type == "hover" ? SceneWorldEventKind::hover : SceneWorldEventKind::tap;
        }
        out.target = sceneWorldTargetFromJson(at(event, "target"));
        if (out.kind == SceneWorldEventKind::tap) {
            // A missing coordinate becomes NaN and stays NaN through the scaling, so tryParse does
            // not see a plausible 0. With scale.x 0.5, a localX of 300 becomes 150.
            const double x = numberOr(event, "localX", NAN) * scale.x;
            const double y = numberOr(event, "localY", NAN) * scale.y;
            out.gesture = SceneWorldTapGesture::tryParse(QString::fromStdString(textAt(event, "pointerKind")), x, y);
        }
    } else if (type == "tapCancel") {
        out.kind = SceneWorldEventKind::tapCancel;
    } else if (type == "camera") {
        const auto azimuth = at(event, "azimuth");
        // The value is read only after the null and number tests have passed. The comparison is
        // exact: 45 and 45.0 pass, 90 does not.
        const bool azimuthValid = azimuth && azimuth->is_number()
                                  && [a = azimuth->get<double>()] { return a == 45 || a == 135 || a == 225 || a == 315; }();
        // A missing zoom is NaN here and fails the isfinite test below.
        const double zoom = numberOr(event, "zoom", NAN);
        if (!azimuthValid || !std::isfinite(zoom) || zoom < 0.25 || zoom > 8) {
            throw FormatError("SCENE_NATIVE_CAMERA");
        }
        out.kind = SceneWorldEventKind::camera;
    } else if (type == "preview") {
        const std::string state = textAt(event, "state");
        const auto count = integerAt(event, "operationCount");
        // The range 0..16 also makes the later cast to int lossless. placementGhost must be a
        // boolean although its value is not passed on.
        if ((state != "changed" && state != "discarded") || !count || *count < 0 || *count > 16
            || !isBool(event, "placementGhost") || !isBool(event, "valid")) {
            throw FormatError("SCENE_NATIVE_PREVIEW");
        }
        out.kind = SceneWorldEventKind::preview;
        out.operationCount = static_cast<int>(*count);
        // Indexing a const JSON object needs the key to exist, which isBool has established above.
        out.valid = event["valid"].get<bool>();
    } else if (type == "context") {
        const std::string state = textAt(event, "state");
        if (state != "lost" && state != "restored") {
            throw FormatError("SCENE_NATIVE_CONTEXT");
        }
        out.kind = SceneWorldEventKind::context;
        out.phase = QString::fromStdString(state);
    } else if (type == "quality") {
        return std::nullopt;
    } else {
        throw FormatError("SCENE_NATIVE_EVENT");
    }
    return out;
}
