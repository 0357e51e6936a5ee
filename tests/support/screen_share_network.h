#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace vantrel::test {

// A screen share to two viewers over a network bed (NetworkBed): the local service and each
// client process (the publisher and viewers 1 and 2) on a test host of their own, all three on
// the display the test runs under. The publisher shares a window whose corner changes 30 times a
// second; each viewer notes when every decoded frame of the share reaches its UI thread while a
// scenario runs. Faults go on one host's link, so the other viewer is the clean reference of the
// same moment.

struct ScreenShareNetworkScenario {
    QString name;
    // "pub", "v1" or "v2": whose link the fault is on.
    QString host = QStringLiteral("v1");
    int lossPercent = 0;
    // A partition of `partitionMs` starting 2 s into the recording.
    int partitionMs = 0;
    // Delay on the host's link from this scenario on (it stays for the rest of the run).
    int delayMs = 0;
    int recordMs = 8000;
};

// What one viewer saw over a scenario.
struct ScreenShareViewerFigures {
    double framesPerSecond = 0;
    // The longest time without a new decoded frame, the recording's ends included.
    int longestFreezeMs = 0;
    // From the healing to the first frame after it; -1 without a partition or without a frame.
    int newFrameAfterHealMs = -1;
    // The connection texts the viewer was shown meanwhile, " | " between them.
    QByteArray shown;
};

struct ScreenShareNetworkResult {
    QString scenario;
    ScreenShareViewerFigures first;
    ScreenShareViewerFigures second;
};

// In a client process: true when this process was started by runScreenShareNetwork.
[[nodiscard]] bool isScreenShareNetworkPeer();
// The client: the publisher or a viewer, as its setting says, until it is told to leave
// (GoogleTest assertions report its failures).
void runScreenShareNetworkPeer();

// Runs `scenarios` in order over one share, the first one the clean reference; `peerFilter` is
// the GoogleTest filter that runs runScreenShareNetworkPeer in this executable. Prints each
// result as "NETWORK-FAULTS screen ..." lines, checks that the clients and the service end and
// that the bed is gone, and gives the results (fewer when the share failed).
void runScreenShareNetwork(const std::vector<ScreenShareNetworkScenario> &scenarios, const QString &peerFilter,
                           std::vector<ScreenShareNetworkResult> &results);

} // namespace vantrel::test
