#pragma once
// The scripted operating system the native tests run the plug-in against.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/custom_text_file/custom_text_file_failure.h"
#include "core/system_calls.h"

namespace fake {

struct Message {
    std::u16string text;
    std::u16string caption;
};

struct World {
    std::optional<std::u16string> playerTitle; // nullopt: no player window
    int playerReads = 0;
    zorvan_sys::RegistryValue registry;
    std::vector<Message> messages;
    std::map<std::u16string, std::string> files;
    bool failWrites = false; // a save fails with the error and cause below
    unsigned long writeError = 5;
    zorvan_core::CustomTextCause writeCause = zorvan_core::CustomTextCause::FileDenied;
};

// The world the fake calls see; Reset() before each test.
World& world();
void Reset();

} // namespace fake
