#pragma once

#include <stdexcept>
#include <string>

// A local file store could not read or write its file. English, never shown; the message names
// the step, never the path (paths carry the user's name).
class StorageIoError : public std::runtime_error {
public:
    explicit StorageIoError(const std::string &message) : std::runtime_error(message) {}
};
