/*
 * Checks the widget that lays a veil over the content during island travel and compares the
 * settled route with the travel's destination. Fake travel and router objects hold the current
 * state and emit a signal on each change, which drives the host. The veil and the content's
 * enabled state follow a travel change at once, whereas a route change only schedules a check that
 * runs when the virtual scheduler advances. Tests therefore set the travel, settle the router, and
 * call frame before looking at resets or reconciliations.
 */
#include "app/frame/island_travel_modal_host.h"
#include "base/async/virtual_scheduler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <vector>

namespace {

// Records what the host asks for. A reset really changes the state, while a reconciliation is only
// noted.
class FakeTravel final : public QObject {
    Q_OBJECT
public:
    void set(IslandTravelModalHostState next)
    {
        // Assigned before the signal, since listeners read the state back while handling it.
        current = std::move(next);
        emit changed();
    }
    [[nodiscard]] const IslandTravelModalHostState &state() const { return current; }
    void reset()
    {
        // Counts the request, then goes idle under the next id, for example from 7 to 8. Passing
        // through set emits the signal, so the host lifts its veil in the same call.
        resets += 1;
        set({.phase = IslandTravelModalHostPhase::idle, .travelId = current.travelId + 1});
    }
    bool reconcileRouteClosedBeforeAcknowledgement(quint64 id, const QString &source, const QString &destination)
    {
        // Leaves the phase as it is and reports success, so a test sees the call itself and no
        // follow-on change.
        reconciles.push_back({id, source, destination});
        return true;
    }

    IslandTravelModalHostState current;
    int resets = 0;
    struct Reconcile {
        quint64 travelId;
        QString source;
        QString destination;
    };
    std::vector<Reconcile> reconciles;

signals:
    void changed();
};

class FakeRouter final : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] QString matchedLocation() const { return matched; }
    // Emits even when the location is unchanged, so repeated settling still counts as a route
    // change.
    void settle(const QString &location)
    {
        matched = location;
        emit changed();
    }

    QString matched = QStringLiteral("/island-map");

signals:
    void changed();
};


class TravelModalHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        field = new QLineEdit;
        veil = new QPushButton(QStringLiteral("veil"));
        // Lets the veil accept focus while the content is disabled.
        veil->setFocusPolicy(Qt::StrongFocus);
        // The host takes both widgets in as children, so they are destroyed with it and must not
        // be used after that.
        host = std::make_unique<IslandTravelModalHost>(
            bindIslandTravelModalHostTravel(travelOwner),
            field, veil, bindIslandTravelModalHostRouter(router), [](const QString &id) { return QStringLiteral("/islands/") + id; },
            scheduler);
        host->resize(640, 480);
        host->show();
    }

    IslandTravelModalHostState travelling(IslandTravelModalHostPhase phase, bool withSource = true)
    {
        return {.phase = phase,
                .travelId = 7,
                .sourceIslandId = withSource ? std::optional<QString>(QStringLiteral("isl_a")) : std::nullopt,
                .destinationIslandId = QStringLiteral("isl_b")};
    }

    // Advancing by zero runs work that is due now without moving the clock, which is enough for a
    // check scheduled for the next frame.
    void frame() { scheduler.advance(async::Millis(0)); }

    async::VirtualScheduler scheduler;
    std::shared_ptr<FakeTravel> travelOwner = std::make_shared<FakeTravel>();
    // Refers to the object owned by the pointer above, so it must be declared after it.
    FakeTravel &travel = *travelOwner;
    FakeRouter router;
    QLineEdit *field = nullptr;
    QPushButton *veil = nullptr;
    // Declared last and so destroyed first, while the scheduler, travel and router it is bound to
    // still exist.
    std::unique_ptr<IslandTravelModalHost> host;
};

TEST_F(TravelModalHostTest, TheVeilCoversTheContentAndKeepsItOutOfFocusWhileATravelCovers)
{
    // Focus assertions need an active window; without one, hasFocus would stay false for the
    // field.
    QApplication::setActiveWindow(host.get());
    field->setFocus();
    EXPECT_TRUE(field->hasFocus());
    EXPECT_FALSE(veil->isVisible());
    EXPECT_TRUE(field->isEnabled());
    EXPECT_EQ(host->childAt(10, 10), field);

    struct Case {
        IslandTravelModalHostPhase phase;
        bool veilShown;
        bool excluded;
    };
    // The order matters: the list ends with idle, so the checks after the loop see a finished
    // travel. Revealing is the odd one out, with the veil still shown but the content enabled
    // again.
    const std::vector<Case> cases = {
        {IslandTravelModalHostPhase::covering, true, true},          {IslandTravelModalHostPhase::committingRoute, true, true},
        {IslandTravelModalHostPhase::awaitingDestination, true, true}, {IslandTravelModalHostPhase::recovery, true, true},
        {IslandTravelModalHostPhase::revealing, true, false},        {IslandTravelModalHostPhase::idle, false, false},
    };
    for (const Case &c : cases) {
        travel.set(travelling(c.phase));
        SCOPED_TRACE(static_cast<int>(c.phase));
        EXPECT_EQ(veil->isVisible(), c.veilShown);
        EXPECT_EQ(host->isContentExcluded(), c.excluded);
        EXPECT_EQ(field->isEnabled(), !c.excluded);
        if (c.veilShown) {
            EXPECT_EQ(host->childAt(10, 10), veil); // above the content
        }
        if (c.excluded) {
            EXPECT_FALSE(field->hasFocus());
            // A disabled widget refuses focus, so even an explicit request must not reach the
            // covered content.
            field->setFocus();
            EXPECT_FALSE(field->hasFocus());
        }
    }
    EXPECT_EQ(host->childAt(10, 10), field);
    EXPECT_TRUE(field->hasFocus()); // given back after the travel
    EXPECT_EQ(veil->geometry(), host->rect());
}

