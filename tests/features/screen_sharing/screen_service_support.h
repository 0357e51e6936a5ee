#pragma once

#include "base/async/virtual_scheduler.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

// Real sockets and HTTP, virtual time-outs: turns the event loop and the virtual scheduler's
// microtasks until `done` holds or `timeoutMs` of real time passed.
inline bool pumpScreenService(async::VirtualScheduler &time, const std::function<bool()> &done, int timeoutMs = 8000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        time.runMicrotasks();
    }
    return true;
}

// The member of `token` enters the voice room with the entry attempt, as the Windows client.
inline void enterScreenVoiceRoom(vantrel::test::LocalService &service, const QString &roomId, const QString &attempt,
                                 const char *token)
{
    const auto exchange = service.send(
        "POST", QStringLiteral("/voice-rooms/%1/enter").arg(roomId),
        QByteArray::fromStdString(
            nlohmann::json{{"entryAttemptId", attempt.toStdString()}, {"device", "windows"}}.dump()),
        {{"authorization", QByteArray("Bearer ") + token}, {"content-type", "application/json"}});
    ASSERT_EQ(exchange.status, 200) << exchange.body.toStdString();
}
