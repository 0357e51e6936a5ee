#pragma once

#include <stdexcept>
#include <string>

// A broken internal invariant ("Upload recovery write not confirmed."). English, never shown.
class StateError : public std::runtime_error {
public:
    explicit StateError(const std::string &message) : std::runtime_error(message) {}
};
