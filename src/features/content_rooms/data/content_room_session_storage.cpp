/*
 * Keeps the entries in one list ordered by last use, beside a running total of their value bytes.
 * A read moves its entry to the end and a write appends a new one, so eviction can work from the
 * front. Writing and unpinning both finish with trim(), which drops unpinned entries until the
 * entry count and the byte total fit again.
 */
#include "features/content_rooms/data/content_room_session_storage.h"

namespace {

// Counts the UTF-8 size straight from the UTF-16 units, without a converted copy. For "aé€" the
// sum is 1 + 2 + 3 = 6; a surrogate pair adds 4 and skips its second unit, and a lone surrogate
// counts 3, as much as the replacement character takes.
qint64 utf8Length(const QString &text)
{
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

} // namespace

qsizetype InMemoryContentRoomSessionStorage::indexOf(const QString &key) const
{
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        if (_entries.at(i).key == key) {
            return i;
        }
    }
    return -1;
}

std::optional<QString> InMemoryContentRoomSessionStorage::read(const QString &key)
{
    const qsizetype index = indexOf(key);
    if (index < 0) {
        return std::nullopt;
    }
    _entries.move(index, _entries.size() - 1);
    return _entries.constLast().value;
}

void InMemoryContentRoomSessionStorage::write(const QString &key, const QString &value)
{
    // Takes out an older entry of the same key together with its bytes, so that keys stay unique
    // and the total counts each value once.
    remove(key);
    const qint64 bytes = utf8Length(value);
    _entries.append({key, value, bytes});
    _usedBytes += bytes;
    // A value above maxBytes evicts the unpinned entries before it and then, unless its key is
    // pinned, itself.
    trim();
}

void InMemoryContentRoomSessionStorage::remove(const QString &key)
{
    const qsizetype index = indexOf(key);
    if (index < 0) {
        return;
    }
    _usedBytes -= _entries.at(index).bytes;
    _entries.removeAt(index);
}

void InMemoryContentRoomSessionStorage::pin(const QString &key)
{
    ++_pins[key];
}

void InMemoryContentRoomSessionStorage::unpin(const QString &key)
{
    const auto it = _pins.find(key);
    if (it != _pins.end()) {
        if (*it > 1) {
            --*it;
        } else {
            _pins.erase(it);
        }
    }
    trim();
}

void InMemoryContentRoomSessionStorage::clearNamespace(const QString &prefix)
{
    // Runs backwards so that a removal does not shift the entries still to be visited.
    for (qsizetype i = _entries.size() - 1; i >= 0; --i) {
        if (_entries.at(i).key.startsWith(prefix)) {
            _usedBytes -= _entries.at(i).bytes;
            _entries.removeAt(i);
        }
    }
}

QList<QString> InMemoryContentRoomSessionStorage::keys() const
{
    QList<QString> keys;
    for (const Entry &entry : _entries) {
        keys.append(entry.key);
    }
    return keys;
}

void InMemoryContentRoomSessionStorage::trim()
{
    // The keys are copied out first, oldest in front, because remove() changes _entries while the
    // second loop runs.
    QList<QString> unpinned;
    for (const Entry &entry : _entries) {
        if (!_pins.contains(entry.key)) {
            unpinned.append(entry.key);
        }
    }
    for (const QString &key : unpinned) {
        if (_entries.size() <= maxEntries && _usedBytes <= maxBytes) {
            return;
        }
        remove(key);
    }
}

std::shared_ptr<ContentRoomSessionStorage> createContentRoomSessionStorage()
{
    return std::make_shared<InMemoryContentRoomSessionStorage>();
}
