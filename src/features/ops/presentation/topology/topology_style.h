#pragma once

// The topology's shared status and format helpers: labels of statuses, probes, sources and
// evidence, the status colours and badge, times and byte sizes, resource names and meters.

#include "features/ops/topology/domain/topology.h"

#include <QColor>
#include <QString>

class QWidget;
struct VantrelTheme;

[[nodiscard]] QString topologyStatusLabel(TopologyStatus status, std::optional<TopologyProbe> probe);
[[nodiscard]] QString topologyProbeLabel(TopologyProbe probe);
[[nodiscard]] QString topologySourceLabel(const QString &source);
[[nodiscard]] QString topologyEvidenceLabel(const QString &evidence);
[[nodiscard]] QString topologyResourceName(const QString &id);
// "尚无观测时间" for none; else UTC as "2026-03-01 08:05:09 UTC".
[[nodiscard]] QString topologyTime(const TopologyInstant &instant);
// 512 B, 1.5 KiB, ... TiB (at most four divisions).
[[nodiscard]] QString topologyBytes(double bytes);
// Hours (not limited to 24), minutes, seconds and six digits of microseconds.
[[nodiscard]] QString topologyUptime(double seconds);
// Disabled stays disabled; stale data or a stale node reads as unknown.
[[nodiscard]] TopologyStatus topologyNodeStatus(const TopologyNode &node, const QDateTime &now, bool stale);
[[nodiscard]] QColor topologyStatusColor(const VantrelTheme &theme, TopologyStatus status);
// The error colour at 95 % and above, orange at 85 % and above, else the primary colour.
[[nodiscard]] QColor topologyMeterColor(const VantrelTheme &theme, std::optional<double> percent);

// The status icon and its label ("存在异常" for a down overall status).
[[nodiscard]] QWidget *topologyStatusBadge(TopologyStatus status, std::optional<TopologyProbe> probe, bool overall,
                                           QWidget *parent);
// The processor and memory meters of a sample, or "资源采样过期".
[[nodiscard]] QWidget *topologyResourceMeters(const TopologyResource &resource, const QDateTime &now, QWidget *parent);
