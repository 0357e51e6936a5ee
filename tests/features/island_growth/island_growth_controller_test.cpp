/*
 * Checks when the island growth controller reads, which answers it applies and when it hands out a
 * signature notice. A reader that holds each call lets a test choose when, in which order and how
 * a read ends, while a settable clock decides what is stale. Results are checked through the view
 * state, the number of reads and the pending notice. The last test covers the texts made from a
 * signature.
 */
#include "features/island_growth/controllers/island_growth_controller.h"
#include "features/island_growth/domain/island_growth_texts.h"
#include "../islands/held_calls.h"

#include <gtest/gtest.h>

namespace {

using Stage = IslandGrowthStage;
using Kind = IslandGrowthSignatureKind;

// Each fetch stays pending until the test answers or fails it, so a test can look at the
// controller in the middle of a read.
class HeldGrowthReader final : public IslandGrowthReader {
public:
    HeldCalls<IslandGrowthProfile, QString> fetch;
    QCoro::Task<IslandGrowthProfile> fetchGrowth(QString islandId) override { return fetch.call(islandId); }
};

IslandGrowthProfile profile(Stage stage, std::optional<IslandGrowthMilestoneSignature> current = std::nullopt)
{
    IslandGrowthProfile value{.stage = stage, .fogBasisPoints = 1000};
    if (current)
        value.signature = IslandGrowthSignatureProjection{current, std::nullopt};
    return value;
}

// The clock lambda captures this, so a copied fixture would read the time of the original; copying
// is therefore disabled. The destructor abandons pending calls while the controller still exists.
// The reader and the time come before the controller because its initialiser uses them.
struct Fixture {
    Fixture() = default;
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;
    ~Fixture() { reader->fetch.abandon(); }
    std::shared_ptr<HeldGrowthReader> reader = std::make_shared<HeldGrowthReader>();
    async::Millis now{0};
    IslandGrowthController controller{QStringLiteral("isl_1"), reader, true, [this] { return now; }};
};

TEST(IslandGrowthController, RefreshIfStaleWaitsFifteenMinutesAndJoinsTheRefreshInFlight)
{
    Fixture f;
    auto first = f.controller.refreshIfStale();
    EXPECT_TRUE(f.controller.refreshIfStale().sameAs(first));
    f.reader->fetch.answer(profile(Stage::growing));
    // The last success was at time 0. At 899,999 ms it still counts as fresh and the call returns
    // a finished task without reading; at exactly 900,000 ms a second read starts.
    f.now = std::chrono::minutes(15) - async::Millis(1);
    EXPECT_TRUE(f.controller.refreshIfStale().isReady());
    EXPECT_EQ(f.reader->fetch.count(), 1);
    f.now = std::chrono::minutes(15);
    auto stale = f.controller.refreshIfStale();
    EXPECT_EQ(f.reader->fetch.count(), 2);
    EXPECT_EQ(f.controller.viewState().status, IslandGrowthLoadStatus::loading);
    EXPECT_TRUE(f.controller.viewState().profile); // still drawn while loading
}

TEST(IslandGrowthController, FailureStatusDependsOnWhetherAProfileWasShown)
{
    struct Case {
        ApiFailure failure;
        IslandGrowthLoadStatus status;
    };
    // With no profile to fall back on, a failure decides the status: not ready and not found mean
    // unavailable, a server failure means error.
    for (const Case &c : {Case{apiFailure(ApiFailureKind::validation, "ISLAND_GROWTH_NOT_READY"), IslandGrowthLoadStatus::unavailable},
                          Case{apiFailure(ApiFailureKind::notFound, "NOT_FOUND"), IslandGrowthLoadStatus::unavailable},
                          Case{apiFailure(ApiFailureKind::server, "SERVER_ERROR", {}, 500), IslandGrowthLoadStatus::error}}) {
        Fixture f;
        auto read = f.controller.refresh();
        f.reader->fetch.fail(c.failure);
        EXPECT_EQ(f.controller.viewState().status, c.status);
        EXPECT_EQ(f.controller.viewState().failure->code(), c.failure.code());
    }
    Fixture f;
    auto read = f.controller.refresh();
    f.reader->fetch.answer(profile(Stage::budding));
    // Once a profile has been shown, a failed read keeps both it and the ready status, and the
    // failure is recorded beside them. The age still counts from the last success, so
    // refreshIfStale() does not read again.
    auto again = f.controller.refresh();
    f.reader->fetch.fail(apiFailure(ApiFailureKind::server, "SERVER_ERROR", {}, 500));
    EXPECT_EQ(f.controller.viewState().status, IslandGrowthLoadStatus::ready);
    EXPECT_EQ(f.controller.viewState().profile->stage, Stage::budding);
    EXPECT_EQ(f.controller.viewState().failure->code(), "SERVER_ERROR");
    auto stillStale = f.controller.refreshIfStale();
    EXPECT_EQ(f.reader->fetch.count(), 2); // the last success is recent
}

TEST(IslandGrowthController, OnlyTheLatestOfOverlappingRefreshesApplies)
{
    Fixture f;
    // Unlike refreshIfStale(), refresh() starts a new read even while one is pending. The second
    // call, index 1, is answered first; the late answer to the first call must not replace it.
    auto older = f.controller.refresh();
    auto newer = f.controller.refresh();
    f.reader->fetch.answer(profile(Stage::thriving), 1);
    f.reader->fetch.answer(profile(Stage::seedling));
    EXPECT_EQ(f.controller.viewState().profile->stage, Stage::thriving);
}

TEST(IslandGrowthController, NoticeFollowsAMatchingFetchOncePerSignature)
{
    Fixture f;
    const IslandGrowthMilestoneSignature formed{Stage::growing, Kind::coCreation, std::nullopt};
    // A formed signature is only a hint until a fetched profile carries the same one. The hint
    // survives the mismatching read below, the matching read releases the notice, and taking the
    // notice clears it. Noting the same signature again later gives no second notice.
    f.controller.noteSignatureFormed({Stage::growing, Kind::coCreation, std::nullopt});
    EXPECT_FALSE(f.controller.takePendingSignatureNotice());

    auto mismatch = f.controller.refresh();
    f.reader->fetch.answer(profile(Stage::growing, IslandGrowthMilestoneSignature{Stage::budding, Kind::coCreation}));
    EXPECT_FALSE(f.controller.takePendingSignatureNotice()); // the hint waits for a matching fetch

    auto matching = f.controller.refresh();
    f.reader->fetch.answer(profile(Stage::growing, formed));
    EXPECT_EQ(f.controller.takePendingSignatureNotice(), formed);
    EXPECT_FALSE(f.controller.takePendingSignatureNotice());

    f.controller.noteSignatureFormed({Stage::growing, Kind::coCreation, std::nullopt});
    auto repeat = f.controller.refresh();
    f.reader->fetch.answer(profile(Stage::growing, formed));
    EXPECT_FALSE(f.controller.takePendingSignatureNotice());
}

TEST(IslandGrowthController, DisabledControllerNeverReads)
{
    auto reader = std::make_shared<HeldGrowthReader>();
    // The false argument disables the controller, so a refresh returns a finished task and the
    // reader is not called.
    IslandGrowthController controller(QStringLiteral("isl_1"), reader, false, [] { return async::Millis(0); });
    EXPECT_EQ(controller.viewState().status, IslandGrowthLoadStatus::disabled);
    EXPECT_TRUE(controller.refresh().isReady());
    EXPECT_EQ(reader->fetch.count(), 0);
}

TEST(IslandGrowthTexts, LabelsNoticesAndDescriptions)
{
    const IslandGrowthSignatureProjection forming{std::nullopt, Stage::growing};
    EXPECT_EQ(islandGrowthSignatureLabel(forming), "气质形成中");
    EXPECT_EQ(islandGrowthSignatureDescription(forming), "岛屿的气质仍在形成中。它会从大家真实留下的日常里慢慢显现。");
    // With a current signature, the label joins its two kinds, although a further stage is set as
    // well. Without one, as above, the text says that the signature is still forming.
    const IslandGrowthSignatureProjection both{IslandGrowthMilestoneSignature{Stage::budding, Kind::homecoming, Kind::resonance},
                                               Stage::thriving};
    EXPECT_EQ(islandGrowthSignatureLabel(both), "归栖 · 共鸣");
    EXPECT_EQ(islandGrowthSignatureNoticeText(*both.current), "岛屿形成了新的气质：归栖，也带着共鸣");
    EXPECT_EQ(islandGrowthSignatureDescription(both), "持续回来与彼此照面，让这里慢慢像一个归处。");
}

} // namespace
