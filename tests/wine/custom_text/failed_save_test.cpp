// A save that fails. Every way a save can fail is a row of one table: what the world is like
// (a read-only file, a folder of that name, another program holding it), or which file call of
// the real DLL fails and with what error, injected into its imports. Each is a failed call whose
// description says in words what stopped it, leaves the previous template byte for byte and no
// temporary file, and waits only for another program.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>

#include "tests/wine/conversation.h"
#include "tests/wine/custom_text/save_support.h"
#include "tests/wine/expected_texts.h"
#include "tests/wine/host_support.h"
#include "tests/wine/import_patch.h"

namespace {

using custom_text::kFileDenied;
using custom_text::kFolderDenied;
using custom_text::kHeldElsewhere;
using host::Arg;
using host::CallByName;
using host::Command;
using host::Conversation;
using host::kSongTitle;
using host::Reply;

using expected::kUnreachable;

// --- the calls a row can make fail ------------------------------------------------------------

enum class Call {
    None,
    OpenTemplate,  // CreateFileW of zvcustom.txt asking for some of `access`
    CreateNewFile, // CreateFileW with CREATE_NEW: the new file beside the template
    Write,         // WriteFile, nothing written
    WriteSome,     // WriteFile, a few bytes written, then the failure
    Flush,         // FlushFileBuffers
    Rename,        // SetFileInformationByHandle(FileRenameInfo), to the end
    Attributes,    // GetFileAttributesW
    FullPath,      // GetFullPathNameW
};

// What the target becomes while the rename is refused: what the save then blames.
enum class Meanwhile { Nothing, ReadOnly, Folder };

struct Injection {
    Call call = Call::None;
    DWORD error = ERROR_SUCCESS; // what GetLastError() says after the failed call
    DWORD access = 0;            // OpenTemplate: the access that is refused
    Meanwhile meanwhile = Meanwhile::Nothing;
};

namespace injected {
Injection now;
std::atomic<int> failures{0};

void Fail() {
    ++failures;
    SetLastError(now.error);
}

HANDLE WINAPI Open(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templ) {
    const bool fails =
        (now.call == Call::OpenTemplate && std::wstring_view(name).ends_with(L"\\zvcustom.txt") &&
         (access & now.access)) ||
        (now.call == Call::CreateNewFile && disposition == CREATE_NEW);
    if (!fails) return CreateFileW(name, access, share, security, disposition, flags, templ);
    Fail();
    return INVALID_HANDLE_VALUE;
}
BOOL WINAPI Write(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    *written = 0;
    if (now.call == Call::WriteSome)
        WriteFile(file, data, size < 3 ? size : 3, written, overlapped);
    Fail();
    return FALSE;
}
BOOL WINAPI Flush(HANDLE) {
    Fail();
    return FALSE;
}
// The new file is still deleted through the same call.
BOOL WINAPI Rename(HANDLE file, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD size) {
    if (what != FileRenameInfo) return SetFileInformationByHandle(file, what, info, size);
    const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
    const std::wstring target(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
    if (now.meanwhile == Meanwhile::ReadOnly) {
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
    } else if (now.meanwhile == Meanwhile::Folder && DeleteFileW(target.c_str())) {
        CreateDirectoryW(target.c_str(), nullptr);
    }
    Fail();
    return FALSE;
}
DWORD WINAPI Attributes(LPCWSTR) {
    Fail();
    return INVALID_FILE_ATTRIBUTES;
}
DWORD WINAPI FullPath(LPCWSTR, DWORD, LPWSTR, LPWSTR*) {
    Fail();
    return 0;
}

// The import a call is made to fail through, and its stand-in.
struct Import {
    const char* function;
    void* standIn;
};
Import ImportOf(Call call) {
    switch (call) {
    case Call::OpenTemplate:
    case Call::CreateNewFile:
        return {"CreateFileW", reinterpret_cast<void*>(&Open)};
    case Call::Write:
    case Call::WriteSome:
        return {"WriteFile", reinterpret_cast<void*>(&Write)};
    case Call::Flush:
        return {"FlushFileBuffers", reinterpret_cast<void*>(&Flush)};
    case Call::Rename:
        return {"SetFileInformationByHandle", reinterpret_cast<void*>(&Rename)};
    case Call::Attributes:
        return {"GetFileAttributesW", reinterpret_cast<void*>(&Attributes)};
    case Call::FullPath:
        return {"GetFullPathNameW", reinterpret_cast<void*>(&FullPath)};
    case Call::None:
        break;
    }
    return {nullptr, nullptr};
}
} // namespace injected

// One call of the DLL failing as the injection says, for as long as it lives.
class InjectedFailure {
public:
    explicit InjectedFailure(const Injection& injection) {
        injected::now = injection;
        injected::failures = 0;
        const injected::Import import = injected::ImportOf(injection.call);
        if (import.function) patch_.emplace(L"zorvan.dll", import.function, import.standIn);
    }
    bool applied() const { return !patch_ || patch_->applied(); }

private:
    std::optional<host::ImportPatch> patch_;
};

// --- the table --------------------------------------------------------------------------------

// Another program's handle on the template, for the rows that need one.
zorvan_win32::UniqueHandle held;

struct Scenario {
    const char* what;
    Injection inject = {};
    std::function<void(const Conversation&)> before = [](const Conversation&) {};
    std::function<void(const Conversation&)> after = [](const Conversation&) {};
    std::wstring end; // what follows the path in the description
    // Another program holds the file: the save waits its second, and only then fails.
    bool waits = false;
    // The template is still there as it was; otherwise the row took it away, and the save must
    // leave nothing in the folder.
    bool keepsTemplate = true;
    // A failure that stops a first save too, with no template yet.
    bool alsoFirstSave = false;
    // The save's failure also stops the load.
    bool loadFailsToo = false;
    std::wstring what_failed = L"The custom announce text could not be saved";
};

std::vector<Scenario> Scenarios() {
    const auto cause = [](const std::wstring& words) { return L". " + words; };
    return {
        // What the world is like.
        {.what = "read-only",
         .before =
             [](const Conversation& c) {
                 SetFileAttributesW(c.path().c_str(), FILE_ATTRIBUTE_READONLY);
             },
         .after =
             [](const Conversation& c) {
                 SetFileAttributesW(c.path().c_str(), FILE_ATTRIBUTE_NORMAL);
             },
         .end = cause(L"The file is marked read-only; clear that in its properties to change it.")},
        {.what = "a folder of that name",
         .before =
             [](const Conversation& c) {
                 DeleteFileW(c.path().c_str());
                 CreateDirectoryW(c.path().c_str(), nullptr);
             },
         .after = [](const Conversation& c) { RemoveDirectoryW(c.path().c_str()); },
         .end = cause(
             L"That name belongs to a folder, not to a file, so no text can be written to it."),
         .keepsTemplate = false},
        {.what = "the folder gone",
         .before =
             [](const Conversation& c) {
                 DeleteFileW(c.path().c_str());
                 RemoveDirectoryW(c.dir.path().c_str());
             },
         .after = [](const Conversation& c) { CreateDirectoryW(c.dir.path().c_str(), nullptr); },
         .end = cause(L"Its folder, the plug-in directory, does not exist."),
         .keepsTemplate = false},
        {.what = "held by another program that shares nothing",
         .before =
             [](const Conversation& c) {
                 held.reset(CreateFileW(c.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        0, nullptr));
                 EXPECT_TRUE(held);
             },
         .after = [](const Conversation&) { held.reset(); },
         .end = cause(kHeldElsewhere),
         .waits = true},
        // The user may not write or delete the file: refused at once, and reading still works.
        {.what = "writing the file denied",
         .inject = {.call = Call::OpenTemplate,
                    .error = ERROR_ACCESS_DENIED,
                    .access = GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA},
         .end = cause(kFileDenied)},
        {.what = "deleting the file denied",
         .inject = {.call = Call::OpenTemplate, .error = ERROR_ACCESS_DENIED, .access = DELETE},
         .end = cause(kFileDenied)},
        {.what = "creating files in its folder denied",
         .inject = {.call = Call::CreateNewFile, .error = ERROR_ACCESS_DENIED},
         .end = cause(kFolderDenied),
         .alsoFirstSave = true},
        // A template whose attributes cannot be read is not taken for a new file (which would
        // drop its attributes and rules).
        {.what = "its attributes unreadable",
         .inject = {.call = Call::Attributes, .error = ERROR_ACCESS_DENIED},
         .end = cause(kFileDenied)},
        // Part-way: the new file made, the template not yet replaced.
        {.what = "disk full at the first write",
         .inject = {.call = Call::Write, .error = ERROR_DISK_FULL},
         .end = cause(L"The disk is full."),
         .alsoFirstSave = true},
        {.what = "disk full after a few bytes",
         .inject = {.call = Call::WriteSome, .error = ERROR_DISK_FULL},
         .end = cause(L"The disk is full."),
         .alsoFirstSave = true},
        {.what = "disk quota used up",
         .inject = {.call = Call::Write, .error = 1295 /* ERROR_DISK_QUOTA_EXCEEDED */},
         .end = cause(L"Your disk quota is used up: free some of your space there and try again."),
         .alsoFirstSave = true},
        {.what = "write-protected disk",
         .inject = {.call = Call::Write, .error = ERROR_WRITE_PROTECT},
         .end = cause(L"The disk is write-protected."),
         .alsoFirstSave = true},
        {.what = "another cause",
         .inject = {.call = Call::Write, .error = ERROR_WRITE_FAULT},
         .end = L" (Windows error 29).",
         .alsoFirstSave = true},
        // Some calls fail without an error code: still a failed call, never S_OK.
        {.what = "a failure without an error code",
         .inject = {.call = Call::Write, .error = ERROR_SUCCESS},
         .end = L" (Windows error 0).",
         .alsoFirstSave = true},
        {.what = "the flush fails",
         .inject = {.call = Call::Flush, .error = ERROR_DISK_FULL},
         .end = cause(L"The disk is full."),
         .alsoFirstSave = true},
        // The rename is refused to the end: another program holding the target, as Windows
        // answers when that program shares no deleting, unless the target has meanwhile become
        // what the save refuses at once.
        {.what = "rename refused with a sharing violation to the end",
         .inject = {.call = Call::Rename, .error = ERROR_SHARING_VIOLATION},
         .end = cause(kHeldElsewhere),
         .waits = true,
         .alsoFirstSave = true},
        {.what = "rename refused to the end, the file as it was",
         .inject = {.call = Call::Rename, .error = ERROR_ACCESS_DENIED},
         .end = cause(kHeldElsewhere),
         .waits = true},
        {.what = "rename refused to the end, the file made read-only meanwhile",
         .inject = {.call = Call::Rename,
                    .error = ERROR_ACCESS_DENIED,
                    .meanwhile = Meanwhile::ReadOnly},
         .after =
             [](const Conversation& c) {
                 SetFileAttributesW(c.path().c_str(), FILE_ATTRIBUTE_NORMAL);
             },
         .end = cause(L"The file is marked read-only; clear that in its properties to change it."),
         .waits = true},
        {.what = "rename refused to the end, a folder there meanwhile",
         .inject = {.call = Call::Rename,
                    .error = ERROR_ACCESS_DENIED,
                    .meanwhile = Meanwhile::Folder},
         .after = [](const Conversation& c) { RemoveDirectoryW(c.path().c_str()); },
         .end = cause(
             L"That name belongs to a folder, not to a file, so no text can be written to it."),
         .waits = true,
         .keepsTemplate = false},
        // The path the file functions get cannot be formed: a failure, not a relative path.
        {.what = "the path's full form cannot be formed",
         .inject = {.call = Call::FullPath, .error = ERROR_INVALID_NAME},
         .end = L" (Windows error 123).",
         .alsoFirstSave = true,
         .loadFailsToo = true,
         .what_failed = L"The path of the custom announce text file could not be formed"},
    };
}

// An ANSI template and one in UTF-8, each replaced by either kind.
const std::wstring kOldTemplates[] = {L"old %Title", L"\u65e7 %Title \u266a"};
const std::wstring kNewTemplates[] = {L"a longer new template: %Artist - %Title",
                                      L"\u65b0\u3057\u3044 %Artist \U0001F3B5 %Title"};

std::wstring Announced(std::wstring templ) {
    templ.replace(templ.find(L"%Title"), 6, L"Some Song");
    return templ + L"\r\n";
}

// One failed save of a row: the template before it is oldTemplate, or none.
void FailedSave(const Scenario& s, const std::optional<std::wstring>& oldTemplate,
                const std::wstring& newTemplate) {
    Conversation chat;
    host::PlayerWindow player(kSongTitle);
    if (oldTemplate) {
        ASSERT_EQ(chat(L"/xzvsettext", *oldTemplate).hr, S_OK);
    }
    // One of the templates is hidden: a failed save takes none of its attributes away either.
    if (oldTemplate == kOldTemplates[0]) {
        ASSERT_TRUE(SetFileAttributesW(chat.path().c_str(), FILE_ATTRIBUTE_HIDDEN));
    }
    const std::optional<std::string> old = chat.file();
    s.before(chat);
    const DWORD attributes = GetFileAttributesW(chat.path().c_str());
    Reply save, announce;
    ULONGLONG waited = 0;
    {
        InjectedFailure failure(s.inject);
        custom_text::test_clock::InPlace clock;
        ASSERT_TRUE(failure.applied() && clock.applied());
        save = chat(L"/xzvsettext", newTemplate);
        waited = clock.waited();
        if (s.inject.meanwhile == Meanwhile::Nothing) {
            EXPECT_EQ(GetFileAttributesW(chat.path().c_str()), attributes);
        }
        s.after(chat);
        // Reading is not what failed.
        if (s.keepsTemplate && oldTemplate) announce = chat(L"/xzvc");
    }
    if (s.inject.call != Call::None) {
        EXPECT_GT(injected::failures.load(), 0);
    }
    EXPECT_EQ(save.hr, DISP_E_EXCEPTION);
    EXPECT_FALSE(save.claimed);
    EXPECT_EQ(save.text, L"host text");
    EXPECT_EQ(save.description, s.what_failed + L": " + chat.path() + s.end);
    if (s.waits) {
        EXPECT_GE(waited, 1000u);
    } else {
        EXPECT_EQ(waited, 0u) << "it waited for no one";
    }
    if (s.keepsTemplate && oldTemplate) {
        EXPECT_EQ(chat.file(), old);
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
        if (s.loadFailsToo) {
            EXPECT_EQ(announce.text, L"");
            EXPECT_EQ(chat.watch.texts(), std::vector<std::wstring>{kUnreachable});
            chat.watch.clear();
        } else {
            EXPECT_EQ(announce.text, Announced(*oldTemplate));
        }
    } else {
        EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{});
    }
    EXPECT_TRUE(chat.watch.seen().empty());
    // With the system's own calls and the world as it was, the save works.
    if (chat.dir.names().empty() || s.keepsTemplate) {
        EXPECT_EQ(chat(L"/xzvsettext", L"new").hr, S_OK);
        EXPECT_EQ(chat.file(), std::string("new\r\n"));
    }
}

TEST(TemplateSave, EveryWayASaveFailsIsAFailedCallInWordsThatKeepsTheTemplate) {
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.what);
        for (const std::wstring& oldTemplate : kOldTemplates)
            for (const std::wstring& newTemplate : kNewTemplates) {
                SCOPED_TRACE(host::Utf8(oldTemplate + L" -> " + newTemplate));
                host::InFreshApartment([&] { FailedSave(s, oldTemplate, newTemplate); });
            }
        // A first save that fails leaves no file at all.
        if (s.alsoFirstSave) {
            SCOPED_TRACE("a first save");
            host::InFreshApartment([&] { FailedSave(s, std::nullopt, kNewTemplates[1]); });
        }
    }
}

