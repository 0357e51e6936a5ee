#pragma once

#include <nlohmann/json.hpp>

// Wire JSON keeps the key order and the integer/real distinction of what the service sent.
using Json = nlohmann::ordered_json;
