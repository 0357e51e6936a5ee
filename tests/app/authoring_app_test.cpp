// Assisted authoring through the whole client on the native scene world, against the local
// service and its deterministic generator, under a private Xvfb display: the owner opens "AI 构想"
// from the creation panel, types an idea and generates; the job is journaled and read back before
// its one request, followed by polls, previewed in place of the island, the island shown again,
// and saved once under its idempotency key; the island and a second client then show the applied
// version. Lost answers of a create and an apply are settled after a restart without sending
// them again, decisions are journaled first, the typed idea outlives a SIGKILL, the departure
// guard asks before leaving or quitting, and the panel is photographed at three window sizes and
// a larger text.

#include "app/frame/authoring_app_coordinator.h"
#include "app/frame/authoring_app_coordinator_provider.h"
#include "app/frame/authoring_platform_departure.h"
#include "app/routing/app_router.h"
#include "app/routing/app_router_provider.h"
#include "core/routing/app_routes.h"
#include "base/async/qt_scheduler.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/theme/vantrel_text_scale.h"
#include "design/widgets/vantrel_text.h"
#include "features/account_profile/presentation/island_account_help_menu.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_map_departure_overlay.h"
#include "features/island_home/controllers/build_mode_controller.h"
#include "features/island_home/island_home_mode_providers.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene/shell/island_scene_world_authoring.h"
#include "features/island_scene/authoring/authoring_providers.h"
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"
#include "features/island_scene/authoring/data/preferences_authoring_input_draft_store.h"
#include "features/island_scene/authoring/data/preferences_authoring_journal_store.h"
#include "features/island_scene/authoring/presentation/authoring_workspace_panel.h"
#include "features/island_scene/authoring/runtime/durable_authoring_runtime_adapter.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "platform/json_file_preferences_store.h"
#include "scene_world_app_fixture.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using vantrel::test::waitUntil;
using Json = nlohmann::json;

// Taken from the fixture's header, so the service paths built here name the island that the
// fixture's tests use.
constexpr const char *kIsland = kSceneWorldIsland;
// Names the environment variable that carries the child's settings as JSON. It is also the switch
// for the child test, which skips itself when the variable is empty.
constexpr const char *kKillChild = "VANTREL_AUTHORING_KILL_CHILD";
// Differs from the sample token of the first client, so the second client signs in with
// credentials of its own.
constexpr const char *kBuilderToken = "vantrel-third-token";

// A POST here creates a job. The paths for one job, such as its apply, discard or cancel, are made
// by appending the job id and the action.
QString workflows()
{
    return QStringLiteral("/islands/%1/scene-world/authoring-workflows").arg(QLatin1String(kIsland));
}

// The client polls a running job through this path, so the spacing of the polls is read from the
// requests recorded for it.
QString recoveryPath()
{
    return QStringLiteral("/islands/%1/scene-world/authoring-recovery").arg(QLatin1String(kIsland));
}

// Turns the time in a recorded request into milliseconds since the epoch, the unit of the
// preference stamps, so that a journal write and the arrival of a request can be put in order.
// That works because the local service and the client read the clock of the same machine.
qint64 msOf(const Json &entry)
{
    return QDateTime::fromString(QString::fromStdString(entry["time"].get<std::string>()), Qt::ISODateWithMs)
        .toMSecsSinceEpoch();
}

// The preferences of the client, each call stamped with the wall clock once it completed.
class StampedPreferences final : public PreferencesStore {
public:
    struct Call {
        QString op;
        QString key;
        // The value as compact JSON text, empty for a remove and for a get that found nothing. A
        // value that is itself a string appears here quoted and escaped, so it must be parsed once
        // to get the string back.
        std::string text;
        qint64 atMs = 0;
    };

    explicit StampedPreferences(std::shared_ptr<PreferencesStore> inner) : _inner(std::move(inner)) {}

    // Stamped after the inner read has returned, so the time says when the value was available and
    // not when it was asked for.
    QCoro::Task<std::optional<nlohmann::ordered_json>> get(QString key) override
    {
        // The local copy keeps the inner store alive while the coroutine is suspended. The wrapper
        // itself must live on as well, because the call is recorded in its list after the wait;
        // the fixture's stamped member holds it.
        auto inner = _inner;
        std::optional<nlohmann::ordered_json> value = co_await inner->get(key);
        calls.push_back({QStringLiteral("get"), key, value ? value->dump() : std::string(), now()});
        co_return value;
    }
    QCoro::Task<void> set(QString key, nlohmann::ordered_json value) override
    {
        auto inner = _inner;
        // Taken before the value is moved into the inner store; afterwards there would be nothing
        // dependable left to dump.
        const std::string text = value.dump();
        co_await inner->set(key, std::move(value));
        // Reached only when the inner write has completed. A write that throws leaves no record,
        // so a recorded set stands for a finished one.
        calls.push_back({QStringLiteral("set"), key, text, now()});
    }
    QCoro::Task<void> remove(QString key) override
    {
        auto inner = _inner;
        co_await inner->remove(key);
        calls.push_back({QStringLiteral("remove"), key, {}, now()});
    }

    // In the order in which the calls completed. The searches below rely on it when they take the
    // first matching write and then the first read after it.
    std::vector<Call> calls;

private:
    // Wall clock rather than a monotonic one, because the stamps are compared with times recorded
    // by another process.
    static qint64 now() { return QDateTime::currentMSecsSinceEpoch(); }
    std::shared_ptr<PreferencesStore> _inner;
};

// Types `text` into the field as key presses carrying the characters.
void typeInto(QWidget *field, const QString &text)
{
    // A widget gets the keyboard focus only in an active window, so the window is activated first.
    // The wait is not checked: the events below go straight to the field.
    field->window()->activateWindow();
    field->setFocus(Qt::MouseFocusReason);
    waitUntil([&] { return field->hasFocus(); }, 3000);
    for (const QChar c : text) {
        // The character travels as the event's text with no real key code, which lets Chinese text
        // be typed without an input method. One event is sent for each UTF-16 unit, so a character
        // outside the basic plane would arrive in two halves; the ideas typed here have none.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &release);
    }
}

