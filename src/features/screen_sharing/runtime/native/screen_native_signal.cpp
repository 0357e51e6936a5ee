/*
 * Reads a screen signal from JSON, checking version and kind before any other field is taken over,
 * and wraps a single ICE candidate as a payload.
 */
#include "features/screen_sharing/runtime/native/screen_native_signal.h"

#include "core/screen_sharing/screen_wire_readers.h"
#include "shared/errors/format_error.h"

ScreenNativeSignal ScreenNativeSignal::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    const Json &kind = screenField(map, "kind");
    // The kind is compared as Json, so a value that isn't text matches none of the three and ends
    // in the same FormatError as an unknown text.
    if (!screenIntegerIs(screenField(map, "protocolVersion"), 1)
        || !(kind == Json("offer") || kind == Json("answer") || kind == Json("ice"))) {
        throw FormatError("Invalid screen signal.");
    }
    ScreenNativeSignal signal;
    signal.shareId = screenString(map, "shareId");
    signal.watchSessionId = screenString(map, "watchSessionId");
    signal.senderDeviceId = screenString(map, "senderDeviceId");
    signal.publisherDeviceId = screenString(map, "publisherDeviceId");
    signal.kind = screenString(map, "kind");
    signal.routeEpoch = screenInt(map, "routeEpoch");
    signal.keyEpoch = screenInt(map, "keyEpoch");
    signal.payload = screenMap(screenField(map, "payload"));
    return signal;
}

Json screenIcePayload(const Json &candidate)
{
    Json payload = Json::object();
    // Even a lone candidate goes into an array, because the relay's _signal rejects an "ice"
    // payload whose "candidates" is anything else.
    payload["candidates"] = Json::array();
    payload["candidates"].push_back(candidate);
    return payload;
}
