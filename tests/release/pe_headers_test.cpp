// The hardening Windows looks for in the zorvan.dll a release ships, read from its PE headers:
// a base the loader may move (ASLR) with the relocations that needs, data pages that never run
// (DEP), no section both writable and executable, and imports of Windows' own DLLs only (a
// user's machine has no compiler runtime). The symbols file shows the stack canaries.
//
//   zorvan_release_tests zorvan.dll zorvan.dll.debug

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Set by main before RUN_ALL_TESTS; the tests only read them.
std::string g_dll_path, g_symbols_path;

// Binary mode keeps the bytes and offsets as they are on disk. A file that can't be opened gives
// an empty string, which the callers test for.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr uint16_t kRelocsStripped = 0x0001; // IMAGE_FILE_RELOCS_STRIPPED
constexpr uint16_t kPe32Magic = 0x10b;       // IMAGE_NT_OPTIONAL_HDR32_MAGIC
constexpr uint16_t kDynamicBase = 0x0040;    // IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
constexpr uint16_t kNxCompat = 0x0100;       // IMAGE_DLLCHARACTERISTICS_NX_COMPAT
constexpr uint32_t kExecute = 0x20000000;    // IMAGE_SCN_MEM_EXECUTE
constexpr uint32_t kWrite = 0x80000000;      // IMAGE_SCN_MEM_WRITE
constexpr size_t kImportDirectory = 1, kRelocDirectory = 5;

// Where the parts of a 32-bit PE image are, as file offsets; a field read past the end is 0.
class PeImage {
public:
    // The field at 0x3c leads to the PE signature; the 20-byte COFF header follows its four bytes,
    // then the optional header, whose size is at COFF + 16, then the section table. With pe = 0x80
    // and an optional header of 0xe0 bytes, coff_ is 0x84, optional_ 0x98 and sections_ 0x178.
    explicit PeImage(std::string bytes) : bytes_(std::move(bytes)) {
        const uint32_t pe = U32(0x3c);
        // The size is tested before the signature because compare throws when its start lies past
        // the end. The signature needs its explicit length of 4, or it would end at the first NUL
        // and never match.
        valid_ = bytes_.compare(0, 2, "MZ") == 0 && bytes_.size() > pe + 24 &&
                 bytes_.compare(pe, 4, std::string("PE\0\0", 4)) == 0;
        coff_ = pe + 4;
        optional_ = coff_ + 20;
        sections_ = optional_ + U16(coff_ + 16);
    }
    // The offsets 92 and 96 in directory() hold for the 32-bit layout only; a 64-bit image has
    // these fields 16 bytes further on.
    bool valid() const { return valid_ && U16(optional_) == kPe32Magic; }
    uint16_t file_characteristics() const { return U16(coff_ + 18); }
    uint16_t dll_characteristics() const { return U16(optional_ + 70); }
    // RVA and size of a data directory; 0, 0 where the header has none.
    std::pair<uint32_t, uint32_t> directory(size_t index) const {
        // The header says how many directories it has; without this test, the bytes after a short
        // list would be read as an entry.
        if (index >= U32(optional_ + 92)) return {0, 0};
        const size_t at = optional_ + 96 + 8 * index;
        return {U32(at), U32(at + 4)};
    }
    struct Section {
        std::string name;
        uint32_t virtual_address, virtual_size, raw_size, raw_offset, characteristics;
    };
    std::vector<Section> sections() const {
        std::vector<Section> all;
        for (size_t i = 0, at = sections_; i < U16(coff_ + 2); ++i, at += 40) {
            // substr throws when it starts past the end, so a section table cut short is clamped
            // here and gives empty names.
            std::string name = bytes_.substr(std::min(at, bytes_.size()), 8);
            // Names are padded with NULs to eight bytes, so ".text" loses three of them; a name of
            // eight characters has no NUL and stays whole.
            name.resize(std::strlen(name.c_str()));
            // The order is that of Section, not of the file, where the virtual size at 8 comes
            // before the address at 12.
            all.push_back(
                {name, U32(at + 12), U32(at + 8), U32(at + 16), U32(at + 20), U32(at + 36)});
        }
        return all;
    }
    // The file offset of an RVA, or 0 when no section holds it.
    size_t offset_of(uint32_t rva) const {
        // Bounded by the raw size, since only bytes stored in the file have an offset. In a
        // section at RVA 0x1000 with raw offset 0x400, RVA 0x1010 is at 0x410.
        for (const Section& s : sections())
            if (rva >= s.virtual_address && rva < s.virtual_address + s.raw_size)
                return rva - s.virtual_address + s.raw_offset;
        return 0;
    }
    std::string text_at(size_t offset) const {
        return offset < bytes_.size() ? std::string(bytes_.c_str() + offset) : std::string();
    }
    // The DLL names of the import directory.
    std::vector<std::string> imports() const {
        std::vector<std::string> names;
        size_t at = offset_of(directory(kImportDirectory).first);
        // Import descriptors are 20 bytes each and end with an empty one. A missing directory
        // normally gives offset 0, so the loop doesn't run and the list is empty.
        for (; at != 0 && at + 20 <= bytes_.size(); at += 20) {
            const uint32_t name = U32(at + 12);
            if (name == 0 && U32(at + 16) == 0) break;
            names.push_back(text_at(offset_of(name)));
        }
        return names;
    }

private:
    // The uint8_t casts matter where char is signed: a byte such as 0x90 would otherwise spread
    // its sign over the upper bits.
    uint32_t U16(size_t at) const {
        return at + 2 <= bytes_.size()
                   ? uint32_t(uint8_t(bytes_[at])) | uint32_t(uint8_t(bytes_[at + 1])) << 8
                   : 0;
    }
    uint32_t U32(size_t at) const {
        return at + 4 <= bytes_.size() ? U16(at) | U16(at + 2) << 16 : 0;
    }