// Finds a widget by object name among the visible ones, running the event loop until one turns up.
// It gives null after the timeout and records no failure, so it also serves to check that
// something is gone, with a short timeout.
template <typename T = QAbstractButton>
T *visibleIn(QWidget &root, const QString &key, int timeoutMs = 10000)
{
    T *found = nullptr;
    waitUntil(
        [&] {
            found = nullptr;
            for (T *candidate : root.findChildren<T *>(key)) {
                if (candidate->isVisible()) {
                    // The loop goes on after a match, so of several visible widgets with the same
                    // name the last one is taken.
                    found = candidate;
                }
            }
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

// The widget must not be null. The event is delivered to the widget itself, so the click works
// even when something covers it; press() adds the check that a person could reach the button.
void click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Waits inside a running event loop. The client lives in this same thread, so a plain sleep would
// also stop its timers, network answers and painting.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The creation panel's "AI 构想": opens the panel from the rail until the scene's launcher is
// offered and chooses it; the workspace panel once it shows.
AuthoringWorkspacePanel *openWorkspaceIn(QWidget &window, IslandSceneShell *view)
{
    // Each round looks for the launcher and, unless it is there and enabled, clicks the rail
    // button and gives the panel 300 ms. The search is repeated from scratch because the panel may
    // have been rebuilt since the last round.
    QWidget *entry = nullptr;
    const bool offered = waitUntil(
        [&] {
            entry = nullptr;
            for (QWidget *candidate : window.findChildren<QWidget *>(QStringLiteral("island-creation-imagine"))) {
                if (candidate->isVisible()) {
                    entry = candidate;
                }
            }
            // Visible is not enough: the launcher can be shown disabled while the scene is not
            // ready for a preview.
            if (entry && entry->isEnabled()) {
                return true;
            }
            if (QAbstractButton *rail = visibleIn(window, QStringLiteral("island-hud-button-creation"), 2000)) {
                click(rail);
                pause(300);
            }
            return false;
        },
        30000);
    if (!offered) {
        ADD_FAILURE() << "\"AI 构想\" is offered: can use " << view->session().worldAuthoring().canUsePreview();
        return nullptr;
    }
    click(entry);
    AuthoringWorkspacePanel *panel = nullptr;
    // The panel is read from the shell again in each round, since it comes into being only after
    // the click. The wait's result is ignored, and the line below tests the panel itself.
    waitUntil([&] { return (panel = view->authoringPanel()) && panel->isVisible(); }, 15000);
    return panel && panel->isVisible() ? panel : nullptr;
}

// The visible scene shell of `window` once its scene world is ready; none after `timeoutMs`.
IslandSceneShell *sceneWorldIn(QWidget &window, int timeoutMs = 60000)
{
    // A shell counts only when it is both visible and ready, so one that is still loading, or one
    // on a page that is not shown, does not end the wait.
    IslandSceneShell *found = nullptr;
    waitUntil(
        [&] {
            for (IslandSceneShell *shell : window.findChildren<IslandSceneShell *>()) {
                if (shell->isVisible() && shell->session().isSceneWorldReady()) {
                    found = shell;
                }
            }
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

// The entries of the stored journal (none when nothing is stored).
Json journalIn(const std::optional<nlohmann::ordered_json> &stored)
{
    // A missing key and a stored journal without entries both come out as an empty array, so a
    // test can ask whether anything is left to settle without caring which it is.
    if (!stored || !stored->is_string()) {
        return Json::array();
    }
    // The journal is kept as a JSON string inside the preferences, so its text is parsed a second
    // time to get the document.
    const Json document = Json::parse(stored->get<std::string>());
    return document["entries"];
}

// The service and the underlying preferences outlive stopClient(), which lets a test compare
// requests and journal entries across a restart. Widgets, the controller and the workspace belong
// to one run of the client and must be fetched again after the next start.
class AuthoringAppTest : public SceneWorldAppFixture<vantrel::test::AppServiceTest> {
protected:
    // The preferences are stamped from here on.
    void stampPreferences()
    {
        // Call this before the client starts, as the client receives its preferences from the
        // extras. The wrapper writes through to prefs, so what the client stores can still be
        // peeked there.
        stamped = std::make_shared<StampedPreferences>(prefs);
        extras.preferences = stamped;
    }

    // Read from the container at each call rather than kept, so after a restart it gives the
    // controller of the new client.
    [[nodiscard]] std::shared_ptr<AuthoringContinuityController> controller() const
    {
        return container->read(authoringComponentsProvider.handle()).controller;
    }
    [[nodiscard]] std::shared_ptr<AuthoringWorkspace> workspace() const
    {
        return container->read(authoringComponentsProvider.handle()).workspace;
    }

    // The same search within the client's main window; dialogs and panels are found too as long as
    // they are its children.
    template <typename T = QAbstractButton>
    T *find(const QString &key, int timeoutMs = 10000)
    {
        return visibleIn<T>(*window, key, timeoutMs);
    }

    AuthoringWorkspacePanel *openWorkspace(IslandSceneShell *view) { return openWorkspaceIn(*window, view); }

    // Types the idea and presses "生成方案"; the create request once the service has it.
    Json generate(AuthoringWorkspacePanel *panel, const QString &idea)
    {
        // The panel must be showing its form. A test that has switched to the jobs tab goes back
        // to the form first, or the visible generate button below is not found.
        auto *prompt = panel->findChild<QPlainTextEdit *>(QStringLiteral("scene-world-authoring-prompt"));
        if (!prompt) {
            ADD_FAILURE() << "no prompt field";
            return nullptr;
        }
        typeInto(prompt, idea);
        QAbstractButton *button = visibleIn(*panel, QStringLiteral("scene-world-authoring-generate"));
        // The button follows the typed text with a delay and stays disabled while generation is
        // blocked, so it is waited for and not just looked up.
        if (!button || !waitUntil([&] { return button->isEnabled(); }, 10000)) {
            // Collects what could have kept the button disabled, with -1 standing for no block,
            // because a bare timeout would not tell a missing prompt from a refusal.
            const auto block = controller()->generationBlock(workspace()->mode(), workspace()->scope());
            shot(QStringLiteral("authoring_generate_disabled.png"));
            ADD_FAILURE() << "\"生成方案\" is enabled: prompt " << workspace()->prompt().toStdString() << ", block "
                          << (block ? int(*block) : -1) << ", availability " << int(controller()->availabilityStatus());
            return nullptr;
        }
        click(button);
        // Stays null when no create arrives. No failure is recorded for that case, so callers that
        // depend on the request test for null.
        Json posted = nullptr;
        waitUntil(
            [&] {
                // The last create in the service's record, taken from the service and not from the
                // client. It is therefore available even when the answer to the client gets lost.
                // If creates were already there, one of those can be returned, and such a test
                // compares the counts itself.
                const Json sent = service().requests("POST", workflows());
                if (!sent.empty()) {
                    posted = sent.back();
                }
                return !posted.is_null();
            },
            15000);
        return posted;
    }

    // Holds every `method` request of `path` without an answer until unscript(): the client's
    // own reads of what became of a lost request wait, as they would across a network loss.
    int unanswered(const char *method, const QString &path)
    {
        // The delay is ten minutes, far longer than the waits in these tests. The returned number
        // identifies the rule for unscript(), which has to run before a restarted client can get
        // an answer.
        return service().script({.method = QString::fromLatin1(method), .path = path, .delayMs = 600000, .times = 0});
    }

    // The one job the service holds for the signed-in user.
    QString onlyJob()
    {
        // Asks the service, so the id is known even when the client has not learnt whether its
        // idea was accepted. With no job or several the count is reported and an empty id comes
        // back, which the callers assert against.
        const Json world = service().world();
        const Json &jobs = world["authoring"]["jobs"];
        if (jobs.size() != 1) {
            ADD_FAILURE() << "jobs on the service: " << jobs.size();
            return {};
        }
        return QString::fromStdString(jobs[0]["jobId"].get<std::string>());
    }

    // The job's card offers its preview; presses it and waits until the page shows the candidate.
    bool preview(IslandSceneShell *view, const QString &jobId)
    {
        // The preview button appears only when the job has a result, and the client learns of that
        // by polling with growing pauses, hence the long limit.
        if (!press(QStringLiteral("authoring-preview-") + jobId, 40000)) {
            ADD_FAILURE() << "no preview of " << jobId.toStdString() << ", unsupported "
                          << controller()->candidateUnsupported(jobId);
            return false;
        }
        return candidateShown(view);
    }

    bool candidateShown(IslandSceneShell *view)
    {
        // Two things have to agree: the mode the authoring side has chosen, and what the page says
        // it is showing. The mode alone could be ahead of the page. Without a live page the wait
        // runs out and is reported.
        IslandSceneWorldAuthoring &authoring = view->session().worldAuthoring();
        const auto page = view->session().liveSceneWorld();
        const bool shown = waitUntil(
            [&] {
                return authoring.activeProjectionMode() == SceneWorldProjectionMode::candidate && page &&
                       !page->showingCurrentProjection();
            },
            20000);
        if (!shown) {
            ADD_FAILURE() << "the candidate is shown: mode " << int(authoring.activeProjectionMode()) << ", failure "
                          << (controller()->failure() ? int(*controller()->failure()) : -1);
            shot(QStringLiteral("authoring_candidate_not_shown.png"));
        }
        return shown;
    }

    bool currentShown(IslandSceneShell *view)
    {
        // Besides the mode and the page, the adapter must have finished restoring, so that the
        // next step does not start while the island is still being put back. A timeout is returned
        // without a recorded failure, which leaves the assertion to the caller.
        IslandSceneWorldAuthoring &authoring = view->session().worldAuthoring();
        const auto page = view->session().liveSceneWorld();
        return waitUntil(
            [&] {
                return authoring.activeProjectionMode() == SceneWorldProjectionMode::current && page &&
                       page->showingCurrentProjection() && authoring.adapter() && !authoring.adapter()->isRestoring();
            },
            20000);
    }

    // Presses the visible button of `key` once it is enabled and where a press reaches it, not
    // clipped by a list still growing to show it (the panel follows the scene a frame later).
    bool press(const QString &key, int timeoutMs = 15000)
    {
        QAbstractButton *button = nullptr;
        // Asks the window which widget lies at the centre of the button. It may be the button
        // itself or something inside it, such as its label; anything else means that the button is
        // covered or clipped there.
        const auto reachable = [](QWidget *widget) {
            QWidget *top = widget->window();
            QWidget *at = top->childAt(widget->mapTo(top, widget->rect().center()));
            return at == widget || widget->isAncestorOf(at);
        };
        const bool enabled = waitUntil(
            [&] {
                // Looked up anew in each round with a short limit, because a rebuilt panel brings
                // a new button. The outer wait sets the total time.
                button = find(key, 200);
                return button && button->isEnabled() && reachable(button);
            },
            timeoutMs);
        if (!enabled) {
            ADD_FAILURE() << key.toStdString() << (button ? " is disabled" : " is not shown");
            return false;
        }
        click(button);
        return true;
    }

    // Confirms the open question of `key` with its confirming action.
    bool confirm(const QString &key)
    {
        // Dialogs share the name of their confirming button, so the button is searched inside the
        // dialog with the given key. The method returns right after the click; callers wait for
        // the effect they expect.
        QWidget *dialog = find<QWidget>(key);
        if (!dialog) {
            ADD_FAILURE() << "no question " << key.toStdString();
            return false;
        }
        QAbstractButton *yes = visibleIn(*dialog, QStringLiteral("dialog-confirm"));
        if (!yes) {
            ADD_FAILURE() << "no confirming action";
            return false;
        }
        click(yes);
        return true;
    }

    // The signed-in user's other device: one call to the service, its answer's JSON.
    Json device(const QByteArray &method, const QString &path, const Json &body = nullptr,
                QList<std::pair<QByteArray, QByteArray>> headers = {})
    {
        // Uses the token of the first client, so both devices act for one user and the jobs made
        // here turn up in the client's panel. The header list is taken by value because it is
        // extended here.
        headers.append(std::pair<QByteArray, QByteArray>("Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken));
        headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
        // A null body is sent as no bytes at all. The status is not looked at; an answer without
        // content becomes a null value, and callers inspect the fields they need.
        const auto answer = service().send(method, path, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()),
                                           headers);
        return answer.body.isEmpty() ? Json() : Json::parse(answer.body.toStdString());
    }

    // An idea sent from the other device; its job id.
    QString ideaFromElsewhere(const QString &prompt, int n)
    {
        // The island as that device reads it.
        const Json bundle = device("GET", QStringLiteral("/islands/%1/scene-bundle").arg(QLatin1String(kIsland)))["data"];
        // The number is padded to twelve digits at the end of a UUID, so 21 gives a last group of
        // 000000000021. Ideas within one test need different numbers, since the id identifies the
        // request. The two expected versions come from the bundle read just before, so the job is
        // based on the island as it stands.
        const Json created = device("POST", workflows(),
                                    Json{{"clientRequestId", QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QChar(u'0')).toStdString()},
                                         {"mode", "WHOLE_ISLAND"},
                                         {"prompt", prompt.toStdString()},
                                         {"expectedSceneVersion", bundle["island"]["sceneVersion"]},
                                         {"expectedPlanRevision", bundle["sceneWorld"]["planRevision"]}});
        // A refused request has no data; its whole answer goes into the failure, and the caller
        // gets an empty id.
        if (!created.contains("data")) {
            ADD_FAILURE() << created.dump();
            return {};
        }
        return QString::fromStdString(created["data"]["jobId"].get<std::string>());
    }

    Json detailOf(const QString &jobId)
    {
        // Decisions sent from the other device need values from here: the revision for a cancel,
        // the preview token and the expected versions for an apply.
        return device("GET", workflows() + QStringLiteral("/") + jobId + QStringLiteral("?userDecision=1"))["data"];
    }

    void advanceServiceClock(qint64 ms)
    {
        // Moves the service's time for its jobs and not the client's timers, so after a jump the
        // client still has to read the jobs again. The tests use 8000 ms to bring an idea to its
        // result and eight days to let a candidate expire.
        service().control("POST", QStringLiteral("/__control/authoring/clock"), Json{{"advanceMs", ms}});
    }

    // The status line of a job's card.
    QString cardStatus(const QString &jobId)
    {
        // Looks once without waiting and gives an empty text when the card is not there, so it can
        // be polled until the expected wording appears.
        auto *line = window->findChild<QWidget *>(QStringLiteral("authoring-job-status-") + jobId);
        auto *text = qobject_cast<VantrelText *>(line);
        return text ? text->text() : QString();
    }

    // Opens the island in its scene world and the workspace panel and types `idea` into the
    // panel's prompt; the prompt once the workspace holds the idea (none, recorded, otherwise).
    QPlainTextEdit *typeAnIdea(const QString &idea)
    {
        // Each step runs only if the one before succeeded, so a scene or a panel that does not
        // come up ends in the single failure below and not in a null access.
        IslandSceneShell *view = startWithSceneWorld();
        AuthoringWorkspacePanel *panel = view ? openWorkspace(view) : nullptr;
        auto *prompt = panel ? panel->findChild<QPlainTextEdit *>(QStringLiteral("scene-world-authoring-prompt")) : nullptr;
        if (!prompt) {
            ADD_FAILURE() << "no prompt field";
            return nullptr;
        }
        typeInto(prompt, idea);
        // The text in the field is not enough: the departure guard has to find it in the
        // workspace, so the tests that leave the island begin from there.
        if (!waitUntil([&] { return workspace()->prompt() == idea; }, 5000)) {
            ADD_FAILURE() << "the workspace holds " << workspace()->prompt().toStdString();
            return nullptr;
        }
        return prompt;
    }

    // The departure guard's question about the typed idea, once it is up (none, recorded, otherwise).
    QWidget *askedAboutTheIdea()
    {
        QWidget *asked = find<QWidget>(QStringLiteral("authoring-departure-dialog"), 10000);
        if (!asked) {
            ADD_FAILURE() << "no question about the typed idea";
            return nullptr;
        }
        // The guard's dialog has the same key when a job is running but another title, so the
        // title shows which of the two questions was asked.
        EXPECT_EQ(asked->findChild<VantrelText *>(QStringLiteral("dialog-title"))->text(), QStringLiteral("丢弃尚未提交的描述？"));
        return asked;
    }

    // Chooses "留在这里" in the question, and waits until it is gone.
    void stayAfter(QWidget *asked)
    {
        // The button is looked up inside the given dialog, which must be on screen. The pause
        // after the dialog has gone gives the refused departure time to move on if it wrongly
        // would.
        click(visibleIn(*asked, QStringLiteral("stay")));
        EXPECT_TRUE(waitUntil([&] { return !find<QWidget>(QStringLiteral("authoring-departure-dialog"), 100); }, 5000));
        settle(600);
    }

    // Null unless stampPreferences() was called. It keeps the recorded calls readable after a
    // client has been stopped.
    std::shared_ptr<StampedPreferences> stamped;
};

// --- The idea becomes one job, previewed, saved once, seen by another client.

TEST_F(AuthoringAppTest, AnIdeaBecomesOneJobPreviewedInPlaceSavedOnceAndSeenByASecondClient)
{
    // Comes before the start so that the very first journal write is recorded as well.
    stampPreferences();
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    IslandSceneShellSession &session = view->session();
    // Held for the whole test, so that the later comparison shows whether the scene was remounted:
    // a remount would give another session object.
    const std::shared_ptr<SceneWorldNativeSession> page = session.liveSceneWorld();
    ASSERT_TRUE(page);
    // A copy of the identity before the change, and the baseline for two checks: a preview must
    // leave the scene version equal to it, and the save must raise it.
    const SceneWorldHostIdentity mounted = page->identity();
    settle(600);
    shot(QStringLiteral("authoring_before.png"));

    AuthoringWorkspacePanel *panel = openWorkspace(view);
    ASSERT_NE(panel, nullptr);
    auto build = container->read(buildModeControllerProvider(QString::fromLatin1(kIsland)));
    ASSERT_TRUE(waitUntil([&] { return build->sceneWorldPreviewActive(); }, 5000))
        << "build mode stays off while the workspace is open";
    // Asking for build mode is refused while the preview holds the scene; the call reports this by
    // returning false.
    EXPECT_FALSE(build->setEnabled(true));

    const QString idea = QStringLiteral("临海小屋、松林和暖灯小径");
    const Json create = generate(panel, idea);
    ASSERT_FALSE(create.is_null());
    // Chosen by the client and unique to this idea, so it is what ties the journal write to the
    // request seen by the service.
    const std::string requestId = create["body"]["clientRequestId"].get<std::string>();
    EXPECT_EQ(create["body"]["prompt"].get<std::string>(), idea.toStdString());
    EXPECT_EQ(create["body"]["mode"].get<std::string>(), "WHOLE_ISLAND");

    // Journaled and read back before the request reached the service.
    const qint64 arrived = msOf(create);
    const QString journalKey = QString::fromLatin1(PreferencesAuthoringJournalStore::key);
    std::optional<qint64> written;
    std::optional<qint64> readBack;
    for (const StampedPreferences::Call &call : stamped->calls) {
        // Other keys are passed over, and so are journal calls from before the idea, whose text
        // does not contain the request id.
        if (call.key != journalKey || call.text.find(requestId) == std::string::npos) {
            continue;
        }
        // The first write with the id counts, then the first read completed after it. A read
        // before the write would prove nothing about the stored entry, so it is taken only once a
        // write has been found.
        if (call.op == QLatin1String("set") && !written) {
            written = call.atMs;
        } else if (call.op == QLatin1String("get") && written && !readBack) {
            readBack = call.atMs;
        }
    }
    ASSERT_TRUE(written) << "the create was journaled";
    ASSERT_TRUE(readBack) << "and read back";
    EXPECT_LE(*readBack, arrived) << "before the request arrived";

    // Polls of the running job wait 1, 2 and 4 s.
    const QString jobId = onlyJob();
    // An empty id would turn the button names and paths below into ones that match nothing, so the
    // test stops here.
    ASSERT_FALSE(jobId.isEmpty());
    ASSERT_TRUE(preview(view, jobId));
    // The preview above needed the finished job, so the polls have already taken place. Reads of
    // the same path at start-up came before the create arrived and are left out by the comparison
    // of times.
    std::vector<qint64> polls;
    for (const Json &read : service().requests("GET", recoveryPath())) {
        if (msOf(read) > arrived) {
            polls.push_back(msOf(read));
        }
    }
    ASSERT_GE(polls.size(), 3u);
    const std::vector<qint64> expected{1000, 2000, 4000};
    // Each gap is measured from the poll before it, so one late poll does not count against the
    // next. A poll may come 150 ms early or 1500 ms late: if the first came 1100 ms after the
    // create, the second must fall between 2950 and 4600 ms.
    qint64 from = arrived;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_GE(polls[i] - from, expected[i] - 150) << "poll " << i;
        EXPECT_LE(polls[i] - from, expected[i] + 1500) << "poll " << i;
        from = polls[i];
    }
    EXPECT_EQ(service().requests("POST", workflows()).size(), 1u) << "one request for the idea";

    settle(800);
    shot(QStringLiteral("authoring_candidate.png"));
    {
        // Collapsed over the preview with nothing else to say, the panel is its header and bar only,
        // and the bar's buttons keep their height.
        auto *shown = window->findChild<AuthoringWorkspacePanel *>(QStringLiteral("scene-world-llm-preview-panel"));
        auto *bar = shown ? shown->findChild<QWidget *>(QStringLiteral("authoring-preview-bar")) : nullptr;
        ASSERT_TRUE(bar && bar->isVisible());
        EXPECT_LT(shown->height(), 208);
        // The lower edge of the bar, expressed in the panel's coordinates, must not pass the
        // panel's height, or the bar would be cut off.
        EXPECT_LE(bar->mapTo(shown, QPoint(0, bar->height())).y(), shown->height());
        for (const QAbstractButton *button : bar->findChildren<QAbstractButton *>()) {
            EXPECT_GE(button->height(), button->minimumSizeHint().height()) << button->text().toStdString();
        }
    }
    // The same session object shows the candidate, and the identity in the next line is still that
    // of the saved island: a preview changes what is drawn, not the version.
    EXPECT_EQ(session.liveSceneWorld(), page) << "shown in place, without a remount";
    EXPECT_EQ(page->identity().sceneVersion, mounted.sceneVersion);

    // The island again, then the candidate once more.
    ASSERT_TRUE(press(QStringLiteral("authoring-show-current")));
    // Waits for the restore to finish, so that the next press switches to the candidate from a
    // settled island.
    ASSERT_TRUE(currentShown(view));
    settle(800);
    shot(QStringLiteral("authoring_current_again.png"));
    // Shows the same candidate again from the bar; no second job is needed for it.
    ASSERT_TRUE(press(QStringLiteral("authoring-view")));
    ASSERT_TRUE(candidateShown(view));

    // Saved once, under its idempotency key.
    ASSERT_TRUE(press(QStringLiteral("authoring-apply-") + jobId));
    ASSERT_TRUE(confirm(QStringLiteral("authoring-save-confirm")));
    const QString applyPath = workflows() + QStringLiteral("/") + jobId + QStringLiteral("/apply");
    ASSERT_TRUE(waitUntil([&] { return !service().requests("POST", applyPath).empty(); }, 15000));
    // Read once the request has arrived, and read again after the page has changed, so that a
    // repeat sent in between would be noticed.
    const Json applies = service().requests("POST", applyPath);
    ASSERT_EQ(applies.size(), 1u);
    // The default makes a missing header fail the check below as an empty key.
    const std::string key = applies[0]["headers"].value("idempotency-key", "");
    EXPECT_FALSE(key.empty());

    // Takes the saved version and its content hash from the service's own state, so the page and
    // the second client are measured against the service and not against what the first client
    // believes.
    const Json island = [&] {
        const Json world = service().world();
        for (const Json &entry : world["islands"]) {
            if (entry["id"].get<std::string>() == kIsland) {
                return entry;
            }
        }
        return Json();
    }();
    const std::int64_t appliedVersion = island["sceneVersion"].get<std::int64_t>();
    const std::string appliedHash = island["sceneWorld"]["contentHash"].get<std::string>();
    EXPECT_GT(appliedVersion, mounted.sceneVersion);
    // The answer to the save does not change the page at once: the new version has to be loaded
    // and published into it, so the identity is waited for.
    ASSERT_TRUE(waitUntil([&] { return page->identity().sceneVersion == appliedVersion; }, 30000))
        << "the page at " << page->identity().sceneVersion;
    // The hash shows that the content is the applied one; a matching version number alone would
    // not.
    EXPECT_EQ(page->identity().contentHash.toStdString(), appliedHash);
    EXPECT_TRUE(page->showingCurrentProjection());
    EXPECT_EQ(service().requests("POST", applyPath).size(), 1u);
    // The workspace stays open over the applied version: the panel is back, the save confirmed.
    IslandSceneWorldAuthoring &authoring = session.worldAuthoring();
    ASSERT_TRUE(waitUntil([&] { return authoring.view().kind == SceneWorldAuthoringView::Kind::panel && view->authoringPanel() &&
                                       view->authoringPanel()->isVisible(); }, 15000))
        << "view " << int(authoring.view().kind);
    // The confirmed status says that the save is settled with the service. Whether the island on
    // screen has caught up is a separate state, which the next check waits for.
    EXPECT_EQ(controller()->applyState().status, AuthoringApplyStatus::confirmed);
    EXPECT_TRUE(waitUntil([&] { return controller()->applyState().refreshStatus == AuthoringRefreshStatus::current; }, 10000))
        << "the island shows the saved version";
    settle(800);
    shot(QStringLiteral("authoring_applied.png"));

    // The applied version is kept once among the island's saved versions.
    const QString savedPath = QStringLiteral("/islands/%1/scene-world/saved-versions").arg(QLatin1String(kIsland));
    ASSERT_TRUE(press(QStringLiteral("authoring-status-save-version")));
    // Reads the list from the service with the same user's token, so it shows what was stored and
    // not what the panel displays.
    const auto saved = [&] {
        const auto answer = service().send("GET", savedPath, {}, {{"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken}});
        return Json::parse(answer.body.toStdString())["data"];
    };
    ASSERT_TRUE(waitUntil([&] { return saved().size() == 1; }, 10000));
    EXPECT_EQ(saved()[0]["title"].get<std::string>(), "AI 岛屿版本");
    // Ties the saved version to the apply just confirmed. An absent id is compared as an empty
    // text, so the check fails without an exception.
    EXPECT_EQ(saved()[0]["sceneVersionId"].get<std::string>(), controller()->applyState().versionId.value_or(QString()).toStdString());
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("authoring-status-save-version"), 100) == nullptr; }, 5000))
        << "the kept version is not offered again";
    ASSERT_TRUE(press(QStringLiteral("authoring-saved-versions")));
    QWidget *versions = find<QWidget>(QStringLiteral("island-scene-saved-versions"));
    ASSERT_NE(versions, nullptr);
    // The window opens before its list has been loaded, so the rows are waited for separately.
    EXPECT_TRUE(waitUntil([&] { return !versions->findChildren<QWidget *>(QStringLiteral("savedVersionRow")).isEmpty(); }, 10000));
    settle(400);
    screenShot(QStringLiteral("authoring_saved_versions.png"));
    click(visibleIn(*versions, QStringLiteral("savedVersionsClose")));

    // A second client opens the island at the applied version.
    vantrel::test::AppContainerExtras second;
    second.sceneWorld = true;
    // Shares the scheduler and the service with the first client but has its own window and
    // container, so what it shows has come through the service.
    vantrel::test::AppClient other(scheduler, service().port(), QString::fromLatin1(kBuilderToken), QSize(1280, 800),
                                   second);
    auto &otherRouter = other.container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->router();
    // Lets the start-up redirect finish on some island first; otherwise it could follow the
    // navigation below and override it. The result is not checked, because the wait for the ready
    // home fails if the client did not get there.
    waitUntil([&] { return otherRouter.location().startsWith(QStringLiteral("/islands/")); }, 20000);
    otherRouter.go(QStringLiteral("/islands/") + QString::fromLatin1(kIsland));
    ASSERT_NE(vantrel::test::readyHomeIn(*other.window, QString::fromLatin1(kIsland), 20000), nullptr);
    auto otherScene = other.container->read(islandSceneControllerProvider(QString::fromLatin1(kIsland)));
    // First the data of the island has the applied version, then the scene is looked for, so the
    // hash is not compared with an earlier state.
    ASSERT_TRUE(waitUntil([&] { return otherScene->state().bundle && otherScene->state().bundle->island.sceneVersion == appliedVersion; }, 20000));
    IslandSceneShell *otherView = sceneWorldIn(*other.window);
    ASSERT_NE(otherView, nullptr);
    EXPECT_EQ(otherView->session().liveSceneWorld()->identity().contentHash.toStdString(), appliedHash);
    settle(800);
    other.window->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/authoring_second_client.png"));
}


// --- Lost answers are settled after a restart, never sent again.

TEST_F(AuthoringAppTest, ALostCreateAndALostApplyAreSettledAfterARestartWithoutBeingSentAgain)
{
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    AuthoringWorkspacePanel *panel = openWorkspace(view);
    ASSERT_NE(panel, nullptr);

    // The service takes the idea, its answer is lost on the way. This client's own lookups of the
    // request go unanswered, so that the restarted client is the one that settles it.
    service().script({.method = QStringLiteral("POST"), .path = workflows(), .delayMs = 1500, .abort = true,
                      .passThrough = true});
    // Returns the request although its answer gets lost, because it is read from the service's
    // record.
    const Json create = generate(panel, QStringLiteral("雾中的灯塔和石阶"));
    ASSERT_FALSE(create.is_null());
    const std::string requestId = create["body"]["clientRequestId"].get<std::string>();
    const QString byRequest = workflows() + QStringLiteral("/by-request/") + QString::fromStdString(requestId);
    // The path contains the request id, so this hold can be set only now. The 1500 ms before the
    // create's connection drops give the time for it: the client starts looking the request up
    // after the loss.
    const int lookupHeld = unanswered("GET", byRequest);
    // Unknown and not failed: from a dropped connection the client cannot tell whether the service
    // took the idea.
    ASSERT_TRUE(waitUntil([&] { return controller()->createState().status == AuthoringCreateStatus::unknown; }, 15000))
        << "create " << int(controller()->createState().status);
    settle(400);
    shot(QStringLiteral("authoring_create_unknown.png"));

    // The first client must be gone before the lookups are answered again, or it could settle the
    // create itself and the restart would show nothing.
    stopClient();
    service().unscript(lookupHeld);
    // Lookups by the first client are in the record too. With their number taken here, the wait
    // below is met only by a lookup of the restarted client.
    const std::size_t lookupsBefore = service().requests("GET", byRequest).size();
    view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return service().requests("GET", byRequest).size() > lookupsBefore; }, 20000))
        << "looked up by its request";
    const QString jobId = onlyJob();
    ASSERT_FALSE(jobId.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return controller()->createState().status == AuthoringCreateStatus::accepted; }, 15000));
    // The restarted client ends with the job that the service made from the first request, found
    // through the request id.
    EXPECT_EQ(controller()->createState().jobId, jobId);
    EXPECT_EQ(service().requests("POST", workflows()).size(), 1u) << "the idea is never sent again";

    // The candidate is saved, and that answer is lost as well.
    panel = openWorkspace(view);
    ASSERT_NE(panel, nullptr);
    // After the restart the job is reached through its card, which is on the jobs tab.
    ASSERT_TRUE(press(QStringLiteral("authoring-tab-jobs")));
    ASSERT_TRUE(preview(view, jobId));
    const QString applyPath = workflows() + QStringLiteral("/") + jobId + QStringLiteral("/apply");
    const QString receiptPath = workflows() + QStringLiteral("/") + jobId + QStringLiteral("/apply-receipt");
    // Held before the save is sent, so the first client gets no receipt, however soon it asks.
    const int receiptHeld = unanswered("GET", receiptPath);
    // With passThrough the service carries out the apply and the connection is then dropped. The
    // next test leaves passThrough out, and there the service does not get it.
    service().script({.method = QStringLiteral("POST"), .path = applyPath, .abort = true, .passThrough = true});
    ASSERT_TRUE(press(QStringLiteral("authoring-apply-") + jobId));
    ASSERT_TRUE(confirm(QStringLiteral("authoring-save-confirm")));
    ASSERT_TRUE(waitUntil([&] { return controller()->applyState().status == AuthoringApplyStatus::unknown; }, 15000))
        << "apply " << int(controller()->applyState().status);
    // Kept to compare across the restart: the new client can send the same key only if it was
    // stored before the first one stopped.
    const std::string key = service().requests("POST", applyPath)[0]["headers"].value("idempotency-key", "");
    ASSERT_FALSE(key.empty());
    settle(400);
    shot(QStringLiteral("authoring_apply_unknown.png"));

    stopClient();
    service().unscript(receiptHeld);
    // The number of receipts asked for so far. It serves as the limit for the wait and, counting
    // from zero, as the index of the first request of the restarted client.
    const std::size_t receiptsBefore = service().requests("GET", receiptPath).size();
    view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return service().requests("GET", receiptPath).size() > receiptsBefore; }, 20000))
        << "its receipt is read";
    EXPECT_EQ(service().requests("GET", receiptPath)[receiptsBefore]["headers"].value("idempotency-key", ""), key);
    ASSERT_TRUE(waitUntil([&] { return controller()->applyState().status == AuthoringApplyStatus::confirmed; }, 15000));
    EXPECT_EQ(service().requests("POST", applyPath).size(), 1u) << "the apply is never sent again";
    const auto page = view->session().liveSceneWorld();
    ASSERT_TRUE(page);
    // The controller knows which version the apply produced from the receipt; the page has to
    // reach that same version.
    EXPECT_TRUE(waitUntil([&] { return page->identity().sceneVersion == controller()->applyState().appliedSceneVersion; }, 20000))
        << "the island at the applied version";
    // Once both outcomes are known their entries must go, or the next start would look them up
    // again.
    EXPECT_TRUE(journalIn(prefs->peek(QString::fromLatin1(PreferencesAuthoringJournalStore::key))).empty())
        << "nothing is left to settle";
}

