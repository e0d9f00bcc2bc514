// The installer tests' program: the setup program and its uninstaller as an administrator runs
// them, and the plug-in they leave as the chat host then finds it. run.sh runs it, in a Wine prefix
// of its own, with the environment kit/installation.h lists.

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
