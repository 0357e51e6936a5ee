// The screen-sharing block under a screening room: what it shows for each state of the island's
// screen sharing (a table of the states a member meets), the short failure labels, and the block
// itself: nothing outside the room, the preparation started once per showing, and the actions.

#include "features/voice_rooms/presentation/screening_room_panel.h"
#include "support/test_paths.h"

#include <QAbstractButton>
#include <QApplication>

#include <gtest/gtest.h>

namespace {

const QString kRoom = QStringLiteral("vr_cinema");

// The baseline for the tables: "mem_1" is in the room, may take part, can capture, and nobody
// shares. Rows alter only the fields they are about, so a wrong status or action points at those
// fields.
ScreeningRoomShareState idleInRoom()
{
    ScreeningRoomShareState s;
    s.contextRoomId = kRoom;
    s.memberId = QStringLiteral("mem_1");
    s.eligible = true;
    s.availability = ScreeningAvailability::available;
    s.canCapture = true;
    return s;
}

// The publisher is "mem_2" while the baseline member is "mem_1", which makes this somebody else's
// share. Setting the publisher back to "mem_1" without isPublishing gives the share from another
// device.
ScreeningRoomShareState live(int viewers)
{
    ScreeningRoomShareState s = idleInRoom();
    s.shareStatus = ScreeningShareStatus::live;
    s.sharePublisherMemberId = QStringLiteral("mem_2");
    s.viewerCount = viewers;
    return s;
}

TEST(ScreeningRoomPanelModel, EachStateShowsItsStatusNoteAndAction)
{
    using A = ScreeningRoomAction;
    // A row's enabled value counts only when its action is not none, and a note of nullopt demands
    // that no note is shown, not that the note is ignored.
    struct Row {
        const char *name;
        ScreeningRoomShareState state;
        QString status;
        A action;
        bool enabled;
        std::optional<QString> note;
        bool refresh;
        bool spinner;
    };
    auto unknown = idleInRoom();
    unknown.availability = ScreeningAvailability::unknown;
    auto ownElsewhere = live(1);
    ownElsewhere.sharePublisherMemberId = QStringLiteral("mem_1");
    auto muted = idleInRoom();
    muted.globallyMuted = true;
    auto noCapture = idleInRoom();
    noCapture.canCapture = false;
    auto disabled = idleInRoom();
    disabled.availability = ScreeningAvailability::disabled;
    // Availability stays available here, so the error status has to come from the failed phase and
    // its code. In the unsupported state below, availability changes as well.
    auto failed = idleInRoom();
    failed.phase = ScreeningPhase::failed;
    failed.errorCode = QStringLiteral("SCREEN_SHARE_MEDIA_FAILED");
    // What preparation ends in when the capture cannot say what it can do (no media engine).
    auto unsupported = idleInRoom();
    unsupported.phase = ScreeningPhase::failed;
    unsupported.availability = ScreeningAvailability::unsupported;
    unsupported.canCapture = false;
    unsupported.errorCode = QStringLiteral("SCREEN_SHARE_DEVICE_UNSUPPORTED");
    auto publishingStopping = idleInRoom();
    publishingStopping.isPublishing = true;
    publishingStopping.phase = ScreeningPhase::stopping;
    // Built on live(2), so the publisher is still "mem_2": the status must follow isWatching and
    // the watching phase, not merely the live share, which would read 正在放映.
    auto watchingReady = live(2);
    watchingReady.isWatching = true;
    watchingReady.playerReady = true;
    watchingReady.phase = ScreeningPhase::watching;
    // The viewer limit is pinned from both sides: live(3) leaves room for a fourth and keeps watch
    // enabled, live(4) keeps the same action but disables it and changes the status. Rows that
    // fail offer refreshAfterFailure as the action and therefore expect the separate refresh to be
    // off.
    const Row rows[] = {
        {"before the first preparation", unknown, QStringLiteral("正在准备共享"), A::none, false, std::nullopt, false, true},
        {"three watch a live share", live(3), QStringLiteral("正在放映"), A::watch, true, std::nullopt, true, false},
        {"four watch: full", live(4), QStringLiteral("观看人数已满"), A::watch, false, std::nullopt, true, false},
        {"own share on another device", ownElsewhere, QStringLiteral("其他设备正在分享"), A::none, false, std::nullopt, true, false},
        {"muted in an idle room", muted, QStringLiteral("暂无分享"), A::share, false, QStringLiteral("房间静音期间无法发起共享"), true,
         false},
        {"a device that cannot capture", noCapture, QStringLiteral("暂无分享"), A::none, false, QStringLiteral("此设备可以观看他人的共享"),
         true, false},
        {"screening disabled", disabled, QStringLiteral("暂不可用"), A::none, false, std::nullopt, true, false},
        {"no media engine", unsupported, QStringLiteral("暂不可用"), A::refreshAfterFailure, true, std::nullopt, false, false},
        {"an unknown failure code", failed, QStringLiteral("暂时无法连接"), A::refreshAfterFailure, true, std::nullopt, false, false},
        {"stopping a share", publishingStopping, QStringLiteral("你正在分享"), A::stopSharing, false, std::nullopt, false, false},
        {"watching", watchingReady, QStringLiteral("正在观看"), A::returnOrExitWatching, true, std::nullopt, false, false},
    };
    // The checks are EXPECTs with the row's name attached, so one run reports every row that is
    // off instead of ending at the first.
    for (const Row &row : rows) {
        const ScreeningRoomPanelModel m = ScreeningRoomPanelModel::of(row.state, kRoom);
        EXPECT_TRUE(m.visible) << row.name;
        EXPECT_EQ(m.status, row.status) << row.name;
        EXPECT_EQ(m.action, row.action) << row.name;
        // With no action there is nothing to enable, so the model is free to leave actionEnabled
        // at either value.
        if (row.action != A::none) {
            EXPECT_EQ(m.actionEnabled, row.enabled) << row.name;
        }
        EXPECT_EQ(m.note, row.note) << row.name;
        EXPECT_EQ(m.refresh, row.refresh) << row.name;
        EXPECT_EQ(m.spinner, row.spinner) << row.name;
    }
    EXPECT_EQ(ScreeningRoomPanelModel::of(live(4), kRoom).viewerChip, 4);
    EXPECT_TRUE(ScreeningRoomPanelModel::of(failed, kRoom).statusIsError);
    // While a watch is stopping the two halves of returnOrExitWatching part ways: returning to the
    // picture still works, a second exit does not.
    auto watchingStopping = watchingReady;
    watchingStopping.phase = ScreeningPhase::stopping;
    const auto stopping = ScreeningRoomPanelModel::of(watchingStopping, kRoom);
    EXPECT_TRUE(stopping.actionEnabled) << "返回画面 stays";
    EXPECT_FALSE(stopping.exitWatchEnabled);

    // Visibility needs both conditions: the state's context room must be the room the block was
    // made for, and the member must be eligible. Each is broken alone here.
    EXPECT_FALSE(ScreeningRoomPanelModel::of(idleInRoom(), QStringLiteral("vr_other")).visible) << "another room";
    auto outside = idleInRoom();
    outside.eligible = false;
    EXPECT_FALSE(ScreeningRoomPanelModel::of(outside, kRoom).visible) << "not taking part";
}

TEST(ScreeningRoomPanelModel, FailureCodesHaveShortLabels)
{
    // The codes are ASCII, so fromLatin1 is enough for them; the labels are UTF-8 text and would
    // be garbled by it, hence fromUtf8.
    const std::pair<const char *, const char *> rows[] = {
        {"SCREEN_SHARE_VIEWER_LIMIT", "观看人数已满"},       {"SCREEN_SHARE_CAPTURE_CANCELLED", "已取消分享"},
        {"SCREEN_SHARE_NOT_READY", "分享已结束"},            {"SCREEN_SHARE_FORBIDDEN", "暂时无法观看"},
        {"SCREEN_SHARE_DISABLED", "暂不可用"},               {"SCREEN_SHARE_DEVICE_UNSUPPORTED", "暂不可用"},
        {"SCREEN_SHARE_MEDIA_FAILED", "暂时无法连接"},
    };
    for (const auto &[code, label] : rows)
        EXPECT_EQ(screeningFailureLabel(QString::fromLatin1(code)), QString::fromUtf8(label)) << code;
    // No code at all reads the same as a media failure, so a failed state without a code still has
    // a label.
    EXPECT_EQ(screeningFailureLabel(std::nullopt), QStringLiteral("暂时无法连接"));
}

TEST(ScreeningRoomPanel, PreparesOncePerShowingAndWatchesThenOpensThePlayer)
{
    ScreeningRoomShareState state = idleInRoom();
    state.availability = ScreeningAvailability::unknown;
    // Holds the listener the panel registers. The test plays the island: it changes state, which
    // the source reads by reference, and then calls notify.
    std::function<void()> notify;
    QStringList calls;
    // Each call adds its own word to calls, so the test sees the order as well as the count, and
    // can tell prepareAdmission (a showing) from prepare (a retry).
    ScreeningRoomPanel::Source source{
        .state = [&] { return state; },
        .onChanged = [&](std::function<void()> listener) {
            notify = std::move(listener);
            return async::Subscription([&] { notify = {}; });
        },
        .prepare = [&] { calls << QStringLiteral("prepare"); },
        .prepareAdmission = [&] { calls << QStringLiteral("admission"); },
        .watch = [&] { calls << QStringLiteral("watch"); },
        .stop = [&] { calls << QStringLiteral("stop"); },
        .chooseSource = [&] { calls << QStringLiteral("source"); },
        .openPlayer = [&] { calls << QStringLiteral("player"); }};
    // Declared after the values the source's lambdas refer to. Locals are destroyed in reverse
    // order, so the host and its child panel go first, while those values still exist.
    QWidget host;
    auto *panel = new ScreeningRoomPanel(kRoom, source, &host);
    // processEvents alone does not carry out deleteLater here, so the deferred deletions are sent
    // explicitly. Without that, findChild could still find buttons of an earlier build.
    const auto settle = [] {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    settle();
    // The host has not been shown yet: a showing is the model becoming visible for the room, not
    // the widget appearing on screen.
    EXPECT_EQ(calls, QStringList{QStringLiteral("admission")});
    state = live(1);
    notify();
    settle();
    EXPECT_EQ(calls.size(), 1) << "rebuilds while shown do not prepare again";
    auto *watch = panel->findChild<QAbstractButton *>(QStringLiteral("screening-watch"));
    ASSERT_NE(watch, nullptr);
    watch->click();
    // No settle is needed, as click runs its handlers at once. One click must start the watch
    // first and open the player second.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("admission"), QStringLiteral("watch"), QStringLiteral("player")}));

    state.contextRoomId.reset(); // the member left the room
    notify();
    settle();
    EXPECT_FALSE(panel->model().visible);
    EXPECT_TRUE(panel->findChildren<QAbstractButton *>().isEmpty()) << "nothing at all outside the room";
    state = idleInRoom();
    notify();
    settle();
    // The count is a total: one from the first showing and one from this return to the room. The
    // hidden spell in between is what allows the second.
    EXPECT_EQ(calls.count(QStringLiteral("admission")), 2) << "showing again prepares again";
    auto *share = panel->findChild<QAbstractButton *>(QStringLiteral("screening-share"));
    ASSERT_NE(share, nullptr);
    // Sharing begins with choosing a source, so the click must not start anything else.
    share->click();
    EXPECT_EQ(calls.last(), QStringLiteral("source"));

    // A device without a media engine: "暂不可用" with the refresh that prepares again.
    state = idleInRoom();
    state.phase = ScreeningPhase::failed;
    state.availability = ScreeningAvailability::unsupported;
    state.canCapture = false;
    state.errorCode = QStringLiteral("SCREEN_SHARE_DEVICE_UNSUPPORTED");
    notify();
    settle();
    // Only now is the host given a size and shown: isVisible is true only when the parents are
    // visible too. The earlier checks used the model and click, which work on hidden widgets.
    host.resize(360, 200);
    panel->setGeometry(0, 0, 360, 200);
    host.show();
    settle();
    host.grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/screening_block_unsupported.png"));
    EXPECT_EQ(panel->model().status, QStringLiteral("暂不可用"));
    auto *retry = panel->findChild<QAbstractButton *>(QStringLiteral("screening-room-retry"));
    ASSERT_NE(retry, nullptr);
    ASSERT_TRUE(retry->isVisible());
    retry->click();
    // A retry goes through prepare; "admission" is kept for a new showing.
    EXPECT_EQ(calls.last(), QStringLiteral("prepare"));
}

// A room event tells of a change to the share. One that comes while the share is being read may
// have been answered before the change: the share is read again, once, after that read; during a
// watch the event is left to the watch, which learns of the share's end by itself.
TEST(ScreeningRoomPanel, ReadsTheShareAgainAfterARoomEventThatCameDuringARead)
{
    ScreeningRoomShareState state = live(1);
    std::function<void()> notify;
    std::function<void()> roomEvent;
    // Counts prepare only. prepareAdmission does nothing in this test, so the preparation of the
    // first showing does not enter the number.
    int reads = 0;
    ScreeningRoomPanel::Source source{
        .state = [&] { return state; },
        .onChanged = [&](std::function<void()> listener) {
            notify = std::move(listener);
            return async::Subscription([&] { notify = {}; });
        },
        .prepare = [&] { ++reads; },
        .prepareAdmission = [] {},
        .onRoomEvents = [&](std::function<void()> listener) {
            roomEvent = std::move(listener);
            return async::Subscription([&] { roomEvent = {}; });
        }};
    QWidget host;
    auto *panel = new ScreeningRoomPanel(kRoom, source, &host);
    panel->setGeometry(0, 0, 360, 200);
    host.show();
    const auto settle = [] {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    settle();
    // Proves that the panel subscribed; calling an empty std::function would throw instead of
    // giving a clear failure.
    ASSERT_TRUE(roomEvent);
    roomEvent();
    EXPECT_EQ(reads, 1) << "a room event reads the share at once";

    // The preparing phase is what tells the panel that a read is under way. Both events fall into
    // it and must be remembered as one pending read.
    state.phase = ScreeningPhase::preparing;
    notify();
    roomEvent();
    roomEvent();
    settle();
    EXPECT_EQ(reads, 1) << "not while a read is under way";
    // Leaving the preparing phase releases the pending read, taking reads from 1 to 2. The second
    // settle below shows that the pending mark was used up.
    state = idleInRoom(); // the read answered before the share ended
    notify();
    settle();
    EXPECT_EQ(reads, 2) << "read again once the read settled, once for both events";
    settle();
    EXPECT_EQ(reads, 2);

    state = live(1);
    state.phase = ScreeningPhase::watching;
    state.isWatching = true;
    notify();
    roomEvent();
    // The watch ends without a read following, so the event was dropped when it came, not put off
    // as it is during preparing.
    state.phase = ScreeningPhase::failed;
    state.isWatching = false;
    notify();
    settle();
    EXPECT_EQ(reads, 2) << "an event during a watch is the watch's";
}

} // namespace
