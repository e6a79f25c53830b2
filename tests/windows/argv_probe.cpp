// Started by the relaunch test: writes the arguments it was given, as the C runtime and as
// CommandLineToArgvW split them, into the file named by its first argument.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

// Each argument after the output file's name, then a NUL; "--" and a NUL between the two lists.
int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 2;
    std::string report;
    for (int i = 2; i < argc; ++i)
        report += utf8(argv[i]) + '\0';
    report += std::string("--") + '\0';
    int count = 0;
    LPWSTR* split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 2; split && i < count; ++i)
        report += utf8(split[i]) + '\0';
    ::LocalFree(split);

    // Written under another name and renamed, so the test never reads half a report.
    const std::wstring final_name = argv[1];
    const std::wstring partial = final_name + L".part";
    std::FILE* f = ::_wfopen(partial.c_str(), L"wb");
    if (!f)
        return 1;
    std::fwrite(report.data(), 1, report.size(), f);
    std::fclose(f);
    return ::MoveFileW(partial.c_str(), final_name.c_str()) ? 0 : 1;
}