// Away from the destination, awaiting, revealing and recovery reset the travel, while committing
// reconciles it instead. Committing also needs a source island to report; without one nothing
// happens. For example, committing from isl_a to isl_b while the route is the map reports id 7
// with isl_a and isl_b.
TEST_F(TravelModalHostTest, TheSettledRouteReconcilesTheTravel)
{
    enum class Outcome { nothing, reset, reconciled };
    struct Case {
        const char *name;
        IslandTravelModalHostState state;
        QString settledOn;
        Outcome outcome;
    };
    const QString destination = QStringLiteral("/islands/isl_b");
    const QString map = QStringLiteral("/island-map");
    const std::vector<Case> cases = {
        {"idle", {}, map, Outcome::nothing},
        {"covering is not looked at", travelling(IslandTravelModalHostPhase::covering), map, Outcome::nothing},
        {"awaiting, redirected away", travelling(IslandTravelModalHostPhase::awaitingDestination), QStringLiteral("/login"),
         Outcome::reset},
        {"awaiting, on the destination", travelling(IslandTravelModalHostPhase::awaitingDestination), destination,
         Outcome::nothing},
        {"revealing, back away", travelling(IslandTravelModalHostPhase::revealing), map, Outcome::reset},
        {"recovery, away", travelling(IslandTravelModalHostPhase::recovery), QStringLiteral("/islands/isl_c"), Outcome::reset},
        {"committing, away", travelling(IslandTravelModalHostPhase::committingRoute), map, Outcome::reconciled},
        {"committing, on the destination", travelling(IslandTravelModalHostPhase::committingRoute), destination,
         Outcome::nothing},
        {"committing without a source", travelling(IslandTravelModalHostPhase::committingRoute, false), map, Outcome::nothing},
        {"no destination",
         {.phase = IslandTravelModalHostPhase::awaitingDestination, .travelId = 3, .sourceIslandId = QStringLiteral("isl_a")},
         map,
         Outcome::nothing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counters start from zero for each case, as all cases run against the same host.
        travel.resets = 0;
        travel.reconciles.clear();
        travel.set(c.state);
        router.settle(c.settledOn);
        EXPECT_EQ(travel.resets, 0); // only after the frame
        frame();
        EXPECT_EQ(travel.resets, c.outcome == Outcome::reset ? 1 : 0);
        ASSERT_EQ(travel.reconciles.size(), c.outcome == Outcome::reconciled ? 1U : 0U);
        if (c.outcome == Outcome::reconciled) {
            EXPECT_EQ(travel.reconciles[0].travelId, 7U);
            EXPECT_EQ(travel.reconciles[0].source, QStringLiteral("isl_a"));
            EXPECT_EQ(travel.reconciles[0].destination, QStringLiteral("isl_b"));
        }
        if (c.outcome == Outcome::reset) {
            EXPECT_FALSE(veil->isVisible());
            EXPECT_TRUE(field->isEnabled());
        }
    }
}

TEST_F(TravelModalHostTest, SeveralRouteChangesInOneFrameGiveOneCheckOnTheSettledRoute)
{
    travel.set(travelling(IslandTravelModalHostPhase::awaitingDestination));
    router.settle(QStringLiteral("/islands/isl_a"));
    router.settle(QStringLiteral("/"));
    // The middle locations would each have caused a reset on their own. Only the location in place
    // when the frame runs is compared, and that is the destination.
    router.settle(QStringLiteral("/islands/isl_b")); // settles on the destination
    frame();
    EXPECT_EQ(travel.resets, 0);

    router.settle(QStringLiteral("/islands/isl_b"));
    // The reverse order: the destination is passed through but the route ends on the login page,
    // so one reset follows, not two.
    router.settle(QStringLiteral("/login"));
    frame();
    EXPECT_EQ(travel.resets, 1);
    // Nothing is scheduled any more, so another frame must not repeat the reset.
    frame();
    EXPECT_EQ(travel.resets, 1);
}

TEST_F(TravelModalHostTest, TheListenerMovesWithTheRouter)
{
    FakeRouter other;
    travel.set(travelling(IslandTravelModalHostPhase::awaitingDestination));
    router.settle(QStringLiteral("/login")); // scheduled for the old router
    // Changing the router has to cancel the pending check, not redirect it. The new router starts
    // on the map, which is not the destination either, so a check against it would also have reset
    // the travel.
    host->setRouter(bindIslandTravelModalHostRouter(other));
    frame();
    EXPECT_EQ(travel.resets, 0);

    router.settle(QStringLiteral("/login"));
    frame();
    EXPECT_EQ(travel.resets, 0);

    // The travel is still awaiting its destination, so the first change on the new router is
    // enough to reset it.
    other.settle(QStringLiteral("/login"));
    frame();
    EXPECT_EQ(travel.resets, 1);
}

TEST_F(TravelModalHostTest, AScheduledCheckAfterTheHostIsGoneDoesNothing)
{
    travel.set(travelling(IslandTravelModalHostPhase::awaitingDestination));
    router.settle(QStringLiteral("/login"));
    // Destroys the host between scheduling and the frame. The travel and route would call for a
    // reset, so a count of zero shows that the scheduled check did not act for a host that is
    // gone.
    host.reset();
    frame();
    EXPECT_EQ(travel.resets, 0);
}

} // namespace

#include "island_travel_modal_host_test.moc"