// --- An apply that never arrived is settled after a restart and frees the island.

TEST_F(AuthoringAppTest, AnApplyThatNeverArrivedIsSettledAfterARestartAndTheIslandTakesANewJob)
{
    // The job is made and finished on the service before the client starts, so the client has no
    // part in the create and the journal is free for the apply alone.
    const QString ready = ideaFromElsewhere(QStringLiteral("海湾边的石桥"), 21);
    advanceServiceClock(8000);
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    AuthoringWorkspacePanel *panel = openWorkspace(view);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(press(QStringLiteral("authoring-tab-jobs")));
    ASSERT_TRUE(preview(view, ready));

    // The save is lost before it reaches the service; this client's own lookups wait.
    const QString applyPath = workflows() + QStringLiteral("/") + ready + QStringLiteral("/apply");
    const QString receiptPath = workflows() + QStringLiteral("/") + ready + QStringLiteral("/apply-receipt");
    const int receiptHeld = unanswered("GET", receiptPath);
    // Without passThrough the request is dropped before the service acts on it. The client sees
    // the same broken connection as after a lost answer, and has to find out which of the two
    // happened.
    service().script({.method = QStringLiteral("POST"), .path = applyPath, .abort = true});
    ASSERT_TRUE(press(QStringLiteral("authoring-apply-") + ready));
    ASSERT_TRUE(confirm(QStringLiteral("authoring-save-confirm")));
    ASSERT_TRUE(waitUntil([&] { return controller()->applyState().status == AuthoringApplyStatus::unknown; }, 15000))
        << "apply " << int(controller()->applyState().status);
    // One entry, the unsettled apply; it is what the restarted client works from.
    ASSERT_EQ(journalIn(prefs->peek(QString::fromLatin1(PreferencesAuthoringJournalStore::key))).size(), 1u);

    stopClient();
    service().unscript(receiptHeld);
    const std::size_t receiptsBefore = service().requests("GET", receiptPath).size();
    view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return service().requests("GET", receiptPath).size() > receiptsBefore; }, 20000))
        << "its receipt is read";
    // The receipt shows that nothing was applied, so the unknown state becomes failed. It must not
    // stay unknown, because an unsettled apply would keep the island from taking a new job.
    ASSERT_TRUE(waitUntil([&] { return controller()->applyState().status == AuthoringApplyStatus::failed; }, 15000))
        << "apply " << int(controller()->applyState().status);
    // The client does not repeat a lost save by itself; a new attempt is left to the owner.
    EXPECT_EQ(service().requests("POST", applyPath).size(), 1u) << "nothing is sent on its own";
    EXPECT_TRUE(journalIn(prefs->peek(QString::fromLatin1(PreferencesAuthoringJournalStore::key))).empty())
        << "nothing is left to look up";

    // The owner is told, and the island takes a new idea.
    panel = openWorkspace(view);
    ASSERT_NE(panel, nullptr);
    // The message has no object name to look for, so the visible texts of the panel are searched
    // for this exact wording.
    const QString told = QStringLiteral("这次保存没有完成，岛屿没有改变。");
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto texts = panel->findChildren<VantrelText *>();
            return std::any_of(texts.begin(), texts.end(),
                               [&](VantrelText *text) { return text->isVisible() && text->text() == told; });
        },
        10000))
        << "the owner is told";
    settle(400);
    shot(QStringLiteral("authoring_apply_failed.png"));
    // The generate helper needs the form, and the panel was just used for its messages after the
    // restart.
    ASSERT_TRUE(press(QStringLiteral("authoring-tab-form")));
    // The idea from the other device went to the same path, so a new create is recognised by the
    // count and not by there being one. This is also why the request returned by the helper is
    // ignored.
    const std::size_t createsBefore = service().requests("POST", workflows()).size();
    (void)generate(panel, QStringLiteral("松林里的小径"));
    EXPECT_TRUE(waitUntil([&] { return service().requests("POST", workflows()).size() > createsBefore; }, 15000))
        << "a new job is created";
}

