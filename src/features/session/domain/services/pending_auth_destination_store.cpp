/*
 * Keeps one in-app path for use after sign-in, as a small JSON text with an expiry time in the
 * persistence slot. Targets pass through sanitizeTarget() both when saved and when read back, so
 * the slot's content is never taken at its word. peek() also tidies up: an entry it cannot use is
 * cleared on the way out, and clearIfMatches() and arrivedAt() build on that.
 */
#include "features/session/domain/services/pending_auth_destination_store.h"

#include "base/async/scheduler.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"
#include "shared/text/utf16.h"
#include "shared/text/whole_text_pattern.h"

#include <QRegularExpression>

namespace {

const WholeTextPattern &acceptedPathPattern()
{
    // Only join paths may carry the extra "/preview": "/join/ab/preview" is accepted,
    // "/islands/ab/preview" is not.
    static const WholeTextPattern pattern(u"/(?:onboarding/default-island|account/profile|island-map|diagnostics|ops)"
                                          u"|/join/[A-Za-z0-9_-]{1,128}(?:/preview)?"
                                          u"|/islands/[A-Za-z0-9_-]{1,128}");
    return pattern;
}

// The path of a relative reference: everything before the query or fragment.
QStringView pathOf(const QString &location)
{
    // Whichever sign comes first ends the path, so "/ops#a?b" gives "/ops". The result is a view
    // into location and must not outlive it.
    const qsizetype end = location.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    return end < 0 ? QStringView(location) : QStringView(location).left(end);
}

} // namespace

PendingAuthDestinationStore::PendingAuthDestinationStore(std::shared_ptr<PendingAuthDestinationPersistence> persistence,
                                                         std::chrono::milliseconds timeToLive,
                                                         const async::Scheduler &clock)
    : _persistence(std::move(persistence)), _timeToLive(timeToLive), _clock(clock)
{
}

std::optional<QString> PendingAuthDestinationStore::sanitizeTarget(const QString &target)
{
    const QStringView path = pathOf(target);
    // Whatever follows the path must be an empty query and/or an empty fragment.
    const QStringView rest = QStringView(target).mid(path.size());
    // "/ops?#" is accepted and becomes "/ops", while "/ops?tab=1" is refused rather than
    // shortened.
    if (!(rest.isEmpty() || rest == u"?" || rest == u"#" || rest == u"?#")) {
        return std::nullopt;
    }
    // Every accepted path starts with a single "/" and a letter, so it has no scheme and no
    // authority; matching the raw text also refuses percent-encoded look-alikes.
    if (!acceptedPathPattern().matches(path)) {
        return std::nullopt;
    }
    return path.toString();
}

bool PendingAuthDestinationStore::save(const QString &target)
{
    const auto path = sanitizeTarget(target);
    if (!path) {
        return false;
    }
    // The expiry is stored as an absolute UTC time, so a change of time zone does not move it:
    // saved at 12:00 UTC with 1800 s, it reads 12:30 UTC.
    const QDateTime expiresAt = _clock.wallNow().toUTC().addMSecs(_timeToLive.count());
    Json slot = Json::object();
    slot["target"] = utf16::toUtf8(*path);
    slot["expiresAt"] = utf16::toUtf8(expiresAt.toString(Qt::ISODateWithMs));
    _persistence->write(utf16::fromUtf8(slot.dump()));
    return true;
}

std::optional<QString> PendingAuthDestinationStore::peek()
{
    const auto stored = _persistence->read();
    // An empty text counts as no destination and needs no clearing.
    if (!stored || stored->isEmpty()) {
        return std::nullopt;
    }
    Json slot;
    try {
        slot = Json::parse(utf16::toUtf8(*stored));
    } catch (const Json::parse_error &) {
        _persistence->clear();
        return std::nullopt;
    }
    const Json &target = wire::field(slot, "target");
    const Json &expiresAtText = wire::field(slot, "expiresAt");
    // The type is tested first because get_ref throws on a value that is not a string; a missing
    // or unreadable time ends up as none and drops the slot below.
    const auto expiresAt = expiresAtText.is_string()
        ? wire::parseIsoDateTime(expiresAtText.get_ref<const std::string &>())
        : std::nullopt;
    if (!slot.is_object() || !target.is_string() || !expiresAt) {
        _persistence->clear();
        return std::nullopt;
    }
    // The comparison is strict: at the very moment of expiry the entry is already stale. A stale
    // entry and a path that is no longer accepted both fall through to the clear below.
    if (_clock.wallNow().toUTC() < expiresAt->toUTC()) {
        if (auto path = sanitizeTarget(utf16::fromUtf8(target.get_ref<const std::string &>()))) {
            return path;
        }
    }
    _persistence->clear();
    return std::nullopt;
}

bool PendingAuthDestinationStore::clearIfMatches(const QString &target)
{
    const auto path = sanitizeTarget(target);
    // A refused target returns before the slot is read. peek() may clear a stale slot itself, and
    // the answer is then still false.
    if (!path || peek() != path) {
        return false;
    }
    _persistence->clear();
    return true;
}

void PendingAuthDestinationStore::clear()
{
    _persistence->clear();
}

bool PendingAuthDestinationStore::arrivedAt(const QString &location)
{
    // The query is cut off first because sanitizeTarget() would refuse a location such as
    // "/ops?tab=1".
    return clearIfMatches(pathOf(location).toString());
}
