/*
 * Turns the diagnostic enumerations into the short texts they are reported by, and sorts a caught
 * exception into one of the error classes. Except for the role, each name is looked up in a table
 * by the enumerator's numeric value, so a table must keep the order of its enumeration in the
 * header. The error class is found by rethrowing the exception and seeing which handler takes it.
 */
#include "features/screen_sharing/domain/screen_diagnostic_event.h"

#include "base/async/timeout.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"

#include <array>
#include <typeinfo>
#include <variant>

namespace {

template <std::size_t N>
QString nameAt(const std::array<const char16_t *, N> &names, std::size_t index)
{
    // An index past the end gives a null QString instead of an out-of-bounds read; a negative
    // enumeration value turns into a huge size_t and ends here too.
    return index < N ? QString::fromUtf16(names[index]) : QString();
}

} // namespace

QString screenDiagnosticName(ScreenDiagnosticStage stage)
{
    // Position is the only link: `snapshot` has the value 12 and takes the thirteenth entry. An
    // enumerator inserted in the header but not here would shift the names after it.
    static constexpr std::array<const char16_t *, 15> names{
        u"started", u"source", u"authorized", u"bound", u"negotiation", u"ice", u"dtls", u"key",
        u"receiving", u"decoded", u"presented", u"playing", u"snapshot", u"failed", u"ended"};
    return nameAt(names, static_cast<std::size_t>(stage));
}

QString screenDiagnosticName(ScreenDiagnosticRole role)
{
    return role == ScreenDiagnosticRole::publisher ? QStringLiteral("publisher") : QStringLiteral("viewer");
}

QString screenDiagnosticName(ScreenDiagnosticError error)
{
    static constexpr std::array<const char16_t *, 6> names{u"timeout", u"format", u"platform",
                                                           u"state",   u"type",   u"other"};
    return nameAt(names, static_cast<std::size_t>(error));
}

QString screenDiagnosticName(ScreenDiagnosticTransportState state)
{
    static constexpr std::array<const char16_t *, 6> names{u"fresh",  u"connecting", u"connected",
                                                           u"failed", u"closed",     u"unknown"};
    return nameAt(names, static_cast<std::size_t>(state));
}

QString screenDiagnosticName(ScreenDiagnosticTransport transport)
{
    static constexpr std::array<const char16_t *, 3> names{u"udp", u"tcp", u"unknown"};
    return nameAt(names, static_cast<std::size_t>(transport));
}

ScreenDiagnosticError screenDiagnosticErrorOf(const std::exception_ptr &error)
{
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, so a null one skips the handlers
        // and counts as `other`.
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const async::TimeoutError &) {
        return ScreenDiagnosticError::timeout;
    } catch (const FormatError &) {
        return ScreenDiagnosticError::format;
    } catch (const StateError &) {
        return ScreenDiagnosticError::state;
    } catch (const Json::type_error &) {
        return ScreenDiagnosticError::type;
    } catch (const std::bad_cast &) {
        return ScreenDiagnosticError::type;
    } catch (const std::bad_variant_access &) {
        // std::bad_variant_access derives from std::exception and not from std::bad_cast, so the
        // handler above would not catch it.
        return ScreenDiagnosticError::type;
    } catch (...) {
    }
    return ScreenDiagnosticError::other;
}
