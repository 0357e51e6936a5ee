// The voice rooms panel and its smaller views over the real controller and voice runtime (the
// in-process conference) in virtual time, against rooms held in memory: what each status shows,
// the current room first with the call's controls and participants, the single automatic resume,
// the password prompt only where a password is asked for, the rename dialog's checks, the
// listening slider's pace and the lines' change of look.

#include "features/voice_rooms/presentation/voice_rooms_panel.h"

#include "core/livekit/voice_runtime_rig.h"
#include "design/controls/vantrel_text_field.h"
#include "design/motion/vantrel_motion.h"
#include "design/widgets/vantrel_text.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/voice_rooms/presentation/voice_participant_listening_controls.h"
#include "features/voice_rooms/presentation/voice_room_name_dialog.h"
#include "features/voice_rooms/presentation/voice_room_self_control_panel.h"
#include "scripted_voice_rooms_repository.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using vantrel::test::kVoiceMember;
using vantrel::test::ScriptedVoiceRoomsRepository;
using vantrel::test::voiceRoom;
using vantrel::test::VoiceRuntimeRig;

// Clicks, types and drags on the voice rooms widgets and checks the texts, object names and
// properties they end up with. A panel is given the fixture's controller, the controller works on
// the scripted repository and the rig's runtime, and the results come back to the widgets through
// Qt events and the virtual clock, which pump() moves together. The password prompt and the sound
// settings are replaced by callbacks that note how they were called. Data goes into the repository
// first, then a forced refresh brings it to the controller, and the panel is usually opened after
// that. The dialog, the listening controls and the self-control panel are also tested without a
// panel around them.
const QString kRoomA = QStringLiteral("vr_a");
const QString kRoomB = QStringLiteral("vr_b");

class VoiceRoomsPanelTest : public ::testing::Test {
protected:
    void SetUp() override { build(); }

    // Makes a controller on the current repository and finishes its first list read without moving
    // the clock. A failure scripted beforehand is therefore what that first read meets.
    void build()
    {
        VoiceRoomsController::Dependencies dependencies;
        dependencies.islandId = QStringLiteral("isl_1");
        dependencies.repository = repository;
        dependencies.runtime = rig.runtime;
        dependencies.scheduler = rig.shared;
        dependencies.attemptIds = [this] { return QStringLiteral("attempt-%1").arg(++attempts); };
        controller = std::make_shared<VoiceRoomsController>(std::move(dependencies));
        (void)controller->refresh();
        rig.run(0);
    }

    // Opens a panel as a child of the host widget, which owns it until a test deletes it. The role
    // decides which membership the panel sees; the membership is fixed, so it does not have to be
    // loaded.
    VoiceRoomsPanel *openPanel(std::optional<QString> role = QStringLiteral("MEMBER"), bool animated = false)
    {
        VoiceRoomsPanel::Dependencies d;
        // The scheduler is passed just for the tests that measure the change of look, so that its
        // duration runs on the virtual clock.
        if (animated)
            d.scheduler = rig.shared;
        d.islandId = QStringLiteral("isl_1");
        d.controller = controller;
        d.fixedMembership = VoiceRoomsPanel::Membership{kVoiceMember, QStringLiteral("usr_1"), role, true};
        // A call that names no member is noted as a dash, which keeps it distinct from a call that
        // names one.
        d.openSoundSettings = [this](std::optional<QString> member) { soundSettings.append(member.value_or(QStringLiteral("-"))); };
        // Stands in for the password dialog: it notes the title, submits a fixed password at once
        // and returns what the submit returned. The number of notes is the number of prompts, and
        // the entry goes on without anyone typing.
        d.askPassword = [this](QWidget *, QString title, std::function<QCoro::Task<bool>(QString)> submit,
                               std::function<std::optional<QString>()>) -> QCoro::Task<bool> {
            passwordPrompts.append(title);
            co_return co_await submit(QStringLiteral("secret"));
        };
        auto *panel = new VoiceRoomsPanel(std::move(d), &host);
        host.resize(360, 700);
        return panel;
    }

    // Events come first so that clicks and updates reach the controller, then the clock moves,
    // then the events caused by that are handled. Deferred deletions are sent by hand because
    // processEvents() does not carry them out here, and widgets already replaced would still be
    // found by name.
    void pump(int ms = 0)
    {
        QApplication::processEvents();
        rig.run(ms);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // replaced content
    }

    // Searches the whole tree below the root by object name and gives null when there is no match,
    // which tests also use to show that a control is absent.
    template <typename T = QWidget>
    T *find(QWidget *root, const QString &name) const
    {
        return root->findChild<T *>(name);
    }

