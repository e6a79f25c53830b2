// The Win32 side of the platform layer against the system itself: on the cross build these run
// under wine, on a Windows machine against Windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <shellapi.h>
#include <shlobj.h>
// wingdi.h defines ERROR as a macro, which would hide the message kind of that name.
#undef ERROR

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "carver/io/drives.h"
#include "carver/io/sector_reader.h"
#include "carver/platform/files.h"
#include "carver/platform/process.h"
#include "carver/platform/raw_device.h"
#include "carver/platform/volumes.h"
#include "carver/scan/engine.h"
#include "demo_generator.h"
#include "test_support.h"

using namespace reelsift;
using reelsift::test::TempDir;

namespace {

std::wstring wide(const std::string& utf8) {
    return platform::fs_path(utf8).wstring();
}

std::string narrow(const std::wstring& text) {
    return platform::utf8_of(std::filesystem::path(text));
}

// A handle on `path` with the given access and sharing, closed at the end of its scope.
struct Handle {
    Handle(const std::string& path, DWORD access, DWORD share)
        : h(::CreateFileW(wide(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)),
          error(h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0) {}
    ~Handle() {
        if (ok())
            ::CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
    HANDLE h;
    DWORD error;
};

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::string system_label(unsigned type) {
    return type == DRIVE_FIXED       ? "Disco Fijo"
           : type == DRIVE_REMOVABLE ? "Extraíble"
                                     : "Unidad Lógica";
}

} // namespace

TEST(Win32Drives, ListFollowsTheSystemsMaskAndTypes) {
    const DWORD mask = ::GetLogicalDrives();
    ASSERT_NE(mask & (1u << 2), 0u) << "no C: drive";

    DriveList expected;
    for (int bit = 0; bit < 26; ++bit) {
        if (!(mask & (1u << bit)))
            continue;
        const std::string drive = std::string(1, static_cast<char>('A' + bit)) + ":";
        const unsigned type = ::GetDriveTypeW(wide(drive + "\\").c_str());
        expected.emplace_back(drive, drive + " [" + system_label(type) + "]");
    }
    const DriveList listed = list_system_drives();
    EXPECT_EQ(listed, expected);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(platform::logical_drive_mask(), mask);
    // C: is the system's fixed disk (under wine, the prefix's drive_c).
    bool has_c = false;
    for (const auto& [drive, label] : listed)
        has_c = has_c || (drive == "C:" && label == "C: [Disco Fijo]");
    EXPECT_TRUE(has_c);
    EXPECT_EQ(platform::drive_type("C:\\"), static_cast<unsigned>(DRIVE_FIXED));
}

TEST(Win32VolumeSize, AnswersForTheSystemDrive) {
    ULARGE_INTEGER free_to_caller{}, total{}, total_free{};
    ASSERT_TRUE(::GetDiskFreeSpaceExW(L"C:\\", &free_to_caller, &total, &total_free));
    ASSERT_GT(total.QuadPart, 0u);

    EXPECT_EQ(platform::volume_total_bytes("C:\\"), std::optional<std::uint64_t>(total.QuadPart));
    for (const char* source : {"C:", "c:", "c:\\", "C:/\\"})
        EXPECT_EQ(source_total_bytes(source), total.QuadPart) << source;

    // A letter the system does not have: the call fails, 0, and the scan assumes 100 GiB.
    const DWORD mask = ::GetLogicalDrives();
    int absent = 25;
    while (absent > 2 && (mask & (1u << absent)))
        --absent;
    ASSERT_GT(absent, 2);
    const std::string letter(1, static_cast<char>('A' + absent));
    EXPECT_EQ(platform::volume_total_bytes(letter + ":\\"), std::optional<std::uint64_t>(0));
    EXPECT_EQ(source_total_bytes(letter + ":"), kUnknownTotalBytes);
}

TEST(Win32Admin, AsksTheShell) {
    const bool admin = ::IsUserAnAdmin() != FALSE;
    EXPECT_EQ(platform::is_user_admin(), admin);
    std::cout << "IsUserAnAdmin: " << (admin ? "administrator" : "not administrator") << '\n';
}

TEST(Win32Process, OwnExecutablePath) {
    const std::string path = platform::own_executable_path();
    EXPECT_TRUE(path.ends_with("windows_platform_tests.exe")) << path;
    EXPECT_TRUE(platform::regular_file_size(path).has_value()) << path;
}

namespace {

// Argument lists for the relaunch: spaces, quotes, backslashes, empty ones, none, non-ASCII.
std::vector<std::vector<std::string>> quoting_cases() {
    return {
        {},
        {""},
        {"", "", ""},
        {"plain"},
        {"two words", "x"},
        {"tab\there"},
        {"say \"hi\""},
        {"\""},
        {"\"\"", "\"quoted\""},
        {"C:\\dir\\"},
        {"C:\\dir with space\\\\"},
        {"\\"},
        {"\\\\server\\share\\file.img"},
        {"a\\\\b", "a\\\"b", "a\\\\\"b"},
        {"ends with quote\""},
        {"ñandú é", "vídeo 📼.mp4", "日本語"},
        {"--flag=value with spaces", "-x", "D:\\imágenes\\disco.img"},
    };
}

} // namespace

// The elevated instance receives its arguments as the system splits them: each argument of the
// relaunch must come back exactly.
TEST(Win32CommandLine, QuotedArgumentsRoundTripThroughCommandLineToArgvW) {
    const std::vector<std::vector<std::string>> cases = quoting_cases();
    for (const auto& args : cases) {
        const std::string line = platform::quote_windows_command_line(args);
        // The first word of a command line is the program's name, split by simpler rules.
        const std::wstring full = L"reelsift.exe " + wide(line);
        int argc = 0;
        LPWSTR* argv = ::CommandLineToArgvW(full.c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        std::vector<std::string> back;
        for (int i = 1; i < argc; ++i)
            back.push_back(narrow(argv[i]));
        ::LocalFree(argv);
        EXPECT_EQ(back, args) << line;
    }
    EXPECT_EQ(platform::quote_windows_command_line({}), "");
}

// The relaunch itself: the shell starts a program with the quoted string, and that program's C
// runtime and CommandLineToArgvW both hand it back the original arguments.
TEST(Win32CommandLine, RelaunchedProgramReceivesTheArguments) {
    TempDir dir;
    const std::filesystem::path probe =
        platform::fs_path(platform::own_executable_path()).parent_path() / REELSIFT_ARGV_PROBE;
    ASSERT_TRUE(std::filesystem::exists(probe)) << platform::utf8_of(probe);

    // Every case of the table, one after another, in one start of the program.
    std::vector<std::string> args;
    for (const auto& one : quoting_cases())
        args.insert(args.end(), one.begin(), one.end());
    const std::filesystem::path report = dir.path() / "report.bin";
    std::vector<std::string> with_report = {platform::utf8_of(report)};
    with_report.insert(with_report.end(), args.begin(), args.end());

    const std::intptr_t result = platform::shell_execute_runas(
        platform::utf8_of(probe), platform::quote_windows_command_line(with_report));
    ASSERT_GT(result, 32) << "the shell did not start the program";

    // The shell gives no process handle back: wait for the report.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(report)) << "no report from the started program";

    const test::Bytes bytes = test::read_file(platform::utf8_of(report));
    std::vector<std::string> crt, shell;
    std::vector<std::string>* into = &crt;
    std::string word;
    for (std::uint8_t b : bytes) {
        if (b != 0) {
            word.push_back(static_cast<char>(b));
            continue;
        }
        if (word == "--" && into == &crt)
            into = &shell;
        else
            into->push_back(word);
        word.clear();
    }
    EXPECT_EQ(crt, args);
    EXPECT_EQ(shell, args);
}

TEST(Win32RawVolume, DriveSourcesOpenTheDevicePathInRawMode) {
    struct Case {
        std::string source;
        bool drive;
    };
    const Case cases[] = {
        {"C:", true}, {"c:", true}, {"c:\\", true}, {"C:/\\//", true}, {"\\\\.\\C:", false}};
    for (const Case& c : cases) {
        SectorAlignedReader reader(c.source);
        EXPECT_TRUE(reader.is_raw) << c.source;
        EXPECT_EQ(reader.is_drive, c.drive) << c.source;
        EXPECT_EQ(reader.read_path, "\\\\.\\C:") << c.source;
        EXPECT_EQ(reader.source_path, c.source);
    }
    // While a reader holds the volume, others still open it for reading and writing.
    SectorAlignedReader reader("C:");
    Handle other("\\\\.\\C:", GENERIC_READ, kShareReadWrite);
    EXPECT_TRUE(other.ok()) << "error " << other.error;
}

// The sharing rules themselves, shown on a file (the system enforces them there): the raw
// handle and the plain file let others read and write, and open beside a writer.
TEST(Win32Sharing, SourcesAreOpenedWithSharedReadAndWrite) {
    TempDir dir;
    const std::string path = platform::utf8_of(dir.path() / "shared.img");
    test::write_file(path, test::filled(4096, 0x5A));

    {
        // Sharing is enforced: an exclusive holder keeps a second opener out.
        Handle exclusive(path, GENERIC_READ, 0);
        ASSERT_TRUE(exclusive.ok());
        Handle second(path, GENERIC_READ, kShareReadWrite);
        EXPECT_FALSE(second.ok());
        EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    {
        auto raw = platform::open_raw_device(path);
        Handle writer(path, GENERIC_READ | GENERIC_WRITE, kShareReadWrite);
        EXPECT_TRUE(writer.ok()) << "raw handle does not share; error " << writer.error;
    }
    {
        platform::PlainFile plain(path);
        Handle writer(path, GENERIC_READ | GENERIC_WRITE, kShareReadWrite);
        EXPECT_TRUE(writer.ok()) << "plain file does not share; error " << writer.error;
    }
    {
        // A writer is already there: both kinds of reader open beside it and read.
        Handle writer(path, GENERIC_WRITE, kShareReadWrite);
        ASSERT_TRUE(writer.ok());
        auto raw = platform::open_raw_device(path);
        std::vector<unsigned char> sector(512);
        ASSERT_TRUE(raw->seek(512));
        EXPECT_EQ(raw->read(sector.data(), sector.size()), 512);
        EXPECT_EQ(sector, std::vector<unsigned char>(512, 0x5A));
        platform::PlainFile plain(path);
        EXPECT_EQ(plain.seek_end(), 4096u);
    }
}

TEST(Win32RawVolume, ReadsAreWholeOrEmpty) {
    // Whether wine lets a volume be read depends on its set-up; either way a read is whole
    // sectors' worth of bytes or an empty buffer that leaves the position alone.
    SectorAlignedReader reader("C:");
    reader.seek(1000);
    const Bytes got = reader.read(8);
    if (got.empty()) {
        EXPECT_EQ(reader.tell(), 1000u);
        std::cout << "raw read of \\\\.\\C: failed: treated as the end of the source\n";
    } else {
        EXPECT_EQ(got.size(), 8u);
        EXPECT_EQ(reader.tell(), 1008u);
        std::cout << "raw read of \\\\.\\C: returned bytes\n";
    }
}

// A scan of the system drive ends with exactly one terminal message, whatever the volume lets
// us read. If reads succeed the volume is large: the scan is stopped after a few seconds.
TEST(Win32RawVolume, ScanOfTheSystemDriveEndsOnce) {
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    engine.start_scan("C:", test::sorted_keys());

    std::vector<WorkerMessage> messages;
    const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool stopped = false;
    for (;;) {
        if (!stopped && std::chrono::steady_clock::now() > stop_at) {
            engine.stop_scan();
            stopped = true;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no terminal message";
        auto m = queue->get(std::chrono::milliseconds(100));
        if (!m)
            continue;
        messages.push_back(*m);
        if (m->kind == MessageKind::FINISHED || m->kind == MessageKind::ERROR)
            break;
    }
    // Nothing follows the terminal message: once the worker has let go of the queue, the queue
    // holds all it ever posted.
    test::wait_for_workers(queue, 2);
    EXPECT_TRUE(queue->drain().empty());

    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front().kind, MessageKind::STATUS);
    EXPECT_TRUE(messages.front().text().starts_with("Iniciando escaneo en: C: ("))
        << messages.front().text();
    const WorkerMessage& last = messages.back();
    if (last.kind == MessageKind::ERROR) {
        // No rights, or a volume of which nothing can be read (wine's, without a disk behind).
        const std::string no_rights =
            "Acceso Denegado por Windows: No se tienen suficientes permisos para acceder a "
            "la unidad C:. Ejecuta la aplicación como Administrador.";
        EXPECT_TRUE(last.text() == no_rights ||
                    last.text().starts_with(
                        "Error de lectura en disco/unidad (C:): no se pudo leer ningún sector"))
            << last.text();
        std::cout << "scan of C: ended with ERROR: " << last.text() << '\n';
    } else {
        std::cout << "scan of C: ended with FINISHED after " << last.finish_record().scanned_bytes
                  << " bytes" << (stopped ? " (stopped)" : "") << '\n';
    }
}

TEST(Win32Files, DemoImageUnderANonAsciiWindowsPath) {
    TempDir dir;
    const std::filesystem::path folder = dir.path() / platform::fs_path("vídeos perdidos");
    std::filesystem::create_directory(folder);
    std::string image = platform::utf8_of(folder / "demo_disk_test.img");
    image = DemoDiskGenerator::create_sample_disk_image(image);
    ASSERT_EQ(platform::regular_file_size(image), std::optional<std::uint64_t>(15728640));

    const test::ScanLog log = test::scan(image, test::sorted_keys());
    ASSERT_EQ(log.last().kind, MessageKind::FINISHED);
    EXPECT_EQ(log.items().size(), 14u);
    EXPECT_EQ(log.last().finish_record().scanned_bytes, 15728640u);
    for (const CarvedItemRecord& item : log.items())
        EXPECT_EQ(item.source, image);
}

TEST(Win32Files, ADirectoryIsRefusedAsADirectory) {
    TempDir dir;
    const std::string folder = platform::utf8_of(dir.path());
    try {
        SectorAlignedReader reader(folder);
        FAIL() << "opened a directory";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::is_a_directory);
    }
    // Not a lack of rights: running as administrator would not help.
    const test::ScanLog log = test::scan(folder, test::sorted_keys());
    ASSERT_EQ(log.last().kind, MessageKind::ERROR);
    EXPECT_TRUE(log.last().text().starts_with("Error de lectura en disco/unidad (" + folder + ")"))
        << log.last().text();
}

TEST(Win32Files, PrivateTempFileGrantsItsOwnerOnly) {
    TempDir dir;
    const std::string bytes = "preview bytes";
    const std::filesystem::path a =
        platform::write_private_temp_file(dir.path(), ".mp4", bytes.data(), bytes.size());
    const std::filesystem::path b =
        platform::write_private_temp_file(dir.path(), ".mp4", bytes.data(), bytes.size());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.extension(), ".mp4");
    EXPECT_EQ(a.parent_path(), dir.path());
    const test::Bytes content = test::read_file(platform::utf8_of(a));
    EXPECT_EQ(std::string(content.begin(), content.end()), bytes);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(a.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, &::LocalFree);
    ASSERT_NE(dacl, nullptr) << "a null DACL lets everyone in";

    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<unsigned char> user(needed);
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), needed, &needed));
    ::CloseHandle(token);
    PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    unsigned char system_sid[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof system_sid;
    ASSERT_TRUE(::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &system_size));

    // Windows keeps the descriptor as written: one entry, the user's. Wine keeps none and
    // shows the file's Unix mode instead, always with LocalSystem; a file made without a
    // descriptor shows Everyone there (and Administrators, inherited, on Windows).
    bool user_allowed = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &ace));
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        const bool mine = ::EqualSid(sid, me) != FALSE;
        user_allowed = user_allowed || mine;
        EXPECT_TRUE(mine || ::EqualSid(sid, system_sid)) << "entry " << i << " grants another";
    }
    EXPECT_TRUE(user_allowed);

    std::filesystem::remove(a);
    std::filesystem::remove(b);
}

