#include "tools/host_kit/text.h"

#include <algorithm>

namespace host_kit {

std::string Narrow(UINT codePage, const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring Widen(UINT codePage, const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

bool WriteText(HANDLE out, const std::wstring& text) {
    if (IsConsole(out)) {
        // In pieces: a console takes a limited number of characters per call.
        constexpr size_t kPiece = 8192;
        for (size_t at = 0; at < text.size();) {
            DWORD n = static_cast<DWORD>(std::min(kPiece, text.size() - at));
            // A piece never ends between the two halves of a character beyond the BMP.
            if (n > 1 && at + n < text.size() && IS_HIGH_SURROGATE(text[at + n - 1])) --n;
            DWORD written = 0;
            if (!WriteConsoleW(out, text.data() + at, n, &written, nullptr) || written != n)
                return false;
            at += n;
        }
        return true;
    }
    const std::string bytes = Narrow(CP_UTF8, text);
    size_t at = 0;
    while (at < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(out, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &written,
                       nullptr) ||
            written == 0)
            return false;
        at += written;
    }
    return true;
}

bool LineReader::ReadTyped(std::wstring& line) {
    line.clear();
    if (ended_) return false;
    // Ctrl-D and Ctrl-Z end the read at once, without waiting for Enter.
    CONSOLE_READCONSOLE_CONTROL wakeOnEnd{sizeof wakeOnEnd, 0, (1u << 0x04) | (1u << 0x1a), 0};
    for (;;) {
        wchar_t piece[512];
        DWORD got = 0;
        // Nothing read (Ctrl-C at the prompt, a closed console) ends the input too.
        if (!ReadConsoleW(in_, piece, 512, &got, &wakeOnEnd) || got == 0) {
            ended_ = true;
            return !line.empty();
        }
        for (DWORD i = 0; i < got; ++i) {
            const wchar_t c = piece[i];
            if (c == L'\x04' || c == L'\x1a') {
                ended_ = true;
                return !line.empty();
            }
            if (c == L'\n') return true;
            if (c != L'\r') line += c;
        }
    }
}

bool LineReader::Read(std::wstring& line) {
    if (console_) return ReadTyped(line);
    std::string bytes;
    if (!ReadBytes(bytes)) return false;
    line = Widen(CP_UTF8, bytes);
    return true;
}

bool LineReader::ReadBytes(std::string& line) {
    if (console_) {
        std::wstring typed;
        if (!ReadTyped(typed)) return false;
        line = Narrow(CP_UTF8, typed);
        return true;
    }
    line.clear();
    size_t searched = 0; // no line break before here
    for (;;) {
        const size_t end = pending_.find('\n', searched);
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            break;
        }
        char piece[4096];
        DWORD got = 0;
        if (ended_ || !ReadFile(in_, piece, sizeof piece, &got, nullptr) || got == 0) {
            ended_ = true;
            if (pending_.empty()) return false;
            line.swap(pending_);
            break;
        }
        searched = pending_.size();
        pending_.append(piece, got);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

} // namespace host_kit
