#pragma once

#include "shared/json/json_fwd.h"

#include <nlohmann/json.hpp>
