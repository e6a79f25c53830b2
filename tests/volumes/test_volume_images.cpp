// The readers on cards and disks made by the real drivers and tools (tests/volumes/make-image),
// held to The Sleuth Kit's view of the same images: partitions (mmls), the cluster grid
// (fsstat), the free clusters (blkls), the deleted entries with their sizes, first clusters
// and NTFS runs (fls, istat); and to what the image maker wrote and deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "carver/volumes/disk_map.h"
#include "child_process.h"
#include "test_support.h"

namespace {

using namespace reelsift::volumes;
using reelsift::test::run_program;

// One card to make and test: `kind` is the file system and `table` how the disk is partitioned,
// where "none" means no partition table. Both words go unchanged to the image maker and into the
// folder's name, as in "fat32-mbr".
struct ImageCase {
    std::string kind, table;
};

struct Deleted {
    std::string path;
    std::uint64_t size;
};

// A finished image on disk. `dir` also holds "originals", the files against which recovered bytes
// are compared.
struct Made {
    std::filesystem::path dir;
    std::string image;
    std::vector<Deleted> manifest;
};

// Returns what the program printed. A non-zero exit throws with its error text, so a failing tool
// ends the test there and is not mistaken for an empty listing.
std::string run(const std::vector<std::string>& argv) {
    reelsift::test::ProgramOptions options;
    options.env = {{"TZ", "UTC"}}; // times as stored, not moved to a local zone
    const auto r = run_program(argv, options);
    if (r.status != 0)
        throw std::runtime_error(argv[0] + " failed: " + r.err);
    return r.out;
}

// The list is repeated where the parameterised tests are instantiated. A case missing here is
// still made, by the first test that asks for it, but not in advance.
const ImageCase kCases[] = {{"fat12", "none"}, {"fat16", "mbr"}, {"fat32", "none"},
                            {"fat32", "mbr"},  {"fat32", "gpt"}, {"exfat", "none"},
                            {"exfat", "mbr"},  {"exfat", "gpt"}, {"ntfs", "none"},
                            {"ntfs", "mbr"},   {"ntfs", "gpt"},  {"ntfs", "logical"}};

// The images live in the build tree, made once per run by the first test (the CTest fixture)
// or, when a test runs alone, by the test that needs one; a folder is renamed into place only
// when whole.
const Made& made(const ImageCase& c) {
    // The lock covers only the map, not the making, so images of different cases can be made at
    // the same time.
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<Made>> images;
    const std::string name = c.kind + "-" + c.table;
    {
        std::lock_guard hold(lock);
        if (auto it = images.find(name); it != images.end())
            return *it->second;
    }
    const std::filesystem::path dir = std::filesystem::path(IMAGE_DIR) / name;
    // The manifest stands for the whole folder: as the folder is renamed into place complete,
    // finding it means the rest is there too.
    if (!std::filesystem::exists(dir / "manifest")) {
        std::filesystem::create_directories(IMAGE_DIR);
        const std::filesystem::path part = dir.string() + ".part" + std::to_string(getpid());
        std::filesystem::remove_all(part);
        std::filesystem::create_directories(part);
        const auto r = run_program({MAKE_IMAGE, c.kind, c.table, (part / "disk.img").string(),
                                    (part / "manifest").string()});
        if (r.status != 0)
            throw std::runtime_error("make-image " + c.kind + " " + c.table +
                                     " failed (root, /dev/fuse and a loop device are needed " +
                                     "for exFAT and NTFS): " + r.err);
        // If the target folder is already there and filled, the rename fails and the error is
        // dropped: this process deletes its own copy and reads the other one's.
        std::error_code ignored;
        std::filesystem::rename(part, dir, ignored); // another process may have been first
        std::filesystem::remove_all(part, ignored);
    }
    auto m = std::make_unique<Made>();
    m->dir = dir;
    m->image = (dir / "disk.img").string();
    std::ifstream in(dir / "manifest");
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        m->manifest.push_back({line.substr(0, tab), std::stoull(line.substr(tab + 1))});
    }
    std::lock_guard hold(lock);
    // emplace keeps an entry that another thread put in first. Entries are never erased, so the
    // returned reference stays good while the tests run.
    return *images.emplace(name, std::move(m)).first->second;
}

