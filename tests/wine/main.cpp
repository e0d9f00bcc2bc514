#include <gtest/gtest.h>

#include "tests/wine/host_support.h"

namespace {
// The plug-in is registered once, with regsvr32, before any test creates it.
class RegisteredPlugin : public testing::Environment {
public:
    void SetUp() override {
        host::RegisterPlugin();
        host::host_key::Remove();
    }
    void TearDown() override { host::host_key::Remove(); }
};
} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    host::WatchForStrayMessageBoxes();
    // A test started by another test finds the plug-in registered and leaves the key to it.
    if (!GetEnvironmentVariableW(L"ZORVAN_TEST_SHARED_TEMPLATE_DIR", nullptr, 0) &&
        !GetEnvironmentVariableW(L"ZORVAN_TEST_KILLED_SAVES_DIR", nullptr, 0))
        testing::AddGlobalTestEnvironment(new RegisteredPlugin);
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
