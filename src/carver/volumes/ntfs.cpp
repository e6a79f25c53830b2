/*
 * Opens an NTFS volume and reads its cluster bitmap and the records of deleted files from the MFT.
 * open_ntfs checks the boot sector, builds the Geometry and calls load_mft, which has to come
 * first because the other reads depend on the run list and size it stores. A record passes through
 * apply_fixups before attributes splits it up, and decode_runs turns the mapping of non-resident
 * data into cluster runs. Clusters count from 0 at the volume's first byte, so a cluster number is
 * also its bit index in the bitmap.
 */
#include "carver/volumes/ntfs.h"

#include <algorithm>
#include <unordered_map>

#include "carver/volumes/detail.h"

namespace reelsift::volumes {

using detail::le16;
using detail::le32;
using detail::le64;

// Undoes the per-sector check marks of a record, in place. The last two bytes of each 512-byte
// stride must equal the sequence number at `usa`; they are then replaced by the real bytes saved
// after it. A 1024-byte record needs a count of 3 and has its marks at offsets 510 and 1022. On a
// mismatch in a later stride the earlier ones are already changed, so a buffer that fails here
// must be dropped.
bool apply_fixups(std::uint8_t* record, std::size_t size) {
    if (size < 512 || size % 512 != 0)
        return false;
    const std::size_t usa = le16(record + 4), count = le16(record + 6);
    // The array must lie inside the record, since both the number and the saved bytes are read
    // from it without further checks.
    if (count != size / 512 + 1 || usa < 8 || usa + 2 * count > size)
        return false;
    const std::uint16_t usn = le16(record + usa);
    for (std::size_t i = 1; i < count; ++i) {
        std::uint8_t* end = record + i * 512 - 2;
        if (le16(end) != usn)
            return false;
        end[0] = record[usa + 2 * i];
        end[1] = record[usa + 2 * i + 1];
    }
    return true;
}

// Decodes an NTFS mapping list. The low half of a header byte gives the width of the count, the
// high half the width of the cluster offset, which is signed and relative to the previous run. For
// example 21 18 34 56 is 24 clusters at 0x5634, and a following 11 08 F0 is 8 clusters at 0x5634 -
// 16 = 0x5624. Throws Damage on a malformed entry or on more than `max_runs` runs.
std::vector<ClusterRun> decode_runs(const std::uint8_t* data, std::size_t size,
                                    std::size_t max_runs) {
    std::vector<ClusterRun> runs;
    std::int64_t lcn = 0;
    std::size_t at = 0;
    // A zero header ends the list, and so does the end of the data; a missing terminator is not an
    // error.
    while (at < size && data[at] != 0) {
        const unsigned len_bytes = data[at] & 0x0F, off_bytes = data[at] >> 4;
        // This bound covers the count and offset bytes read below, and the width limit of 8 keeps
        // the shifts inside 64 bits.
        if (len_bytes == 0 || len_bytes > 8 || off_bytes > 8 ||
            at + 1 + len_bytes + off_bytes > size)
            throw Damage("lista de series mal formada");
        std::uint64_t count = 0;
        for (unsigned i = 0; i < len_bytes; ++i)
            count |= std::uint64_t(data[at + 1 + i]) << (8 * i);
        if (count == 0 || (count >> 62) != 0)
            throw Damage("lista de series mal formada");
        // No offset bytes means a sparse run. `lcn` stays as it is, so the next offset is still
        // relative to the last run that had a place on disk.
        if (off_bytes == 0) {
            runs.push_back({kSparseRun, count});
        } else {
            std::uint64_t delta = 0;
            for (unsigned i = 0; i < off_bytes; ++i)
                delta |= std::uint64_t(data[at + 1 + len_bytes + i]) << (8 * i);
            // Extends the sign of a short offset: one byte F0 has its top bit set and becomes -16.
            // At 8 bytes there is nothing to extend, and a shift by 64 would be undefined.
            if (off_bytes < 8 && (delta >> (8 * off_bytes - 1)) & 1)
                delta |= ~std::uint64_t(0) << (8 * off_bytes);
            const auto d = static_cast<std::int64_t>(delta);
            // `lcn` never goes below zero, so only a positive step can overflow. That is tested
            // first, before the sum is formed.
            if ((d > 0 && lcn > INT64_MAX - d) || lcn + d < 0)
                throw Damage("lista de series mal formada");
            lcn += d;
            runs.push_back({static_cast<std::uint64_t>(lcn), count});
        }
        if (runs.size() > max_runs)
            throw Damage("demasiadas series");
        at += 1 + len_bytes + off_bytes;
    }
    return runs;
}

namespace {

constexpr std::uint32_t kStandardInformation = 0x10, kAttributeList = 0x20, kFileName = 0x30,
                        kData = 0x80, kEnd = 0xFFFFFFFF;

// One attribute of a record. `value` points into the record's buffer, which must outlive this
// object and must not be moved or resized meanwhile.
struct Attribute {
    std::uint32_t type = 0;
    bool resident = true;
    bool named = false;
    const std::uint8_t* value = nullptr; // resident value
    std::size_t value_size = 0;
    std::vector<ClusterRun> runs; // non-resident
    std::uint64_t first_vcn = 0;
    std::uint64_t real_size = 0;
    bool runs_bad = false;
};

// The attributes of a record whose fixups were applied; stops at the first malformed one.
std::vector<Attribute> attributes(const std::uint8_t* r, std::size_t size, bool& malformed) {
    std::vector<Attribute> out;
    malformed = false;
    // The used size comes from the record, so it is clipped to the buffer. Running out of room for
    // another header ends the list without marking it malformed.
    const std::size_t used = std::min<std::size_t>(le32(r + 24), size);
    std::size_t at = le16(r + 20);
    while (at + 16 <= used) {
        Attribute a;
        a.type = le32(r + at);
        if (a.type == kEnd)
            return out;
        const std::uint32_t length = le32(r + at + 4);
        // 24 bytes hold the resident header fields read below, and a minimum length also
        // guarantees that the loop advances. `at` is below `used` here, so the subtraction cannot
        // wrap.
        if (length < 24 || length % 8 != 0 || length > used - at) {
            malformed = true;
            return out;
        }
        const std::uint8_t* p = r + at;
        a.resident = p[8] == 0;
        a.named = p[9] != 0;
        if (a.resident) {
            const std::uint32_t vsize = le32(p + 16);
            const std::uint16_t voff = le16(p + 20);
            // The offset is tested first so that `length - voff` cannot wrap.
            if (voff > length || vsize > length - voff) {
                malformed = true;
                return out;
            }
            a.value = p + voff;
            a.value_size = vsize;
            a.real_size = vsize;
        } else {
            // The non-resident header is longer; its real size alone occupies bytes 48 to 55.
            if (length < 64) {
                malformed = true;
                return out;
            }
            a.first_vcn = le64(p + 16);
            a.real_size = le64(p + 48);
            const std::uint16_t roff = le16(p + 32);
            if (roff >= length) {
                // A bad run list spoils only this attribute. The walk goes on, so the record's
                // name and times stay usable, and whoever needs the runs has to test runs_bad.
                a.runs_bad = true;
            } else {
                try {
                    a.runs = decode_runs(p + roff, length - roff);
                } catch (const Damage&) {
                    a.runs_bad = true;
                }
            }
        }
        out.push_back(std::move(a));
        at += length;
    }
    return out;
}

// Named $DATA attributes are alternate streams and are passed over. The result points into `attrs`
// and is valid only as long as that vector is left alone.
const Attribute* unnamed_data(const std::vector<Attribute>& attrs) {
    for (const auto& a : attrs)
        if (a.type == kData && !a.named)
            return &a;
    return nullptr;
}

class NtfsFileSystem final : public FileSystem {
public:
    // Leaves the object half built: until load_mft has succeeded there are no MFT runs to read
    // records through.
    NtfsFileSystem(ByteSource& source, const Geometry& g, std::uint64_t mft_cluster,
                   std::size_t record_size)
        : FileSystem(source), mft_cluster_(mft_cluster), record_size_(record_size) {
        geometry_ = g;
    }