// Run first by CTest (a fixture): every image made afresh, several at a time.
TEST(VolumeImageMaker, MakesEveryCard) {
    // Empties the folder first, so images of an earlier run are not reused. No other test may be
    // using them at this point, which is why this one has to come first.
    std::filesystem::remove_all(IMAGE_DIR);
    std::vector<std::thread> makers;
    std::vector<std::string> failures(std::size(kCases));
    for (std::size_t i = 0; i < std::size(kCases); ++i)
        makers.emplace_back([&, i] {
            // An exception leaving a thread's function would end the whole process, so its text is
            // kept instead. Each thread writes only its own element, and they are read after the
            // joins, so no lock is needed.
            try {
                made(kCases[i]);
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    for (auto& t : makers)
        t.join();
    for (const auto& f : failures)
        EXPECT_EQ(f, "");
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string file_bytes_text(const std::string& path) {
    const auto bytes = file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The volume to compare: the one that the scenario wrote (the largest).
const VolumeInfo& scenario_volume(const DiskMap& map) {
    // On a tie the first one wins. The result points into `map`, which has to outlive it.
    const VolumeInfo* best = nullptr;
    for (const auto& v : map.volumes)
        if (best == nullptr || v.room > best->room)
            best = &v;
    if (best == nullptr)
        throw std::runtime_error("no file system found");
    return *best;
}

using Ranges = std::map<std::uint64_t, std::uint64_t>; // start -> end, merged

// Joins a range to the last one when it starts where that ends: 0 to 4096 and then 4096 to 8192
// leave a single 0 to 8192. Only the last range is looked at, so joining relies on ascending
// order. It lets two lists that cut the same space differently compare equal.
void add_range(Ranges& r, std::uint64_t from, std::uint64_t to) {
    if (!r.empty()) {
        auto last = std::prev(r.end());
        if (last->second == from) {
            last->second = to;
            return;
        }
    }
    r[from] = to;
}

// Keeps the parts of `r` between `from` and `to`; a range that only touches a limit is dropped.
// The range 0 to 10 cut to 4 and 8 gives 4 to 8.
Ranges clip(const Ranges& r, std::uint64_t from, std::uint64_t to) {
    Ranges out;
    for (const auto& [start, end] : r) {
        const std::uint64_t a = std::max(start, from), b = std::min(end, to);
        if (a < b)
            add_range(out, a, b);
    }
    return out;
}

// "2024-07-09 13:45:20", with ".NNNNNNNNN" when `fraction`.
std::string time_text(const Timestamp& t, bool fraction) {
    // Division truncates towards zero, so a time before 1970 can leave a negative rest and needs a
    // day borrowed: -1 second becomes day -1 and 86399 seconds, which is 1969-12-31 23:59:59.
    std::int64_t days = t.seconds / 86400, rest = t.seconds % 86400;
    if (rest < 0)
        rest += 86400, --days;
    // Civil date from days since 1970-01-01.
    days += 719468;
    // Counted from 0000-03-01, a year ends with its leap day, and 146097 days make an era of 400
    // years. Take 2024-07-09, day 19913, which the shift turns into 739381: era 5, day 8896 of it,
    // year 24 of the era, day 130 since 1 March, March-based month 4, so day 9 of month 7.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one.
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld",
                  static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    std::string out = text;
    if (fraction) {
        std::snprintf(text, sizeof text, ".%09u", t.nanoseconds);
        out += text;
    }
    return out;
}

// One deleted name as fls prints it, its path without a leading slash; `inode` is the number that
// istat takes.
struct TskEntry {
    std::string path;
    std::uint64_t inode;
    bool directory;
};

class VolumeImages : public ::testing::TestWithParam<ImageCase> {
protected:
    // The source stays open as a member because tests read file contents through it after the map
    // is built.
    void SetUp() override {
        const auto& m = made(GetParam());
        image_ = m.image;
        source_ = std::make_unique<FileByteSource>(image_);
        map_ = read_disk(*source_);
    }
    // The Sleuth Kit's -o option counts in sectors, here of 512 bytes: offset 1048576 is passed as
    // "2048".
    std::string offset_arg(const VolumeInfo& v) const { return std::to_string(v.offset / 512); }
    std::string image_;
    std::unique_ptr<FileByteSource> source_;
    DiskMap map_;
};

TEST_P(VolumeImages, PartitionsAreThoseMmlsLists) {
    const auto& c = GetParam();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ours, tsk;
    for (const auto& p : map_.table.partitions)
        ours.emplace_back(p.offset / 512, p.length / 512);
    if (c.table != "none") {
        // Takes the start and length columns and passes over the end between them. The slot column
        // has to be digits, so the rows mmls prints for tables and unallocated space, with "Meta"
        // or dashes there, don't match.
        const std::regex row(R"(^\d+:\s+\d+(:\d+)?\s+(\d+)\s+\d+\s+(\d+))");
        std::istringstream out(run({"mmls", image_}));
        for (std::string line; std::getline(out, line);) {
            std::smatch m;
            if (std::regex_search(line, m, row))
                tsk.emplace_back(std::stoull(m[2]), std::stoull(m[3]));
        }
        EXPECT_EQ(map_.table.kind, c.table == "gpt" ? TableKind::gpt : TableKind::mbr);
    } else {
        EXPECT_EQ(map_.table.kind, TableKind::none);
    }
    // Order counts too. Without a table `tsk` stays empty, so this also checks that no partition
    // was reported.
    EXPECT_EQ(ours, tsk);
    EXPECT_TRUE(map_.table.notes.empty());
    const std::size_t expected_volumes = c.table == "logical" ? 2 : 1;
    ASSERT_EQ(map_.volumes.size(), expected_volumes);
    for (const auto& v : map_.volumes)
        EXPECT_TRUE(v.usable()) << v.damage;
}

TEST_P(VolumeImages, GridAndFreeClustersAreThoseOfFsstatAndBlkls) {
    for (const auto& v : map_.volumes) {
        ASSERT_TRUE(v.usable()) << v.damage;
        const Geometry& g = *v.geometry;
        const std::string fsstat = run({"fsstat", "-o", offset_arg(v), image_});
        std::smatch m;
        ASSERT_TRUE(std::regex_search(fsstat, m, std::regex(R"(File System Type: (\S+))")));
        EXPECT_EQ(m[1].str(), kind_name(g.kind));
        ASSERT_TRUE(std::regex_search(fsstat, m, std::regex(R"(Cluster Size: (\d+))")));
        EXPECT_EQ(std::stoull(m[1]), g.cluster_size);
        ASSERT_TRUE(std::regex_search(fsstat, m, std::regex(R"(Sector Size: (\d+))")));
        const std::uint64_t sector = std::stoull(m[1]);
        ASSERT_TRUE(std::regex_search(fsstat, m, std::regex(R"(Cluster Range: (\d+) - (\d+))")));
        EXPECT_EQ(std::stoull(m[1]), g.first_cluster);
        // fsstat's range includes both ends, hence the one added: 2 - 101 is 100 clusters.
        EXPECT_EQ(std::stoull(m[2]) - std::stoull(m[1]) + 1, g.cluster_count);

        // blkls lists the unallocated blocks, sectors or clusters as its header says.
        std::istringstream out(run({"blkls", "-A", "-l", "-o", offset_arg(v), image_}));
        std::string line;
        // Zero until the header line has told the unit; rows before it are skipped, since their
        // addresses could not be turned into bytes.
        std::uint64_t unit = 0;
        Ranges tsk;
        while (std::getline(out, line)) {
            if (line.rfind("blkls|", 0) == 0)
                unit = line.find("|Cluster") != std::string::npos ? g.cluster_size : sector;
            const auto bar = line.find("|f");
            if (bar == std::string::npos || unit == 0 || !std::isdigit(line[0]))
                continue;
            const std::uint64_t at = v.offset + std::stoull(line.substr(0, bar)) * unit;
            add_range(tsk, at, at + unit);
        }
        Ranges ours;
        for (const auto& r : free_disk_runs(g, *v.allocation))
            add_range(ours, r.offset, r.offset + r.length);
        // Only the cluster area is compared, so units that blkls lists before the first cluster or
        // past the last one are cut off.
        const std::uint64_t grid_end = g.data_start + g.cluster_count * g.cluster_size;
        EXPECT_EQ(ours, clip(tsk, g.data_start, grid_end)) << kind_name(g.kind);
        EXPECT_GT(v.allocation->free_count(), 0u);
    }
    EXPECT_GT(scenario_volume(map_).allocation->used_count(), 0u);
}

TEST_P(VolumeImages, DeletedEntriesAreThoseFlsAndIstatList) {
    const VolumeInfo& v = scenario_volume(map_);
    ASSERT_TRUE(v.usable()) << v.damage;
    const Geometry& g = *v.geometry;
    // Groups: the type by name, the type by record, the record number, the reuse mark and the
    // path. In "r/r * 36-128-1:", a tab and "DCIM/a.jpg", the number is 36 and the attribute part
    // after it is passed over.
    const std::regex row(R"(^(\S)/(\S) \* ([0-9]+)[-0-9]*(\(realloc\))?:\t(.*)$)");
    std::istringstream out(run({"fls", "-rdp", "-o", offset_arg(v), image_}));
    std::map<std::string, TskEntry> tsk;
    for (std::string line; std::getline(out, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row) || m[4].matched)
            continue; // a name whose record has been used again since
        const std::string path = m[5];
        if (path.rfind("$OrphanFiles/OrphanFile-", 0) == 0)
            continue; // a record with no name at all
        tsk[path] = {path, std::stoull(m[3]), m[2] == "d" || m[1] == "d"};
    }
    std::map<std::string, const DeletedEntry*> ours;
    for (const auto& e : v.deleted.entries) {
        // Brings our entries to the form of fls: "/DCIM/" and "a.jpg" become "DCIM/a.jpg", and an
        // entry with an empty parent goes under $OrphanFiles.
        const std::string path =
            (e.parent.empty() ? std::string("$OrphanFiles/") : e.parent.substr(1)) + e.name;
        ours[path] = &e;
    }
    std::set<std::string> tsk_paths, our_paths;
    for (const auto& [p, e] : tsk)
        tsk_paths.insert(p);
    for (const auto& [p, e] : ours)
        our_paths.insert(p);
    // Fatal, because the loop below looks each path up with at(), which throws for one that is not
    // there.
    ASSERT_EQ(our_paths, tsk_paths);

    for (const auto& [path, t] : tsk) {
        SCOPED_TRACE(path);
        const DeletedEntry& e = *ours.at(path);
        EXPECT_EQ(e.directory, t.directory);
        if (t.directory)
            continue;
        const std::string istat =
            run({"istat", "-o", offset_arg(v), image_, std::to_string(t.inode)});
        std::smatch m;
        // The modification time: $STANDARD_INFORMATION's on NTFS, the entry's elsewhere.
        ASSERT_TRUE(std::regex_search(
            istat, m, std::regex(R"((File Modified|Written):\t([-0-9: .]+) \(UTC\))")));
        ASSERT_TRUE(e.modified.has_value());
        // exFAT's hundredths run up to 199, so our time can be a second later than the one istat
        // shows: 20 seconds and 150 hundredths is 21 for us and 20 for istat. The copy is moved
        // back only when the texts differ.
        Timestamp modified = *e.modified;
        // exFAT keeps hundredths beside the 2-second time; istat leaves them out.
        if (g.kind == FsKind::exfat && time_text(modified, false) != m[2].str())
            modified.seconds -= 1;
        EXPECT_EQ(time_text(modified, g.kind == FsKind::ntfs), m[2].str());
        if (g.kind == FsKind::ntfs) {
            EXPECT_EQ(e.record, t.inode);
            // The text before the $DATA attribute is cut off, so that the first "size:" found is
            // not that of an earlier attribute.
            const auto data = istat.find("Type: $DATA (128-");
            ASSERT_NE(data, std::string::npos);
            const std::string rest = istat.substr(data);
            ASSERT_TRUE(std::regex_search(rest, m, std::regex(R"(size: (\d+))")));
            EXPECT_EQ(std::stoull(m[1]), e.size);
            // Resident data lies inside the file's own record, so there are no clusters to
            // compare.
            if (rest.find("Non-Resident") == std::string::npos) {
                EXPECT_TRUE(e.resident);
                continue;
            }
            // The clusters istat lists, as runs on the disk.
            std::istringstream list(rest.substr(rest.find('\n') + 1));
            // istat lists every cluster number, so each adds one cluster, and neighbours join into
            // runs. The list ends at the first word that does not start with a digit.
            Ranges tsk_runs, our_runs;
            for (std::string word; list >> word && std::isdigit(word[0]);) {
                const std::uint64_t at = g.cluster_offset(std::stoull(word));
                add_range(tsk_runs, at, at + g.cluster_size);
            }
            ASSERT_TRUE(e.runs_known);
            // Our last run may end inside a cluster while istat counts whole ones, so lengths are
            // rounded up: with clusters of 4096, 5000 bytes become 2 clusters, 8192.
            for (const auto& r : e.runs)
                add_range(our_runs, r.offset,
                          r.offset +
                              (r.length + g.cluster_size - 1) / g.cluster_size * g.cluster_size);
            EXPECT_EQ(our_runs, tsk_runs);
        } else {
            ASSERT_TRUE(std::regex_search(istat, m, std::regex(R"(\nSize: (\d+))")));
            EXPECT_EQ(std::stoull(m[1]), e.size);
            // On FAT and exFAT only the place of the first cluster is compared. The first sector
            // istat lists is counted from the start of the volume; no sector at all is accepted
            // only for an empty file.
            if (std::regex_search(istat, m, std::regex(R"(Sectors:\s+(\d+))"))) {
                const std::uint64_t at = v.offset + std::stoull(m[1]) * g.sector_size;
                EXPECT_EQ(g.cluster_offset(e.first_cluster), at);
            } else {
                EXPECT_EQ(e.size, 0u);
            }
        }
    }
}

TEST_P(VolumeImages, EveryDeletedFileIsNamedAndTheLastOnesReadBackThroughTheirRuns) {
    const auto& m = made(GetParam());
    const VolumeInfo& v = scenario_volume(map_);
    ASSERT_TRUE(v.usable()) << v.damage;
    // Deleting on FAT overwrites the first character of the short name, so "VID_0002.mp4" may be
    // listed as "_ID_0002.mp4"; both forms are accepted there.
    const bool fat = v.geometry->kind != FsKind::exfat && v.geometry->kind != FsKind::ntfs;
    for (const auto& d : m.manifest) {
        SCOPED_TRACE(d.path);
        const auto slash = d.path.rfind('/');
        const std::string parent = d.path.substr(0, slash + 1), base = d.path.substr(slash + 1);
        const DeletedEntry* found = nullptr;
        for (const auto& e : v.deleted.entries)
            if (e.parent == parent && (e.name == base || (fat && e.name == "_" + base.substr(1))))
                found = &e;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->size, d.size);
        ASSERT_TRUE(found->modified.has_value());
        // The clips and the last photo were deleted last: nothing has been written over them.
        const bool intact = base.rfind("VID_", 0) == 0 || base == "viaje.jpg";
        if (!intact || !found->runs_known)
            continue;
        // The pieces are joined in file order and must equal the original exactly, length
        // included, so a run that is too long or out of place shows.
        std::vector<std::uint8_t> bytes;
        for (const auto& r : found->runs) {
            const auto piece = read_bytes(*source_, r.offset, r.length);
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
        EXPECT_TRUE(bytes == file_bytes(m.dir / "originals" / base));
    }
    // NTFS gives every file's runs; exFAT those of the files it wrote without a FAT chain (the
    // chain of the others is cleared when they are deleted).
    if (!fat) {
        for (const auto& e : v.deleted.entries) {
            if (e.directory || e.size == 0)
                continue;
            if (v.geometry->kind == FsKind::ntfs)
                EXPECT_TRUE(e.runs_known || e.resident) << e.name;
            else
                EXPECT_EQ(e.runs_known, e.contiguous) << e.name;
        }
    }
}

// The clips recovered into `dir` that are byte for byte the originals, by the original's name.
std::set<std::string> identical_clips(const std::filesystem::path& dir, const Made& m) {
    // Files with other names or contents are left out silently, so comparing this set with
    // clips_of tells of a missing or damaged clip, not of an extra file.
    std::set<std::string> out;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        const std::string name = f.path().filename().string();
        // recuperado_video_{id}_0x{offset}_{name}; FAT's short names lost their first letter.
        const std::smatch parts = [&] {
            std::smatch p;
            std::regex_match(name, p, std::regex(R"(recuperado_video_\d+_0x[0-9A-F]+_(.+))"));
            return p;
        }();
        if (parts.empty())
            continue;
        std::string base = parts[1];
        // Clip names start with V, so the lost letter can be put back: "_ID_0002.mp4" becomes
        // "VID_0002.mp4".
        if (base[0] == '_')
            base[0] = 'V';
        // The exists() test matters: file_bytes gives nothing for a missing original, and an empty
        // recovered file would then count as identical.
        const auto original = m.dir / "originals" / base;
        if (std::filesystem::exists(original) && file_bytes(f.path()) == file_bytes(original))
            out.insert(base);
    }
    return out;
}

// The names a recovery has to give back: the manifest's VID_ files without their folders.
std::set<std::string> clips_of(const Made& m) {
    std::set<std::string> out;
    for (const auto& d : m.manifest)
        if (d.path.find("/VID_") != std::string::npos)
            out.insert(d.path.substr(d.path.rfind('/') + 1));
    return out;
}

// A scan of free space reads the holes between live files as one stream: every clip comes
// back byte for byte under its own name, those written into several holes too.
TEST_P(VolumeImages, FreeSpaceRecoveryGivesEveryClipBackWholeAndNamed) {
    const auto& m = made(GetParam());
    const reelsift::test::TempDir out;
    run({REELSIFT_CLI, "recover", image_, "--out", out.path().string(), "--space", "free",
         "--sizes", "exact", "--formats", ".mp4"});
    EXPECT_EQ(identical_clips(out.path(), m), clips_of(m));

    // In the report, the name and the runs follow the eight keys, only where known.
    std::istringstream lines(run({REELSIFT_CLI, "scan", image_, "--space", "free", "--sizes",
                                  "exact", "--formats", ".mp4", "--json"}));
    std::size_t named = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("CARVED_ITEM") == std::string::npos)
            continue;
        const auto source = line.find(",\"source\":"), name = line.find(",\"name\":");
        ASSERT_NE(source, std::string::npos);
        if (name == std::string::npos)
            continue;
        ++named;
        EXPECT_LT(source, name);
        std::smatch size;
        ASSERT_TRUE(std::regex_search(line, size, std::regex(R"("size_bytes":(\d+))")));
        // The lengths of all runs must add up to the item's size, so the last run has to end with
        // the file and not with its cluster.
        std::uint64_t in_runs = 0;
        const std::regex run_re(R"(\{"offset":\d+,"length":(\d+)\})");
        for (auto it = std::sregex_iterator(line.begin(), line.end(), run_re);
             it != std::sregex_iterator(); ++it)
            in_runs += std::stoull((*it)[1]);
        if (line.find(",\"runs\":[") != std::string::npos) {
            EXPECT_EQ(in_runs, std::stoull(size[1]));
        }
    }
    // Items without a name are allowed, but there must be exactly as many named ones as clips.
    EXPECT_EQ(named, clips_of(m).size());
}

// A DFXML report of a free-space scan keeps each item's name and runs: a recovery from it
// gives the same files as the scan would.
TEST(VolumeReports, AFreeSpaceReportRecoversTheSameNamedFiles) {
    const auto& m = made({"fat32", "mbr"});
    const reelsift::test::TempDir dir;
    const auto report = (dir.path() / "informe.xml").string();
    run({REELSIFT_CLI, "scan", m.image, "--space", "free", "--sizes", "exact", "--formats", ".mp4",
         "--report", report});
    const std::string xml = file_bytes_text(report);
    EXPECT_NE(xml.find("name=\"_ID_0002.mp4\""), std::string::npos);
    EXPECT_NE(xml.find("<byte_run file_offset=\"0\""), std::string::npos);
    const auto out = dir.path() / "out";
    // This recovery gets no --space or --formats: what to copy comes from the report.
    run({REELSIFT_CLI, "recover", m.image, "--from-report", report, "--out", out.string()});
    EXPECT_EQ(identical_clips(out, m), clips_of(m));
}

// What a scan finds at a clip's first byte is named by the clip's entry, not by the photo
// deleted before it from the same clusters.
TEST_P(VolumeImages, TheEntryAtAClipsFirstByteIsTheClip) {
    const auto& m = made(GetParam());
    const VolumeInfo& v = scenario_volume(map_);
    // The index hands out pointers to the entries inside map_, which is why the check at the end
    // can compare addresses.
    const DeletedIndex index(map_);
    const auto originals = m.dir / "originals";
    std::size_t clips = 0;
    for (const auto& e : v.deleted.entries) {
        if (e.name.find("ID_000") == std::string::npos)
            continue;
        ++clips;
        SCOPED_TRACE(e.name);
        // Runs are used where known; otherwise the entry's first cluster gives the disk offset.
        const std::uint64_t start =
            e.runs_known ? e.runs.front().offset : v.geometry->cluster_offset(e.first_cluster);
        // The clip's own first bytes are there: nothing was written over them.
        const auto base = e.name[0] == '_' ? "V" + e.name.substr(1) : e.name;
        const auto original = file_bytes(originals / base);
        EXPECT_EQ(read_bytes(*source_, start, 4096),
                  std::vector<std::uint8_t>(original.begin(), original.begin() + 4096));
        const auto found = index.at(start);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front(), &e);
    }
    // The count keeps the test from passing when no clip was found: the FAT12 card has two, the
    // others four.
    EXPECT_EQ(clips, GetParam().kind == "fat12" ? 2u : 4u);
}

