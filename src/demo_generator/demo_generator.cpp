/*
 * Builds the image in two passes over one path: filler goes down first in 1 MiB blocks, then the
 * headers are written over it in place. The byte helpers put together the header table that the
 * second pass walks. The filler file must be closed before that pass reopens it.
 */
#include "demo_generator.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "carver/platform/files.h"

namespace reelsift {

namespace {

using Block = std::vector<std::uint8_t>;

struct Header {
    std::uint64_t offset;
    Block bytes;
};

Block concat(std::initializer_list<Block> parts) {
    Block out;
    for (const Block& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Block text(const char* s) {
    return Block(s, s + std::char_traits<char>::length(s));
}
Block fill(std::size_t n, std::uint8_t v) {
    return Block(n, v);
}

std::vector<Header> demo_headers() {
    Block ts;
    // Each packet is 4 + 184 = 188 bytes, so ts ends up 1,880 bytes long.
    for (int i = 0; i < 10; ++i)
        ts = concat({ts, {0x47, 0x40, 0x00, 0x10}, fill(184, 0xFF)});
    return {
        {0x100000, concat({{0, 0, 0, 0x18},
                           text("ftyp"),
                           text("mp42"),
                           {0, 0, 0, 0},
                           {0, 0, 0, 0x18},
                           text("mdat"),
                           fill(4096, 0)})},
        {0x300000,
         concat(
             {text("RIFF"), {0x00, 0x00, 0xF0, 0x00}, text("AVI "), text("LIST"), fill(4096, 0)})},
        {0x500000, concat({{0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81,
                            0x01, 0x42, 0xF2, 0x81, 0x04},
                           fill(4096, 0)})},
        {0x700000, concat({{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                            0x00, 0x62, 0xCE, 0x6C},
                           {0x88, 0x13, 0, 0, 0, 0, 0, 0},
                           fill(4096, 0)})},
        {0x900000, concat({text("FLV"), {0x01, 0x05, 0x00, 0x00, 0x00, 0x09}, fill(4100, 0)})},
        {0xB00000, ts},
    };
}

// A stream can fail without setting errno; EIO then stands in, so the error never carries code 0.
[[noreturn]] void fail(const std::string& path) {
    throw std::system_error(errno ? errno : EIO, std::generic_category(), path);
}

} // namespace

// The last header starts at 11 MiB, so a size_mb of 12 or more keeps the exact size; with less,
// writing past the end lengthens the file.
std::string DemoDiskGenerator::create_sample_disk_image(const std::string& output_path,
                                                        int size_mb) {
    const Block block = fill(1048576, 0x90);
    {
        platform::OutputFile out(output_path);
        for (int i = 0; i < size_mb; ++i)
            out.write(block.data(), block.size());
        out.close();
    }
    {
        // Clears any value left by earlier calls, which fail would otherwise report.
        errno = 0;
        // Opening with in as well as out keeps the contents; out alone would truncate the filler.
        std::fstream file(platform::fs_path(output_path),
                          std::ios::in | std::ios::out | std::ios::binary);
        if (!file)
            fail(output_path);
        for (const Header& h : demo_headers()) {
            file.seekp(static_cast<std::streamoff>(h.offset));
            file.write(reinterpret_cast<const char*>(h.bytes.data()),
                       static_cast<std::streamsize>(h.bytes.size()));
            if (!file)
                fail(output_path);
        }
        // Bytes may still sit in the stream's buffer, and its destructor would swallow a write
        // error.
        file.flush();
        if (!file)
            fail(output_path);
    }
    return output_path;
}

} // namespace reelsift
