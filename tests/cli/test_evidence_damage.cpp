// EWF images made by ewfacquire with one field of one section changed, its descriptor's
// Adler-32 made right again, so that only the meaning of the field is wrong: each is an ERROR
// that names the damaged segment, never an empty medium scanned to a success. And a report
// is never written over one of an image's segments.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "cli_test_support.h"

using namespace reelsift;
using namespace reelsift::test;
namespace fs = std::filesystem;

namespace {

std::uint32_t adler32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t a = 1, b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

std::uint64_t le64_at(const Bytes& d, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | d[at + std::size_t(i)];
    return v;
}

void put_le(Bytes& d, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        d[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// The section descriptors of a segment: offset and type, from the first to "done" or "next".
std::vector<std::pair<std::size_t, std::string>> sections(const Bytes& d) {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (std::size_t at = 13; at + 76 <= d.size() && out.size() < 100;) {
        const char* type = reinterpret_cast<const char*>(d.data() + at);
        out.emplace_back(at, std::string(type, strnlen(type, 16)));
        if (out.back().second == "done" || out.back().second == "next")
            break;
        at = static_cast<std::size_t>(le64_at(d, at + 16));
    }
    return out;
}

std::size_t section_at(const Bytes& d, const std::string& type) {
    for (const auto& [at, t] : sections(d))
        if (t == type)
            return at;
    ADD_FAILURE() << "no section " << type;
    return 13;
}

void fix_descriptor(Bytes& d, std::size_t at) {
    put_le(d, at + 72, adler32(d.data() + at, 72), 4);
}

bool have_ewfacquire() {
    static const bool ok = run_program({"ewfacquire", "-V"}).status == 0;
    return ok;
}

// 4 MiB of media with an MP4 header in it, acquired as `base`.E01... with segments of
// `segment` bytes.
void acquire(const TempDir& dir, const std::string& base, const std::string& segment) {
    Bytes media = filled(4194304, 0x5A);
    put(media, 100000, cat({be32(24), ascii("ftypisom"), filled(12, 0), be32(8), ascii("free")}));
    write_file(dir.file("media.raw"), media);
    const ProgramRun r = run_program(
        {"ewfacquire", "-u", "-q", "-t", dir.file(base), "-S", segment, dir.file("media.raw")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

} // namespace

TEST(EvidenceDamage, AFieldThatEmptiesTheMediumIsAnErrorNamingTheSegment) {
    if (!have_ewfacquire())
        GTEST_SKIP() << "needs ewfacquire";
    TempDir dir;
    acquire(dir, "one", "64MiB");
    acquire(dir, "set", "1MiB");
    ASSERT_TRUE(fs::exists(dir.path() / "set.E03"));
    struct Case {
        const char* what;
        std::string base;                 // the image: one segment, or a set
        std::function<void(Bytes&)> harm; // done to its first segment
        std::string expected;             // within the ERROR
    };
    // The size field of the first section of `type`.
    const auto resize = [](const char* type, std::uint64_t size) {
        return [=](Bytes& d) {
            const std::size_t at = section_at(d, type);
            put_le(d, at + 24, size, 8);
            fix_descriptor(d, at);
        };
    };
    const auto first_typed_done = [](Bytes& d) {
        std::memcpy(d.data() + 13, "done\0\0\0\0\0\0\0\0\0\0\0\0", 16);
        fix_descriptor(d, 13);
    };
    const std::string emptied = " (el medio de 0 bytes no corresponde a los 128 bloques de sus "
                                "tablas)";
    const std::vector<Case> cases = {
        {"volume section's size", "one", resize("volume", 5),
         "Segmento dañado de la imagen EWF: one.E01" + emptied},
        {"header section's size", "one", resize("header", 3),
         "Segmento dañado de la imagen EWF: one.E01" + emptied},
        {"first section typed done", "one", first_typed_done,
         "Segmento dañado de la imagen EWF: one.E01 (sección final \"done\" en el byte 13, "
         "antes del final del archivo)"},
        // The fault is in the first segment, not in the one after it.
        {"first section of a set typed done", "set", first_typed_done,
         "Segmento dañado de la imagen EWF: set.E01 (sección final \"done\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir copy;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind(c.base + ".E", 0) == 0)
                fs::copy_file(entry.path(), copy.path() / entry.path().filename());
        const std::string first = copy.file(c.base + ".E01");
        Bytes bytes = read_file(first);
        c.harm(bytes);
        write_file(first, bytes);
        const ProgramRun scan = run_cli(copy, {"scan", first});
        EXPECT_EQ(scan.status, 1) << scan.out << scan.err;
        EXPECT_NE(scan.err.find(c.expected), std::string::npos) << scan.err;
        EXPECT_EQ(scan.out.find("Escaneo finalizado"), std::string::npos) << scan.out;
        const ProgramRun recover = run_cli(copy, {"recover", first, "--out", copy.file("out")});
        EXPECT_EQ(recover.status, 1) << recover.out << recover.err;
        EXPECT_NE(recover.err.find(c.expected), std::string::npos) << recover.err;
    }
    // Undamaged, both read as their 4 MiB.
    for (const char* base : {"one", "set"}) {
        const ProgramRun r = run_cli(dir, {"scan", dir.file(std::string(base) + ".E01")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("4,194,304 B analizados"), std::string::npos) << r.out;
    }
}

// A report named as any segment of the image being read is refused before it changes a byte.
TEST(EvidenceDamage, AReportIsNeverOneOfTheSegments) {
    if (!have_ewfacquire())
        GTEST_SKIP() << "needs ewfacquire";
    TempDir dir;
    acquire(dir, "set", "1MiB");
    for (const char* segment : {"set.E01", "set.E03"}) {
        SCOPED_TRACE(segment);
        const Bytes before = read_file(dir.file(segment));
        const ProgramRun r =
            run_cli(dir, {"scan", dir.file("set.E01"), "--report", dir.file(segment)});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("No se pudo crear el informe: "), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dir.file(segment)), before);
    }
}
