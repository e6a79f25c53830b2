// Win32 implementation of the platform layer: raw volumes, the drive list, volume sizes,
// the administrator test and the elevated relaunch.
#include "carver/platform/files.h"
#include "carver/platform/process.h"
#include "carver/platform/raw_device.h"
#include "carver/platform/stdio_file.h"
#include "carver/platform/volumes.h"

// <windows.h> first: the other Win32 headers depend on it.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <winioctl.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <system_error>

namespace reelsift::platform {

using detail::throw_errno;

namespace {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

[[noreturn]] void throw_last_error(const std::string& what) {
    const DWORD code = ::GetLastError();
    throw std::system_error(static_cast<int>(code), std::system_category(), what);
}

HANDLE open_shared_read(const std::string& path, DWORD flags) {
    // Read only, and shared for reading and writing: a mounted volume stays usable by the
    // system, and a scan, a preview and a recovery may read the same source at once.
    HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw_last_error(path);
    return h;
}

class WinRawDevice final : public RawDevice {
public:
    explicit WinRawDevice(HANDLE h) : h_(h) {}
    ~WinRawDevice() override { ::CloseHandle(h_); }
    bool seek(std::uint64_t offset) override {
        LARGE_INTEGER li;
        li.QuadPart = static_cast<LONGLONG>(offset);
        return ::SetFilePointerEx(h_, li, nullptr, FILE_BEGIN) != 0;
    }
    std::int64_t read(void* buffer, std::size_t size) override {
        DWORD got = 0;
        const DWORD want = size > 0x7FFFF000u ? 0x7FFFF000u : static_cast<DWORD>(size);
        if (!::ReadFile(h_, buffer, want, &got, nullptr))
            return -1;
        return static_cast<std::int64_t>(got);
    }
    std::optional<std::uint64_t> length() override {
        // The volume's own length; a failing read inside it is then told from its end.
        GET_LENGTH_INFORMATION info{};
        DWORD returned = 0;
        if (::DeviceIoControl(h_, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info,
                              &returned, nullptr))
            return static_cast<std::uint64_t>(info.Length.QuadPart);
        LARGE_INTEGER size{};
        if (::GetFileSizeEx(h_, &size))
            return static_cast<std::uint64_t>(size.QuadPart);
        return std::nullopt;
    }
    std::size_t logical_sector_size() override {
        DISK_GEOMETRY geometry{};
        DWORD returned = 0;
        if (::DeviceIoControl(h_, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                              sizeof geometry, &returned, nullptr))
            return static_cast<std::size_t>(geometry.BytesPerSector);
        return 0;
    }

private:
    HANDLE h_;
};

} // namespace

std::unique_ptr<RawDevice> detail::open_system_raw_device(const std::string& path) {
    // FILE_FLAG_NO_BUFFERING is not asked for: the reader already keeps every request sector
    // aligned, and unbuffered handles also demand sector-aligned memory, which std::vector
    // does not promise. Volumes opened this way are still read through the volume's own
    // whole-sector requests.
    HANDLE h = open_shared_read(path, FILE_ATTRIBUTE_NORMAL);
    // A pipe or a console would block or never end: refused. (A volume is FILE_TYPE_DISK, or
    // FILE_TYPE_UNKNOWN on some systems.)
    const DWORD type = ::GetFileType(h);
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
        ::CloseHandle(h);
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                path + ": no es un archivo, un disco ni una unidad");
    }
    return std::make_unique<WinRawDevice>(h);
}

namespace detail {

std::FILE* open_plain_file(const std::string& path) {
    const std::wstring wide = widen(path);
    // The C runtime refuses a directory with EACCES, which would read as a lack of rights.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw_errno(EISDIR, path);
    // Shared for reading and writing, like the raw volumes.
    std::FILE* file = ::_wfsopen(wide.c_str(), L"rb", _SH_DENYNO);
    if (!file)
        throw_errno(errno, path);
    // A device name such as CON or NUL opens too, as a character device: refused.
    const DWORD type = ::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file))));
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
        std::fclose(file);
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                path + ": no es un archivo, un disco ni una unidad");
    }
    return file;
}

