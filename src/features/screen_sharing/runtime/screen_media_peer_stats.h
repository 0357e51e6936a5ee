#pragma once

#include "features/screen_sharing/domain/screen_diagnostic_event.h"
#include "features/screen_sharing/domain/screen_video_codec.h"
#include "features/screen_sharing/domain/screen_video_progress.h"
#include "features/screen_sharing/runtime/screen_peer_ice.h"

#include <QList>
#include <QString>

#include <utility>

namespace webrtc {
struct RtcStatsReport;
}

// The inbound video totals of one statistics read: the "inbound-rtp" reports of video (by kind,
// media type, or carrying "framesDecoded"), each with whole, finite, non-negative
// "framesDecoded" and "bytesReceived"; one report that breaks this gives the zero progress.
[[nodiscard]] ScreenVideoProgress screenVideoProgressFromStats(const QList<webrtc::RtcStatsReport> &reports);

// The diagnostic summary of a media peer: its keys in a fixed order (empty for a closed peer).
// Enumerations are kept by name; a value the statistics did not give is none.
class ScreenPeerDiagnosticSnapshot final {
public:
    using Entry = std::pair<QString, ScreenDiagnosticValue>;

    void add(QString key, ScreenDiagnosticValue value) { _entries.append({std::move(key), std::move(value)}); }
    [[nodiscard]] const QList<Entry> &entries() const { return _entries; }
    [[nodiscard]] bool isEmpty() const { return _entries.isEmpty(); }
    [[nodiscard]] QStringList keys() const;
    // None when the key is absent.
    [[nodiscard]] ScreenDiagnosticValue value(const QString &key) const;

private:
    QList<Entry> _entries;
};

// What the peer itself knows beside its statistics.
struct ScreenPeerSnapshotContext {
    QString connectionState; // "new", "connecting", ...
    QString iceState;
    ScreenCandidateCounts localCandidates;
    ScreenCandidateCounts remoteCandidates;
    bool authenticated = false;
    ScreenVideoCodec videoCodec = ScreenVideoCodec::vp8;
};

[[nodiscard]] ScreenPeerDiagnosticSnapshot screenPeerDiagnosticSnapshot(const QList<webrtc::RtcStatsReport> &reports,
                                                                        const ScreenPeerSnapshotContext &context);
