/*
 * Keeps the panel size, one island workspace and the voice-priority flag in the preferences store.
 * The first two are JSON objects written as text inside a JSON string; they are checked before
 * saving, and decoding them on a read gives a verdict that decides whether the value is returned,
 * left in place or removed. The flag is a bare JSON boolean, and its store failures reach the
 * caller. The public methods hand the store, and the scheduler where the time matters, to free
 * coroutines that do the work.
 */
#include "core/preferences/preferences_local_ui_preferences.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "base/log/safe_debug_log.h"
#include "core/preferences/preference_values.h"
#include "platform/preferences_store.h"
#include "shared/crypto/sha256.h"
#include "shared/errors/format_error.h"
#include "shared/json/json_readers.h"
#include "shared/text/utf16.h"
#include "shared/text/whole_text_pattern.h"


#include <exception>

using preference_values::removeQuietly;

namespace {

// The two text limits are applied before parsing, so longer stored text is discarded without being
// parsed.
constexpr qsizetype maxPanelSizeTextLength = 1024;
constexpr qsizetype maxWorkspaceTextLength = 4096;
constexpr qsizetype maxScopePartLength = 256;
constexpr qint64 minuteMs = 60'000;
// 30 * 60,000 = 1,800,000 ms, compared with the age of a stored workspace in decodeWorkspace.
constexpr qint64 workspaceMaxAgeMs = 30 * minuteMs;
// A workspace saved up to five minutes "ahead" survives a clock that was set back a little.
constexpr qint64 workspaceMaxLeadMs = 5 * minuteMs;

// Built on the first call and shared by later ones. The pattern is one letter followed by up to 63
// letters or digits, so "map2" fits and "2map" does not.
const WholeTextPattern &panelPattern()
{
    static const WholeTextPattern pattern(u"[A-Za-z][A-Za-z0-9]{0,63}");
    return pattern;
}

const WholeTextPattern &targetObjectIdPattern()
{
    static const WholeTextPattern pattern(u"[A-Za-z0-9_-]{1,128}");
    return pattern;
}

bool isValidPanel(const QString &panel)
{
    return panelPattern().matches(panel);
}

// No target is valid, but an empty string is not, since the pattern needs at least one character.
bool isValidTarget(const std::optional<QString> &target)
{
    return !target || targetObjectIdPattern().matches(*target);
}

bool isSafeScopePart(const QString &part)
{
    return !part.isEmpty() && part.size() <= maxScopePartLength;
}

// What a read makes of a stored value: use it, leave it for its owner (another version, user or
// island), or remove it as unreadable or stale.
enum class Verdict { use, leave, discard };

// The defaults matter: an empty Decoded means "discard, no value", which is what the decoders
// return with {} and what the readers fall back to when decoding throws.
template <typename T>
struct Decoded {
    Verdict verdict = Verdict::discard;
    std::optional<T> value;
};

// Throws FormatError (or nlohmann's parse error) for a value that cannot be read.
Decoded<ContentRoomPanelSizePreference> decodePanelSize(const Json &stored)
{
    const auto text = preference_values::jsonText(stored, maxPanelSizeTextLength);
    if (!text) {
        return {};
    }
    // The stored value is a JSON string, so its content has to be parsed a second time to reach
    // the object.
    const Json root = Json::parse(*text);
    if (!root.is_object()) {
        throw FormatError("Invalid content-room panel size root.");
    }
    // Unlike the workspace, the panel size has no other version to leave alone: anything but 1
    // is unreadable and goes.
    const Json &version = wire::field(root, "version");
    const Json &width = wire::field(root, "width");
    const Json &height = wire::field(root, "height");
    // Width and height may be integers or reals, so 400 and 400.5 are both accepted; the text
    // "400" is not.
    if (version != 1 || !width.is_number() || !height.is_number()) {
        throw FormatError("Invalid content-room panel size fields.");
    }
    const ContentRoomPanelSizePreference size{width.get<double>(), height.get<double>()};
    // The same check guards saving, so a stored width of 300, for example, did not come from
    // writePanelSize; it throws here and the reader removes it.
    if (!size.isValid()) {
        throw FormatError("Invalid content-room panel size fields.");
    }
    return {Verdict::use, size};
}

// The order of checks decides what survives. Version and scope come first, so a value of another
// version or owner is left alone even if its other fields are malformed or its age is past the
// limit. Only a value of this version and scope can be discarded for its fields or age.
Decoded<IslandWorkspacePreference> decodeWorkspace(const Json &stored, const QString &scope, qint64 nowMs)
{
    const auto text = preference_values::jsonText(stored, maxWorkspaceTextLength);
    if (!text) {
        return {};
    }
    const Json root = Json::parse(*text);
    if (!root.is_object()) {
        throw FormatError("Invalid island workspace root.");
    }
    if (wire::field(root, "version") != 1) {
        return {Verdict::leave, std::nullopt};
    }
    const Json &storedScope = wire::field(root, "scope");
    // The stored scope is the hash from workspaceScope, so ids are never compared directly and the
    // text does not contain them.
    if (!storedScope.is_string() || storedScope.get_ref<const std::string &>() != scope.toStdString()) {
        return {Verdict::leave, std::nullopt};
    }
    const Json &panel = wire::field(root, "panel");
    const Json &target = wire::field(root, "targetObjectId");
    const auto savedAt = preference_values::instantMs(wire::field(root, "savedAt"));
    // A null target is the saved form of "no target". A real number in savedAt gives none from
    // instantMs and is rejected here too.
    if (!panel.is_string() || !(target.is_null() || target.is_string()) || !savedAt) {
        throw FormatError("Invalid island workspace fields.");
    }
    IslandWorkspacePreference workspace{utf16::fromUtf8(panel.get_ref<const std::string &>()), std::nullopt};
    if (target.is_string()) {
        workspace.targetObjectId = utf16::fromUtf8(target.get_ref<const std::string &>());
    }
    if (!isValidPanel(workspace.panel) || !isValidTarget(workspace.targetObjectId)) {
        throw FormatError("Invalid island workspace fields.");
    }
    // Positive when the save lies in the past. Saved at 10:00, a workspace is still used at
    // exactly 10:30 and discarded one millisecond later; if the clock now shows 09:55 it is used,
    // and any earlier it is discarded. The range check in instantMs keeps the saved time far from
    // the limits of 64 bits in this subtraction.
    const qint64 age = nowMs - *savedAt;
    if (age > workspaceMaxAgeMs || age < -workspaceMaxLeadMs) {
        return {};
    }
    return {Verdict::use, workspace};
}

QCoro::Task<std::optional<ContentRoomPanelSizePreference>> readPanelSize(std::shared_ptr<PreferencesStore> store)
{
    const QString key = QString::fromLatin1(PreferencesLocalUiPreferences::panelSizeKey);
    const auto read = co_await async::attempt(store->get(key));
    // A failed store read ends here without removing the key, so a later read can still find the
    // value.
    if (read.failed()) {
        safeDebugLog("ui-preferences-panel-size-read", read.error());
        co_return std::nullopt;
    }
    const std::optional<Json> &stored = read.value();
    if (!stored) {
        co_return std::nullopt;
    }
    // Decoding runs synchronously inside the try, and the removal is awaited only after it,
    // because co_await is not allowed in a catch handler.
    Decoded<ContentRoomPanelSizePreference> decoded;
    try {
        decoded = decodePanelSize(*stored);
    } catch (const std::exception &) {
        decoded = {};
    }
    if (decoded.verdict == Verdict::discard) {
        co_await removeQuietly(store, key);
    }
    co_return decoded.value;
}

QCoro::Task<void> writePanelSize(std::shared_ptr<PreferencesStore> store, ContentRoomPanelSizePreference size)
{
    // An invalid size is dropped without an error, and the size stored earlier stays in place.
    if (!size.isValid()) {
        co_return;
    }
    Json value = Json::object();
    value["version"] = 1;
    value["width"] = size.width;
    value["height"] = size.height;
    // The object is dumped to text and wrapped as a JSON string because jsonText accepts nothing
    // else; an object stored directly would be discarded at the next read.
    const auto saved = co_await async::attempt(
        store->set(QString::fromLatin1(PreferencesLocalUiPreferences::panelSizeKey), Json(value.dump())));
    if (saved.failed()) {
        // A lost layout preference is not worth interrupting the user for.
        safeDebugLog("ui-preferences-panel-size-save", saved.error());
    }
}

// The scheduler is held by reference and used after the wait on the store, so it has to outlive
// this running coroutine, not just the preferences object that started it.
QCoro::Task<std::optional<IslandWorkspacePreference>> readWorkspace(std::shared_ptr<PreferencesStore> store,
                                                                    async::Scheduler &scheduler, QString userId,
                                                                    QString islandId)
{
    // Ids that cannot form a scope give none before the store is touched.
    const auto scope = PreferencesLocalUiPreferences::workspaceScope(userId, islandId);
    if (!scope) {
        co_return std::nullopt;
    }
    const QString key = QString::fromLatin1(PreferencesLocalUiPreferences::islandWorkspaceKey);
    const auto read = co_await async::attempt(store->get(key));
    // Absence has to be settled here, because the decoding below dereferences the stored value.
    // Testing succeeded() first keeps value() from rethrowing outside attemptNow.
    if (read.succeeded() && !read.value()) {
        co_return std::nullopt;
    }
    // value() rethrows a failed read, so this outcome holds a read failure as well as a decoding one.
    const auto decoding =
        async::attemptNow([&] { return decodeWorkspace(*read.value(), *scope, scheduler.wallNowMs()); });
    if (decoding.failed()) {
        safeDebugLog("ui-preferences-workspace-read", decoding.error());
    }
    // A failed outcome is replaced by the default Decoded, whose discard verdict leads to the
    // removal below. A leave verdict skips the removal and still returns none.
    const Decoded<IslandWorkspacePreference> decoded =
        decoding.succeeded() ? decoding.value() : Decoded<IslandWorkspacePreference>{};
    if (decoded.verdict == Verdict::discard) {
        co_await removeQuietly(store, key);
    }
    co_return decoded.value;
}

// Writes to the single workspace key without looking at what is there. After island A saves and
// then island B, a read for A finds B's scope and gives none.
QCoro::Task<void> writeWorkspace(std::shared_ptr<PreferencesStore> store, async::Scheduler &scheduler, QString userId,
                                 QString islandId, QString panel, std::optional<QString> targetObjectId)
{
    const auto scope = PreferencesLocalUiPreferences::workspaceScope(userId, islandId);
    // Applies the same rules as decodeWorkspace, so a panel or target that a read would reject is
    // never written; the call then completes without changing the store.
    if (!scope || !isValidPanel(panel) || !isValidTarget(targetObjectId)) {
        co_return;
    }
    Json value = Json::object();
    value["version"] = 1;
    value["scope"] = scope->toStdString();
    value["panel"] = utf16::toUtf8(panel);
    // The field is written as null rather than left out, which decodeWorkspace accepts as no
    // target.
    value["targetObjectId"] = targetObjectId ? Json(utf16::toUtf8(*targetObjectId)) : Json(nullptr);
    // Taken from the same wall clock that a read compares it with, so changes to that clock shift
    // the computed age.
    value["savedAt"] = scheduler.wallNowMs();
    const auto saved = co_await async::attempt(
        store->set(QString::fromLatin1(PreferencesLocalUiPreferences::islandWorkspaceKey), Json(value.dump())));
    if (saved.failed()) {
        // Restoring the workspace is a convenience; the island home goes on without it.
        safeDebugLog("ui-preferences-workspace-save", saved.error());
    }
}

// True when the stored workspace cannot be read or belongs to this scope.
bool clearsWorkspace(const Json &stored, const QString &scope)
{
    // Looser than decodeWorkspace: text length, version and age are not looked at, so a workspace
    // of this scope is cleared even when a read would leave it or find it stale.
    if (!stored.is_string()) {
        return true;
    }
    Json root;
    try {
        root = Json::parse(stored.get_ref<const std::string &>());
    } catch (const std::exception &) {
        return true;
    }
    if (!root.is_object()) {
        return true;
    }
    // A readable object with another scope gives false, so clearing island A keeps a workspace
    // that island B saved since.
    const Json &storedScope = wire::field(root, "scope");
    return storedScope.is_string() && storedScope.get_ref<const std::string &>() == scope.toStdString();
}

// The value is read before anything is removed, because the one key is shared by all users and
// islands and may hold another pair's workspace.
QCoro::Task<void> eraseWorkspace(std::shared_ptr<PreferencesStore> store, QString userId, QString islandId)
{
    const auto scope = PreferencesLocalUiPreferences::workspaceScope(userId, islandId);
    if (!scope) {
        co_return;
    }
    const QString key = QString::fromLatin1(PreferencesLocalUiPreferences::islandWorkspaceKey);
    const auto read = co_await async::attempt(store->get(key));
    // value() rethrows a failed read, so this outcome holds a read failure as well as a check's.
    const auto checked = async::attemptNow([&] { return read.value() && clearsWorkspace(*read.value(), *scope); });
    // If the read or the check fails, ownership is unknown; the failure is logged, nothing is
    // removed and the task completes normally.
    if (checked.failed()) {
        safeDebugLog("ui-preferences-workspace-clear", checked.error());
        co_return;
    }
    // False also when nothing was stored, as the check stops at the empty value.
    const bool remove = checked.value();
    if (remove) {
        co_await removeQuietly(store, key);
    }
}

// The read is awaited without async::attempt, so a store failure is thrown to the caller instead
// of becoming false. False stands for a missing value or one that is not a boolean, and the latter
// is also removed, with failures of that removal ignored.
QCoro::Task<bool> readVoicePriority(std::shared_ptr<PreferencesStore> store)
{
    const QString key = QString::fromLatin1(PreferencesLocalUiPreferences::voicePriorityModeKey);
    const auto stored = co_await store->get(key);
    if (!stored) {
        co_return false;
    }
    if (stored->is_boolean()) {
        co_return stored->get<bool>();
    }
    co_await removeQuietly(store, key);
    co_return false;
}

QCoro::Task<void> writeVoicePriority(std::shared_ptr<PreferencesStore> store, bool enabled)
{
    // Stored as a JSON boolean, not as text, to match the is_boolean check in readVoicePriority. A
    // failure of set goes through to the caller.
    co_await store->set(QString::fromLatin1(PreferencesLocalUiPreferences::voicePriorityModeKey), Json(enabled));
}

} // namespace

