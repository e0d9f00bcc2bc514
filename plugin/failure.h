#pragma once
// A failure that leaves a host method as a failed call: the COM boundary turns it into its
// HRESULT and error info whose description is the text given here.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zorvan_plugin {

// Matches the Windows HRESULT codes the boundary reports; kept numeric so portable code needs no
// Windows headers.
constexpr std::int32_t kFailUnexpected = static_cast<std::int32_t>(0x8000FFFFu);   // E_UNEXPECTED
constexpr std::int32_t kFailAccessDenied = static_cast<std::int32_t>(0x80070005u); // E_ACCESSDENIED

class PluginFailure : public std::runtime_error {
public:
    PluginFailure(std::int32_t hresult, const std::string& description)
        : std::runtime_error(description), hresult_(hresult) {}
    std::int32_t hresult() const { return hresult_; }

private:
    std::int32_t hresult_;
};

// HRESULT_FROM_WIN32 without the Windows headers.
constexpr std::int32_t HresultFromWin32(unsigned long error) {
    return error == 0 ? 0 : static_cast<std::int32_t>((error & 0x0000FFFFu) | 0x80070000u);
}

} // namespace zorvan_plugin
