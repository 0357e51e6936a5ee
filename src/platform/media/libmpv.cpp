/*
 * Binds libmpv at run time instead of linking to it: the functions in the libmpv namespace forward
 * to pointers looked up in the shared library. The first use loads it, and the outcome, success or
 * failure, stays for the rest of the process. Functions that take a handle do not check for a
 * missing library, so their handle has to come from a successful create().
 */
#include "platform/media/libmpv.h"

#include "base/log/safe_debug_log.h"

#include <QLibrary>
#include <QStringList>
#include <QThread>

#include <optional>
#include <utility>

namespace {

// The pointer types come from the header's declarations through decltype, which keeps the
// signatures in step with it without referring to the symbols at link time.
struct Entries {
    decltype(&::mpv_client_api_version) clientApiVersion = nullptr;
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype(&::mpv_set_option_string) setOptionString = nullptr;
    decltype(&::mpv_set_property_string) setPropertyString = nullptr;
    decltype(&::mpv_set_property_async) setPropertyAsync = nullptr;
    decltype(&::mpv_get_property) getProperty = nullptr;
    decltype(&::mpv_observe_property) observeProperty = nullptr;
    decltype(&::mpv_command) command = nullptr;
    decltype(&::mpv_command_async) commandAsync = nullptr;
    decltype(&::mpv_wait_event) waitEvent = nullptr;
    decltype(&::mpv_set_wakeup_callback) setWakeupCallback = nullptr;
    decltype(&::mpv_error_string) errorString = nullptr;
};

// Answers false for a missing symbol, which ends the && chain in load() at the first gap.
template <typename F>
bool resolve(QLibrary &library, const char *name, F &entry)
{
    entry = reinterpret_cast<F>(library.resolve(name));
    return entry != nullptr;
}

// The library of the client API major version built against (libmpv.so.2 for 2.x; the Windows
// builds name it libmpv-2.dll or mpv-2.dll), kept loaded for the process, like a linked library.
std::optional<Entries> load()
{
    constexpr unsigned long built = MPV_CLIENT_API_VERSION;
    // The major version sits above the low 16 bits and the minor within them: 0x20003 is 2.3,
    // giving major 2 and the suffix "-2".
    constexpr int major = int(built >> 16);
    const QString versioned = QStringLiteral("-%1").arg(major);
    // A version of -1 tells QLibrary to add no version number to the file name.
    const std::pair<QString, int> candidates[] = {
        {QStringLiteral("mpv"), major}, {QStringLiteral("libmpv") + versioned, -1}, {QStringLiteral("mpv") + versioned, -1}};
    // The handle may go: a loaded library stays loaded until it is unloaded explicitly.
    QLibrary library;
    bool opened = false;
    for (const auto &[name, version] : candidates) {
        library.setFileNameAndVersion(name, version);
        if ((opened = library.load())) {
            break;
        }
    }
    if (!opened) {
        safeDebugLog("libmpv-load");
        return std::nullopt;
    }
    Entries entries;
    const bool complete = resolve(library, "mpv_client_api_version", entries.clientApiVersion)
                          && resolve(library, "mpv_create", entries.create)
                          && resolve(library, "mpv_initialize", entries.initialize)
                          && resolve(library, "mpv_terminate_destroy", entries.terminateDestroy)
                          && resolve(library, "mpv_set_option_string", entries.setOptionString)
                          && resolve(library, "mpv_set_property_string", entries.setPropertyString)
                          && resolve(library, "mpv_set_property_async", entries.setPropertyAsync)
                          && resolve(library, "mpv_get_property", entries.getProperty)
                          && resolve(library, "mpv_observe_property", entries.observeProperty)
                          && resolve(library, "mpv_command", entries.command)
                          && resolve(library, "mpv_command_async", entries.commandAsync)
                          && resolve(library, "mpv_wait_event", entries.waitEvent)
                          && resolve(library, "mpv_set_wakeup_callback", entries.setWakeupCallback)
                          && resolve(library, "mpv_error_string", entries.errorString);
    // Calls and structures of a newer minor version are not there in an older library.
    const unsigned long found = complete ? entries.clientApiVersion() : 0;
    // The major must match and the minor may not be lower: built against 2.3, a 2.5 library is
    // accepted while 2.1 and 3.0 are refused. An incomplete library is refused without calling
    // into it.
    if (!complete || (found >> 16) != (built >> 16) || (found & 0xffff) < (built & 0xffff)) {
        safeDebugLog("libmpv-version");
        return std::nullopt;
    }
    return entries;
}

// Loaded by the first caller; read-only afterwards, from any thread (the players end their
// engines on threads of their own).
const Entries *entries()
{
    // Initialisation of a local static runs once even when threads race for it; the others wait
    // for the result.
    static const std::optional<Entries> loaded = load();
    return loaded ? &*loaded : nullptr;
}

// Calls that take a handle: the library was loaded when the handle was created.
const Entries &loadedEntries()
{
    // Dereferences without a check, so it may be reached only after entries() has succeeded.
    return *entries();
}

} // namespace

