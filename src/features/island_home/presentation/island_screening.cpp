/*
 * Connects the island home to the island's screen-share controller and builds the three widgets
 * that use it. The controller's state is translated into the smaller set of types that the
 * screening block reads, so that block depends on no controller type. For the block, the
 * controller and the realtime service are wrapped into a Source of callbacks that hold weak
 * references; the overlay and the settings get the controller itself. In each case the container's
 * keep-alive is tied to the widget by a child object, so it ends when the widget is destroyed.
 */
#include "features/island_home/presentation/island_screening.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/realtime/realtime_event.h"
#include "core/realtime/realtime_service_provider.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/islands/domain/voice_room.h"
#include "features/screen_sharing/controllers/screen_share_controller.h"
#include "features/screen_sharing/presentation/screening_assistance_settings.h"
#include "features/screen_sharing/presentation/screening_source_dialog.h"
#include "features/screen_sharing/presentation/screening_view_overlay.h"
#include "features/screen_sharing/screen_share_controller_providers.h"
#include "features/voice_rooms/presentation/screening_room_panel.h"
#include "shared/json/json.h"

#include <QPointer>

namespace {

// Keeps the controller alive as long as its widget lives.
class ControllerHold final : public QObject {
public:
    // As a QObject child of `owner`, the hold is deleted with the widget, and deleting it releases
    // the subscription. That is why the builders below create one with `new` and keep no pointer
    // to it.
    ControllerHold(async::Subscription link, QObject *owner) : QObject(owner), _link(std::move(link)) {}

private:
    async::Subscription _link;
};

// Translates by matching names. The switch has no default, so a compiler that checks enum switches
// can point out an enumerator added later; a value outside the listed ones falls through to idle.
ScreeningPhase phaseOf(ScreenSharePhase phase)
{
    switch (phase) {
    case ScreenSharePhase::idle: return ScreeningPhase::idle;
    case ScreenSharePhase::preparing: return ScreeningPhase::preparing;
    case ScreenSharePhase::starting: return ScreeningPhase::starting;
    case ScreenSharePhase::connecting: return ScreeningPhase::connecting;
    case ScreenSharePhase::publishing: return ScreeningPhase::publishing;
    case ScreenSharePhase::watching: return ScreeningPhase::watching;
    case ScreenSharePhase::recovering: return ScreeningPhase::recovering;
    case ScreenSharePhase::stopping: return ScreeningPhase::stopping;
    case ScreenSharePhase::failed: return ScreeningPhase::failed;
    }
    return ScreeningPhase::idle;
}

// The fallback is unknown, so an unlisted value is never reported as available.
ScreeningAvailability availabilityOf(ScreenShareAvailability availability)
{
    switch (availability) {
    case ScreenShareAvailability::unknown: return ScreeningAvailability::unknown;
    case ScreenShareAvailability::available: return ScreeningAvailability::available;
    case ScreenShareAvailability::disabled: return ScreeningAvailability::disabled;
    case ScreenShareAvailability::unsupported: return ScreeningAvailability::unsupported;
    }
    return ScreeningAvailability::unknown;
}

// The fallback is ended, so an unlisted value never shows as a running share.
ScreeningShareStatus statusOf(ScreenShareStatus status)
{
    switch (status) {
    case ScreenShareStatus::starting: return ScreeningShareStatus::starting;
    case ScreenShareStatus::live: return ScreeningShareStatus::live;
    case ScreenShareStatus::recovering: return ScreeningShareStatus::recovering;
    case ScreenShareStatus::ended: return ScreeningShareStatus::ended;
    }
    return ScreeningShareStatus::ended;
}

// A voice-room event of the island's channel about the room `roomId` of `islandId`.
bool isEventOfRoom(const RealtimeEvent &event, const QString &islandId, const QString &roomId)
{
    // The order matters: `data` is optional and is tested before it is dereferenced, and it must
    // be a JSON object before a key is looked up in it below.
    if (!event.event.startsWith(QLatin1String("voiceRoom.")) || event.meta.islandId != islandId || !event.data
        || !event.data->is_object()) {
        return false;
    }
    // The id has to be a JSON string equal to `roomId`: with roomId "7", a voiceRoomId of "7"
    // matches, while the number 7 or an absent key gives false instead of making the conversion
    // throw.
    const auto id = event.data->find("voiceRoomId");
    return id != event.data->end() && id->is_string() && QString::fromStdString(id->get<std::string>()) == roomId;
}

} // namespace

ScreeningRoomShareState screeningRoomShareState(const ScreenShareState &state)
{
    ScreeningRoomShareState shown;
    // Without a voice room in the context, `contextRoomId` keeps its default, which is how the
    // block learns that there is none.
    if (state.context.voiceRoom) {
        shown.contextRoomId = state.context.voiceRoom->id;
    }
    shown.memberId = state.context.memberId;
    shown.eligible = state.isEligible();
    shown.globallyMuted = state.context.globallyMuted;
    shown.phase = phaseOf(state.phase);
    shown.availability = availabilityOf(state.featureAvailability);
    // The two share fields are filled together or not at all, so a publisher is never given
    // without a status.
    if (state.share) {
        shown.shareStatus = statusOf(state.share->status);
        shown.sharePublisherMemberId = state.share->publisherMemberId;
    }
    shown.viewerCount = state.viewerCount;
    // Only the presence of capture capabilities is passed on, not what they contain.
    shown.canCapture = state.captureCapabilities.has_value();
    shown.playerReady = state.playerReady;
    shown.isPublishing = state.isPublishing;
    shown.isWatching = state.isWatching;
    shown.errorCode = state.errorCode;
    return shown;
}

