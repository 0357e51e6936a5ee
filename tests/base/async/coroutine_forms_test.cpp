#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <functional>
#include <memory>
#include <string>

// The coroutine forms that GCC 12 compiles wrongly with QCoro (docs/architecture.md), each beside
// the form the code uses instead. The wrong form runs only where the compiler gets it right, so
// this suite shows what a compiler upgrade would allow: build with scripts/build-clang to see it.

namespace {

// Really suspends, through the event loop, so the awaiting frame is resumed from outside.
QCoro::Task<std::string> afterATurn(std::function<std::string()> make)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
    co_return make();
}

// A std::function built inside the co_await expression: GCC 12 destroys the temporary twice.
[[maybe_unused]] QCoro::Task<std::string> functionTemporaryInsideTheAwait()
{
    std::string all;
    const std::string letter(32, 'x');
    for (int i = 0; i < 20; ++i) {
        all += co_await afterATurn(std::function<std::string()>([letter] { return letter.substr(0, 1); }));
    }
    co_return all;
}

// The same with the function named before the co_await, as the code writes it.
QCoro::Task<std::string> functionNamedFirst()
{
    std::string all;
    const std::string letter(32, 'x');
    for (int i = 0; i < 20; ++i) {
        const std::function<std::string()> make = [letter] { return letter.substr(0, 1); };
        all += co_await afterATurn(make);
    }
    co_return all;
}

// A struct of the kind options and descriptions are: built by braces it is an aggregate.
struct Note {
    int kind = 0;
    std::shared_ptr<std::string> text;
};

QCoro::Task<long> heldAfterATurn(Note note)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
    co_return note.text.use_count();
}

// An aggregate built by braces inside the co_await expression: GCC 12 destroys it twice, which
// releases the shared text once more than it was taken.
[[maybe_unused]] QCoro::Task<long> aggregateTemporaryInsideTheAwait(std::shared_ptr<std::string> text)
{
    co_return co_await heldAfterATurn({1, text});
}

// The same with the aggregate named first.
QCoro::Task<long> aggregateNamedFirst(std::shared_ptr<std::string> text)
{
    const Note note{1, text};
    co_return co_await heldAfterATurn(note);
}

} // namespace

TEST(CoroutineForms, AnAggregateNamedBeforeTheAwaitIsReleasedOnce)
{
    const auto text = std::make_shared<std::string>("x");
    EXPECT_GE(vantrel::test::awaitResult(aggregateNamedFirst(text)), 2) << "the note holds the text across the turn";
    EXPECT_EQ(text.use_count(), 1);
}

TEST(CoroutineForms, AFunctionNamedBeforeTheAwaitSurvivesEveryResume)
{
    EXPECT_EQ(vantrel::test::awaitResult(functionNamedFirst()), std::string(20, 'x'));
}

#if defined(__clang__)
TEST(CoroutineForms, AnAggregateTemporaryInsideTheAwaitIsReleasedOnce)
{
    const auto text = std::make_shared<std::string>("x");
    (void)vantrel::test::awaitResult(aggregateTemporaryInsideTheAwait(text));
    EXPECT_EQ(text.use_count(), 1);
}

TEST(CoroutineForms, AFunctionTemporaryInsideTheAwaitIsDestroyedOnce)
{
    EXPECT_EQ(vantrel::test::awaitResult(functionTemporaryInsideTheAwait()), std::string(20, 'x'));
}
#endif
