#pragma once
// A failure of the USB layer inside the capture threads, with a fixed text. It
// never leaves those threads: it ends the capture and the device is closed.
#include <exception>

class StringException : public std::exception
{
public:
    explicit StringException(const char* text) : text(text) {}
    const char* what() const noexcept override { return text; }

private:
    const char* text;
};