// The callbacks below capture `weak`, never `controller`: they are stored in the panel, and a
// strong reference there would be a second owner beside the ControllerHold. Each one locks first
// and does nothing, or returns an empty value, once the controller is gone.
QWidget *islandScreeningRoomPanel(providers::ProviderContainer &container, const QString &islandId, const VoiceRoom &room,
                                  QPointer<IslandHomeReady> home, QWidget *parent)
{
    const auto controller = container.read(screenShareControllerProvider(islandId));
    const std::weak_ptr<ScreenShareController> weak = controller;
    // A shared slot for the panel, because `chooseSource` needs the panel as the dialog's parent
    // but is written before the panel exists. It is filled right after construction, and the
    // QPointer inside turns null when the panel is destroyed.
    const auto shown = std::make_shared<QPointer<QWidget>>();
    ScreeningRoomPanel::Source source;
    source.state = [weak] {
        const auto held = weak.lock();
        return held ? screeningRoomShareState(held->state()) : ScreeningRoomShareState{};
    };
    // The controller is both sender and context, so Qt drops the connection with it. The returned
    // subscription covers the other case, where the listener stops first, and disconnects through
    // its own copy of the handle.
    source.onChanged = [weak](std::function<void()> changed) {
        const auto held = weak.lock();
        if (!held) {
            return async::Subscription();
        }
        const auto connection = QObject::connect(held.get(), &ScreenShareController::changed, held.get(), std::move(changed));
        return async::Subscription([connection] { QObject::disconnect(connection); });
    };
    source.prepare = [weak] {
        if (const auto held = weak.lock()) {
            (void)held->prepare();
        }
    };
    // Both requests run the same preparation; the function is copied, so `prepare` has to be
    // assigned before this line.
    source.prepareAdmission = source.prepare;
    source.watch = [weak] {
        if (const auto held = weak.lock()) {
            // The coroutine lambda captures nothing and takes the controller as a parameter.
            // Parameters are copied into the coroutine frame and last across the co_await, whereas
            // captures would belong to the temporary lambda, which is gone after this statement.
            async::spawn([](std::shared_ptr<ScreenShareController> of) -> QCoro::Task<void> {
                (void)co_await of->watchCurrent();
            }(held));
        }
    };
    source.stop = [weak] {
        if (const auto held = weak.lock()) {
            (void)held->stop();
        }
    };
    source.chooseSource = [weak, shown] {
        const auto held = weak.lock();
        // Both must still exist: the controller to act on and the panel to open the dialog over.
        if (held && *shown) {
            async::spawn(showScreeningSourceDialog(*shown, held));
        }
    };
    source.openPlayer = [weak, home] {
        const auto held = weak.lock();
        if (!held) {
            return;
        }
        // The presentation is set to floating before the home is asked to open the player. If the
        // home is already gone, the presentation still changes but no player is opened.
        held->setPresentation(ScreenSharePresentation::floating);
        if (home) {
            home->openScreeningPlayer();
        }
    };
    // The service announces a share's start and end as an event of its room.
    source.onRoomEvents = [realtime = std::weak_ptr<RealtimeService>(container.read(realtimeServiceProvider.handle())), islandId,
                           roomId = room.id](std::function<void()> arrived) {
        const auto service = realtime.lock();
        if (!service) {
            return async::Subscription();
        }
        // The signal carries the service's events in general, so each is filtered here and
        // `arrived` is called without arguments only for this room. The listener learns that
        // something happened and has to read the state itself.
        const auto connection = QObject::connect(
            service.get(), &RealtimeService::eventReceived, service.get(),
            [islandId, roomId, arrived = std::move(arrived)](const RealtimeEvent &event) {
                if (isEventOfRoom(event, islandId, roomId)) {
                    arrived();
                }
            });
        return async::Subscription([connection] { QObject::disconnect(connection); });
    };
    auto *panel = new ScreeningRoomPanel(room.id, std::move(source), parent);
    *shown = panel;
    // The local `controller` keeps the object alive up to this point; from here the keep-alive
    // does, for as long as the panel exists.
    new ControllerHold(container.keepAlive(screenShareControllerProvider(islandId)), panel);
    return panel;
}

// Unlike the room panel, the overlay receives the controller as a direct reference in its inputs,
// together with the scheduler and the two callbacks that report visibility and fullscreen changes.
ScreeningViewOverlay *islandScreeningOverlay(providers::ProviderContainer &container, const QString &islandId,
                                             std::function<void(bool)> onVisibleChanged,
                                             std::function<void(bool)> onFullscreenChanged, QWidget *parent)
{
    ScreeningViewOverlay::Inputs inputs;
    inputs.controller = container.read(screenShareControllerProvider(islandId));
    inputs.scheduler = container.read(async::schedulerProvider.handle());
    inputs.onVisibleChanged = std::move(onVisibleChanged);
    inputs.onFullscreenChanged = std::move(onFullscreenChanged);
    auto *overlay = new ScreeningViewOverlay(std::move(inputs), parent);
    new ControllerHold(container.keepAlive(screenShareControllerProvider(islandId)), overlay);
    return overlay;
}

QWidget *islandScreeningAssistanceSettings(providers::ProviderContainer &container, const QString &islandId, QWidget *parent)
{
    auto *settings = new ScreeningAssistanceSettings(container.read(screenShareControllerProvider(islandId)), parent);
    new ControllerHold(container.keepAlive(screenShareControllerProvider(islandId)), settings);
    return settings;
}