    // Reads $MFT's own record and its run list. Damage when it cannot.
    void load_mft() {
        // Record 0 is read straight from the cluster given by the boot sector, because the run
        // list that read_stream needs is inside this very record.
        auto r = detail::read_exact(source_, geometry_.cluster_offset(mft_cluster_), record_size_,
                                    geometry_.offset, geometry_.end());
        if (std::string(r.begin(), r.begin() + 4) != "FILE" || !apply_fixups(r.data(), r.size()))
            throw Damage("registro de $MFT dañado");
        bool malformed = false;
        const auto attrs = attributes(r.data(), r.size(), malformed);
        const Attribute* data = unnamed_data(attrs);
        // The list must start at cluster 0 of the stream, or record numbers would be mapped to the
        // wrong places.
        if (data == nullptr || data->resident || data->runs_bad || data->first_vcn != 0)
            throw Damage("registro de $MFT dañado");
        mft_runs_ = checked_runs(data->runs, "series de $MFT fuera del volumen");
        mft_size_ = data->real_size;
        std::uint64_t mapped = 0;
        for (const auto& run : mft_runs_)
            mapped += run.count * geometry_.cluster_size;
        if (mft_size_ > mapped)
            mft_size_ = mapped; // a list continued elsewhere: the part it maps
        // Sixteen records cover the numbers that deleted_entries leaves out, and among them record
        // 6, which read_allocation needs.
        if (mft_size_ < 16 * record_size_)
            throw Damage("$MFT demasiado corta");
    }

