#pragma once
// A private X display for tests that look at windows as a person sees them:
// an Xvfb server on a free display number and, when openbox is installed, a
// window manager on it, so that windows get real frames. Both processes end
// with the object. No Qt: the test's main starts the display before it
// creates its application.

#include <memory>
#include <string>
#include <sys/types.h>

class TestXDisplay {
public:
    // Starts the server with one screen of the size (24-bit colour) and the
    // window manager. Returns nullptr, with the reason in why, when Xvfb is
    // not installed or does not come up within a few seconds.
    static std::unique_ptr<TestXDisplay> Start(int width, int height, std::string& why);
    ~TestXDisplay();
    TestXDisplay(const TestXDisplay&) = delete;
    TestXDisplay& operator=(const TestXDisplay&) = delete;

    // ":N", the value for DISPLAY.
    const std::string& Name() const { return name_; }
    // Whether a window manager runs on the display (frames, placement).
    bool HasWindowManager() const { return wmPid_ > 0; }
    // Why there is none, when there is none.
    const std::string& NoWindowManagerReason() const { return noWmWhy_; }

private:
    TestXDisplay() = default;
    void startWindowManager();

    pid_t serverPid_ = -1;
    pid_t wmPid_ = -1;
    std::string name_;
    std::string tempDir_;
    std::string noWmWhy_;
};
