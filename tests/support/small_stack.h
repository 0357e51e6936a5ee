#pragma once

#include <QThread>

#include <cstddef>
#include <exception>
#include <string>
#include <utility>

namespace vantrel::test {

// The stack of a Windows main thread; hostile input must not exhaust it.
inline constexpr std::size_t smallStackBytes = 1024 * 1024;

// Runs work to the end on a thread with a stack of `bytes`, then rethrows what it threw.
template <class Work>
void runOnStackOf(std::size_t bytes, Work &&work)
{
    std::exception_ptr failure;
    QThread *thread = QThread::create([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread->setStackSize(static_cast<uint>(bytes));
    thread->start();
    thread->wait();
    delete thread;
    if (failure)
        std::rethrow_exception(failure);
}

// levels arrays, one inside the other: "[[[...]]]".
inline std::string nestedJsonArrays(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

} // namespace vantrel::test