// --- A discard whose outcome is unknown is decided again by a click.

TEST_F(AuthoringAppTest, AnUnknownDiscardIsDecidedAgainByANewClick)
{
    // Finished on the service before the client starts, so the card can offer its discard right
    // away.
    const QString ready = ideaFromElsewhere(QStringLiteral("山谷里的花田"), 22);
    advanceServiceClock(8000);
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(openWorkspace(view), nullptr);
    ASSERT_TRUE(press(QStringLiteral("authoring-tab-jobs")));
    const QString discardPath = workflows() + QStringLiteral("/") + ready + QStringLiteral("/discard");
    service().script({.method = QStringLiteral("POST"), .path = discardPath, .abort = true}); // never arrives
    // The card has to be loaded first, so the button gets more time than usual.
    ASSERT_TRUE(press(QStringLiteral("authoring-discard-") + ready, 30000));
    ASSERT_TRUE(confirm(QStringLiteral("authoring-discard-confirm")));
    // The discard may or may not have arrived, so the client reports neither success nor failure
    // and offers a check of the job.
    ASSERT_TRUE(waitUntil([&] { return controller()->decisionState().status == AuthoringDecisionStatus::unknown; }, 15000))
        << "decision " << int(controller()->decisionState().status);
    EXPECT_NE(find(QStringLiteral("authoring-status-check-decision"), 10000), nullptr) << "查询这个任务";

    // The unknown outcome does not lock the card: a second click asks again and sends a new
    // request, which this time reaches the service.
    ASSERT_TRUE(press(QStringLiteral("authoring-discard-") + ready));
    ASSERT_TRUE(confirm(QStringLiteral("authoring-discard-confirm")));
    EXPECT_TRUE(waitUntil([&] { return cardStatus(ready) == QStringLiteral("方案已丢弃"); }, 20000))
        << cardStatus(ready).toStdString();
    // Two requests for two clicks. A repeated discard comes from the person, unlike the creates
    // and applies above, which must stay at one.
    EXPECT_EQ(service().requests("POST", discardPath).size(), 2u);
    EXPECT_EQ(controller()->decisionState().status, AuthoringDecisionStatus::confirmed);
    // The second decision settles the first as well; no entry of either is left.
    EXPECT_TRUE(journalIn(prefs->peek(QString::fromLatin1(PreferencesAuthoringJournalStore::key))).empty());
}