    // Copies the volume's bitmap, the unnamed data of record 6, into a ClusterMap. Both use the
    // lowest bit first and count from cluster 0, so no bits need reordering.
    ClusterMap read_allocation() override {
        auto r = record(6);
        if (!r)
            throw Damage("registro de $Bitmap dañado");
        bool malformed = false;
        const auto attrs = attributes(r->data(), r->size(), malformed);
        const Attribute* data = unnamed_data(attrs);
        if (data == nullptr || data->runs_bad || data->first_vcn != 0)
            throw Damage("registro de $Bitmap dañado");
        // One bit per cluster, rounded up to whole bytes: 100 clusters need 13 bytes.
        const std::uint64_t need = (geometry_.cluster_count + 7) / 8;
        if (data->real_size < need)
            throw Damage("mapa de bits más corto que el volumen");
        std::vector<std::uint8_t> bits;
        if (data->resident) {
            bits.assign(data->value, data->value + data->value_size);
        } else {
            const auto runs = checked_runs(data->runs, "series de $Bitmap fuera del volumen");
            bits = read_stream(runs, 0, static_cast<std::size_t>(need));
        }
        // The stated size was enough, but the runs may map fewer bytes than it promises, in which
        // case read_stream returns a shorter buffer.
        if (bits.size() < need)
            throw Damage("mapa de bits más corto que el volumen");
        ClusterMap map(geometry_.cluster_count);
        auto& words = map.words();
        // Byte 9 goes to word 1 shifted by 8, as clusters 72 to 79. Building words by shifts gives
        // the same result on any byte order.
        for (std::uint64_t i = 0; i < need; ++i)
            words[i / 8] |= std::uint64_t(bits[i]) << (8 * (i % 8));
        const std::uint64_t tail = geometry_.cluster_count % 64;
        // Clears the bits beyond the last cluster, which would otherwise be counted as used and
        // make free_count wrong. With 100 clusters the tail is 36, so bits 36 and up of the second
        // word go.
        if (tail != 0)
            words.back() &= (std::uint64_t(1) << tail) - 1;
        return map;
    }

