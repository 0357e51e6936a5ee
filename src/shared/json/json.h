#pragma once

#include "shared/json/json_fwd.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The value types, their containers, the reader and the writer are instantiated once, in
// json_instances.cpp; every other unit that includes this header uses that copy instead of
// emitting its own (nlohmann's code is most of what a decoder compiles into). Include
// nlohmann/json.hpp only through this header, or the declarations below are missed.
//
// Member templates (get<T>, value<T>, constructors from other types) are still instantiated where
// they are used; everything else is shared.

#define VANTREL_JSON_INSTANCES(kind, Value)                                                                   \
    kind template class std::vector<Value>;                                                                \
    kind template class nlohmann::detail::iter_impl<const Value>;                                          \
    kind template class nlohmann::detail::serializer<Value>;                                               \
    kind template class nlohmann::detail::json_sax_dom_parser<Value>;                                      \
    kind template class nlohmann::detail::json_sax_dom_callback_parser<Value>;                             \
    kind template class nlohmann::detail::lexer<Value, nlohmann::detail::iterator_input_adapter<const char *>>; \
    kind template class nlohmann::detail::parser<Value, nlohmann::detail::iterator_input_adapter<const char *>>; \
    kind template class nlohmann::detail::lexer<                                                           \
        Value, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                     \
    kind template class nlohmann::detail::parser<                                                          \
        Value, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

// Wire JSON (ordered) and the plain nlohmann::json the test support speaks to the local service.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template class nlohmann::ordered_map<std::string, Json>;
VANTREL_JSON_INSTANCES(extern, Json)
extern template class nlohmann::basic_json<>;
VANTREL_JSON_INSTANCES(extern, nlohmann::json)