// --- Jobs settled on the service end as their cards say.

TEST_F(AuthoringAppTest, JobsSettledElsewhereEndAsTheirCardsSayAndASaveElsewhereIsPublishedOnceThePreviewIsDown)
{
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    // The order matters: the clock is moved between the two ideas, so only the first is finished
    // by it. The second is made afterwards and then held as queued, which leaves one ready
    // candidate and one running job.
    const QString applied = ideaFromElsewhere(QStringLiteral("海边的小木屋"), 1);
    advanceServiceClock(8000);
    const QString canceled = ideaFromElsewhere(QStringLiteral("林间的溪流"), 2);
    service().control("POST", QStringLiteral("/__control/authoring/hold"),
                      Json{{"jobId", canceled.toStdString()}, {"status", "QUEUED"}});
    AuthoringWorkspacePanel *panel = openWorkspace(view);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(press(QStringLiteral("authoring-tab-jobs")));
    ASSERT_NE(find(QStringLiteral("authoring-cancel-") + canceled, 15000), nullptr) << "the running job offers its cancel";
    ASSERT_TRUE(preview(view, applied));

    // The other device cancels the running one: it ends canceled here.
    ASSERT_TRUE(waitUntil([&] { return view->authoringPanel()->isCollapsed(); }, 5000)) << "collapsed over the candidate";
    // The same button that collapses the panel opens it again; the refresh button and the cards
    // are needed for the next steps.
    ASSERT_TRUE(press(QStringLiteral("authoring-collapse")));
    // Read just before the cancel, because the request names the revision it expects to act on.
    const Json running = detailOf(canceled);
    device("POST", workflows() + QStringLiteral("/") + canceled + QStringLiteral("/cancel?userDecision=1"),
           Json{{"expectedRevision", running["revision"]}});
    // Makes the client read the jobs now, so the test does not depend on when it would next ask by
    // itself.
    ASSERT_TRUE(press(QStringLiteral("authoring-refresh")));
    EXPECT_TRUE(waitUntil([&] { return cardStatus(canceled) == QStringLiteral("生成已取消"); }, 15000))
        << cardStatus(canceled).toStdString();
    // A short search that must come back empty: a job that has ended offers no cancel.
    EXPECT_EQ(find(QStringLiteral("authoring-cancel-") + canceled, 200), nullptr);

    // It saves the one shown here: the candidate goes down and is not offered for saving.
    const Json ready = detailOf(applied);
    // Sent with an idempotency key of its own, so the service sees it as a save separate from
    // anything the client might send.
    const Json saved = device("POST", workflows() + QStringLiteral("/") + applied + QStringLiteral("/apply"),
                              Json{{"previewToken", ready["previewToken"]},
                                   {"expectedSceneVersion", ready["expectedSceneVersion"]},
                                   {"expectedPlanRevision", ready["expectedPlanRevision"]}},
                              {{"Idempotency-Key", "elsewhere-0123456789abcdef"}});
    ASSERT_TRUE(saved.contains("data")) << saved.dump();
    // The island's new version is published into the page only once the candidate is down.
    const std::int64_t version = saved["meta"]["sceneVersion"].get<std::int64_t>();
    const auto page = view->session().liveSceneWorld();
    // Once set, this stays set. The condition below sees the page at each poll, and a single
    // moment with the new version under a candidate must not be forgotten when the final state
    // looks right.
    bool publishedOverTheCandidate = false;
    EXPECT_TRUE(waitUntil(
        [&] {
            // Two readings are combined: the page carries the new version, and it shows the island
            // and not the candidate. The first without the second is the forbidden order; both
            // together end the wait.
            const bool published = page->identity().sceneVersion == version;
            publishedOverTheCandidate = publishedOverTheCandidate || (published && !page->showingCurrentProjection());
            return published && page->showingCurrentProjection();
        },
        20000))
        << "the island shows the version saved elsewhere";
    EXPECT_FALSE(publishedOverTheCandidate);
    // The publication went through without leaving a notice for the owner.
    EXPECT_FALSE(view->session().sceneWorldPublicationNotice());
    ASSERT_TRUE(press(QStringLiteral("authoring-refresh")));
    EXPECT_TRUE(waitUntil([&] { return cardStatus(applied) == QStringLiteral("已保存到岛屿"); }, 15000))
        << cardStatus(applied).toStdString();
    EXPECT_TRUE(currentShown(view)) << "the candidate saved elsewhere is taken down";
    EXPECT_EQ(find(QStringLiteral("authoring-apply-") + applied, 200), nullptr);

    // A candidate left for a week expires.
    const QString expiring = ideaFromElsewhere(QStringLiteral("山顶的风车"), 3);
    // A third idea, finished by the clock like the first one, so its preview is on offer before it
    // is left to expire.
    advanceServiceClock(8000);
    ASSERT_TRUE(press(QStringLiteral("authoring-refresh")));
    ASSERT_TRUE(press(QStringLiteral("authoring-tab-jobs")));
    ASSERT_NE(find(QStringLiteral("authoring-preview-") + expiring, 15000), nullptr);
    // 8 days of 86,400 seconds, in milliseconds 691,200,000: one day more than the week after
    // which the candidate is gone.
    advanceServiceClock(8LL * 86400 * 1000);
    ASSERT_TRUE(press(QStringLiteral("authoring-refresh")));
    EXPECT_TRUE(waitUntil([&] { return cardStatus(expiring) == QStringLiteral("方案已过期"); }, 15000))
        << cardStatus(expiring).toStdString();
    // The card remains with its status; only the way to the preview is taken away.
    EXPECT_EQ(find(QStringLiteral("authoring-preview-") + expiring, 200), nullptr) << "an expired candidate is not previewed";
    settle(400);
    shot(QStringLiteral("authoring_settled_elsewhere.png"));
}

// --- Decisions are journaled before they are sent and restored from the journal after a restart;
// a candidate with picture advice is saved only after its own question.

// The journal's entry of `kind` for `jobId`, stamped with when it was stored; none without one.
std::optional<qint64> journaledAt(const StampedPreferences &stamped, const char *kind, const QString &jobId)
{
    // Goes through the calls from the oldest on, so the time returned is that of the first write
    // containing the entry and not of a later write that still carries it.
    for (const StampedPreferences::Call &call : stamped.calls) {
        if (call.op != QLatin1String("set") || call.key != QLatin1String(PreferencesAuthoringJournalStore::key)) {
            continue;
        }
        // The recorded text is the dump of a JSON string. Parsing it gives the stored value, and
        // journalIn() then parses the document inside.
        for (const Json &entry : journalIn(nlohmann::ordered_json::parse(call.text))) {
            // An entry need not have a job id, so the field is read with a default and such an
            // entry simply does not match.
            if (entry["kind"].get<std::string>() == kind && entry.value("jobId", "") == jobId.toStdString()) {
                return call.atMs;
            }
        }
    }
    return std::nullopt;
}

// Runs the same pattern for a cancel and for a discard: the request has arrived, its journal entry
// is older, the client is stopped before the answer, and the next client finds the outcome by
// reading the job.
TEST_F(AuthoringAppTest, DecisionsAreJournaledFirstAndSettledFromTheJournalAfterARestart)
{
    stampPreferences();
    // Made and held before the client starts, so it is still running when its card offers the
    // cancel.
    const QString running = ideaFromElsewhere(QStringLiteral("云上的观景台"), 11);
    service().control("POST", QStringLiteral("/__control/authoring/hold"),
                      Json{{"jobId", running.toStdString()}, {"status", "QUEUED"}});
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(openWorkspace(view), nullptr);
    ASSERT_TRUE(press(QStringLiteral("authoring-tab-jobs")));

    // A cancel in flight when the client goes.
    const QString cancelPath = workflows() + QStringLiteral("/") + running + QStringLiteral("/cancel");
    // The answer is held back for 60 seconds, longer than the steps up to stopClient(), so the
    // cancel is in flight when the client goes.
    service().script({.method = QStringLiteral("POST"), .path = cancelPath, .delayMs = 60000, .passThrough = true});
    ASSERT_TRUE(press(QStringLiteral("authoring-cancel-") + running));
    // The arrival is needed for the comparison of times; by then the journal entry must already be
    // among the recorded calls.
    ASSERT_TRUE(waitUntil([&] { return !service().requests("POST", cancelPath).empty(); }, 10000));
    const std::optional<qint64> cancelJournaled = journaledAt(*stamped, "cancelJob", running);
    ASSERT_TRUE(cancelJournaled) << "the cancel is journaled";
    EXPECT_LE(*cancelJournaled, msOf(service().requests("POST", cancelPath)[0])) << "before it is sent";
    stopClient();

    view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(openWorkspace(view), nullptr);
    ASSERT_TRUE(press(QStringLiteral("authoring-tab-jobs")));
    EXPECT_TRUE(waitUntil([&] { return cardStatus(running) == QStringLiteral("生成已取消"); }, 20000))
        << cardStatus(running).toStdString();
    // The record of the service spans both clients, so one request means that the restarted client
    // did not repeat the cancel.
    EXPECT_EQ(service().requests("POST", cancelPath).size(), 1u) << "settled by reading the job, not sent again";

    // A discard in flight when the client goes.
    const QString ready = ideaFromElsewhere(QStringLiteral("山谷里的花田"), 12);
    advanceServiceClock(8000);
    ASSERT_TRUE(press(QStringLiteral("authoring-refresh")));
    const QString discardPath = workflows() + QStringLiteral("/") + ready + QStringLiteral("/discard");
    service().script({.method = QStringLiteral("POST"), .path = discardPath, .delayMs = 60000, .passThrough = true});
    ASSERT_TRUE(press(QStringLiteral("authoring-discard-") + ready));
    ASSERT_TRUE(confirm(QStringLiteral("authoring-discard-confirm")));
    ASSERT_TRUE(waitUntil([&] { return !service().requests("POST", discardPath).empty(); }, 10000));
    // The entry is found by its kind as well as its job, so a record of another decision would not
    // be mistaken for it.
    const std::optional<qint64> discardJournaled = journaledAt(*stamped, "discard", ready);
    ASSERT_TRUE(discardJournaled) << "the discard is journaled";
    EXPECT_LE(*discardJournaled, msOf(service().requests("POST", discardPath)[0])) << "before it is sent";
    stopClient();

    view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(openWorkspace(view), nullptr);
    ASSERT_TRUE(press(QStringLiteral("authoring-tab-jobs")));
    EXPECT_TRUE(waitUntil([&] { return cardStatus(ready) == QStringLiteral("方案已丢弃"); }, 20000))
        << cardStatus(ready).toStdString();
    EXPECT_EQ(service().requests("POST", discardPath).size(), 1u);
    // The cancel and the discard have both been settled, each after its own restart.
    EXPECT_TRUE(journalIn(prefs->peek(QString::fromLatin1(PreferencesAuthoringJournalStore::key))).empty());

    // A candidate with picture advice asks its own question and is saved accepting the advice.
    service().control("POST", QStringLiteral("/__control/authoring/outcome"), Json{{"status", "DRAFT"}});
    // Sent after the outcome has been set on the service, so this job ends as a draft with advice.
    const QString draft = ideaFromElsewhere(QStringLiteral("有风的海湾"), 13);
    advanceServiceClock(8000);
    ASSERT_TRUE(press(QStringLiteral("authoring-refresh")));
    EXPECT_TRUE(waitUntil([&] { return cardStatus(draft) == QStringLiteral("有画面建议 · 可预览后自行保存"); }, 15000))
        << cardStatus(draft).toStdString();
    ASSERT_TRUE(preview(view, draft));
    ASSERT_TRUE(press(QStringLiteral("authoring-apply-") + draft));
    // The dialog is handled here without the confirm() helper, because the wording of its button
    // is part of what is tested.
    QWidget *question = find<QWidget>(QStringLiteral("authoring-save-confirm"));
    ASSERT_NE(question, nullptr);
    settle(300);
    screenShot(QStringLiteral("authoring_save_with_advice.png"));
    QAbstractButton *anyway = visibleIn(*question, QStringLiteral("dialog-confirm"));
    ASSERT_NE(anyway, nullptr);
    EXPECT_EQ(anyway->text(), QStringLiteral("仍然保存"));
    click(anyway);
    const QString applyPath = workflows() + QStringLiteral("/") + draft + QStringLiteral("/apply");
    ASSERT_TRUE(waitUntil([&] { return !service().requests("POST", applyPath).empty(); }, 10000));
    // The flag tells the service that the owner has accepted the advice. If it is missing from the
    // request, the default makes the check fail.
    EXPECT_TRUE(service().requests("POST", applyPath)[0]["body"].value("acceptVisualWarnings", false));
    EXPECT_TRUE(waitUntil([&] { return controller()->applyState().status == AuthoringApplyStatus::confirmed; }, 15000));
    // The client goes while the saved version is still being published into the page.
}