    // Gathers the text of both kinds of text widget below the root. The callers ask whether a text
    // is contained, so neither order nor repetition matters.
    QStringList texts(QWidget *root) const
    {
        QStringList all;
        for (const VantrelText *text : root->findChildren<VantrelText *>())
            all << text->text();
        for (const QLabel *label : root->findChildren<QLabel *>())
            all << label->text();
        return all;
    }

    int calls(const QString &prefix) const
    {
        return int(std::count_if(repository->calls.begin(), repository->calls.end(),
                                 [&](const QString &call) { return call.startsWith(prefix); }));
    }

    VoiceRuntimeRig rig;
    std::shared_ptr<ScriptedVoiceRoomsRepository> repository = std::make_shared<ScriptedVoiceRoomsRepository>();
    std::shared_ptr<VoiceRoomsController> controller;
    // Declared after the controller and the rig, so it is destroyed before them and takes its
    // panels along while what they use still exists.
    QWidget host;
    QStringList soundSettings;
    QStringList passwordPrompts;
    int attempts = 0;
};

// The kind of failure picks the title, while the message is passed through from the failure. All
// four rows share one code and one message, so a different title can come from nothing but the
// kind.
TEST_F(VoiceRoomsPanelTest, EachFailedStatusShowsItsOwnTitleWithTheFailuresMessage)
{
    struct Row {
        ApiFailureKind kind;
        const char *title;
    };
    for (const Row &row : {Row{ApiFailureKind::offline, "暂时连不上语音服务"}, Row{ApiFailureKind::forbidden, "暂无语音房间权限"},
                           Row{ApiFailureKind::notFound, "没有找到语音房间"}, Row{ApiFailureKind::server, "语音房间还不可用"}}) {
        // Scripted before the new controller is built, so that its first read fails and there are
        // no earlier rooms to fall back on.
        repository->fail(QStringLiteral("list"), ApiFailure(row.kind, QStringLiteral("SOME_FAILURE"), QStringLiteral("读取失败。"),
                                                            {.requestId = QStringLiteral("req-9")}));
        controller->dispose();
        build(); // the first read fails
        pump(10);
        auto *panel = openPanel();
        const QStringList shown = texts(panel);
        EXPECT_TRUE(shown.contains(QString::fromUtf8(row.title))) << row.title << " in " << shown.join(u'|').toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("读取失败。"))) << row.title;
        // Removes the panel with its hold on this row's controller, so the host does not collect
        // one panel for each row.
        delete panel;
    }
}

TEST_F(VoiceRoomsPanelTest, TheRoomOfTheCallComesFirstWithTheCallControlsAndItsParticipants)
{
    // Room A is first in the service's order and the call will be in room B, so finding B on top
    // later can come only from the panel's own ordering.
    repository->rooms = {voiceRoom(kRoomA), voiceRoom(kRoomB, {QStringLiteral("mem_2"), QStringLiteral("mem_3")})};
    (void)controller->refresh(true);
    pump(10);
    auto *panel = openPanel(QStringLiteral("ADMIN"));
    auto *join = find<QAbstractButton>(panel, QStringLiteral("voice-room-join-") + kRoomB);
    ASSERT_NE(join, nullptr);
    join->click();
    pump(200);
    ASSERT_EQ(controller->state().runtimeRoomId, kRoomB);
    // Being listed by the service and being present in the conference are separate, so the other
    // member also joins the conference before the participant rows are checked.
    rig.conference->newestRoom()->addRemoteParticipant(QStringLiteral("mem_2"));
    pump(10);
    // The pattern matches the room lines alone: names such as voice-room-join-vr_b and
    // voice-room-self-controls do not continue with vr_ at that place. The result follows the
    // order of the object tree.
    const QList<QWidget *> lines = panel->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^voice-room-vr_")));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0]->objectName(), QStringLiteral("voice-room-") + kRoomB) << "the call's room is listed first";
    EXPECT_TRUE(lines[0]->property("highlighted").toBool());
    EXPECT_FALSE(lines[1]->property("highlighted").toBool());
    auto *controls = find<VoiceRoomSelfControlPanel>(lines[0], QStringLiteral("voice-room-self-controls"));
    ASSERT_NE(controls, nullptr);
    // The label names what a click would do, so an offer to mute means that the microphone is
    // open.
    EXPECT_EQ(controls->microphoneButton()->text(), QStringLiteral("静音")) << "the room's policy opened the microphone";
    EXPECT_NE(find(lines[0], QStringLiteral("voice-participant-vr_b-mem_2")), nullptr);
    auto *own = find(lines[0], QStringLiteral("voice-participant-vr_b-") + kVoiceMember);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(texts(own).contains(QStringLiteral("自己")));
    EXPECT_EQ(find(own, QStringLiteral("voice-participant-volume")), nullptr) << "no volume on the member's own row";
    // The shortcut of another participant opens the sound settings at that member.
    auto *volume = find<QAbstractButton>(find(lines[0], QStringLiteral("voice-participant-vr_b-mem_2")),
                                         QStringLiteral("voice-participant-volume"));
    ASSERT_NE(volume, nullptr);
    volume->click();
    EXPECT_EQ(soundSettings, QStringList{QStringLiteral("mem_2")});

    // While the leave runs every other action waits; afterwards the room offers to join again.
    repository->hold(QStringLiteral("leave"));
    controls->leaveButton()->click();
    pump(10);
    const QStringList leaving = texts(panel);
    // The runtime disconnects without waiting for the held service answer, so either text may be
    // showing at this point and both are accepted.
    EXPECT_TRUE(leaving.contains(QStringLiteral("正在退出…")) || leaving.contains(QStringLiteral("通话已结束")))
        << leaving.join(u'|').toStdString();
    auto *otherJoin = find<QAbstractButton>(panel, QStringLiteral("voice-room-join-") + kRoomA);
    ASSERT_NE(otherJoin, nullptr);
    // One action at a time holds for the whole panel: the join of a different room is locked as
    // well while this room's leave is under way.
    EXPECT_FALSE(otherJoin->isEnabled());
    repository->open(QStringLiteral("leave"));
    pump(500);
    EXPECT_FALSE(controller->state().runtimeRoomId);
    EXPECT_NE(find(panel, QStringLiteral("voice-room-join-") + kRoomB), nullptr);
}