std::FILE* open_output_file(const std::string& path) {
    const std::wstring wide = widen(path);
    // Never through a reparse point (a symbolic link or a junction planted under the name), and
    // never into anything but a file on a disk.
    const auto refuse = [&] {
        throw std::system_error(std::make_error_code(std::errc::file_exists),
                                path + ": existe y no es un archivo regular");
    };
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            throw_errno(EISDIR, path);
        if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
            refuse();
    }
    // FILE_FLAG_OPEN_REPARSE_POINT: one planted after the test above is opened itself, not its
    // target, and refused below.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw_last_error(path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        ::CloseHandle(h);
        refuse();
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        throw_errno(EMFILE, path);
    }
    std::FILE* file = ::_fdopen(fd, "wb");
    if (!file) {
        const int code = errno;
        ::_close(fd);
        throw_errno(code, path);
    }
    return file;
}

int seek_file(std::FILE* file, std::int64_t offset, int whence) {
    return ::_fseeki64(file, static_cast<__int64>(offset), whence);
}

std::int64_t tell_file(std::FILE* file) {
    return static_cast<std::int64_t>(::_ftelli64(file));
}

} // namespace detail

namespace {

// The entry behind an open handle: a pipe, a console or a device (a volume opened by its
// "\\.\C:" name answers to no file query) is not a file.
EntryInfo info_of(HANDLE h) {
    const DWORD type = ::GetFileType(h);
    if (type == FILE_TYPE_PIPE)
        return {EntryKind::fifo, std::nullopt};
    if (type == FILE_TYPE_CHAR)
        return {EntryKind::device, std::nullopt};
    BY_HANDLE_FILE_INFORMATION info{};
    if (type != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info))
        return {EntryKind::device, std::nullopt};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {EntryKind::directory, std::nullopt};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        return {EntryKind::device, std::nullopt};
    return {
        EntryKind::regular,
        FileIdentity{info.dwVolumeSerialNumber,
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow}};
}

[[noreturn]] void throw_last_write_error(const std::string& path) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL)
        throw WriteError(std::make_error_code(std::errc::no_space_on_device), path);
    throw WriteError(std::error_code(static_cast<int>(code), std::system_category()), path);
}

} // namespace

EntryInfo entry_info(const std::string& path) {
    // No access asked for: only the entry's facts are read, of a folder too (backup semantics).
    HANDLE h = ::CreateFileW(widen(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                   ? EntryInfo{}
                   : EntryInfo{EntryKind::other, std::nullopt};
    }
    const EntryInfo info = info_of(h);
    ::CloseHandle(h);
    return info;
}

struct RewritableFile::Impl {
    HANDLE h = INVALID_HANDLE_VALUE;
};

RewritableFile::RewritableFile(const std::string& path)
    : impl_(std::make_unique<Impl>()), path_(path) {
    if (const EntryInfo there = entry_info(path);
        there.kind != EntryKind::missing && there.kind != EntryKind::regular)
        detail::refuse_entry_kind(there.kind, path);
    HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw_last_error(path);
    const EntryInfo opened = info_of(h);
    if (opened.kind != EntryKind::regular) {
        ::CloseHandle(h);
        detail::refuse_entry_kind(opened.kind, path);
    }
    impl_->h = h;
    identity_ = *opened.identity;
}

RewritableFile::~RewritableFile() {
    if (impl_->h != INVALID_HANDLE_VALUE)
        ::CloseHandle(impl_->h);
}

void RewritableFile::truncate() {
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(impl_->h, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(impl_->h))
        throw_last_write_error(path_);
}

void RewritableFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD wrote = 0;
        if (!::WriteFile(impl_->h, p, chunk, &wrote, &at))
            throw_last_write_error(path_);
        if (wrote == 0)
            throw WriteError(std::make_error_code(std::errc::io_error), path_);
        p += wrote;
        size -= wrote;
        offset += wrote;
    }
}

std::optional<std::uint64_t> regular_file_size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<std::uint64_t> volume_total_bytes(const std::string& root) {
    ULARGE_INTEGER free_to_caller{}, total{}, total_free{};
    // The call's result is not tested: a failing query leaves 0.
    ::GetDiskFreeSpaceExW(widen(root).c_str(), &free_to_caller, &total, &total_free);
    return static_cast<std::uint64_t>(total.QuadPart);
}

std::uint32_t logical_drive_mask() {
    return static_cast<std::uint32_t>(::GetLogicalDrives());
}