// --- Leaving the island or quitting while a job runs asks first; the job goes on.

TEST_F(AuthoringAppTest, LeavingOrQuittingWhileAJobRunsAsksFirstAndLeavesTheJobRunning)
{
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    AuthoringWorkspacePanel *panel = openWorkspace(view);
    ASSERT_NE(panel, nullptr);
    ASSERT_FALSE(generate(panel, QStringLiteral("码头边的灯笼市集")).is_null());
    const QString jobId = onlyJob();
    // Keeps the job running for the rest of the test, however long the questions take; otherwise
    // it could finish and the guard would have no reason to ask.
    service().control("POST", QStringLiteral("/__control/authoring/hold"), Json{{"jobId", jobId.toStdString()}, {"status", "QUEUED"}});
    // The guard should see a job that the service has accepted, so the test waits for the client
    // to know about it.
    ASSERT_TRUE(waitUntil([&] { return controller()->createState().status == AuthoringCreateStatus::accepted; }, 10000));
    const QString island = AppRoutes::island(QString::fromLatin1(kIsland));
    const auto dialog = [&]() -> QWidget * { return find<QWidget>(QStringLiteral("authoring-departure-dialog"), 10000); };
    const auto title = [&](QWidget *shown) { return shown->findChild<VantrelText *>(QStringLiteral("dialog-title"))->text(); };

    // Leaving the island: stay, then leave with the job going on in the background.
    router().go(QString::fromLatin1(AppRoutes::accountProfile));
    // The navigation is held up until the question is answered, so the dialog is waited for while
    // the location stays on the island.
    QWidget *asked = dialog();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(title(asked), QStringLiteral("任务仍在进行"));
    settle(300);
    screenShot(QStringLiteral("authoring_departure_running.png"));
    click(visibleIn(*asked, QStringLiteral("stay")));
    // The pause gives a wrongly continued navigation time to show before the location is read.
    settle(600);
    EXPECT_EQ(location(), island) << "the person stays on the island";
    // The same navigation again: an answer to stay covers one attempt, and the next one asks anew.
    router().go(QString::fromLatin1(AppRoutes::accountProfile));
    asked = dialog();
    ASSERT_NE(asked, nullptr);
    click(visibleIn(*asked, QStringLiteral("confirm")));
    EXPECT_TRUE(settlesAt(QString::fromLatin1(AppRoutes::accountProfile)));

    // Quitting, as the application binds its window: stay, then quit; the shutdown completes.
    router().go(island);
    ASSERT_TRUE(settlesAt(island));
    // The visit to the other page has ended the earlier scene, so the shell is looked up again and
    // the old pointer is not used.
    view = sceneWorldIn(*window);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(openWorkspace(view), nullptr) << "left in the background, the workspace was closed";
    auto shutdown = container->read<std::shared_ptr<ClientRuntimeShutdownCoordinator>>(clientRuntimeShutdownCoordinatorProvider);
    // The observer asks for the guard at the moment of closing. readIfExists does not create a
    // coordinator for that purpose, and without one there is no guard to ask.
    providers::ProviderContainer *scope = container.get();
    auto exit = std::make_shared<AuthoringPlatformExitObserver>(
        shutdown, [this]() -> QWidget * { return window.get(); },
        [scope]() -> AuthoringDepartureGuard * {
            auto *coordinator = scope->readIfExists<std::shared_ptr<AuthoringAppCoordinator>>(authoringAppCoordinatorProvider);
            return coordinator && *coordinator ? &(*coordinator)->guard() : nullptr;
        });
    // Takes the place of ending the process, so the test can see when the client would quit and
    // goes on afterwards.
    bool quit = false;
    const auto unbind = bindAuthoringPlatformDeparture(window.get(), exit, [&quit] { quit = true; });
    // The close request does not hide the window at once; it first leads to the guard's question.
    window->close();
    asked = dialog();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(title(asked), QStringLiteral("任务仍在进行"));
    click(visibleIn(*asked, QStringLiteral("stay")));
    settle(600);
    // A refused quit must not reach the callback.
    EXPECT_FALSE(quit);
    EXPECT_TRUE(window->isVisible()) << "the window stays";
    window->close();
    asked = dialog();
    ASSERT_NE(asked, nullptr);
    click(visibleIn(*asked, QStringLiteral("confirm")));
    // The callback runs after the shutdown, which takes some time, so it is waited for and not
    // read right after the click.
    EXPECT_TRUE(waitUntil([&] { return quit; }, 15000)) << "the shutdown, the authoring checkpoint among it, completed";
    // The binding refers to the local quit flag and to the observer, so it is removed before
    // either goes away.
    unbind();
    exit->dispose();

    // Read through the other device, which shows the job as the service has it after the client
    // has shut down.
    const Json detail = detailOf(jobId);
    EXPECT_EQ(detail["executionStatus"].get<std::string>(), "QUEUED") << "leaving cancels nothing";
    EXPECT_TRUE(service().requests("POST", workflows() + QStringLiteral("/") + jobId + QStringLiteral("/cancel")).empty());
}

// --- Signing out with an idea typed into the panel asks first: staying keeps the session and
// the idea; discarding it signs out.

TEST_F(AuthoringAppTest, SigningOutWithATypedIdeaAsksAndStayingKeepsTheSessionAndTheIdea)
{
    const QString idea = QStringLiteral("礁石上的观星台");
    QPlainTextEdit *prompt = typeAnIdea(idea);
    ASSERT_NE(prompt, nullptr);
    settle(300);
    shot(QStringLiteral("authoring_sign_out_idea_typed.png"));

    // 退出登录 from the island's account menu.
    const auto chooseSignOut = [&] {
        // The menu is found by its type, with no object name. The lambda reports false at
        // whichever step is not possible yet and records no failure, so it can be called once or
        // polled.
        IslandAccountHelpMenu *menu = visibleIn<IslandAccountHelpMenu>(*window, QString(), 5000);
        if (!menu) {
            return false;
        }
        VantrelSecondaryMenuButton *button = menu->menuButton();
        click(button->button());
        // The menu may be created only when its button is pressed, so its existence is tested
        // before its visibility.
        if (!waitUntil([&] { return button->menu() && button->menu()->isVisible(); }, 3000)) {
            return false;
        }
        auto *row = button->menu()->findChild<VantrelSecondaryMenuRow *>(QStringLiteral("account-menu-sign-out"));
        // A disabled row would swallow the click, and the test would then wait in vain for the
        // question.
        if (!row || !row->isEnabled()) {
            return false;
        }
        click(row);
        return true;
    };
    ASSERT_TRUE(chooseSignOut()) << "退出登录 in the island's account menu";
    QWidget *asked = askedAboutTheIdea();
    ASSERT_NE(asked, nullptr) << "signing out asks about the typed idea";
    settle(300);
    screenShot(QStringLiteral("authoring_sign_out_typed_idea.png"));
    stayAfter(asked);
    EXPECT_EQ(location(), AppRoutes::island(QString::fromLatin1(kIsland))) << "still signed in, on the island";
    // The stored access token is the evidence of the session: it must survive staying and be gone
    // after the sign-out.
    EXPECT_TRUE(secure->peek(QStringLiteral("vantrel.auth.accessToken")).has_value()) << "the session is kept";
    EXPECT_EQ(workspace()->prompt(), idea) << "the idea is kept";
    // The field itself is checked besides the workspace, so the idea is also still on screen for
    // the person.
    EXPECT_EQ(prompt->toPlainText(), idea);
    shot(QStringLiteral("authoring_sign_out_refused.png"));

    // Polled this time, because the menu entry may not be available at once after the refused
    // sign-out.
    ASSERT_TRUE(waitUntil(chooseSignOut, 5000)) << "退出登录 is offered again";
    asked = askedAboutTheIdea();
    ASSERT_NE(asked, nullptr);
    click(visibleIn(*asked, QStringLiteral("confirm")));
    // Only the start of the location is compared, since the sign-in page can carry a query.
    EXPECT_TRUE(waitUntil([&] { return location().startsWith(QStringLiteral("/login")); }, 10000)) << location().toStdString();
    EXPECT_FALSE(secure->peek(QStringLiteral("vantrel.auth.accessToken")).has_value()) << "signed out";
    // Signing out must not leave the idea behind for whoever signs in next.
    EXPECT_FALSE(workspace()->hasUnsavedInput()) << "the idea was discarded";
}

// --- Zooming out to the map with an idea typed into the panel asks first: staying keeps the
// person on the island at its normal size with the idea; the map button asks again, and
// discarding the idea leaves for the map.

