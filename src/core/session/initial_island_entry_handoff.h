#pragma once

#include <QString>
#include <QUrl>

#include <QtGlobal>

#include <functional>
#include <optional>

// The hand-off of an island's first snapshot read at sign-in. Nothing in this client ever holds an
// entry, so it is a reader slot: the router installs the snapshot-revision reader, every sign-in
// transition, invalidation and route change clears it.
class InitialIslandEntryHandoff final {
public:
    using RevisionReader = std::function<std::optional<qint64>(const QString &islandId)>;

    // Forgets the held entry; the reader and the route counter stay.
    void clear();
    // Called with the location being entered: any path but "/", "/login" and "/login/account"
    // gives the hand-off up.
    void retainRoute(const QUrl &uri);

    // Returns an id for removeRevisionReader.
    quint64 installRevisionReader(RevisionReader reader);
    // Removes (and clears) only when the given reader is still the installed one.
    void removeRevisionReader(quint64 id);

    // The installed reader's answer; a reader that throws clears the hand-off.
    [[nodiscard]] std::optional<qint64> read(const QString &islandId);

    [[nodiscard]] bool hasEntry() const { return _hasEntry; }
    [[nodiscard]] quint64 routeCounter() const { return _routeCounter; }

private:
    bool _hasEntry = false;
    RevisionReader _reader;
    quint64 _readerId = 0;
    quint64 _readerSequence = 0;
    quint64 _routeCounter = 0;
};
