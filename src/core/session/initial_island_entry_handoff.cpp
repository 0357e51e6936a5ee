/*
 * Keeps one replaceable revision reader and a count of the routes entered. Each installation gets
 * a new id, and only the latest id can remove the reader.
 */
#include "core/session/initial_island_entry_handoff.h"

void InitialIslandEntryHandoff::clear()
{
    _hasEntry = false;
}

void InitialIslandEntryHandoff::retainRoute(const QUrl &uri)
{
    const QString path = uri.path();
    if (path == QLatin1String("/") || path == QLatin1String("/login") || path == QLatin1String("/login/account")) {
        return;
    }
    ++_routeCounter;
    clear();
}

quint64 InitialIslandEntryHandoff::installRevisionReader(RevisionReader reader)
{
    _reader = std::move(reader);
    // Ids start at 1, leaving 0 for "none installed". After a second installation, removing id 1
    // does nothing.
    _readerId = ++_readerSequence;
    return _readerId;
}

void InitialIslandEntryHandoff::removeRevisionReader(quint64 id)
{
    if (id == 0 || id != _readerId) {
        return;
    }
    _reader = {};
    _readerId = 0;
    clear();
}

std::optional<qint64> InitialIslandEntryHandoff::read(const QString &islandId)
{
    if (!_reader) {
        return std::nullopt;
    }
    // The copy keeps the callback alive if it replaces or removes the reader while running.
    const RevisionReader reader = _reader;
    try {
        return reader(islandId);
    } catch (...) {
        clear();
        return std::nullopt;
    }
}