namespace libmpv {

bool available()
{
    return entries() != nullptr;
}

mpv_handle *create()
{
    const Entries *e = entries();
    // Null means either that the library is unavailable or that mpv could not create a handle.
    return e ? e->create() : nullptr;
}

int initialize(mpv_handle *ctx)
{
    return loadedEntries().initialize(ctx);
}

void terminateDestroy(mpv_handle *ctx)
{
    loadedEntries().terminateDestroy(ctx);
}

// Ending an engine blocks until it has shut down, so it runs on a thread of its own. The handle
// must not be used after this call. The QThread object belongs to the calling thread, so `ended`
// runs there, through its event loop, and without a running loop neither the callback nor the
// cleanup happens.
void terminateDestroyInBackground(mpv_handle *ctx, std::function<void()> ended)
{
    QThread *ender = QThread::create([ctx] { terminateDestroy(ctx); });
    QObject::connect(ender, &QThread::finished, ender, [ender, ended = std::move(ended)] {
        if (ended) {
            ended();
        }
        // Deferred, because this handler runs on a signal of the very object being deleted.
        ender->deleteLater();
    });
    ender->start();
}

int setOptionString(mpv_handle *ctx, const char *name, const char *data)
{
    return loadedEntries().setOptionString(ctx, name, data);
}

// Belongs between create() and initialize(), since mpv acts on options such as config and
// load-scripts while initialising. Results are ignored, so an option that one library does not
// know does not stop the rest from being set.
void closeToOutside(mpv_handle *ctx)
{
    for (const auto &[name, value] : {std::pair{"config", "no"}, {"load-scripts", "no"}, {"ytdl", "no"},
                                      {"load-stats-overlay", "no"}, {"load-osd-console", "no"},
                                      {"load-auto-profiles", "no"}, {"terminal", "no"},
                                      {"input-default-bindings", "no"}, {"input-vo-keyboard", "no"},
                                      {"osc", "no"}}) {
        setOptionString(ctx, name, value);
    }
}

int setPropertyString(mpv_handle *ctx, const char *name, const char *data)
{
    return loadedEntries().setPropertyString(ctx, name, data);
}

// Returns once the request is queued; the outcome arrives later through waitEvent() as a reply
// event carrying replyUserdata.
int setPropertyAsync(mpv_handle *ctx, uint64_t replyUserdata, const char *name, mpv_format format, void *data)
{
    return loadedEntries().setPropertyAsync(ctx, replyUserdata, name, format, data);
}

// `data` must point to storage that fits `format`. mpv_free is not among the bound entries, so
// formats whose result has to be freed, such as MPV_FORMAT_STRING, cannot be released through this
// namespace.
int getProperty(mpv_handle *ctx, const char *name, mpv_format format, void *data)
{
    return loadedEntries().getProperty(ctx, name, format, data);
}

// Changes are delivered as property-change events from waitEvent(), marked with replyUserdata so
// the caller can tell its observations apart.
int observeProperty(mpv_handle *ctx, uint64_t replyUserdata, const char *name, mpv_format format)
{
    return loadedEntries().observeProperty(ctx, replyUserdata, name, format);
}

// `args` must end with a null pointer, here and in commandAsync(). This variant waits for the
// command to finish.
int command(mpv_handle *ctx, const char **args)
{
    return loadedEntries().command(ctx, args);
}

int commandAsync(mpv_handle *ctx, uint64_t replyUserdata, const char **args)
{
    return loadedEntries().commandAsync(ctx, replyUserdata, args);
}

// The event belongs to mpv and stays valid only until the next call on the same handle, so copy
// what is needed. A timeout of 0 polls, and a negative one waits without limit.
mpv_event *waitEvent(mpv_handle *ctx, double timeout)
{
    return loadedEntries().waitEvent(ctx, timeout);
}

// mpv may call back from any of its threads, and the callback must not call mpv itself; it should
// only wake the thread that then drains waitEvent().
void setWakeupCallback(mpv_handle *ctx, void (*callback)(void *), void *data)
{
    loadedEntries().setWakeupCallback(ctx, callback, data);
}

const char *errorString(int error)
{
    // Takes no handle, so unlike most calls here it can be reached without a loaded library and
    // needs its own fallback text.
    const Entries *e = entries();
    return e ? e->errorString(error) : "libmpv is not available";
}

} // namespace libmpv