PreferencesLocalUiPreferences::PreferencesLocalUiPreferences(std::shared_ptr<PreferencesStore> store,
                                                             async::Scheduler &scheduler)
    : _store(std::move(store)), _scheduler(scheduler)
{
}

// Static, so the free coroutines can call it without the object, which may be gone by then.
std::optional<QString> PreferencesLocalUiPreferences::workspaceScope(const QString &userId, const QString &islandId)
{
    if (!isSafeScopePart(userId) || !isSafeScopePart(islandId)) {
        return std::nullopt;
    }
    // The separator keeps pairs such as "ab" + "c" and "a" + "bc" from hashing the same material.
    // Changing the separator, the order or the encoding would make stored workspaces look like
    // another owner's.
    const std::string material = utf16::toUtf8(userId) + '\x1f' + utf16::toUtf8(islandId);
    return QString::fromStdString(sha256::hex(material));
}

// Each operation runs in a coroutine that owns a reference to the store and never touches this
// object after its first wait, so a caller may drop the preferences while an operation runs.
QCoro::Task<std::optional<ContentRoomPanelSizePreference>> PreferencesLocalUiPreferences::readContentRoomPanelSize()
{
    return readPanelSize(_store);
}

QCoro::Task<void> PreferencesLocalUiPreferences::saveContentRoomPanelSize(ContentRoomPanelSizePreference size)
{
    return writePanelSize(_store, size);
}

