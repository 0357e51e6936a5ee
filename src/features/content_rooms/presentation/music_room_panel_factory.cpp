// createMusicRoomPanel: the music room panel of a building over the application's providers.

#include "features/content_rooms/presentation/music_room_panel.h"

#include "base/providers/provider_container.h"
#include "features/content_rooms/content_room_providers.h"
#include "features/islands/realtime/island_realtime_providers.h"
#include "features/media/media_providers.h"
#include "features/reports/presentation/report_dialogs.h"
#include "features/reports/reports_providers.h"

// Fills one MusicRoomPanelDependencies from the container and moves it into the new panel. The
// callbacks keep a raw pointer to the container, so the container must outlive the panel.
MusicRoomPanel *createMusicRoomPanel(providers::ProviderContainer &container, const QString &islandId,
                                     const QString &buildingId, QWidget *parent)
{
    providers::ProviderContainer *owner = &container;
    // The building comes first here and the island second, the reverse of this function's
    // parameters. Both are strings, so the compiler would not notice a swap.
    const ContentRoomKey key{buildingId, islandId};
    MusicRoomPanelDependencies d;
    d.islandId = islandId;
    d.buildingId = buildingId;
    // The holds are taken before the reads below, so both controllers are already kept when they
    // are read. They move into the panel with the other dependencies.
    d.holds.push_back(container.keepAlive(musicRoomControllerProvider(key)));
    d.holds.push_back(container.keepAlive(contentRoomRefreshControllerProvider(islandId)));
    // The island's events reach the room while it shows: a track added elsewhere comes in.
    d.holds.push_back(container.listen(islandRealtimeControllerProvider(islandId),
                                       std::function<void(std::shared_ptr<IslandRealtimeController> &)>(
                                           [](std::shared_ptr<IslandRealtimeController> &) {})));
    d.controller = container.read(musicRoomControllerProvider(key));
    d.refresh = container.read(contentRoomRefreshControllerProvider(islandId));
    // The account is read at each call, not once here, so a caller can compare it before and after
    // a wait and notice a change of account.
    d.uploadAccount = [owner] { return owner->read(mediaUploadAccountProvider.handle()); };
    d.probe = container.read(contentMediaDurationProbeProvider.handle());
    d.reportTrack = [owner, islandId](QWidget *context, const QString &trackId) {
        (void)showReportTargetDialog(context,
                                     {.islandId = islandId,
                                      .type = ReportTargetType::musicRoomTrack,
                                      .id = trackId,
                                      .label = QStringLiteral("这首音乐")},
                                     owner->read(reportFeedbackControllerProvider.handle()));
    };
    d.recoveryPanel = [owner](const QString &scope) { return mediaUploadRecoveryPanelDependencies(*owner, scope); };
    d.reloadUploads = [owner](const QString &scope) { owner->invalidate(mediaUploadRecoveriesProvider(scope)); };
    auto *panel = new MusicRoomPanel(std::move(d), parent);
    return panel;
}