unsigned drive_type(const std::string& root) {
    return static_cast<unsigned>(::GetDriveTypeW(widen(root).c_str()));
}

bool is_user_admin() {
    return ::IsUserAnAdmin() != FALSE;
}

namespace {

std::string narrow(const wchar_t* text, std::size_t size) {
    if (size == 0)
        return {};
    const int len = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(static_cast<std::size_t>(len), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), len, nullptr,
                          nullptr);
    return out;
}

} // namespace

std::string own_executable_path() {
    std::wstring buf(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    return narrow(buf.data(), n);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    // argv holds the arguments in the legacy code page, which cannot hold every file name;
    // the wide command line can.
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) {
        std::vector<std::string> out;
        for (int i = 1; i < argc; ++i)
            out.emplace_back(argv[i]);
        return out;
    }
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i)
        out.push_back(narrow(wide[i], std::wcslen(wide[i])));
    ::LocalFree(wide);
    return out;
}

std::intptr_t shell_execute_runas(const std::string& executable, const std::string& parameters) {
    const std::wstring file = widen(executable);
    const std::wstring params = widen(parameters);
    HINSTANCE result = ::ShellExecuteW(nullptr, L"runas", file.c_str(),
                                       params.empty() ? nullptr : params.c_str(), nullptr, 1);
    return reinterpret_cast<std::intptr_t>(result);
}

bool stderr_is_terminal() {
    return ::_isatty(::_fileno(stderr)) != 0;
}

bool stdout_is_terminal() {
    return ::_isatty(::_fileno(stdout)) != 0;
}

std::filesystem::path temp_directory() {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path(L"C:\\Windows\\Temp") : p;
}

namespace {

// A security descriptor whose protected DACL grants full access to the current user and to
// nobody else: nothing is inherited from the folder the file is created in.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            throw_last_error("OpenProcessToken");
        DWORD needed = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
        user_.resize(needed);
        const BOOL got = ::GetTokenInformation(token, TokenUser, user_.data(), needed, &needed);
        const DWORD code = ::GetLastError();
        ::CloseHandle(token);
        if (!got)
            throw std::system_error(static_cast<int>(code), std::system_category(),
                                    "GetTokenInformation");
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;

        const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
        acl_.resize(acl_size);
        PACL acl = reinterpret_cast<PACL>(acl_.data());
        if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
            !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
            !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            throw_last_error("owner-only security descriptor");
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    std::vector<unsigned char> user_; // TOKEN_USER and the SID it points into
    std::vector<unsigned char> acl_;  // DWORD-aligned by the allocator
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

} // namespace

std::filesystem::path write_private_temp_file(const std::filesystem::path& directory,
                                              const std::string& suffix, const void* bytes,
                                              std::size_t size) {
    // CREATE_NEW refuses an existing name; a fresh name per try comes from a counter and the
    // process id. The file's own DACL lets only the current user in, whatever the folder's.
    OwnerOnlySecurity security;
    static volatile LONG counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const LONG n = ::InterlockedIncrement(&counter);
        wchar_t name[96];
        std::swprintf(name, 96, L"reelsift_preview_%lu_%ld_%lu", ::GetCurrentProcessId(), n,
                      static_cast<unsigned long>(::GetTickCount()));
        std::filesystem::path path = directory / (std::wstring(name) + widen(suffix));
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS)
                continue;
            throw_last_error(utf8_of(path));
        }
        const auto* p = static_cast<const unsigned char*>(bytes);
        std::size_t left = size;
        bool ok = true;
        while (left > 0 && ok) {
            DWORD wrote = 0;
            const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            ok = ::WriteFile(h, p, chunk, &wrote, nullptr) && wrote == chunk;
            p += wrote;
            left -= wrote;
        }
        const DWORD code = ::GetLastError();
        ::CloseHandle(h);
        if (!ok) {
            ::DeleteFileW(path.c_str());
            throw std::system_error(static_cast<int>(code), std::system_category(), utf8_of(path));
        }
        return path;
    }
    throw std::system_error(ERROR_FILE_EXISTS, std::system_category(), "temporary file");
}

std::error_code replace_process(const std::vector<std::string>&) {
    return std::make_error_code(std::errc::function_not_supported);
}

} // namespace reelsift::platform