// argv holds the legacy code page on Windows; the programs take their arguments from the wide
// command line, so a file name outside that code page still arrives intact.
TEST(Win32CommandLine, ProgramsTakeNonAsciiArgumentsAsUtf8) {
    TempDir dir;
    const std::filesystem::path cli =
        platform::fs_path(platform::own_executable_path()).parent_path() /
        platform::fs_path(REELSIFT_CLI_FROM_TESTS);
    ASSERT_TRUE(std::filesystem::exists(cli)) << platform::utf8_of(cli);
    const std::filesystem::path target = dir.path() / platform::fs_path("vídeo ñ Ωμέγα.img");
    std::wstring command = L"\"" + cli.wstring() + L"\" " +
                           wide(platform::quote_windows_command_line(
                               {"demo", platform::utf8_of(target), "--size-mb", "12"}));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &process));
    ::WaitForSingleObject(process.hProcess, 120000);
    DWORD status = 99;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    EXPECT_EQ(status, 0u);
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::file_size(target), 12582912u);
}

#include <set>

#include "bad_sector_volume.h"

// A scan of the drive C: whose every read fails (the raw volume's open replaced by a failing
// disk in memory, since no real one can be had here): ERROR, not "FINISHED, 0 items". The path
// the reader opens is still the system's device path for the drive.
TEST(Win32Volumes, AScanOfADriveWhoseReadsAllFailEndsWithError) {
    std::mutex mutex; // the scan's readers open from several threads
    std::vector<std::string> opened;
    std::set<std::uint64_t> all;
    for (std::uint64_t s = 0; s < 2048; ++s)
        all.insert(s);
    reelsift::platform::set_raw_device_opener([&](const std::string& path) {
        {
            std::lock_guard lock(mutex);
            opened.push_back(path);
        }
        return std::unique_ptr<reelsift::platform::RawDevice>(
            std::make_unique<reelsift::test::BadSectorVolume>(
                std::vector<std::uint8_t>(2048 * 512, 0x90), all,
                reelsift::test::BadSectorVolume::Shape{}));
    });
    const reelsift::test::ScanLog log = reelsift::test::scan("C:", reelsift::test::sorted_keys());
    reelsift::platform::set_raw_device_opener({});
    ASSERT_EQ(log.last().kind, reelsift::MessageKind::ERROR);
    EXPECT_EQ(log.last().text(),
              "Error de lectura en disco/unidad (C:): no se pudo leer ningún sector (1,048,576 B "
              "ilegibles)");
    // One reader or several (those reading ahead), each on the device path.
    ASSERT_FALSE(opened.empty());
    for (const std::string& path : opened)
        EXPECT_EQ(path, "\\\\.\\C:");
}
