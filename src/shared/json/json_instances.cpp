#include "shared/json/json.h"

// The one copy of the JSON code for the whole program (declared extern in json.h).
template class nlohmann::basic_json<nlohmann::ordered_map>;
template class nlohmann::ordered_map<std::string, Json>;
VANTREL_JSON_INSTANCES(, Json)
template class nlohmann::basic_json<>;
VANTREL_JSON_INSTANCES(, nlohmann::json)