// The line's change of look takes 130 ms on the scheduler's clock, and none under reduced motion.
TEST_F(VoiceRoomsPanelTest, ALineTakesItsHighlightedLookOver130MillisecondsAndAtOnceUnderReducedMotion)
{
    repository->rooms = {voiceRoom(kRoomA)};
    (void)controller->refresh(true);
    pump(10);
    auto *panel = openPanel(QStringLiteral("MEMBER"), /*animated=*/true);
    // Looks the line up anew at each use, because the panel may replace its widgets while the
    // clock runs and a kept pointer could then refer to a deleted one.
    const auto line = [&] { return find(panel, QStringLiteral("voice-room-") + kRoomA); };
    const auto mix = [&] { return line()->property("highlightMix").toDouble(); };
    ASSERT_NE(line(), nullptr);
    // The mix runs from 0 for the plain look to 1 for the highlighted one.
    EXPECT_EQ(mix(), 0);
    find<QAbstractButton>(panel, QStringLiteral("voice-room-join-") + kRoomA)->click();
    pump(0);
    ASSERT_TRUE(line()->property("highlighted").toBool()) << "entering highlights the line";
    EXPECT_EQ(mix(), 0) << "the look starts from the plain one";
    // About half of the 130 ms. The bounds are wide, since the test wants a value on its way and
    // not a particular easing curve.
    pump(64);
    EXPECT_GT(mix(), 0.3);
    EXPECT_LT(mix(), 1);
    // 64 + 80 = 144 ms, which is past the 130 ms, so the mix must have arrived at exactly 1.
    pump(80);
    EXPECT_EQ(mix(), 1);
    pump(200);
    ASSERT_EQ(controller->state().runtimeRoomId, kRoomA);

    // Attached to the host, above a panel that is already open, so the setting has to take effect
    // on existing lines too.
    VantrelMotion::attachSource(&host, std::make_shared<FixedReducedMotionSource>(true));
    (void)controller->leave(kRoomA);
    bool plain = false;
    // Goes forward in steps of 10 ms, up to one second, and looks at the mix in the first step
    // that finds the line plain. A fade of 130 ms would be caught there with a value above 0.
    for (int step = 0; step < 100 && !plain; ++step) {
        pump(10);
        if (!line()->property("highlighted").toBool()) {
            plain = true;
            EXPECT_EQ(mix(), 0) << "under reduced motion the plain look comes at once";
        }
    }
    // Without this the test would pass even if the line had stayed highlighted through the whole
    // loop.
    EXPECT_TRUE(plain);
}

