#pragma once

#include <stdexcept>
#include <string>

// Thrown by decoders of service, peer and file data. The message is English and names the
// offending field path; data sources turn it into an ApiFailure of kind invalidResponse.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string &message) : std::runtime_error(message) {}
};