    // Makes one pass over the MFT in blocks, collecting deleted entries and the names of folders,
    // live or deleted. Paths are built only after the pass, because a folder's record can come
    // later in the table than the files inside it.
    DeletedListing deleted_entries(const WalkLimits& limits) override {
        DeletedListing out;
        struct Name {
            std::uint64_t parent;
            std::string name;
        };
        std::unordered_map<std::uint64_t, Name> names; // folders by record, for the paths
        std::uint64_t records = mft_size_ / record_size_;
        if (records > limits.max_entries) {
            records = limits.max_entries;
            out.truncated = true;
        }
        std::vector<std::uint64_t> parents; // of each entry found, resolved at the end
        std::uint64_t bad_fixups = 0, bad_records = 0;
        constexpr std::size_t kBlock = 1 << 20;
        // Reading about 1 MiB at a time saves a read per record; with 1024-byte records a block
        // holds 1024 of them.
        const std::size_t per_block = std::max<std::size_t>(1, kBlock / record_size_);
        for (std::uint64_t n0 = 0; n0 < records; n0 += per_block) {
            const std::uint64_t here = std::min<std::uint64_t>(per_block, records - n0);
            auto block = read_stream(mft_runs_, n0 * record_size_,
                                     static_cast<std::size_t>(here * record_size_));
            // The second condition stops at the last complete record when the block came back
            // short.
            for (std::uint64_t k = 0; k < here && (k + 1) * record_size_ <= block.size(); ++k) {
                std::uint8_t* r = block.data() + k * record_size_;
                const std::uint64_t n = n0 + k;
                if (std::memcmp(r, "FILE", 4) != 0)
                    continue;
                if (!apply_fixups(r, record_size_)) {
                    ++bad_fixups;
                    continue;
                }
                if (le64(r + 32) != 0)
                    continue; // an extension record of another
                const std::uint16_t flags = le16(r + 22);
                bool malformed = false;
                const auto attrs = attributes(r, record_size_, malformed);
                // Counted only: the attributes ahead of the malformed one are still used.
                if (malformed)
                    ++bad_records;
                const std::uint8_t* best = nullptr;
                int best_rank = -1;
                const Attribute* si = nullptr;
                bool has_list = false;
                for (const auto& a : attrs) {
                    // The four times read further down take up the first 32 bytes of the value.
                    if (a.type == kStandardInformation && a.resident && a.value_size >= 32)
                        si = &a;
                    if (a.type == kAttributeList)
                        has_list = true;
                    // The fixed part of a file name value is 66 bytes, with the length in UTF-16
                    // units at byte 64. A name of 10 units needs 86 bytes.
                    if (a.type != kFileName || !a.resident || a.value_size < 66 ||
                        66 + 2 * std::size_t(a.value[64]) > a.value_size)
                        continue;
                    const int ns = a.value[65];
                    // A file can have several names, so the best kind is kept: Win32 (1, or 3 when
                    // it also serves as the DOS name), then POSIX (0), then the short DOS name
                    // (2). On a tie the first one stays.
                    const int rank = ns == 1 || ns == 3 ? 3 : ns == 0 ? 2 : 1;
                    if (rank > best_rank) {
                        best_rank = rank;
                        best = a.value;
                    }
                }
                if (best == nullptr)
                    continue;
                std::vector<std::uint16_t> units(best[64]);
                for (std::size_t i = 0; i < units.size(); ++i)
                    units[i] = le16(best + 66 + 2 * i);
                std::string name = detail::utf16_to_utf8(units.data(), units.size());
                const bool changed = detail::clean_name(name);
                // The low 48 bits are the parent's record number, the key used in `names`; the
                // upper 16 are a sequence number and are cut off.
                const std::uint64_t parent = le64(best) & 0xFFFFFFFFFFFFull;
                const bool in_use = (flags & 1) != 0;
                const bool is_dir = (flags & 2) != 0;
                // Has to come before the in-use test, since a deleted file often lies in a folder
                // that still exists, and before `name` is moved into the entry.
                if (is_dir)
                    names[n] = {parent, name};
                // The first 16 records are kept for the file system's own files and are not
                // reported.
                if (in_use || n < 16)
                    continue;
                if (out.entries.size() >= limits.max_found) {
                    out.truncated = true;
                    break;
                }
                if (changed)
                    out.notes.push_back(name + ": nombre con caracteres no válidos");
                DeletedEntry d;
                d.name = std::move(name);
                d.directory = is_dir;
                d.record = n;
                // `parents` and out.entries must stay in step, as the last loop pairs them by
                // index. Nothing between here and the push_back of `d` may skip the entry.
                parents.push_back(parent);
                d.entry_offset = stream_disk_offset(n * record_size_);
                // The size in the file name value serves as a fallback; an unnamed data attribute,
                // when the record has one, replaces it below.
                d.size = le64(best + 48);
                if (si != nullptr) {
                    // The order on disk is created, modified, record changed, accessed. Without
                    // this attribute the times stay empty.
                    d.created = detail::ntfs_time(le64(si->value));
                    d.modified = detail::ntfs_time(le64(si->value + 8));
                    d.changed = detail::ntfs_time(le64(si->value + 16));
                    d.accessed = detail::ntfs_time(le64(si->value + 24));
                }
                if (const Attribute* data = unnamed_data(attrs); data != nullptr && !is_dir) {
                    d.size = data->real_size;
                    if (data->resident) {
                        d.resident = true;
                        // Copied because `value` points into `block`, which is gone after this
                        // round.
                        d.resident_bytes.assign(data->value, data->value + data->value_size);
                    } else {
                        place(d, *data, has_list, out);
                    }
                }
                out.entries.push_back(std::move(d));
            }
        }
        if (bad_fixups != 0)
            out.notes.push_back(std::to_string(bad_fixups) +
                                " registros de la MFT con correcciones no válidas");
        if (bad_records != 0)
            out.notes.push_back(std::to_string(bad_records) +
                                " registros de la MFT con atributos mal formados");
        // Now `names` holds the folders met in the pass; a parent that is not among them gives an
        // empty path.
        for (std::size_t i = 0; i < out.entries.size(); ++i)
            out.entries[i].parent = path_of(parents[i], names, limits.max_depth);
        return out;
    }

private:
    // The runs of an attribute as disk runs trimmed to its size; left unknown when a run
    // leaves the volume or the list continues in another record.
    void place(DeletedEntry& d, const Attribute& data, bool has_list, DeletedListing& out) {
        // A list that does not begin at cluster 0 of the stream would give bytes from the middle
        // of the file as its start.
        if (data.runs_bad || data.first_vcn != 0) {
            out.notes.push_back(d.name + ": lista de series no válida");
            return;
        }
        std::uint64_t left = data.real_size;
        // Collected apart from d.runs, so that an early return leaves the entry with no runs and
        // runs_known false instead of a partial list.
        std::vector<DiskRun> runs;
        for (const auto& run : data.runs) {
            if (left == 0)
                break;
            // The last run is cut to the file's size. With 4096-byte clusters, 10000 bytes over
            // runs of 2 and 1 clusters become 8192 and 1808; clusters allocated beyond the size
            // are ignored.
            const std::uint64_t bytes = std::min(left, run.count * geometry_.cluster_size);
            if (run.cluster == kSparseRun) {
                runs.push_back({kSparseRun, bytes});
            } else {
                // Comparing against the clusters that remain avoids adding cluster and count, a
                // sum that could wrap.
                if (run.cluster >= geometry_.cluster_count ||
                    run.count > geometry_.cluster_count - run.cluster) {
                    out.notes.push_back(d.name + ": series fuera del volumen");
                    return;
                }
                runs.push_back({geometry_.cluster_offset(run.cluster), bytes});
            }
            left -= bytes;
        }
        // With an attribute list the remaining runs may be in another record, so that case is left
        // unknown without a note.
        if (left != 0) {
            if (!has_list)
                out.notes.push_back(d.name + ": series más cortas que el archivo");
            return;
        }
        // Adjacent runs merged, as the file's bytes lie.
        for (const auto& r : runs) {
            // Sparse runs are kept out of the merge: their offset is a marker, and adding a length
            // to it would wrap to a small number that could match a real offset.
            if (!d.runs.empty() && d.runs.back().offset != kSparseRun && r.offset != kSparseRun &&
                d.runs.back().offset + d.runs.back().length == r.offset)
                d.runs.back().length += r.length;
            else
                d.runs.push_back(r);
        }
        // An empty non-resident stream also gets here, with no runs, and counts as known.
        d.runs_known = true;
        if (d.first_cluster == 0 && !data.runs.empty() && data.runs.front().cluster != kSparseRun)
            d.first_cluster = data.runs.front().cluster;
    }

