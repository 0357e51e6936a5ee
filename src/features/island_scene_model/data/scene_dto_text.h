/*
 * Turns a transfer object into readable text or a hash by walking its fields with a visitor. The
 * macro at the end defines debugString and hash for a type: each creates its visitor, passes it to
 * visitFields and returns the result. Both visitors pick an overload by the field's static type
 * and recurse through optionals, vectors and nested transfer objects. The order in visitFields
 * therefore sets the order of the text and also affects the hash.
 */
#pragma once

// Debug text and hashing of the scene-bundle transfer objects, built from one field list per
// type: `template <class V> void visitFields(const T &, V &)` calls v(name, value) per field.
// Included only by the transfer objects' source files.

#include "features/island_scene_model/domain/scene_json_object.h"

#include "shared/json/json.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Builds text such as SceneGraphCapabilitiesDto(canInteract: true, canEdit: false, canMove: true).
// Strings go in without quotes or escaping, so the result is for reading and cannot be parsed back
// reliably.
class SceneDtoText final {
public:
    explicit SceneDtoText(const char *type) : _text(type) { _text += '('; }

    // Returns the visitor itself, which is what lets a field list chain its calls as v("x",
    // d.x)("y", d.y).
    template <class T>
    SceneDtoText &operator()(const char *name, const T &value)
    {
        if (!_first)
            _text += ", ";
        _first = false;
        _text += name;
        _text += ": ";
        append(value);
        return *this;
    }

    // Moves the text out, so call it once, after the last field.
    [[nodiscard]] std::string finish()
    {
        _text += ')';
        return std::move(_text);
    }

private:
    void append(const std::string &value) { _text += value; }
    void append(bool value) { _text += value ? "true" : "false"; }
    void append(double value) { _text += nlohmann::ordered_json(value).dump(); }
    void append(std::int64_t value) { _text += std::to_string(value); }
    void append(const nlohmann::ordered_json &value) { _text += value.dump(); }
    void append(const SceneJsonObject &value) { _text += value.json().dump(); }
    void append(std::chrono::sys_time<std::chrono::microseconds> value)
    {
        _text += std::to_string(value.time_since_epoch().count()) + "us";
    }
    // Picked for nested transfer objects, whose own debugString supplies the type name and
    // parentheses.
    template <class T>
        requires requires(const T &t) { t.debugString(); }
    void append(const T &value) { _text += value.debugString(); }
    template <class T>
    void append(const std::optional<T> &value)
    {
        if (value)
            append(*value);
        else
            _text += "null";
    }
    template <class T>
    void append(const std::shared_ptr<const T> &value)
    {
        if (!value) {
            _text += "null";
        } else if constexpr (requires { value->debugString(); }) {
            // Prints the pointed-to object when it can describe itself. Other types get a fixed
            // placeholder, so that any pointee type still compiles.
            _text += value->debugString();
        } else {
            _text += "<object>";
        }
    }
    template <class T>
    void append(const std::vector<T> &values)
    {
        _text += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i)
                _text += ", ";
            append(values[i]);
        }
        _text += ']';
    }

    std::string _text;
    bool _first = true;
};

// Folds the type name first, then the field values. Field names are ignored, so renaming a field
// leaves the hash alone, while reordering the list can change it.
class SceneDtoHash final {
public:
    explicit SceneDtoHash(const char *type) { mix(std::hash<std::string_view>()(type)); }

    template <class T>
    SceneDtoHash &operator()(const char *, const T &value)
    {
        add(value);
        return *this;
    }

    [[nodiscard]] std::size_t value() const { return _seed; }

private:
    void mix(std::size_t h) { _seed ^= h + 0x9e3779b97f4a7c15ULL + (_seed << 6) + (_seed >> 2); }
    void add(const std::string &value) { mix(std::hash<std::string>()(value)); }
    void add(bool value) { mix(std::hash<bool>()(value)); }
    // -0.0 and 0.0 compare equal, so both are hashed as 0.0 to keep the hash in step with
    // equality.
    void add(double value) { mix(std::hash<double>()(value == 0.0 ? 0.0 : value)); }
    void add(std::int64_t value) { mix(std::hash<std::int64_t>()(value)); }
    void add(const nlohmann::ordered_json &value) { mix(std::hash<nlohmann::ordered_json>()(value)); }
    void add(const SceneJsonObject &value) { add(value.json()); }
    void add(std::chrono::sys_time<std::chrono::microseconds> value)
    {
        add(std::int64_t(value.time_since_epoch().count()));
    }
    template <class T>
        requires requires(const T &t) { t.hash(); }
    void add(const T &value) { mix(value.hash()); }
    template <class T>
    void add(const std::optional<T> &value)
    {
        // The presence flag goes in before the value, so an empty optional and one holding 0 feed
        // different sequences into the seed.
        mix(value.has_value());
        if (value)
            add(*value);
    }
    // Hashes the address and not the content, matching shared_ptr equality. Two separate but
    // identical objects count as different.
    template <class T>
    void add(const std::shared_ptr<const T> &value) { mix(std::hash<const void *>()(value.get())); }
    template <class T>
    void add(const std::vector<T> &values)
    {
        // The length marks where one vector ends. Without it, neighbouring fields ["a"], ["b"] and
        // ["a", "b"], [] would feed the same sequence.
        mix(values.size());
        for (const auto &v : values)
            add(v);
    }

    std::size_t _seed = 0;
};

// The debug text and hash of one transfer object from its field list.
#define VANTREL_SCENE_DTO_TEXT_AND_HASH(Type)                                                      \
    std::string Type::debugString() const                                                          \
    {                                                                                              \
        SceneDtoText text(#Type);                                                                  \
        visitFields(*this, text);                                                          \
        return text.finish();                                                                      \
    }                                                                                              \
    std::size_t Type::hash() const                                                                 \
    {                                                                                              \
        SceneDtoHash hash(#Type);                                                                  \
        visitFields(*this, hash);                                                          \
        return hash.value();                                                                       \
    }
