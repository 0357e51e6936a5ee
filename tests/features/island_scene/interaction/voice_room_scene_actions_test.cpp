/*
 * Drives the coroutine that takes a user into a voice room, with a scripted probe standing where
 * the entry request and the password prompt would be. The probe hands out two callbacks: one logs
 * each attempt and may throw a prepared failure, the other feeds typed passwords to the submit
 * function it is given. A test sets the script, awaits the coroutine and then compares the logs.
 * The callbacks point back to the probe, so it must outlive the awaited call.
 */
#include "features/island_scene/interaction/voice_room_scene_actions.h"

#include "core/network/api_failure.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using Coordinator = VoiceRoomSceneActionCoordinator;

IslandSceneVoiceRoom roomNamed(const QString &id, bool hasPassword = false)
{
    IslandSceneVoiceRoom room;
    room.id = id;
    room.name = QStringLiteral("夜谈");
    room.hasPassword = hasPassword;
    room.participants = {{QStringLiteral("mem-2"), QStringLiteral("岚"), std::nullopt}};
    return room;
}

// A given member id is looked for among the participants and outweighs the room id: mem-2 is in
// room-1 even though room-2 is passed beside it. The ids of the rooms are compared when there is
// no member id.
TEST(VoiceRoomSceneActions, IsCurrent)
{
    const auto room = roomNamed("room-1");
    EXPECT_TRUE(Coordinator::isCurrent(std::nullopt, QStringLiteral("room-1"), room));
    EXPECT_FALSE(Coordinator::isCurrent(std::nullopt, QStringLiteral("room-2"), room));
    EXPECT_TRUE(Coordinator::isCurrent(QStringLiteral("mem-2"), QStringLiteral("room-2"), room));
    EXPECT_TRUE(Coordinator::isCurrent(QStringLiteral("mem-2"), std::nullopt, room));
    EXPECT_FALSE(Coordinator::isCurrent(QStringLiteral("mem-3"), std::nullopt, room));
}

// Records every entry attempt and the prompts; the prompt tries the passwords it is given.
struct EntryProbe {
    // Each entry is the room id, a slash and the password, with "-" for none, so an open entry
    // reads "room-1/-".
    QStringList attempts;
    QStringList prompts;
    std::optional<ApiFailure> firstFailure;
    QStringList typed;
    bool current = true;
    QList<bool> submitted;

    Coordinator::EnterRoom enter()
    {
        return [this](QString roomId, std::optional<QString> password) -> QCoro::Task<bool> {
            attempts << roomId + u'/' + password.value_or(QStringLiteral("-"));
            if (firstFailure) {
                // The failure is copied out before the reset, so it is thrown once and the next
                // attempt can succeed.
                const ApiFailure failure = *firstFailure;
                firstFailure.reset();
                throw failure;
            }
            // A missing password counts as an empty string, which differs from "wrong", so an open
            // entry succeeds.
            co_return password.value_or(QString()) != u"wrong";
        };
    }
    Coordinator::AskPassword ask()
    {
        return [this](QString title, Coordinator::SubmitPassword submit) -> QCoro::Task<void> {
            prompts << title;
            const QStringList passwords = typed;
            for (const QString &password : passwords) {
                auto ok = co_await submit(password);
                submitted << ok;
                if (ok) {
                    break;
                }
            }
        };
    }
    void run(const IslandSceneVoiceRoom &room, bool roomIsCurrent = false)
    {
        // The currency check reads the field at each call instead of a copy, so a change made
        // during the action is seen.
        vantrel::test::awaitResult(
            Coordinator::enter(roomIsCurrent, [this] { return current; }, enter(), ask(), room));
    }
};

ApiFailure failureWithCode(const char *code)
{
    return ApiFailure(ApiFailureKind::validation, QString::fromLatin1(code), QStringLiteral("需要密码。"));
}

TEST(VoiceRoomSceneActions, EnterDirectlyOrThroughThePasswordPrompt)
{
    EntryProbe open;
    open.run(roomNamed("room-1"));
    EXPECT_EQ(open.attempts, QStringList{"room-1/-"});
    EXPECT_TRUE(open.prompts.isEmpty());

    // Refused for want of a password: the prompt opens with the room's name and retries.
    EntryProbe turnedProtected;
    turnedProtected.firstFailure = failureWithCode("VOICE_ROOM_PASSWORD_REQUIRED");
    turnedProtected.typed = {"wrong", "moon"};
    turnedProtected.run(roomNamed("room-1"));
    EXPECT_EQ(turnedProtected.prompts, QStringList{"夜谈"});
    EXPECT_EQ(turnedProtected.attempts, (QStringList{"room-1/-", "room-1/wrong", "room-1/moon"}));
    EXPECT_EQ(turnedProtected.submitted, (QList<bool>{false, true}));

    // A room marked protected asks first.
    EntryProbe marked;
    marked.typed = {"moon"};
    marked.run(roomNamed("room-1", true));
    // No "room-1/-" comes first: the protected flag alone leads to the prompt, without a trial
    // request.
    EXPECT_EQ(marked.attempts, QStringList{"room-1/moon"});

    // Any other refusal ends the action without a prompt.
    EntryProbe full;
    full.firstFailure = failureWithCode("VOICE_ROOM_FULL");
    full.run(roomNamed("room-1"));
    EXPECT_TRUE(full.prompts.isEmpty());
    EXPECT_EQ(full.attempts.size(), 1);
}

TEST(VoiceRoomSceneActions, StaleOrCurrentEntriesDoNothing)
{
    EntryProbe already;
    // The room is protected, so a prompt would show up here if being in the room already were not
    // checked before the password.
    already.run(roomNamed("room-1", true), true);
    EXPECT_TRUE(already.attempts.isEmpty());
    EXPECT_TRUE(already.prompts.isEmpty());

    EntryProbe hidden;
    hidden.current = false;
    hidden.run(roomNamed("room-1"));
    EXPECT_TRUE(hidden.attempts.isEmpty());

    // The user switched islands while the prompt was open: the submit gives false, sends nothing.
    EntryProbe switched;
    switched.typed = {"moon"};
    // This prompt replaces the probe's own because currency has to be lost between opening and
    // submitting; it is still true at the start, otherwise the prompt would not be reached.
    Coordinator::AskPassword ask = [&](QString, Coordinator::SubmitPassword submit) -> QCoro::Task<void> {
        switched.current = false;
        auto ok = co_await submit(QStringLiteral("moon"));
        switched.submitted << ok;
    };
    vantrel::test::awaitResult(
        Coordinator::enter(false, [&] { return switched.current; }, switched.enter(), ask, roomNamed("room-1", true)));
    EXPECT_EQ(switched.submitted, QList<bool>{false});
    EXPECT_TRUE(switched.attempts.isEmpty());
}

} // namespace
