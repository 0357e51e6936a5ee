#pragma once

#include <nlohmann/json_fwd.hpp>

// Wire JSON keeps the key order and the integer/real distinction of what the service sent.
// Headers that only pass JSON values around include this; the .cpp files that read or build them
// include "shared/json/json.h".
using Json = nlohmann::ordered_json;