// The automatic resume is meant for a panel that opens on a call the service still lists. The room
// is remembered in the panel, so later lists with the same member do not trigger it again.
TEST_F(VoiceRoomsPanelTest, AMemberStillListedInARoomIsResumedOncePerPanel)
{
    repository->rooms = {voiceRoom(kRoomA, {kVoiceMember}), voiceRoom(kRoomB)};
    (void)controller->refresh(true);
    pump(10);
    auto *panel = openPanel();
    pump(200);
    EXPECT_EQ(controller->state().runtimeRoomId, kRoomA) << "the call the service still lists is resumed";
    EXPECT_EQ(panel->autoResumedRooms(), QSet<QString>{kRoomA});
    // Baseline taken after the resume, so that what is counted later excludes the resume's own
    // request.
    const int grants = calls(QStringLiteral("grant")) + calls(QStringLiteral("join"));
    // The call drops; the same panel does not put the member back on its own.
    rig.conference->newestRoom()->dropByService(ConferenceDisconnectReason::serverShutdown);
    // Three seconds outlast both tries of the controller's recovery, 150 ms and then 1800 ms, so
    // their requests are all in before the leave.
    pump(3000);
    (void)controller->leave(kRoomA);
    pump(500);
    // Puts the member back on the service's list, which is the very situation that led to the
    // first resume.
    repository->rooms = {voiceRoom(kRoomA, {kVoiceMember}), voiceRoom(kRoomB)};
    (void)controller->refresh(true);
    pump(200);
    const int after = calls(QStringLiteral("grant")) + calls(QStringLiteral("join"));
    // Up to two requests may come from the controller's two recovery tries after the drop; a third
    // would mean that the panel had resumed the call again.
    EXPECT_LE(after - grants, 2) << "only the controller's own recovery, no second automatic resume";
    EXPECT_EQ(panel->autoResumedRooms().size(), 1);
}

TEST_F(VoiceRoomsPanelTest, ThePasswordIsAskedForAProtectedRoomAtOnceAndElseOnlyWhenTheServiceAsks)
{
    VoiceRoom locked = voiceRoom(kRoomA);
    // The flag in the list is enough for the panel to ask at once, which saves an entry without a
    // password that would be refused.
    locked.hasPassword = true;
    repository->rooms = {locked, voiceRoom(kRoomB)};
    (void)controller->refresh(true);
    pump(10);
    auto *panel = openPanel();
    auto entered = rig.start(panel->enterRoom(kRoomA));
    pump(200);
    EXPECT_EQ(passwordPrompts, QStringList{kRoomA}) << "straight to the dialog";
    EXPECT_EQ(calls(QStringLiteral("enter")), 1) << "only the dialog's own attempt";

    (void)controller->leave(kRoomA);
    pump(500);
    passwordPrompts.clear();
    // This refusal and the one further down are of the same kind, validation, and differ in their
    // code. The code is therefore what must decide whether a password is asked for.
    repository->fail(QStringLiteral("enter"), ApiFailure(ApiFailureKind::validation, QStringLiteral("VOICE_ROOM_FULL"), QStringLiteral("房间已满。")));
    auto full = rig.start(panel->enterRoom(kRoomB));
    pump(200);
    EXPECT_TRUE(passwordPrompts.isEmpty()) << "another refusal stays a notice";
    EXPECT_TRUE(texts(panel).contains(QStringLiteral("房间已满。")));

    // The scripted failure is used up by the first entry. The prompt then submits its password,
    // and that second entry goes through, which is why the whole call ends in true.
    repository->fail(QStringLiteral("enter"), ApiFailure(ApiFailureKind::validation, QStringLiteral("VOICE_ROOM_PASSWORD_REQUIRED"),
                                                         QStringLiteral("请输入语音房密码。")));
    auto asked = rig.start(panel->enterRoom(kRoomB));
    pump(200);
    EXPECT_EQ(passwordPrompts, QStringList{kRoomB});
    ASSERT_TRUE(asked.isReady());
    EXPECT_TRUE(asked.result());
}

