/*
 * Turns the scene identity, client facts and observed runtime health into one bounded JSON text.
 * Client values that miss a fixed list or pattern are replaced with "unavailable" rather than
 * copied through. The checked platform then decides whether the scene identity may stand, so it is
 * settled first.
 */
#include "features/diagnostics/scene_qa_diagnostic_export.h"

#include "shared/errors/state_error.h"
#include "shared/text/whole_text_pattern.h"


void requireDiagnosticExportSize(const std::string &utf8)
{
    // Counts UTF-8 bytes, not characters: 8192 passes and 8193 throws.
    if (static_cast<qsizetype>(utf8.size()) > kDiagnosticExportMaxBytes) {
        throw StateError("Diagnostic export exceeds its size limit.");
    }
}

QString buildSceneQaDiagnosticExport(const BundledSceneIdentity &identity, const ClientDiagnostics &client,
                                     std::optional<bool> degraded, std::optional<IslandRuntimeDegradationReason> reason)
{
    static const QStringList platforms = {QStringLiteral("web"),   QStringLiteral("windows"), QStringLiteral("android"),
                                          QStringLiteral("linux"), QStringLiteral("macOS"),   QStringLiteral("iOS"),
                                          QStringLiteral("fuchsia")};
    // The match is case-sensitive, so "macos" becomes "unavailable" while "macOS" stays.
    const QString platform = platforms.contains(client.platform) ? client.platform : QStringLiteral("unavailable");

    Json bundled = identity;
    // An available identity for "windows" is replaced when the client reports "linux", and also
    // when the client's platform was reduced to "unavailable" above.
    if (bundled.is_object() && bundled.value("status", "") == "available" &&
        bundled.value("platform", "") != platform.toStdString()) {
        bundled = unavailableSceneIdentity(QStringLiteral("platform_mismatch"));
    }

    // "1.12.3" passes; "1.2" and "1.2.3-beta" do not. A build number may not start with 0.
    static const WholeTextPattern versionPattern(u"[0-9]{1,4}\\.[0-9]{1,4}\\.[0-9]{1,4}");
    static const WholeTextPattern buildPattern(u"[1-9][0-9]{0,9}");
    const auto checked = [](const QString &value, const WholeTextPattern &pattern) {
        return pattern.matches(value) ? value.toStdString() : std::string("unavailable");
    };
    Json clientOut = Json::object();
    clientOut["appVersion"] = checked(client.appVersion, versionPattern);
    clientOut["buildNumber"] = checked(client.buildNumber, buildPattern);
    clientOut["platform"] = platform.toStdString();

    Json observation = Json::object();
    // This tests whether a value is present, not the value itself: false still gives "observed",
    // with "degraded" false beside it.
    observation["status"] = degraded ? "observed" : "not_observed";
    observation["scope"] = "existing_session_health_latched";
    if (degraded) {
        observation["degraded"] = *degraded;
        observation["reason"] = reason ? toString(*reason).toStdString() : std::string("not_reported");
    }
    observation["nativeRenderer"] = "not_observed";
    observation["nativeRendererReason"] = "not_exposed_by_existing_health_sink";

    Json root = Json::object();
    root["schemaVersion"] = 1;
    root["client"] = std::move(clientOut);
    root["bundledSceneIdentity"] = std::move(bundled);
    root["runtimeObservation"] = std::move(observation);
    // Measured after the dump, since the indentation counts towards the limit too.
    const std::string text = root.dump(2);
    requireDiagnosticExportSize(text);
    return QString::fromStdString(text);
}