    std::string bytes_;
    bool valid_ = false;
    size_t coff_ = 0, optional_ = 0, sections_ = 0;
};

// Import names come in any case, so "KERNEL32.dll" must match "kernel32.dll". tolower is undefined
// for negative values, hence the unsigned char.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// What a security review would hold against the image; nothing when it passes.
std::vector<std::string> HardeningProblems(const std::string& bytes) {
    const PeImage image(bytes);
    // Returns at once, as the other fields have no meaning in such a file; from here on problems
    // are collected, so one run reports them together.
    if (!image.valid()) return {"not a 32-bit PE image"};
    std::vector<std::string> problems;
    if (!(image.dll_characteristics() & kDynamicBase))
        problems.push_back("no ASLR: DYNAMIC_BASE is not set");
    if (!(image.dll_characteristics() & kNxCompat))
        problems.push_back("no DEP: NX_COMPAT is not set");
    if (image.file_characteristics() & kRelocsStripped)
        problems.push_back("no relocations: RELOCS_STRIPPED is set");
    // Tested apart from the flag above, because an image can leave the flag clear and still carry
    // no relocations.
    if (image.directory(kRelocDirectory).second == 0)
        problems.push_back("no relocations: the base relocation directory is empty");
    for (const PeImage::Section& s : image.sections())
        if ((s.characteristics & kExecute) && (s.characteristics & kWrite))
            problems.push_back("section " + s.name + " is both writable and executable");
    // Windows' own DLLs, present on every supported version.
    static const std::set<std::string> system = {"advapi32.dll", "kernel32.dll", "msvcrt.dll",
                                                 "ole32.dll",    "oleaut32.dll", "user32.dll"};
    const std::vector<std::string> imports = image.imports();
    // An import table that can't be found gives no names to object to, so without this line it
    // would pass.
    if (imports.empty()) problems.push_back("no import directory found");
    for (const std::string& name : imports)
        if (!system.count(Lower(name)))
            problems.push_back("imports " + name + ", not a system DLL");
    return problems;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += "\n  " + line;
    return all;
}

TEST(ShippedDll, IsHardenedAndImportsOnlySystemDlls) {
    const std::string bytes = ReadWhole(g_dll_path);
    ASSERT_FALSE(bytes.empty()) << "cannot read " << g_dll_path;
    const std::vector<std::string> problems = HardeningProblems(bytes);
    EXPECT_TRUE(problems.empty()) << g_dll_path << ":" << Joined(problems);
}

