#pragma once

// Why the agent may not run in automatic mode yet: the ordered wait reasons of a status (none
// when nothing stands in the way). The server decides; the client only explains.

#include <QStringList>

struct AgentStatus;

[[nodiscard]] QStringList agentAutomaticWaitReasons(const AgentStatus *status);
[[nodiscard]] bool canEnableAgentAutomatic(const AgentStatus *status);