    // A template because the map's value type is local to deleted_entries and cannot be named
    // here.
    template <class Names>
    std::string path_of(std::uint64_t parent, const Names& names, std::size_t max_depth) const {
        std::string path = "/";
        // Climbs from the parent to the root, record 5, putting each folder in front: "/" becomes
        // "/b/" and then "/a/b/". An unknown folder gives an empty path, and the depth limit also
        // ends a chain of parents that loops.
        for (std::size_t depth = 0; parent != 5; ++depth) {
            const auto it = names.find(parent);
            if (it == names.end() || depth >= max_depth)
                return {};
            path = "/" + it->second.name + path;
            parent = it->second.parent;
        }
        return path;
    }

    // For $MFT and $Bitmap, without which nothing can be read, so a bad run throws here where
    // place only adds a note. Sparse runs are refused because read_stream would take their marker
    // for a cluster number.
    std::vector<ClusterRun> checked_runs(const std::vector<ClusterRun>& runs, const char* what) {
        for (const auto& run : runs)
            if (run.cluster == kSparseRun || run.cluster >= geometry_.cluster_count ||
                run.count > geometry_.cluster_count - run.cluster)
                throw Damage(what);
        return runs;
    }

    // Disk offset of a position in the MFT stream. With a first run of 16384 bytes, position 20000
    // is byte 3616 of the second run. The 0 for a position past the runs is not reached from
    // deleted_entries, since mft_size_ never exceeds what they map.
    std::uint64_t stream_disk_offset(std::uint64_t pos) const {
        for (const auto& run : mft_runs_) {
            const std::uint64_t bytes = run.count * geometry_.cluster_size;
            if (pos < bytes)
                return geometry_.cluster_offset(run.cluster) + pos;
            pos -= bytes;
        }
        return 0;
    }