TEST_F(AuthoringAppTest, LeavingForTheMapWithATypedIdeaAsksAndStayingKeepsTheIdeaOnTheIsland)
{
    const QString idea = QStringLiteral("灯塔下的潮汐花园");
    ASSERT_NE(typeAnIdea(idea), nullptr);
    // Assigned inside the wait, because the overlay appears with the scene; it is kept to read its
    // state after the refusal.
    IslandMapDepartureOverlay *overlay = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (overlay = window->findChild<IslandMapDepartureOverlay *>(QStringLiteral("island-map-departure-overlay")));
    }));
    // The wheel events go to the overlay's parent, the surface that the overlay lies on.
    auto *scene = qobject_cast<QWidget *>(overlay->parent());
    ASSERT_NE(scene, nullptr);

    // Four notches of the wheel down over the island, below the departure's 0.68.
    const QPointF centre(scene->width() / 2.0, scene->height() / 2.0);
    for (int i = 0; i < 4; ++i) {
        // An angle of 120 units is one notch of a common wheel in Qt, and the negative sign means
        // zooming out here. Position and global position belong to the same point in the middle of
        // the scene.
        QWheelEvent wheel(centre, scene->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // Delivered at once, so the four notches are handled before the question is looked for.
        QApplication::sendEvent(scene, &wheel);
    }
    QWidget *asked = askedAboutTheIdea();
    ASSERT_NE(asked, nullptr) << "zooming out to the map asks about the typed idea";
    EXPECT_EQ(asked->findChild<VantrelText *>(QStringLiteral("dialog-message"))->text(), QStringLiteral("离开后，这段描述不会保存。"));
    settle(300);
    screenShot(QStringLiteral("authoring_map_departure_asking.png"));
    stayAfter(asked);
    EXPECT_EQ(location(), AppRoutes::island(QString::fromLatin1(kIsland))) << "the person stays on the island";
    // The refusal has to undo the whole attempt: no permission to leave is kept, the transition is
    // idle and the scale is back at 1.0. A leftover of these could let the next departure pass
    // without a question or leave the island shrunk.
    EXPECT_FALSE(overlay->holdsAuthorization());
    EXPECT_EQ(overlay->controller().state().phase, IslandMapTransitionPhase::idle);
    EXPECT_EQ(overlay->controller().state().transitionScale, 1.0) << "nothing zooms out below the normal size";
    EXPECT_EQ(workspace()->prompt(), idea) << "the idea is kept";

    // The map button asks again; discarding the idea leaves for the map.
    ASSERT_TRUE(press(QStringLiteral("open-island-map-transition-button")));
    // The button takes the same guarded way as the wheel, so the idea is asked about a second
    // time.
    asked = askedAboutTheIdea();
    ASSERT_NE(asked, nullptr);
    click(visibleIn(*asked, QStringLiteral("confirm")));
    EXPECT_TRUE(settlesAt(QStringLiteral("/island-map")));
    // Confirming gives the idea up; the guard must not ask about it again later.
    EXPECT_FALSE(workspace()->hasUnsavedInput()) << "the idea was discarded";
}

// --- Quitting with an idea that cannot be kept asks, and "丢弃" always ends the client.

// The device's preferences, refusing every write of the input draft (a full disk).
class DraftRefusingPreferences final : public PreferencesStore {
public:
    explicit DraftRefusingPreferences(std::shared_ptr<PreferencesStore> inner) : _inner(std::move(inner)) {}

    // Reads pass unchanged, so the client starts as it would on a healthy device.
    QCoro::Task<std::optional<nlohmann::ordered_json>> get(QString key) override
    {
        auto inner = _inner;
        co_return co_await inner->get(key);
    }
    QCoro::Task<void> set(QString key, nlohmann::ordered_json value) override
    {
        auto inner = _inner;
        // Comes before the inner write, so the old value stays untouched. The exception leaves
        // through the returned task and reaches the code that awaits it, as a real write error
        // would.
        refuse(key);
        co_await inner->set(key, std::move(value));
    }
    QCoro::Task<void> remove(QString key) override
    {
        auto inner = _inner;
        // Removal is refused too. This is what makes discarding hard: the client cannot delete the
        // stored draft and still has to quit.
        refuse(key);
        co_await inner->remove(key);
    }

private:
    static void refuse(const QString &key)
    {
        // Limited to the key of the draft; the journal and the other preferences keep working, so
        // a failure can be put down to the draft.
        if (key == QLatin1String(PreferencesAuthoringInputDraftStore::key)) {
            throw std::runtime_error("no space left on the device");
        }
    }
    std::shared_ptr<PreferencesStore> _inner;
};

// Combines two obstacles: the text is too long to be stored, and the store refuses the draft in
// any case. The person must be asked because of the first and must be able to leave in spite of
// the second.
TEST_F(AuthoringAppTest, QuittingWithAnIdeaThatCannotBeKeptAsksAndDiscardingEndsTheClient)
{
    // Set before the client starts, as that is when it takes its preferences.
    extras.preferences = std::make_shared<DraftRefusingPreferences>(prefs);
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    AuthoringWorkspacePanel *panel = openWorkspace(view);
    ASSERT_NE(panel, nullptr);
    auto *prompt = panel->findChild<QPlainTextEdit *>(QStringLiteral("scene-world-authoring-prompt"));
    ASSERT_NE(prompt, nullptr);
    // 2,000 characters pasted: more than an idea may hold, so nothing of it can be stored.
    QGuiApplication::clipboard()->setText(QString(2000, QChar(u'岛')));
    prompt->window()->activateWindow();
    prompt->setFocus(Qt::MouseFocusReason);
    // The paste below goes through a key press, so here the focus is required.
    ASSERT_TRUE(waitUntil([&] { return prompt->hasFocus(); }, 3000));
    QTest::keyClick(prompt, Qt::Key_V, Qt::ControlModifier);
    // The pasted character is one UTF-16 unit, so the size equals the number of characters. The
    // full length has to be in the workspace, not a text cut to the limit.
    ASSERT_TRUE(waitUntil([&] { return workspace()->prompt().size() == 2000; }, 5000)) << workspace()->prompt().size();
    ASSERT_TRUE(press(QStringLiteral("authoring-close")));
    ASSERT_TRUE(waitUntil([&] { return !workspace()->isOpen(); }, 5000));
    EXPECT_TRUE(workspace()->hasUnsavedInput()) << "closing the panel keeps what was typed";
    // Either outcome counts as closed: the panel has been removed from the shell or it is merely
    // hidden.
    EXPECT_TRUE(waitUntil([&] { return !view->authoringPanel() || !view->authoringPanel()->isVisible(); }, 5000))
        << "the panel is closed";

    auto shutdown = container->read<std::shared_ptr<ClientRuntimeShutdownCoordinator>>(clientRuntimeShutdownCoordinatorProvider);
    providers::ProviderContainer *scope = container.get();
    // Window and guard are fetched through functions when the window closes; the guard is looked
    // up without creating a coordinator for it.
    auto exit = std::make_shared<AuthoringPlatformExitObserver>(
        shutdown, [this]() -> QWidget * { return window.get(); },
        [scope]() -> AuthoringDepartureGuard * {
            auto *coordinator = scope->readIfExists<std::shared_ptr<AuthoringAppCoordinator>>(authoringAppCoordinatorProvider);
            return coordinator && *coordinator ? &(*coordinator)->guard() : nullptr;
        });
    // The flag stands for the end of the process, as in the test above for a running job.
    bool quit = false;
    const auto unbind = bindAuthoringPlatformDeparture(window.get(), exit, [&quit] { quit = true; });
    const auto title = [&](QWidget *shown) { return shown->findChild<VantrelText *>(QStringLiteral("dialog-title"))->text(); };

    window->close();
    QWidget *asked = find<QWidget>(QStringLiteral("authoring-departure-dialog"), 10000);
    ASSERT_NE(asked, nullptr) << "the quit asks";
    // The title is that of the unsaved description, since no job is running here.
    EXPECT_EQ(title(asked), QStringLiteral("丢弃尚未提交的描述？"));
    settle(300);
    screenShot(QStringLiteral("authoring_quit_unsaved_idea.png"));
    click(visibleIn(*asked, QStringLiteral("stay")));
    settle(600);
    EXPECT_FALSE(quit);
    EXPECT_TRUE(window->isVisible()) << "the window stays";

    window->close();
    asked = find<QWidget>(QStringLiteral("authoring-departure-dialog"), 10000);
    ASSERT_NE(asked, nullptr);
    click(visibleIn(*asked, QStringLiteral("confirm")));
    // Discarding clears the workspace even though the removal in the store throws. A shutdown that
    // waited for the removal to succeed would not end.
    EXPECT_TRUE(waitUntil([&] { return quit; }, 15000)) << "the shutdown completed though the draft cannot be removed";
    EXPECT_FALSE(workspace()->hasUnsavedInput());
    unbind();
    exit->dispose();
}

// --- "AI 构想" is offered exactly while the preview can open.

TEST_F(AuthoringAppTest, AiImaginingIsOfferedOnlyWhileThePreviewCanOpen)
{
    // Opens the creation panel when the entry is not shown and returns the entry whether or not it
    // is enabled. The callers need the disabled one too, to read the reason given on it.
    const auto imagine = [&]() -> QWidget * {
        QWidget *entry = nullptr;
        waitUntil(
            [&] {
                entry = find<QWidget>(QStringLiteral("island-creation-imagine"), 200);
                if (!entry) {
                    if (QAbstractButton *rail = find(QStringLiteral("island-hud-button-creation"), 2000)) {
                        click(rail);
                        settle(300);
                    }
                }
                return entry != nullptr;
            },
            15000);
        return entry;
    };
    // Collects the texts on the entry, so a test can look for the explanation without knowing
    // which label carries it.
    const auto reason = [](QWidget *entry) {
        QStringList texts;
        for (const VantrelText *text : entry->findChildren<VantrelText *>()) {
            texts.append(text->text());
        }
        return texts;
    };

    // A web engine that cannot start on this machine: the unavailable panel, no preview.
    {
        // Points Qt WebEngine to a process file that does not exist. The member is initialised
        // before the constructor's body runs, so it saves the value from before the change. The
        // destructor restores it even when an ASSERT leaves the test early.
        struct EngineMissing {
            QByteArray engine = qgetenv("QTWEBENGINEPROCESS_PATH");
            EngineMissing() { qputenv("QTWEBENGINEPROCESS_PATH", QByteArray("/nonexistent/QtWebEngineProcess")); }
            ~EngineMissing()
            {
                // A variable that was not set reads as empty, and it is then removed again and not
                // left behind as an empty one.
                if (engine.isEmpty()) {
                    qunsetenv("QTWEBENGINEPROCESS_PATH");
                } else {
                    qputenv("QTWEBENGINEPROCESS_PATH", engine);
                }
            }
        } missing;
        // The client starts while the changed path is in force. The helper that waits for a ready
        // scene world cannot be used, as the scene is meant to fail.
        startAs(vantrel::test::LocalService::sampleToken);
        ASSERT_NE(readyHome(QString::fromLatin1(kIsland)), nullptr);
        IslandSceneShell *unavailable = shell();
        ASSERT_NE(unavailable, nullptr);
        ASSERT_TRUE(waitUntil([&] { return unavailable->session().sceneWorldFailureCode() == QStringLiteral("SCENE_NATIVE_RUNTIME_MISSING"); },
                              30000));
        // The creation panel over the unavailable scene offers no way in to "AI 构想".
        QWidget *entry = imagine();
        // Both forms are accepted: no entry at all, or one that is shown but disabled. If it is
        // shown, it must say why.
        EXPECT_TRUE(!entry || !entry->isEnabled());
        if (entry) {
            EXPECT_TRUE(reason(entry).contains(QStringLiteral("场景就绪后可进入"))) << reason(entry).join(u'|').toStdString();
        }
        // Stopped inside the block, so the client is gone before the variable gets its old value
        // back.
        stopClient();
    }

    // The scene world ready: offered, until build mode holds the scene.
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    QWidget *entry = nullptr;
    // The entry is fetched again in each round, because it may be shown disabled at first or be
    // replaced when the panel is rebuilt.
    ASSERT_TRUE(waitUntil([&] { return (entry = imagine()) && entry->isEnabled(); }, 30000))
        << "can use the preview: " << view->session().worldAuthoring().canUsePreview();
    EXPECT_TRUE(reason(entry).filter(QStringLiteral("场景就绪后可进入")).isEmpty());
    auto build = container->read(buildModeControllerProvider(QString::fromLatin1(kIsland)));
    // The exclusion works in both directions: the first test shows that an open workspace refuses
    // build mode, and here build mode takes the entry away.
    ASSERT_TRUE(build->setEnabled(true));
    EXPECT_TRUE(waitUntil([&] { return (entry = imagine()) && !entry->isEnabled(); }, 15000)) << "not while building";
    ASSERT_TRUE(build->setEnabled(false));
    // Leaving build mode is enough to bring the entry back; the client is not restarted for it.
    EXPECT_TRUE(waitUntil([&] { return (entry = imagine()) && entry->isEnabled(); }, 15000));
}