// --- failures that are no failures -------------------------------------------------------------

// What only looks like a refusal does not stop a save: a template that is a link whose target is
// gone (opened through the link, the template is not found; the rename replaces the link itself,
// so the probe opens the link as itself), and a first name for the new file that a deleted file
// still holds until its last handle closes (a new file of that name is refused with access
// denied). Both are stood in for by the open call.
namespace looks_refused {
std::atomic<int> seen{0}; // the calls each stand-in acts on
HANDLE WINAPI DanglingLink(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE templ) {
    if (!std::wstring_view(name).ends_with(L"\\zvcustom.txt"))
        return CreateFileW(name, access, share, security, disposition, flags, templ);
    ++seen;
    if (!(flags & FILE_FLAG_OPEN_REPARSE_POINT)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, security, disposition, flags, templ);
}
HANDLE WINAPI FirstNameDeletePending(LPCWSTR name, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                     HANDLE templ) {
    if (disposition == CREATE_NEW && seen++ == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, security, disposition, flags, templ);
}
} // namespace looks_refused

TEST(TemplateSave, WhatOnlyLooksLikeARefusalDoesNotStopTheSave) {
    const struct {
        const char* what;
        void* open;
    } cases[] = {
        {"a link whose target is gone", reinterpret_cast<void*>(&looks_refused::DanglingLink)},
        {"a name a deleted file still holds",
         reinterpret_cast<void*>(&looks_refused::FirstNameDeletePending)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::InFreshApartment([&] {
            Conversation chat;
            host::PlayerWindow player(kSongTitle);
            ASSERT_TRUE(chat(L"/xzvsettext", L"old %Title").claimed);
            looks_refused::seen = 0;
            Reply save;
            {
                host::ImportPatch open(L"zorvan.dll", "CreateFileW", c.open);
                ASSERT_TRUE(open.applied());
                save = chat(L"/xzvsettext", L"new %Title");
            }
            EXPECT_GT(looks_refused::seen.load(), 0);
            EXPECT_EQ(save.hr, S_OK) << testing::PrintToString(save.description);
            EXPECT_EQ(chat(L"/xzvc").text, L"new Some Song\r\n");
            EXPECT_EQ(chat.dir.names(), std::vector<std::wstring>{L"zvcustom.txt"});
            EXPECT_TRUE(chat.watch.seen().empty());
        });
    }
}

// --- where the save cannot go ----------------------------------------------------------------

TEST(TemplateSave, SavingIntoAMissingDirectoryFailsAndCreatesNothing) {
    host::InFreshApartment([] {
        host::TempDir parent;
        const std::wstring missing = parent.file(L"not-there");
        host::host_key::SetPluginDir(missing);
        auto plugin = host::CreatePlugin();
        CallByName(plugin.get(), L"Initialize",
                   {Arg::Long(1), Arg::String(L""), Arg::Object(nullptr)});
        host::MessageBoxWatch watch;
        const Reply r = Command(plugin.get(), L"/xzvsettext", L"x");
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(r.text, L"host text");
        EXPECT_TRUE(parent.names().empty());
        EXPECT_EQ(Command(plugin.get(), L"/xzvc", L"").text, L"");
        EXPECT_EQ(watch.texts(), std::vector<std::wstring>{kUnreachable});
        host::host_key::Remove();
    });
}

// A failed save tells the host why and where, however long the path.
TEST(TemplateSave, AFailedSaveDescribesTheFileWhole) {
    host::InFreshApartment([] {
        host::TempDir parent;
        const std::wstring missing =
            parent.path() + L"\\" + std::wstring(300, L'm') + L"\\" + std::wstring(300, L'n');
        host::host_key::SetPluginDir(missing);
        auto plugin = host::CreatePlugin();
        CallByName(plugin.get(), L"Initialize",
                   {Arg::Long(1), Arg::String(L""), Arg::Object(nullptr)});
        host::host_key::Remove();
        const Reply r = Command(plugin.get(), L"/xzvsettext", L"x");
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
        EXPECT_NE(r.description.find(missing + L"\\zvcustom.txt"), std::wstring::npos)
            << testing::PrintToString(r.description);
        EXPECT_TRUE(r.description.ends_with(
            L"\\zvcustom.txt. Its folder, the plug-in directory, does not exist."))
            << testing::PrintToString(r.description);
    });
}

} // namespace
