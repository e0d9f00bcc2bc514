/*
 * Tests and rewrites Windows paths as text alone, without touching the disk.
 */
#include "core/long_path.h"

namespace zorvan_core {

std::u16string ExtendedLengthPath(std::u16string_view fullPath) {
    // 259 characters stay as they are; 260 get a prefix.
    if (fullPath.size() < kMaxPath) return std::u16string(fullPath);
    // Must come before the share test, which these prefixes would also match.
    if (fullPath.substr(0, 4) == u"\\\\?\\" || fullPath.substr(0, 4) == u"\\\\.\\")
        return std::u16string(fullPath);
    if (fullPath.substr(0, 2) == u"\\\\")
        return u"\\\\?\\UNC\\" + std::u16string(fullPath.substr(2));
    // Windows does not normalize extended paths, so fullPath needs backslashes already.
    return u"\\\\?\\" + std::u16string(fullPath);
}

bool IsFullyQualifiedPath(std::u16string_view path) {
    const auto slash = [](char16_t c) { return c == u'\\' || c == u'/'; };
    if (path.size() >= 2 && slash(path[0]) && slash(path[1])) return true;
    const bool letter = path.size() >= 3 && ((path[0] >= u'A' && path[0] <= u'Z') ||
                                             (path[0] >= u'a' && path[0] <= u'z'));
    return letter && path[1] == u':' && slash(path[2]);
}

} // namespace zorvan_core
