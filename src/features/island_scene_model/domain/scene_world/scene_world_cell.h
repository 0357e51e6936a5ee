#pragma once

#include <QString>

#include <cstdint>

// One cell of the 64 x 64 terrain grid of a scene-world projection.
class SceneWorldCell {
public:
    enum class Status : std::uint8_t { water, walkable, blocked };

    SceneWorldCell() = default;
    SceneWorldCell(double elevation, Status status) : _elevation(elevation), _status(status) {}

    // 0 ... 12 in steps of 0.5.
    [[nodiscard]] double elevation() const { return _elevation; }
    [[nodiscard]] Status statusValue() const { return _status; }
    // "WATER", "WALKABLE" or "BLOCKED".
    [[nodiscard]] QString status() const;
    [[nodiscard]] bool isWalkable() const { return _status == Status::walkable; }

private:
    double _elevation = 0;
    Status _status = Status::water;
};
