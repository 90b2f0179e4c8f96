#pragma once
// A mouse (and a keyboard's keys) on a test's X server: moves, button and key presses made
// through the XTest extension, which the server delivers to windows as if a person had used them.

#include <string>

struct _XDisplay;

namespace korvo::test {

class XPointer {
public:
    explicit XPointer(const std::string& display);
    ~XPointer();
    XPointer(const XPointer&) = delete;
    XPointer& operator=(const XPointer&) = delete;

    // False when the server could not be reached or lacks XTest.
    bool ready() const { return display_ != nullptr; }
    // Screen coordinates; each call returns once the server has taken the event.
    void moveTo(int x, int y);
    // Button 1 is the left, 3 the right; 4 and 5 turn the wheel up and down.
    void press(unsigned button = 1);
    void release(unsigned button = 1);
    // Presses or releases the key of an X key symbol (XK_Escape...).
    void key(unsigned long keysym, bool down);
    // Presses and releases the key of a printable ASCII character, with Shift held where the
    // character needs it; answers how many key changes that made (2, or 4 with Shift).
    int typeCharacter(char c);

private:
    _XDisplay* display_ = nullptr;
};

} // namespace korvo::test
