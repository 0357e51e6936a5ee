#pragma once

#include <QAnyStringView>
#include <QLoggingCategory>
#include <QString>

#include <exception>

// The debug log of failures that a caller swallows (clean-up steps, best-effort refreshes,
// rollbacks). It writes what failed and the type of the error, never the error's text: messages
// of failures may carry tokens, keys, signed URLs or personal data.
//
//   try { ... } catch (const std::exception &error) { safeDebugLog("voice-room-entry-rollback", error); }
//   try { ... } catch (...) { safeDebugLogCurrentException("island-refresh:" + target); }
//
// Lines go to qDebug() under the category "vantrel.debug", in debug builds and wherever the
// environment sets VANTREL_DEBUG_LOG=1. Depends on Qt Core alone, so that every library may use it.

Q_DECLARE_LOGGING_CATEGORY(vantrelSafeDebugLog)

// "<tag> failed." — for a failure that has no error value.
void safeDebugLog(QAnyStringView tag);
// "<tag> failed (<type of error>)."
void safeDebugLog(QAnyStringView tag, const std::exception &error);
// The same for a stored failure (a future's failure()); a null pointer writes "<tag> failed.".
void safeDebugLog(QAnyStringView tag, const std::exception_ptr &error);
// The same for the exception being handled; call it inside a catch block (any thrown type).
void safeDebugLogCurrentException(QAnyStringView tag);
// A line that reports no failed step (a bound reached, a fallback taken), written as it is:
// "<tag>: <what happened>", with nothing appended.
void safeDebugNotice(QAnyStringView line);

// The pieces, exposed for tests and for callers that format elsewhere.
[[nodiscard]] QString safeDebugLogLine(QAnyStringView tag, QAnyStringView typeName);
// The dynamic type of the error, demangled where the compiler allows ("std::runtime_error").
[[nodiscard]] QString exceptionTypeName(const std::exception &error);
// The type of a stored failure; "unknown" when it cannot be told.
[[nodiscard]] QString exceptionTypeName(const std::exception_ptr &error);
// Debug builds, or VANTREL_DEBUG_LOG=1 (read at every call, so tests can switch it).
[[nodiscard]] bool safeDebugLogEnabled();