QCoro::Task<std::optional<IslandWorkspacePreference>> PreferencesLocalUiPreferences::readIslandWorkspace(QString userId,
                                                                                                       QString islandId)
{
    // The strings are moved into by-value parameters, which live in the coroutine's frame and so
    // stay valid across its waits.
    return readWorkspace(_store, _scheduler, std::move(userId), std::move(islandId));
}

QCoro::Task<void> PreferencesLocalUiPreferences::saveIslandWorkspace(QString userId, QString islandId, QString panel,
                                                                     std::optional<QString> targetObjectId)
{
    return writeWorkspace(_store, _scheduler, std::move(userId), std::move(islandId), std::move(panel),
                          std::move(targetObjectId));
}

QCoro::Task<void> PreferencesLocalUiPreferences::clearIslandWorkspace(QString userId, QString islandId)
{
    // No scheduler is passed, since clearing does not depend on the workspace's age.
    return eraseWorkspace(_store, std::move(userId), std::move(islandId));
}

QCoro::Task<bool> PreferencesLocalUiPreferences::readVoicePriorityMode()
{
    return readVoicePriority(_store);
}

QCoro::Task<void> PreferencesLocalUiPreferences::saveVoicePriorityMode(bool enabled)
{
    return writeVoicePriority(_store, enabled);
}
