/*
 * Parses JSON text under a nesting limit and writes values back to text. nlohmann's parser sends
 * its events to DepthLimitedBuilder, which counts open containers and forwards each event to the
 * library's own builder. parseInto reduces the result to an Outcome, which parseJson turns into a
 * FormatError and tryParseJson into an empty optional.
 */
#include "shared/json/json_parse.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <string>

namespace {

// Builds the value as nlohmann's own parser does, but stops at the first container that would
// open beyond the depth limit.
class DepthLimitedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // The false turns off exceptions in the inner builder; errors found by the parser arrive at
    // parse_error instead.
    explicit DepthLimitedBuilder(Json &result) : _dom(result, false) {}

    bool null() { return _dom.null(); }
    bool boolean(bool value) { return _dom.boolean(value); }
    bool number_integer(number_integer_t value) { return _dom.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return _dom.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t &text) { return _dom.number_float(value, text); }
    bool string(string_t &value) { return _dom.string(value); }
    bool binary(binary_t &value) { return _dom.binary(value); }
    bool key(string_t &value) { return _dom.key(value); }

    // The depth is checked before the inner builder sees the container, and a false return makes
    // the parser stop at once.
    bool start_object(std::size_t size) { return open() && _dom.start_object(size); }
    bool start_array(std::size_t size) { return open() && _dom.start_array(size); }
    bool end_object()
    {
        // Closing a container frees its level, so siblings do not add up: "[[],[]]" only reaches
        // depth 2.
        --_depth;
        return _dom.end_object();
    }
    bool end_array()
    {
        --_depth;
        return _dom.end_array();
    }

    // Keeps the position alone and drops the library's message, which can quote the input.
    template <class Exception>
    bool parse_error(std::size_t position, const std::string &, const Exception &)
    {
        _errorPosition = position;
        return false;
    }

    [[nodiscard]] bool tooDeep() const { return _tooDeep; }
    [[nodiscard]] std::size_t errorPosition() const { return _errorPosition; }

private:
    bool open()
    {
        // The 256th open container is accepted and the 257th refused.
        if (++_depth > maximumJsonDepth) {
            _tooDeep = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> _dom;
    int _depth = 0;
    bool _tooDeep = false;
    std::size_t _errorPosition = 0;
};

enum class Outcome { parsed, invalid, tooDeep };

Outcome parseInto(std::string_view text, Json &result, std::size_t &errorPosition)
{
    DepthLimitedBuilder builder(result);
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    // Tested before the parse result, because a depth stop also makes sax_parse return false but
    // records no error position.
    if (builder.tooDeep())
        return Outcome::tooDeep;
    if (!parsed) {
        errorPosition = builder.errorPosition();
        return Outcome::invalid;
    }
    return Outcome::parsed;
}

} // namespace

Json parseJson(std::string_view text)
{
    Json result;
    std::size_t errorPosition = 0;
    switch (parseInto(text, result, errorPosition)) {
    case Outcome::parsed:
        return result;
    case Outcome::tooDeep:
        throw FormatError("JSON text nests deeper than " + std::to_string(maximumJsonDepth) + " levels.");
    case Outcome::invalid:
        break;
    }
    throw FormatError("Invalid JSON text at byte " + std::to_string(errorPosition) + ".");
}

std::optional<Json> tryParseJson(std::string_view text)
{
    Json result;
    std::size_t errorPosition = 0;
    // A failed parse may leave a partly built value in result; it is discarded here.
    if (parseInto(text, result, errorPosition) != Outcome::parsed)
        return std::nullopt;
    return result;
}

std::string dumpJson(const Json &value, int indent)
{
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}
