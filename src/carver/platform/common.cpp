// Platform helpers that are the same on every system.
#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace reelsift::platform {

std::filesystem::path fs_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

void exit_now(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

std::string quote_windows_command_line(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& arg : args) {
        if (!out.empty() || &arg != &args.front())
            out.push_back(' ');
        out.push_back('"');
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                // 2n backslashes + \" : n literal backslashes, then a literal quote.
                out.append(backslashes * 2 + 1, '\\');
            } else {
                out.append(backslashes, '\\');
            }
            backslashes = 0;
            out.push_back(c);
        }
        // Backslashes before the closing quote are doubled so they stay literal.
        out.append(backslashes * 2, '\\');
        out.push_back('"');
    }
    return out;
}

} // namespace reelsift::platform
