#pragma once

#include <cstdint>

// The small deterministic generator behind the shoreline and the scenery candidates: one
// xorshift32 step, then the state is masked to 31 bits and kept masked. A state of 0 stays 0.
// One generator per computation, never shared, so every sequence is reproducible.
class SceneStableRandom final {
public:
    constexpr explicit SceneStableRandom(std::int64_t state)
        : _state(state)
    {
    }

    // The next value in 0..1.
    constexpr double nextDouble()
    {
        std::uint32_t x = std::uint32_t(std::uint64_t(_state) & 0xFFFFFFFFu);
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        x &= 0x7FFFFFFFu;
        _state = x;
        return double(x) / 2147483647.0;
    }

    [[nodiscard]] constexpr std::int64_t state() const { return _state; }

private:
    std::int64_t _state;
};
