#pragma once

#include <QString>

#include <optional>

// The answer of a conditional read: no data when the service answered 304 (not modified), then
// the caller keeps what it remembered for that entity tag.
template <typename T>
struct ApiConditionalData {
    std::optional<T> data;
    std::optional<QString> entityTag;
    bool notModified = false;
};
