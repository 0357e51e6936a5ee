/*
 * Turns failures into log lines made of a tag and the C++ type of the error. A caught exception, a
 * stored pointer and the exception being handled all end in readableTypeName(), and finished lines
 * go through write() to one logging category. Each function that logs checks safeDebugLogEnabled()
 * first, so a disabled log formats and rethrows nothing.
 */
#include "base/log/safe_debug_log.h"

#include <QDebug>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define VANTREL_HAS_CXXABI 1
#endif

Q_LOGGING_CATEGORY(vantrelSafeDebugLog, "vantrel.debug")

namespace {

#ifdef QT_NO_DEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

QString readableTypeName(const std::type_info &type)
{
#ifdef VANTREL_HAS_CXXABI
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
    // "St13runtime_error" becomes "std::runtime_error"; on failure the raw name is returned
    // instead.
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    if (status == 0 && demangled) {
        return QString::fromUtf8(demangled.get());
    }
    return QString::fromUtf8(type.name());
#else
    // MSVC names are already readable ("class ApiFailure").
    QString name = QString::fromUtf8(type.name());
    for (const auto prefix : {QStringLiteral("class "), QStringLiteral("struct ")}) {
        if (name.startsWith(prefix)) {
            name.remove(0, prefix.size());
        }
    }
    return name;
#endif
}

// The type of the exception being handled, whatever was thrown.
QString currentExceptionTypeName()
{
    // Rethrows the exception being handled so that the handlers below can sort it by type. With
    // none active a bare throw terminates the program, so callers must be inside a handler or test
    // std::current_exception() first.
    try {
        throw;
    } catch (const std::exception &error) {
        return exceptionTypeName(error);
    } catch (...) {
#ifdef VANTREL_HAS_CXXABI
        // Reached by types outside std::exception: a thrown int still logs as "int" here.
        if (const std::type_info *type = abi::__cxa_current_exception_type()) {
            return readableTypeName(*type);
        }
#endif
        return QStringLiteral("unknown");
    }
}

void write(const QString &line)
{
    qCDebug(vantrelSafeDebugLog).noquote() << line;
}

} // namespace

bool safeDebugLogEnabled()
{
    return kDebugBuild || qEnvironmentVariableIntValue("VANTREL_DEBUG_LOG") == 1;
}

QString safeDebugLogLine(QAnyStringView tag, QAnyStringView typeName)
{
    return tag.toString() + QStringLiteral(" failed (") + typeName.toString() + QStringLiteral(").");
}

QString exceptionTypeName(const std::exception &error)
{
    return readableTypeName(typeid(error));
}

QString exceptionTypeName(const std::exception_ptr &error)
{
    // std::rethrow_exception must not be given a null pointer.
    if (!error) {
        return QStringLiteral("unknown");
    }
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return currentExceptionTypeName();
    }
}

void safeDebugLog(QAnyStringView tag)
{
    if (!safeDebugLogEnabled()) {
        return;
    }
    write(tag.toString() + QStringLiteral(" failed."));
}

void safeDebugNotice(QAnyStringView line)
{
    if (!safeDebugLogEnabled()) {
        return;
    }
    write(line.toString());
}

void safeDebugLog(QAnyStringView tag, const std::exception &error)
{
    if (!safeDebugLogEnabled()) {
        return;
    }
    write(safeDebugLogLine(tag, exceptionTypeName(error)));
}

void safeDebugLog(QAnyStringView tag, const std::exception_ptr &error)
{
    if (!safeDebugLogEnabled()) {
        return;
    }
    if (!error) {
        safeDebugLog(tag);
        return;
    }
    write(safeDebugLogLine(tag, exceptionTypeName(error)));
}

void safeDebugLogCurrentException(QAnyStringView tag)
{
    if (!safeDebugLogEnabled()) {
        return;
    }
    if (!std::current_exception()) {
        safeDebugLog(tag);
        return;
    }
    write(safeDebugLogLine(tag, currentExceptionTypeName()));
}
