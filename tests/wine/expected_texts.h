#pragma once
// The texts a host and its user see, written out here once as they must read. The tests compare
// against these and never against the plug-in's own constants, so a wrong text in the plug-in
// fails them.

namespace expected {

// The caption of every message box.
inline constexpr wchar_t kCaption[] = L"Ambrelin";

// The message boxes.
inline constexpr wchar_t kPlayerMessage[] =
    L"Zorvan2000 is either not running or no song is being played";
inline constexpr wchar_t kRegistryMessage[] =
    L"Error accessing registry, plugin dir cannot be defined, custom announce text may not "
    L"function properly.";
inline constexpr wchar_t kNoText[] = L"You have not entered a custom text!";
inline constexpr wchar_t kUnreachable[] =
    L"It appears you have not set a custom announce text, or it is unreachable!";

// What "/xzvad" returns.
inline constexpr wchar_t kAdvertisement[] =
    L"I'm using Zorvan Now Playing V1.5 by Dovik https://zorvan.varnock.net/nowplaying";

} // namespace expected
