/*
 * Converts text between UTF-16 and code pages, and moves it through standard handles that may be a
 * console or a byte stream. WriteText and LineReader each pick the path by IsConsole: consoles are
 * handled wide, everything else as bytes, with Narrow and Widen bridging the two. LineReader
 * carries state between calls: pending_ holds bytes already read but not yet returned, and ended_
 * makes the end of input final.
 */
#include "tools/host_kit/text.h"

#include <algorithm>

namespace host_kit {

std::string Narrow(UINT codePage, const std::wstring& text) {
    if (text.empty()) return {};
    // The first call only measures, the second fills. With an explicit length no terminating null
    // is counted or written.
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

std::vector<std::wstring_view> ConsolePieces(std::wstring_view text, size_t maxPiece) {
    // At least 2, so that stepping back from a surrogate below still leaves one character and the
    // loop advances.
    maxPiece = std::max<size_t>(maxPiece, 2);
    std::vector<std::wstring_view> pieces;
    while (!text.empty()) {
        size_t n = std::min(maxPiece, text.size());
        // With maxPiece 2 and "a" followed by a surrogate pair, the cut after 2 units would split
        // the pair; n drops to 1 and the pieces are "a" and the whole pair.
        if (n < text.size() && IS_HIGH_SURROGATE(text[n - 1])) --n;
        pieces.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return pieces;
}

bool WriteText(HANDLE out, const std::wstring& text) {
    if (IsConsole(out)) {
        for (std::wstring_view piece : ConsolePieces(text)) {
            const DWORD n = static_cast<DWORD>(piece.size());
            DWORD written = 0;
            if (!WriteConsoleW(out, piece.data(), n, &written, nullptr) || written != n)
                return false;
        }
        return true;
    }
    const std::string bytes = Narrow(CP_UTF8, text);
    size_t at = 0;
    // A pipe may take fewer bytes than offered, so the rest is sent again from at. A write of
    // nothing counts as failure, since the loop would otherwise never end. Empty text succeeds
    // without a write.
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

namespace {

// Moves the console's cursor on by the width the console gives text as it echoes it (a control
// character shows as two, ^D say).
void MoveCursorPast(const std::wstring& text) {
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(screen, &info) && info.dwSize.X > 0) {
        size_t column = static_cast<size_t>(info.dwCursorPosition.X);
        for (wchar_t c : text) column += c < L' ' ? 2 : 1;
        const size_t width = static_cast<size_t>(info.dwSize.X);
        // Text past the right edge wraps: at width 80, column 78 plus 5 characters is 83, which is
        // column 3 one row down. The row is held to the buffer's last one.
        const size_t row = static_cast<size_t>(info.dwCursorPosition.Y) + column / width;
        const size_t lastRow = static_cast<size_t>(info.dwSize.Y - 1);
        SetConsoleCursorPosition(screen, COORD{static_cast<SHORT>(column % width),
                                               static_cast<SHORT>(std::min(row, lastRow))});
    }
    CloseHandle(screen);
}

} // namespace

bool LineReader::ReadTyped(std::wstring& line) {
    line.clear();
    if (ended_) return false;
    // Ctrl-D and Ctrl-Z end the read at once, without waiting for Enter.
    constexpr ULONG kEndKeys = (1u << 0x04) | (1u << 0x1a);
    std::wstring kept; // the line as typed so far, given back to the console to go on editing
    for (;;) {
        std::wstring buffer = kept;
        buffer.resize(kept.size() + 512);
        // The second field tells the console how many characters at the front of the buffer are
        // already typed, so it keeps them editable and adds after them.
        CONSOLE_READCONSOLE_CONTROL control{sizeof control, static_cast<ULONG>(kept.size()),
                                            kEndKeys, 0};
        kept.clear();
        DWORD got = 0;
        // Nothing read (Ctrl-C at the prompt, a closed console) ends the input too.
        if (!ReadConsoleW(in_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, &control) ||
            got == 0) {
            ended_ = true;
            // Pieces gathered before the failure are still returned as a line; the next call then
            // reports the end.
            return !line.empty();
        }
        buffer.resize(got);
        const size_t end = buffer.find_first_of(L"\x04\x1a");
        if (end != std::wstring::npos) {
            // The console put the key where the cursor was, before what was typed after it.
            const std::wstring after = buffer.substr(end + 1);
            // For "a", the key, then "b", end is 1, after is "b" and kept becomes "ab". Earlier
            // pieces in line go in front, so a long line survives the key too.
            kept = line + buffer.substr(0, end) + after;
            line.clear();
            if (kept.empty()) {
                ended_ = true;
                return false;
            }
            MoveCursorPast(after);
            continue;
        }
        // A line longer than the buffer comes in pieces; the last one ends with the line break.
        for (wchar_t c : buffer) {
            if (c == L'\n') return true;
            if (c != L'\r') line += c;
        }
    }
}

bool LineReader::Read(std::wstring& line) {
    if (console_) return ReadTyped(line);
    std::string bytes;
    if (!ReadBytes(bytes)) return false;
    // Decoding waits for the whole line, so a UTF-8 character split between two reads is already
    // joined.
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
    // After "abc" without a break, the next search starts at 3, and bytes already looked at are
    // not scanned again.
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
            // Leftover bytes form a last line without a break: "x\ny" gives "x", then "y", then
            // false.
            if (pending_.empty()) return false;
            line.swap(pending_);
            break;
        }
        searched = pending_.size();
        pending_.append(piece, got);
    }
    // Drops the carriage return of a CRLF break. An empty line still returns true, which tells it
    // from the end of input.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

} // namespace host_kit