TEST(ShippedDll, WasBuiltWithStackCanaries) {
    const std::string symbols = ReadWhole(g_symbols_path);
    ASSERT_FALSE(symbols.empty()) << "cannot read " << g_symbols_path;
    // A plain search through the file's bytes; the symbol table isn't parsed.
    EXPECT_NE(symbols.find("__stack_chk_guard"), std::string::npos)
        << "the stack protector's guard is not in " << g_symbols_path;
}

// The check itself: each weakness, put into a copy of the shipped DLL, is reported.
void SetU16(std::string& bytes, size_t at, uint16_t value) {
    bytes[at] = char(value & 0xff);
    bytes[at + 1] = char(value >> 8);
}
uint16_t GetU16(const std::string& bytes, size_t at) {
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}
// Agrees with PeImage's coff_ as long as the header offset fits in 24 bits, since the fourth byte
// of the field is not read.
size_t CoffAt(const std::string& bytes) {
    return (uint8_t(bytes[0x3c]) | uint8_t(bytes[0x3d]) << 8 | uint8_t(bytes[0x3e]) << 16) + 4;
}

TEST(HeaderCheck, ReportsEachWeaknessPutIntoTheShippedDll) {
    const std::string shipped = ReadWhole(g_dll_path);
    ASSERT_FALSE(shipped.empty()) << "cannot read " << g_dll_path;
    const size_t coff = CoffAt(shipped), optional = coff + 20;
    const size_t first_section = optional + GetU16(shipped, coff + 16);
    const struct {
        const char* weakness;
        std::function<void(std::string&)> put;
        // A part of the expected message; other problems may be reported beside it.
        const char* reported;
    } cases[] = {
        {"DYNAMIC_BASE cleared",
         [&](std::string& b) {
             // Clears one bit and leaves the rest: 0x0140 becomes 0x0100.
             SetU16(b, optional + 70, GetU16(b, optional + 70) & ~kDynamicBase);
         },
         "no ASLR"},
        {"NX_COMPAT cleared",
         [&](std::string& b) { SetU16(b, optional + 70, GetU16(b, optional + 70) & ~kNxCompat); },
         "no DEP"},
        {"relocations stripped",
         [&](std::string& b) { SetU16(b, coff + 18, GetU16(b, coff + 18) | kRelocsStripped); },
         "RELOCS_STRIPPED"},
        {"relocation directory emptied",
         [&](std::string& b) { std::memset(&b[optional + 96 + 8 * kRelocDirectory + 4], 0, 4); },
         "base relocation directory"},
        {"first section made writable",
         [&](std::string& b) {
             // The characteristics are at offset 36 of the section header, low byte first, so 0x80
             // in byte 39 is kWrite. The case needs a first section that is executable.
             b[first_section + 39] = char(uint8_t(b[first_section + 39]) | 0x80);
         },
         "both writable and executable"},
        {"a compiler runtime imported",
         [&](std::string& b) {
             const size_t at = b.find("msvcrt.dll");
             // Leaves only this lambda; the unchanged copy is still examined afterwards.
             ASSERT_NE(at, std::string::npos);
             // Both names have ten characters, so nothing behind them moves and the header offsets
             // stay right.
             b.replace(at, 10, "libssp.dll");
         },
         "imports libssp.dll, not a system DLL"},
        {"not an image", [&](std::string& b) { b[0] = 'X'; }, "not a 32-bit PE image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weakness);
        // A fresh copy for each case keeps the changes from adding up.
        std::string copy = shipped;
        c.put(copy);
        const std::string found = Joined(HardeningProblems(copy));
        EXPECT_NE(found.find(c.reported), std::string::npos) << "reported:" << found;
    }
}

} // namespace

int main(int argc, char** argv) {
    // Takes GoogleTest's own flags out of argv first, so the count below sees just the program
    // name and the two paths.
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        fprintf(stderr, "usage: %s zorvan.dll zorvan.dll.debug\n", argv[0]);
        return 2;
    }
    g_dll_path = argv[1];
    g_symbols_path = argv[2];
    return RUN_ALL_TESTS();
}
