#pragma once

// Actions of the island home that would abandon unfinished authoring work without leaving the
// island: signing out ("logout"), the voice-priority switch ("voice-priority",
// "voice-priority-false"), the sharing panel ("sharing") and choosing a panel ("panel-" followed
// by the panel kind's name). The application puts its authoring departure guard here, which may
// first ask the user; without one every action runs while the asking view lives.

#include "base/providers/provider.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// Runs `action` with a permit to leave `source` (the current location) for "action:" followed by
// `name`, asked for on behalf of `context` (the view that asks, the dialog's parent); answers
// whether the action ran. A refused permit, or a context gone meanwhile, leaves it undone.
using IslandHomeLocalAction = std::function<QCoro::Task<bool>(QPointer<QObject> context, QString source, QString name,
                                                              std::function<QCoro::Task<void>()> action)>;

extern const providers::Provider<IslandHomeLocalAction> islandHomeLocalActionProvider;

// The pseudo-destination of a local action: "action:" followed by its name.
[[nodiscard]] QString islandHomeLocalActionDestination(const QString &name);
