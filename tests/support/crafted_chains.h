// Crafted structure chains for the exact-size walks: one long chain of FLV tags, Matroska
// level-one elements or AVI sub-chunks whose every link holds another file header that joins
// the same chain, and that ends broken, so a walk from every one of those headers runs to the
// chain's far end. Shared by the tests and the benchmarks; standard C++ only.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace reelsift::test::crafted {

using Chain = std::vector<std::uint8_t>;

inline void append(Chain& out, std::initializer_list<std::uint8_t> bytes) {
    out.insert(out.end(), bytes);
}
inline void append_be32(Chain& out, std::uint32_t v) {
    append(out,
           {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}
inline void append_le32(Chain& out, std::uint32_t v) {
    append(out,
           {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}
inline void append_text(Chain& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}

// An FLV header, then video tags of 13 data bytes, each holding an FLV header whose data
// offset points at the next tag; the last tag's PreviousTagSize is wrong.
inline Chain flv(std::size_t size) {
    Chain out;
    append(out, {'F', 'L', 'V', 1, 5});
    append_be32(out, 9);
    append_be32(out, 0);
    while (out.size() + 28 <= size) {
        append(out, {9, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0});
        append(out, {'F', 'L', 'V', 1, 5});
        append_be32(out, 13); // the tag's data and PreviousTagSize: the next tag
        append_be32(out, 0);
        append_be32(out, out.size() + 28 > size ? 99 : 24);
    }
    out.resize(size, 0);
    return out;
}

// An EBML header and a Segment of unknown size, then Void elements, each holding an EBML
// header and a Segment of unknown size that the next Void follows; no Cluster anywhere.
inline Chain matroska(std::size_t size) {
    Chain out;
    const std::initializer_list<std::uint8_t> ebml = {0x1A, 0x45, 0xDF, 0xA3, 0x80};
    const std::initializer_list<std::uint8_t> segment = {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    append(out, ebml);
    append(out, segment);
    while (out.size() + 19 <= size) {
        append(out, {0xEC, 0x80 | 17});
        append(out, ebml);
        append(out, segment);
    }
    out.resize(size, 0);
    return out;
}

// A RIFF "AVI " over the whole chain, JUNK sub-chunks each holding a RIFF "AVI " header to the
// same end, whose own sub-chunks are the JUNK that follow; the last sub-chunk overruns the end.
inline Chain avi(std::size_t size) {
    Chain out;
    append_text(out, "RIFF");
    append_le32(out, static_cast<std::uint32_t>(size - 8));
    append_text(out, "AVI ");
    while (out.size() + 20 + 8 <= size) {
        append_text(out, "JUNK");
        append_le32(out, 12);
        const std::size_t inner = out.size();
        append_text(out, "RIFF");
        append_le32(out, static_cast<std::uint32_t>(size - inner - 8));
        append_text(out, "AVI ");
    }
    append_text(out, "JUNK");
    append_le32(out, 100);
    out.resize(size, 0);
    return out;
}

// An EBML header and a Segment of unknown size, then two-byte Void elements to `mib` MiB
// (written piece by piece): one long walk from the first byte, with no other header in it.
inline bool write_void_chain(const std::string& path, std::size_t mib) {
    std::ofstream out(path, std::ios::binary);
    const char head[] = "\x1A\x45\xDF\xA3\x80\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
    out.write(head, sizeof head - 1);
    std::string voids;
    for (int i = 0; i < (1 << 19); ++i)
        voids += "\xEC\x80";
    for (std::size_t i = 0; i < mib; ++i)
        out.write(voids.data(), static_cast<std::streamsize>(voids.size()));
    return static_cast<bool>(out.flush());
}

struct Kind {
    const char* name;
    Chain (*make)(std::size_t);
};
inline const Kind kKinds[] = {{"flv", flv}, {"matroska", matroska}, {"avi", avi}};

} // namespace reelsift::test::crafted
