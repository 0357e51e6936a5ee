#pragma once

#include <QString>

// Why a build must not contact the service. Consumers decide what to do with it: the session
// controller turns it into a session error, the sign-in page shows a configuration section.
struct EndpointConfigurationIssue {
    QString code;
    QString message; // shown to the user

    friend bool operator==(const EndpointConfigurationIssue &, const EndpointConfigurationIssue &) = default;
};
