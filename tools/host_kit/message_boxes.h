#pragma once
// The message boxes a plug-in shows, seen and dismissed as a host (or a test) would.

#include <windows.h>

#include <string>
#include <vector>

namespace host_kit {

struct SeenMessageBox {
    std::wstring caption;
    std::wstring text;
    std::vector<std::wstring> buttons;
    bool icon = false;
};

// Reads a message box window: caption, text, visible buttons and whether it shows an icon.
SeenMessageBox ReadMessageBox(HWND box);

// The message boxes of this process that are open now.
std::vector<HWND> OpenMessageBoxes();

// Sees each message box the current thread shows while it lives, and presses its OK button.
class MessageBoxWatch {
public:
    MessageBoxWatch();
    ~MessageBoxWatch();
    MessageBoxWatch(const MessageBoxWatch&) = delete;
    MessageBoxWatch& operator=(const MessageBoxWatch&) = delete;
    const std::vector<SeenMessageBox>& seen() const { return seen_; }
    std::vector<std::wstring> texts() const;
    void clear() { seen_.clear(); }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
    HHOOK hook_ = nullptr;
    MessageBoxWatch* previous_ = nullptr;
    std::vector<SeenMessageBox> seen_;
};

} // namespace host_kit
