/*
 * Translates ICE candidates between signalling JSON and the media layer's struct, and candidate
 * kinds between text and enum. Received payloads are read in two steps: the list is checked and
 * split first, then each entry is turned into a candidate, so a caller can treat a bad field as a
 * matter of one entry. In the other direction each local candidate gets a payload of its own.
 */
#include "features/screen_sharing/runtime/screen_peer_ice.h"

#include "core/screen_sharing/screen_wire_readers.h"
#include "platform/webrtc/media_types.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"

#include <QRegularExpression>

namespace {

// Mids are short tokens; the bound only keeps a hostile one from travelling further.
constexpr int kSdpMidMaxLength = 256;
// Far below the range of int, which keeps the narrowing cast in screenIceCandidate lossless.
constexpr std::int64_t kMaxMLineIndex = 1024;

const QRegularExpression &candidateKindPattern()
{
    // The kind must be a whole word: "typ srflx raddr" captures "srflx", while "typ hostile" does
    // not count as "host". Being static, the pattern is built once.
    static const QRegularExpression pattern(QStringLiteral("(?:^|\\s)typ\\s+(host|srflx|prflx|relay)(?:\\s|$)"));
    return pattern;
}

} // namespace

ScreenCandidateKind screenCandidateKind(const QString &candidate)
{
    const QRegularExpressionMatch match = candidateKindPattern().match(candidate);
    // The captured word goes through the same name table that statistics use, so both sources
    // agree on the kinds.
    return match.hasMatch() ? screenCandidateKindFromName(match.captured(1)) : ScreenCandidateKind::unknown;
}

ScreenCandidateKind screenCandidateKindFromName(const QString &name)
{
    if (name == QLatin1String("host")) {
        return ScreenCandidateKind::host;
    }
    if (name == QLatin1String("srflx")) {
        return ScreenCandidateKind::srflx;
    }
    if (name == QLatin1String("prflx")) {
        return ScreenCandidateKind::prflx;
    }
    if (name == QLatin1String("relay")) {
        return ScreenCandidateKind::relay;
    }
    return ScreenCandidateKind::unknown;
}

QString screenCandidateKindName(ScreenCandidateKind kind)
{
    switch (kind) {
    case ScreenCandidateKind::host:
        return QStringLiteral("host");
    case ScreenCandidateKind::srflx:
        return QStringLiteral("srflx");
    case ScreenCandidateKind::prflx:
        return QStringLiteral("prflx");
    case ScreenCandidateKind::relay:
        return QStringLiteral("relay");
    // Leaves the switch for the shared return below. Without a default label, compilers can warn
    // when a new kind is added and not named here.
    case ScreenCandidateKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QList<Json> screenIceEntries(const Json &payload)
{
    const Json &candidates = screenField(payload, "candidates");
    // The size is tested before anything is reserved or copied. Eight entries pass, nine throw,
    // and an empty list gives an empty result.
    if (!candidates.is_array() || candidates.size() > static_cast<std::size_t>(kScreenIceEntriesPerMessage)) {
        throw FormatError("Invalid screen ICE.");
    }
    QList<Json> entries;
    entries.reserve(static_cast<qsizetype>(candidates.size()));
    for (const Json &entry : candidates) {
        // One entry that is not an object throws here and drops the entries already gathered, so
        // the caller gets the full list or none.
        entries.append(screenMap(entry));
    }
    return entries;
}

webrtc::IceCandidate screenIceCandidate(const Json &entry)
{
    webrtc::IceCandidate candidate;
    candidate.candidate = screenString(entry, "candidate", kScreenIceCandidateMaxLength);
    const Json &mid = screenField(entry, "sdpMid");
    // A null leaves sdpMid unset. The length counts UTF-16 units, so 256 pass and 257 do not; an
    // empty text is stored as an empty mid.
    if (!mid.is_null()) {
        if (!mid.is_string() || utf16::length(mid.get_ref<const std::string &>()) > kSdpMidMaxLength) {
            invalidScreenField("sdpMid");
        }
        candidate.sdpMid = utf16::fromUtf8(mid.get_ref<const std::string &>());
    }
    if (screenHas(entry, "sdpMLineIndex")) {
        candidate.sdpMLineIndex = static_cast<int>(screenInt(entry, "sdpMLineIndex", 0, kMaxMLineIndex));
    }
    return candidate;
}

Json screenLocalIcePayload(const webrtc::IceCandidate &candidate)
{
    Json entry = Json::object();
    entry["candidate"] = utf16::toUtf8(candidate.candidate);
    if (candidate.sdpMid && !candidate.sdpMid->isEmpty()) {
        entry["sdpMid"] = utf16::toUtf8(*candidate.sdpMid);
    }
    // Tested for presence only, unlike the texts around it: index 0 is the first media section and
    // must be sent.
    if (candidate.sdpMLineIndex) {
        entry["sdpMLineIndex"] = *candidate.sdpMLineIndex;
    }
    if (candidate.usernameFragment && !candidate.usernameFragment->isEmpty()) {
        entry["usernameFragment"] = utf16::toUtf8(*candidate.usernameFragment);
    }
    Json payload = Json::object();
    payload["candidates"] = Json::array({entry});
    return payload;
}
