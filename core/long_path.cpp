#include "core/long_path.h"

namespace zorvan_core {

std::u16string ExtendedLengthPath(std::u16string_view fullPath) {
    if (fullPath.size() < kMaxPath) return std::u16string(fullPath);
    if (fullPath.substr(0, 4) == u"\\\\?\\" || fullPath.substr(0, 4) == u"\\\\.\\")
        return std::u16string(fullPath);
    if (fullPath.substr(0, 2) == u"\\\\")
        return u"\\\\?\\UNC\\" + std::u16string(fullPath.substr(2));
    return u"\\\\?\\" + std::u16string(fullPath);
}

} // namespace zorvan_core
