#pragma once
// A failure that leaves a host method as a failed call: the COM boundary turns it into its
// HRESULT and error info whose description is the text given here.

#include <cstdint>
#include <exception>
#include <string>

namespace zorvan_core {

// Matches the Windows HRESULT codes the boundary reports; kept numeric so portable code needs no
// Windows headers.
constexpr std::int32_t kFailUnexpected = static_cast<std::int32_t>(0x8000FFFFu); // E_UNEXPECTED

class PluginFailure : public std::exception {
public:
    PluginFailure(std::int32_t hresult, std::u16string description)
        : hresult_(hresult), description_(std::move(description)) {}
    std::int32_t hresult() const { return hresult_; }
    const std::u16string& description() const { return description_; }
    const char* what() const noexcept override { return "the plug-in's call failed"; }

private:
    std::int32_t hresult_;
    std::u16string description_;
};

// HRESULT_FROM_WIN32 without the Windows headers.
constexpr std::int32_t HresultFromWin32(unsigned long error) {
    return error == 0 ? 0 : static_cast<std::int32_t>((error & 0x0000FFFFu) | 0x80070000u);
}

// The HRESULT of a call that failed with a Windows error code. Some calls fail without setting
// one; HRESULT_FROM_WIN32(0) is S_OK, and a failure must never read as success.
constexpr std::int32_t FailureFromWin32(unsigned long error) {
    return error == 0 ? kFailUnexpected : HresultFromWin32(error);
}

} // namespace zorvan_core