// --- The panel at three window sizes and a larger text; the quota expands.

TEST_F(AuthoringAppTest, ThePanelFitsThreeWindowSizesAndALargerTextAndItsQuotaExpands)
{
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    AuthoringWorkspacePanel *panel = openWorkspace(view);
    ASSERT_NE(panel, nullptr);
    auto *prompt = panel->findChild<QPlainTextEdit *>(QStringLiteral("scene-world-authoring-prompt"));
    ASSERT_NE(prompt, nullptr);
    // Typed once at the start and looked for at the end, so the idea has to survive the resizes
    // and the rebuilding of the panel.
    typeInto(prompt, QStringLiteral("晨雾里的渔村，石板路通向小灯塔"));

    // The quota line expands into its buckets.
    ASSERT_NE(find<QWidget>(QStringLiteral("authoring-quota-collapsed")), nullptr);
    // The summary line is the button that opens the details.
    ASSERT_TRUE(press(QStringLiteral("authoring-quota-summary")));
    QWidget *expanded = find<QWidget>(QStringLiteral("authoring-quota-expanded"));
    ASSERT_NE(expanded, nullptr);
    EXPECT_GE(expanded->findChildren<VantrelText *>().size(), 3) << "one line for each bucket";

    struct Size {
        QSize window;
        const char *shot;
    };
    for (const Size &size : {Size{{800, 600}, "authoring_panel_800x600.png"}, Size{{1280, 800}, "authoring_panel_1280x800.png"},
                             Size{{1920, 1080}, "authoring_panel_1920x1080.png"}}) {
        SCOPED_TRACE(size.shot);
        window->resize(size.window);
        settle(900);
        // Brings the panel's rectangle into window coordinates, so that it can be compared with
        // the window's own. The pause before it lets the layout follow the new size.
        const QRect inWindow(panel->mapTo(window.get(), QPoint(0, 0)), panel->size());
        EXPECT_TRUE(window->rect().contains(inWindow)) << "the panel lies inside the window";
        EXPECT_LE(panel->width(), AuthoringWorkspacePanel::maximumWidth);
        // The expanded height where the window has room for it, else the room there is.
        const int top = panel->mapTo(view, QPoint(0, 0)).y();
        // The height left between the panel's top and the lower edge of the view. With 600 of it
        // the panel must be exactly 560 high; with 500 it must be at least 468, and the check
        // below keeps it from going past the edge.
        const int room = view->height() - top;
        EXPECT_LE(top + panel->height(), view->height());
        if (room >= 560 + 32) {
            EXPECT_EQ(panel->height(), 560);
        } else {
            EXPECT_GE(panel->height(), room - 32) << "the panel takes the room below its top";
        }
        EXPECT_LT(inWindow.right(), window->width() / 2 + AuthoringWorkspacePanel::maximumWidth) << "at the left";
        // The button must remain visible at the smallest size as well, where the form has the
        // least room.
        const auto *generate = panel->findChild<QAbstractButton *>(QStringLiteral("scene-world-authoring-generate"));
        ASSERT_NE(generate, nullptr);
        EXPECT_TRUE(generate->isVisible());
        shot(QString::fromLatin1(size.shot));
    }

    // A larger text: the panel built again reads at 1.5 and still fits.
    window->resize(1280, 800);
    // Comes before the panel is closed and opened again, because the new panel is the one that
    // reads the scale.
    VantrelTextScale::attach(window.get(), 1.5);
    ASSERT_TRUE(press(QStringLiteral("authoring-close")));
    // Waits until the shell has no panel at all; otherwise opening the workspace could hand back
    // the old one, built with the former text size.
    ASSERT_TRUE(waitUntil([&] { return !view->authoringPanel(); }, 5000));
    panel = openWorkspace(view);
    ASSERT_NE(panel, nullptr);
    settle(900);
    const QRect inWindow(panel->mapTo(window.get(), QPoint(0, 0)), panel->size());
    EXPECT_TRUE(window->rect().contains(inWindow));
    auto *kept = panel->findChild<QPlainTextEdit *>(QStringLiteral("scene-world-authoring-prompt"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->toPlainText(), QStringLiteral("晨雾里的渔村，石板路通向小灯塔")) << "closing kept the idea";
    shot(QStringLiteral("authoring_panel_text_1_5.png"));
    VantrelTextScale::attach(window.get(), 1.0);
}

// --- The typed idea outlives a SIGKILL. The killed client is this executable again, running the
// child below.

TEST(AuthoringKillChild, TypesAnIdeaAndWaitsToBeKilled)
{
    // In a normal run the variable is not set and the test skips itself, so it does no harm when
    // the whole suite is run.
    const QByteArray raw = qgetenv(kKillChild);
    if (raw.isEmpty()) {
        GTEST_SKIP() << "started by AuthoringAppTest.TheTypedIdeaIsBackAfterTheClientIsKilled";
    }
    const Json settings = Json::parse(raw.toStdString());
    const QString folder = QString::fromStdString(settings["preferences"].get<std::string>());
    // Static, so it lives until the process ends and therefore longer than the client that uses
    // it.
    static async::QtScheduler scheduler;
    vantrel::test::AppContainerExtras extras;
    // A store on disk in the parent's folder: what is written there is what remains after the
    // kill.
    extras.preferences = std::make_shared<JsonFilePreferencesStore>(folder);
    extras.sceneWorld = true;
    vantrel::test::AppClient client(scheduler, settings["port"].get<int>(),
                                    QString::fromLatin1(vantrel::test::LocalService::sampleToken), QSize(1280, 800), extras);
    IslandSceneShell *view = sceneWorldIn(*client.window);
    ASSERT_NE(view, nullptr);
    AuthoringWorkspacePanel *panel = openWorkspaceIn(*client.window, view);
    ASSERT_NE(panel, nullptr);
    auto *prompt = panel->findChild<QPlainTextEdit *>(QStringLiteral("scene-world-authoring-prompt"));
    ASSERT_NE(prompt, nullptr);
    const QString text = QString::fromStdString(settings["text"].get<std::string>());
    typeInto(prompt, text);
    // Stored once a fresh reader of the file sees it.
    ASSERT_TRUE(waitUntil(
        [&] {
            // A new store for each round, so the text comes from the file and not from something
            // the client holds in memory. The search works on the dump because non-ASCII
            // characters are written there as plain UTF-8.
            JsonFilePreferencesStore reader(folder);
            const auto stored = vantrel::test::awaitResult(
                reader.get(QString::fromLatin1(PreferencesAuthoringInputDraftStore::key)));
            return stored && stored->dump().find(text.toStdString()) != std::string::npos;
        },
        15000));
    // The mark that the parent waits for. It is written only after the draft has been found on
    // disk, so a kill after it cannot come too early.
    std::fputs("VANTREL_CHILD_READY\n", stdout);
    // Output to a pipe is buffered, so without the flush the line could stay in this process and
    // the parent would wait in vain.
    std::fflush(stdout);
    // Keeps the event loop going with the client still open, so that the kill hits a running
    // client.
    waitUntil([] { return false; }, 60000); // killed before this ends
}

TEST_F(AuthoringAppTest, TheTypedIdeaIsBackAfterTheClientIsKilled)
{
    // Owned by the parent and removed at the end of the test, so it outlives the child and is
    // there for the second client.
    QTemporaryDir folder;
    const std::string text = "潮汐退去后露出的贝壳小路";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child connects to this service and writes into this folder. Port, folder and text travel
    // in one JSON value.
    environment.insert(QString::fromLatin1(kKillChild),
                       QString::fromStdString(Json{{"port", service().port()},
                                                   {"preferences", folder.path().toStdString()},
                                                   {"text", text}}
                                                  .dump()));
    child.setProcessEnvironment(environment);
    // Kept apart so that the mark is searched in the standard output alone and the error output is
    // available for the failure message.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // The filter selects just the child test, so the new process does not start the whole suite or
    // another child.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=AuthoringKillChild.*")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Appended, since the mark may arrive in pieces. A child that has already ended also
            // stops the wait, so a failure in it shows at once and not after two minutes.
            output += child.readAllStandardOutput();
            return output.contains("VANTREL_CHILD_READY") || child.state() == QProcess::NotRunning;
        },
        120000));
    ASSERT_TRUE(output.contains("VANTREL_CHILD_READY")) << output.toStdString() << child.readAllStandardError().toStdString();
    child.kill(); // SIGKILL: no checkpoint, no shutdown
    ASSERT_TRUE(child.waitForFinished(10000));
    // Qt reports a process that was ended by a signal as crashed. A normal exit would mean that
    // the child had finished by itself and perhaps saved its state while closing.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // The new client reads the folder that the killed one left; the fixture's usual preferences
    // know nothing of the draft.
    extras.preferences = std::make_shared<JsonFilePreferencesStore>(folder.path());
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    AuthoringWorkspacePanel *panel = openWorkspace(view);
    ASSERT_NE(panel, nullptr);
    auto *prompt = panel->findChild<QPlainTextEdit *>(QStringLiteral("scene-world-authoring-prompt"));
    ASSERT_NE(prompt, nullptr);
    // The draft is loaded asynchronously, so the field can be empty for a moment after the panel
    // opens.
    EXPECT_TRUE(waitUntil([&] { return prompt->toPlainText() == QString::fromStdString(text); }, 10000))
        << prompt->toPlainText().toStdString();
    EXPECT_NE(find<QWidget>(QStringLiteral("authoring-input-restored"), 5000), nullptr) << "已恢复本机输入；生成仍需你确认。";
    // Restoring fills the field and goes no further: a job starts only when the person asks for
    // it.
    EXPECT_TRUE(service().requests("POST", workflows()).empty()) << "restored, not generated";
    settle(400);
    shot(QStringLiteral("authoring_draft_restored.png"));
}

} // namespace

// The killed client passes through here as well, since it is this executable with a filter, so
// both runs are prepared in the same way.
int main(int argc, char **argv)
{
    return runSceneWorldAppTests(argc, argv);
}