// The checks run in save(), on the trimmed text, and a name that fails them does not reach the
// callback. The list of saved names shows which attempts got through.
TEST_F(VoiceRoomsPanelTest, TheRenameDialogRefusesBlankAndLongNamesAndSavesTheTrimmedOne)
{
    QStringList saved;
    bool answer = false;
    auto *dialog = new VoiceRoomNameDialog(
        QStringLiteral("夜谈"),
        [&](QString name) -> QCoro::Task<bool> {
            saved.append(name);
            co_return answer;
        },
        [] { return std::optional<QString>(QStringLiteral("名称已被占用")); }, &host);
    dialog->field()->setText(QStringLiteral("   "));
    (void)dialog->save();
    EXPECT_EQ(dialog->error(), QStringLiteral("请填写房间名称"));
    // A line edit cuts its text to its maximum length. With room for 200 characters the 81 set
    // below arrive whole, and the dialog's own limit of 80 is what gets tested.
    dialog->field()->lineEdit()->setMaxLength(200);
    dialog->field()->setText(QString(81, QLatin1Char('x')));
    (void)dialog->save();
    EXPECT_EQ(dialog->error(), QStringLiteral("名称最多80个字符"));
    dialog->field()->setText(QStringLiteral(" 茶室 "));
    (void)dialog->save();
    // Still one entry in the list, so neither the blank name nor the one of 81 characters was
    // sent, and the spaces around the accepted one are gone.
    EXPECT_EQ(saved, QStringList{QStringLiteral("茶室")});
    EXPECT_EQ(dialog->error(), QStringLiteral("名称已被占用")) << "a refused save keeps the dialog with the reason";
    answer = true;
    // Trimmed, this equals the name the dialog was opened with, so there is nothing to save and
    // the dialog may close as accepted.
    dialog->field()->setText(QStringLiteral("夜谈 "));
    (void)dialog->save();
    EXPECT_EQ(saved.size(), 1) << "the same name closes without a request";
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

// Previews are thinned out while dragging, whereas the end of the drag must get through whatever
// the pace, or the last position could be lost.
TEST_F(VoiceRoomsPanelTest, DraggingTheVolumeAppliesAtMostEveryHundredMillisecondsAndTheEndOnce)
{
    QList<double> applied;
    auto *controls = new VoiceParticipantListeningControls(
        {.preference = {},
         .volumeSupported = true,
         .toggleMute = {},
         .setVolume = [&](double v) -> QCoro::Task<void> {
             applied.append(v);
             co_return;
         },
         .scheduler = rig.shared,
         .key = QStringLiteral("listening")},
        &host);
    // A hundred positions 10 ms apart take one second. At one application per 100 ms that makes
    // about ten, and the bounds of 9 and 11 leave room for how the first and the last one fall.
    for (int i = 1; i <= 100; ++i) {
        controls->preview(1.0 - i * 0.005);
        rig.run(10);
    }
    EXPECT_GE(applied.size(), 9);
    EXPECT_LE(applied.size(), 11);
    // Applied without running the clock, so the final value does not wait for the current 100 ms
    // to end.
    controls->flush(0.5);
    EXPECT_EQ(applied.last(), 0.5);
    EXPECT_FALSE(controls->previewValue()) << "the view falls back to the preference once applied";
    controls->flush(1.0);
    EXPECT_EQ(controls->percentText(), QStringLiteral("100%"));

    auto *unsupported = new VoiceParticipantListeningControls({.preference = {}, .volumeSupported = false}, &host);
    EXPECT_EQ(unsupported->slider(), nullptr) << "no slider where the client cannot set a volume";
}

// The second argument is the busy flag and the third says whether an administrator has muted the
// member.
TEST(VoiceRoomSelfControlPanel, TheMicrophoneButtonFollowsTheConnectionAndTheUnconfirmedState)
{
    VoiceRuntimeStatus connected;
    connected.connectionState = VoiceRuntimeConnectionState::connected;
    // Connected, but the microphone's real state is not confirmed. The button must stay usable
    // even for a muted member, because the microphone might still be open.
    connected.microphoneStateKnown = false;
    EXPECT_TRUE(VoiceRoomSelfControlPanel::microphoneEnabled(connected, false, true)) << "retry stays possible when muted by an admin";
    VoiceRuntimeStatus reconnecting;
    reconnecting.connectionState = VoiceRuntimeConnectionState::reconnecting;
    reconnecting.micEnabled = false;
    EXPECT_FALSE(VoiceRoomSelfControlPanel::microphoneEnabled(reconnecting, false, false));
    // While reconnecting, an open microphone may still be switched off, but a closed one may not
    // be switched on. A running action locks the button in either case.
    reconnecting.micEnabled = true;
    EXPECT_TRUE(VoiceRoomSelfControlPanel::microphoneEnabled(reconnecting, false, false));
    EXPECT_FALSE(VoiceRoomSelfControlPanel::microphoneEnabled(reconnecting, true, false)) << "busy";
    VoiceRoomSelfControlPanel unknown({.status = connected});
    // With the state unconfirmed the button offers another try at closing the microphone, in place
    // of the usual label.
    EXPECT_EQ(unknown.microphoneButton()->text(), QStringLiteral("重试关麦"));
}

} // namespace