    // Bytes [pos, pos + length) of a stream stored in `runs` (no sparse runs); shorter when
    // the runs end first.
    std::vector<std::uint8_t> read_stream(const std::vector<ClusterRun>& runs, std::uint64_t pos,
                                          std::size_t length) {
        std::vector<std::uint8_t> out;
        out.reserve(length);
        // Stream position at which the current run begins. `pos` moves on with the bytes taken, so
        // after the first piece reading resumes at the start of the next run: 2048 bytes from
        // 15360, with a first run of 16384, are taken as 1024 and 1024.
        std::uint64_t run_start = 0;
        for (const auto& run : runs) {
            const std::uint64_t bytes = run.count * geometry_.cluster_size;
            if (out.size() == length)
                break;
            if (pos < run_start + bytes) {
                const std::uint64_t within = pos - run_start;
                const std::size_t n = static_cast<std::size_t>(
                    std::min<std::uint64_t>(bytes - within, length - out.size()));
                const auto piece =
                    detail::read_exact(source_, geometry_.cluster_offset(run.cluster) + within, n,
                                       geometry_.offset, geometry_.end());
                out.insert(out.end(), piece.begin(), piece.end());
                pos += n;
            }
            run_start += bytes;
        }
        return out;
    }

    // Reads one record with its fixups undone; nullopt when it lies past the MFT, lacks the "FILE"
    // mark or fails the fixup check.
    std::optional<std::vector<std::uint8_t>> record(std::uint64_t n) {
        if ((n + 1) * record_size_ > mft_size_)
            return std::nullopt;
        auto r = read_stream(mft_runs_, n * record_size_, record_size_);
        if (r.size() != record_size_ || std::memcmp(r.data(), "FILE", 4) != 0 ||
            !apply_fixups(r.data(), r.size()))
            return std::nullopt;
        return r;
    }