TEST_P(VolumeImages, StatusNamesEachFileSystemWithItsClusterAndFreeSpace) {
    const auto lines = status_lines(map_);
    const VolumeInfo& v = scenario_volume(map_);
    char where[32];
    std::snprintf(where, sizeof where, "0x%010llX", static_cast<unsigned long long>(v.offset));
    const std::string head =
        "Sistema de archivos " + kind_name(v.geometry->kind) + " en " + where + ": clúster de ";
    // One matching line is enough; the others may tell of other volumes.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind(head, 0) == 0 && l.find(" MB libres, ") != std::string::npos &&
               l.find("archivos borrados") != std::string::npos;
    })) << ::testing::PrintToString(lines);
}

TEST_P(VolumeImages, FreeSpaceIsTheFreeClustersAndWhatLiesOutsideTheFileSystems) {
    const auto runs = free_space_runs(map_);
    // The space outside is what remains of the whole image once each file system's full length is
    // taken off, so the sum relies on volumes that do not overlap.
    std::uint64_t total = 0, inside_free = 0, outside = map_.source_size;
    for (const auto& r : runs)
        total += r.length;
    for (const auto& v : map_.volumes) {
        inside_free += v.allocation->free_count() * v.geometry->cluster_size;
        outside -= v.geometry->length;
    }
    EXPECT_EQ(total, inside_free + outside);
    // The strict comparison asks for ascending runs that neither overlap nor touch; two touching
    // runs have to be given as one.
    for (std::size_t i = 1; i < runs.size(); ++i)
        EXPECT_GT(runs[i].offset, runs[i - 1].offset + runs[i - 1].length);
    // Each deleted clip lies wholly in free space.
    for (const auto& e : scenario_volume(map_).deleted.entries) {
        for (const auto& r : e.runs) {
            if (e.name.rfind("VID_", 0) != 0)
                continue;
            // A clip's run has to fit inside a single free run; being covered by two together is
            // not enough.
            const bool covered = std::any_of(runs.begin(), runs.end(), [&](const DiskRun& f) {
                return f.offset <= r.offset && r.offset + r.length <= f.offset + f.length;
            });
            EXPECT_TRUE(covered) << e.name;
        }
    }
}

// GoogleTest allows only letters, digits and underscores in these names, so the parts are joined
// with an underscore, not with the hyphen of the folder names.
std::string case_name(const ::testing::TestParamInfo<ImageCase>& info) {
    return info.param.kind + "_" + info.param.table;
}

// The same cases as kCases; each TEST_P above runs once for every one of them.
INSTANTIATE_TEST_SUITE_P(Cards, VolumeImages,
                         ::testing::Values(ImageCase{"fat12", "none"}, ImageCase{"fat16", "mbr"},
                                           ImageCase{"fat32", "none"}, ImageCase{"fat32", "mbr"},
                                           ImageCase{"fat32", "gpt"}, ImageCase{"exfat", "none"},
                                           ImageCase{"exfat", "mbr"}, ImageCase{"exfat", "gpt"},
                                           ImageCase{"ntfs", "none"}, ImageCase{"ntfs", "mbr"},
                                           ImageCase{"ntfs", "gpt"}, ImageCase{"ntfs", "logical"}),
                         case_name);

} // namespace
