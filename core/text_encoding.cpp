/*
 * Converts between UTF-16 text and bytes by bit arithmetic alone, and tells whether bytes read as
 * UTF-8. Decoding does not stop at bad input: what cannot be read becomes U+FFFD and the loop goes
 * on. FromUtf8 accepts the three bytes that ToUtf8 writes for a lone surrogate, but
 * IsUtf8BeyondAscii rejects them, so encoded text holding one does not pass that check.
 */
#include "core/text_encoding.h"

namespace zorvan_core {

namespace {
constexpr char16_t kReplacement = u'\uFFFD';

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // U+1F600 leaves 0xF600 here: its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200,
        // give 0xDE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}
} // namespace

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Only a high half directly followed by a low one is joined; 0xD83D on its own goes on to
        // the three-byte branch and becomes ED A0 BD.
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // U+1F600 comes out as F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        // minimum is the smallest code point that needs the sequence's length; a lower result is
        // an overlong form, such as E0 80 80 for zero.
        char32_t c = 0, minimum = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, c = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, c = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, c = lead & 0x07, minimum = 0x10000;
        }
        // A length of zero marks a byte that cannot lead, such as 0x80 or 0xC0; the bound keeps
        // the loop below from reading past the end.
        bool formed = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; formed && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            formed = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!formed || c < minimum || c > 0x10FFFF) {
            out.push_back(kReplacement);
            // Only one byte is given up, so a good character after a broken sequence survives: E2
            // 82 41 gives two U+FFFD and then A.
            ++i;
            continue;
        }
        AppendUtf16(out, c); // a surrogate's own three bytes give it back as it was
        i += length;
    }
    return out;
}

namespace {
// highByte is the index of the high byte within each pair, 1 or 0, and 1 - highByte is the other
// one; the bytes 41 00 with highByte 1 give U+0041.
std::u16string FromUtf16(std::string_view bytes, int highByte) {
    std::u16string out;
    out.reserve(bytes.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>((static_cast<unsigned char>(bytes[i + highByte]) << 8) |
                                            static_cast<unsigned char>(bytes[i + 1 - highByte])));
    if (bytes.size() % 2) out.push_back(kReplacement);
    return out;
}
} // namespace

std::u16string FromUtf16Le(std::string_view bytes) { return FromUtf16(bytes, 1); }
std::u16string FromUtf16Be(std::string_view bytes) { return FromUtf16(bytes, 0); }

bool IsUtf8BeyondAscii(std::string_view bytes) {
    bool beyondAscii = false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range depends on the lead (Unicode's table of well-formed UTF-8).
        std::size_t length = 0;
        // Narrowing the second byte's range settles which code points can follow, so nothing needs
        // decoding here: ED A0 already fails as a surrogate.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;  // no overlong forms
            if (lead == 0xED) high = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F; // nothing beyond U+10FFFF
        } else {
            return false;
        }
        if (i + length > bytes.size()) return false;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        // Set only once a whole sequence has passed, so empty and pure ASCII input return false.
        beyondAscii = true;
        i += length;
    }
    return beyondAscii;
}

} // namespace zorvan_core