    std::uint64_t mft_cluster_;
    std::size_t record_size_;
    // Set by load_mft in stream order, with no sparse runs and none outside the volume.
    std::vector<ClusterRun> mft_runs_;
    // Never more than the bytes mft_runs_ maps.
    std::uint64_t mft_size_ = 0;
};

} // namespace

// Returns nullptr only when the NTFS name is absent, so that other kinds can be tried; from there
// on a field that does not fit throws Damage. `b` must hold at least 512 bytes.
std::unique_ptr<FileSystem> open_ntfs(ByteSource& source, std::uint64_t offset,
                                      std::uint64_t length, const std::vector<std::uint8_t>& b) {
    if (std::string(b.begin() + 3, b.begin() + 11) != "NTFS    ")
        return nullptr;
    const std::uint32_t bps = le16(&b[11]);
    const unsigned spc_raw = b[13];
    if (b[510] != 0x55 || b[511] != 0xAA || bps < 256 || bps > 4096 || (bps & (bps - 1)) != 0)
        throw Damage("sector de arranque NTFS incoherente");
    std::uint64_t spc;
    // Up to 0x80 the byte is the number of sectors itself. Above that it is a negative power of
    // two: 0xF4 means 256 - 244 = 12, so 4096 sectors, which at 512 bytes is exactly the 2 MiB
    // allowed below.
    if (spc_raw <= 0x80)
        spc = spc_raw;
    else if (256 - spc_raw <= 20)
        spc = 1ull << (256 - spc_raw);
    else
        spc = 0;
    if (spc == 0 || (spc & (spc - 1)) != 0 || spc * bps > (2u << 20))
        throw Damage("sector de arranque NTFS incoherente");
    const std::uint64_t cs = spc * bps;
    const std::uint64_t total = le64(&b[40]);
    const std::uint64_t mft = le64(&b[48]);
    // Signed: a positive value counts clusters, a negative one is a power of two in bytes. 0xF6 is
    // -10, so records of 1024 bytes.
    const auto per_record = static_cast<std::int8_t>(b[64]);
    std::uint64_t record_size;
    if (per_record > 0)
        record_size = cs * static_cast<std::uint64_t>(per_record);
    else if (per_record < 0 && per_record >= -16)
        record_size = 1ull << (-per_record);
    else
        record_size = 0;
    // apply_fixups works in strides of 512, so smaller records are refused. The limit on `total`
    // keeps total * bps from wrapping.
    if (record_size < 512 || record_size > 65536 || (record_size & (record_size - 1)) != 0 ||
        total == 0 || total > (~std::uint64_t(0) / bps))
        throw Damage("sector de arranque NTFS incoherente");
    Geometry g;
    g.kind = FsKind::ntfs;
    g.offset = offset;
    g.length = total * bps;
    g.sector_size = bps;
    g.cluster_size = cs;
    // Rounds down: sectors left over at the end count in the length but belong to no cluster.
    g.cluster_count = total / spc;
    g.first_cluster = 0;
    g.data_start = offset;
    // The last test catches an end that wrapped past 64 bits and would look small to the one
    // before it.
    if (g.length > length || g.end() > source.size() || g.end() < offset)
        throw Damage("el volumen es mayor que su espacio en el origen");
    if (mft >= g.cluster_count)
        throw Damage("$MFT fuera del volumen");
    auto fs =
        std::make_unique<NtfsFileSystem>(source, g, mft, static_cast<std::size_t>(record_size));
    // A failure here throws out of open_ntfs, so a caller never receives a volume whose MFT was
    // not loaded.
    fs->load_mft();
    return fs;
}

} // namespace reelsift::volumes
