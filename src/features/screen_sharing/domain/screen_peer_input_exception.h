#pragma once

#include <stdexcept>
#include <string>

// Remote input of a screen-share edge that was refused: `physicalPeer` false when the input itself
// is malformed, true when it passed validation and the physical peer (the media engine, or the
// screen-share agent) refused it.
class ScreenPeerInputException : public std::runtime_error {
public:
    explicit ScreenPeerInputException(bool physicalPeer, const std::string &what = "Screen peer input was refused.")
        : std::runtime_error(what), _physicalPeer(physicalPeer)
    {
    }

    [[nodiscard]] bool physicalPeer() const { return _physicalPeer; }

private:
    bool _physicalPeer;
};
