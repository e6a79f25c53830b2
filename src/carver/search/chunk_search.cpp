// The one-pass search: the filter built from the selected keys' patterns, the kernel that runs
// it, and the index of every occurrence the acceptance rules then walk.
#include "carver/search/chunk_search.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "carver/search/chunk_search_kernel.h"
#include "carver/search/confirm_hits.h"

namespace reelsift {

namespace {

using search_detail::accept_hits;
using search_detail::as_text;

// Every occurrence of each distinct pattern of the selected keys, in increasing order, found
// in one pass: a vector filter over the patterns' first bytes (four, or fewer for shorter
// patterns) picks the few places worth comparing in full, and hands over the places of the
// one-byte patterns (the transport stream's sync byte) as they are.
class OccurrenceIndex {
public:
    OccurrenceIndex(std::string_view chunk, const std::vector<std::string>& extensions,
                    SearchKernel kernel)
        : spare_(take_spare_lists()) {
        for (const std::string& ext : extensions)
            if (const auto* entry = video_signatures().find(ext))
                for (const std::string& pattern : entry->header_patterns)
                    add_pattern(pattern);
        index_by_first_byte();
        collect(chunk, kernel);
    }

    ~OccurrenceIndex() {
        // Last slot first, so that the next search of the same patterns hands each slot the
        // list it had.
        for (auto slot = slots_.rbegin(); slot != slots_.rend(); ++slot)
            if (slot->positions.capacity() <= kKeptPositions)
                spare_.push_back(std::move(slot->positions));
        give_back_spare_lists(std::move(spare_));
    }
    OccurrenceIndex(const OccurrenceIndex&) = delete;
    OccurrenceIndex& operator=(const OccurrenceIndex&) = delete;

    // `pattern` is one of the table's own pattern strings (looked up by address). Asked for
    // one pattern at a time with growing `from`, as the acceptance walk does, it moves on
    // from where it stood.
    std::size_t next(const std::string& pattern, std::size_t from) {
        if (&pattern != cursor_pattern_ || from < cursor_from_) {
            cursor_pattern_ = &pattern;
            cursor_ = cursor_end_ = nullptr;
            if (const std::size_t slot = slot_of(pattern); slot != kNoSlot) {
                cursor_ = slots_[slot].positions.data();
                cursor_end_ = cursor_ + slots_[slot].positions.size();
            }
        }
        cursor_from_ = from;
        while (cursor_ != cursor_end_ && *cursor_ < from)
            ++cursor_;
        return cursor_ == cursor_end_ ? std::string_view::npos : *cursor_;
    }

private:
    static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
    static constexpr std::uint32_t kNoSingle = static_cast<std::uint32_t>(-1);

    struct Slot {
        std::string_view pattern;
        // The pattern's first (up to) eight bytes, and which bytes of a word they fill, for
        // comparing a candidate with one load.
        std::uint64_t head = 0;
        std::uint64_t head_mask = 0;
        std::vector<std::size_t> positions;
    };

    // The position lists are kept from one chunk's search to the next. Given back to the heap
    // after each chunk, a list of some ten thousand places (the sync byte's, in random data)
    // was returned by the allocator to the system and faulted in again by the next chunk, with
    // a flush of every core's address translations each time. A list that grew past
    // kKeptPositions (a chunk full of one-byte matches) is given back all the same.
    //
    // A search takes the lists of one earlier search, whichever thread made it, and gives them
    // back when it ends; at most kKeptSets searches' lists wait, about one per thread that
    // searches at once. They are not kept per thread: a thread's own copy would be freed by a
    // destructor at the thread's end, and the Windows build's runtime (emulated thread-local
    // storage) frees that copy's memory before its destructor runs.
    using Lists = std::vector<std::vector<std::size_t>>;
    static constexpr std::size_t kKeptPositions = std::size_t{1} << 16;
    static constexpr std::size_t kKeptSets = 16;
    struct SpareLists {
        std::mutex mutex;
        std::vector<Lists> sets;
    };
    static SpareLists& spare_lists() {
        // Never destroyed: a scan's threads may still be searching while the process ends.
        static SpareLists* const spare = new SpareLists;
        return *spare;
    }
    static Lists take_spare_lists() {
        SpareLists& spare = spare_lists();
        std::lock_guard lock(spare.mutex);
        if (spare.sets.empty())
            return {};
        Lists lists = std::move(spare.sets.back());
        spare.sets.pop_back();
        return lists;
    }
    static void give_back_spare_lists(Lists lists) {
        if (lists.empty())
            return;
        SpareLists& spare = spare_lists();
        std::lock_guard lock(spare.mutex);
        if (spare.sets.size() < kKeptSets)
            spare.sets.push_back(std::move(lists));
    }
    std::vector<std::size_t> spare_list() {
        if (spare_.empty())
            return {};
        std::vector<std::size_t> list = std::move(spare_.back());
        spare_.pop_back();
        list.clear();
        return list;
    }

    std::size_t slot_of(const std::string& pattern) const {
        for (const auto& [key, index] : by_address_)
            if (key == &pattern)
                return index;
        return kNoSlot;
    }

    void add_pattern(const std::string& pattern) {
        if (pattern.empty())
            return;
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].pattern == pattern) {
                by_address_.emplace_back(&pattern, i); // "moov" stands in two entries
                return;
            }
        by_address_.emplace_back(&pattern, slots_.size());
        Slot slot{pattern, 0, 0, spare_list()};
        const std::size_t head = std::min<std::size_t>(pattern.size(), 8);
        unsigned char ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(&slot.head, pattern.data(), head);
        std::memcpy(&slot.head_mask, ones, head);
        slots_.push_back(std::move(slot));
        first_byte_[static_cast<unsigned char>(pattern[0])] = true;
        add_prefix(pattern.substr(
            0, std::min<std::size_t>(pattern.size(), search_detail::PrefixFilter::kColumns)));
    }

    void add_prefix(std::string_view prefix) {
        search_detail::PrefixFilter& f = filter_;
        for (std::size_t p = 0; p < f.count; ++p) {
            bool same = f.length[p] == prefix.size();
            for (std::size_t k = 0; same && k < prefix.size(); ++k)
                same =
                    f.column_byte[k][f.column_index[p][k]] == static_cast<unsigned char>(prefix[k]);
            if (same)
                return;
        }
        if (f.count == search_detail::PrefixFilter::kMax) {
            filter_fits_ = false;
            return;
        }
        const std::size_t p = f.count++;
        f.length[p] = static_cast<unsigned char>(prefix.size());
        for (std::size_t k = 0; k < prefix.size(); ++k) {
            const auto byte = static_cast<unsigned char>(prefix[k]);
            std::size_t c = 0;
            while (c < f.column_count[k] && f.column_byte[k][c] != byte)
                ++c;
            if (c == f.column_count[k])
                f.column_byte[k][f.column_count[k]++] = byte;
            f.column_index[p][k] = static_cast<unsigned char>(c);
        }
    }

    // The patterns of two bytes or more listed by their first byte (by_first_, from
    // first_begin_[byte] to first_begin_[byte + 1]), and the one-byte patterns by their byte
    // (single_).
    void index_by_first_byte() {
        std::fill(std::begin(single_), std::end(single_), kNoSingle);
        std::uint32_t count[257] = {};
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            const auto first = static_cast<unsigned char>(slots_[s].pattern[0]);
            if (slots_[s].pattern.size() == 1) {
                single_[first] = static_cast<std::uint32_t>(s);
                ++singles_;
                single_slot_ = s;
            } else {
                ++count[first + 1];
            }
        }
        for (std::size_t b = 0; b < 256; ++b)
            first_begin_[b + 1] = first_begin_[b] + count[b + 1];
        by_first_.resize(first_begin_[256]);
        std::uint32_t fill[256];
        std::copy(first_begin_, first_begin_ + 256, fill);
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            const std::string_view p = slots_[s].pattern;
            if (p.size() > 1)
                by_first_[fill[static_cast<unsigned char>(p[0])]++] = static_cast<std::uint32_t>(s);
        }
    }

    void collect(std::string_view chunk, SearchKernel kernel) {
        const auto* b = reinterpret_cast<const unsigned char*>(chunk.data());
        const std::size_t n = chunk.size();
        if (slots_.empty())
            return;
        std::size_t i = 0;
        search_detail::CandidateKernel filter = nullptr;
#if defined(REELSIFT_SSE2_KERNEL)
        if (kernel == SearchKernel::sse2)
            filter = search_detail::find_candidates_sse2;
#endif
#if defined(REELSIFT_SSSE3_KERNEL)
        if (kernel == SearchKernel::ssse3)
            filter = search_detail::find_candidates_ssse3;
#endif
#if defined(REELSIFT_AVX2_KERNEL)
        if (kernel == SearchKernel::avx2)
            filter = search_detail::find_candidates_avx2;
#endif
        if (filter && filter_fits_ && n <= UINT32_MAX) {
            constexpr std::size_t kRoom = 4096;
            std::uint32_t multi[kRoom], single[kRoom];
            for (;;) {
                const std::size_t before = i;
                search_detail::Candidates found{multi, single, kRoom};
                filter(b, n, i, filter_, found);
                for (std::size_t k = 0; k < found.multi_count; ++k)
                    compare_multi(b, n, multi[k]);
                add_singles(b, single, found.single_count);
                if (i == before)
                    break;
            }
        }
        compare_from(b, n, i);
    }

    // Records every pattern that stands at `from` or after, without a vector filter: only
    // where the first byte, and then the first two, can begin some pattern are the patterns
    // compared.
    void compare_from(const unsigned char* b, std::size_t n, std::size_t from) {
        if (n - from < 256) { // the end a filter left, or a short chunk
            for (std::size_t i = from; i < n; ++i)
                compare_all(b, n, i);
            return;
        }
        mark_pairs();
        std::size_t i = from;
        for (; i + 1 < n; ++i) {
            if (!first_byte_[b[i]])
                continue;
            const unsigned key = unsigned{b[i]} << 8 | b[i + 1];
            if ((pairs_[key >> 6] >> (key & 63)) & 1)
                compare_all(b, n, i);
        }
        compare_all(b, n, i);
    }

    // The pairs of bytes that can begin some pattern, one bit each: a one-byte pattern's byte
    // followed by any byte, or the first two bytes of a longer pattern.
    void mark_pairs() {
        std::fill(std::begin(pairs_), std::end(pairs_), 0);
        for (std::size_t first = 0; first < 256; ++first) {
            if (single_[first] != kNoSingle)
                for (std::size_t second = 0; second < 256; ++second)
                    mark_pair(first, second);
            for (std::uint32_t k = first_begin_[first]; k < first_begin_[first + 1]; ++k)
                mark_pair(first, static_cast<unsigned char>(slots_[by_first_[k]].pattern[1]));
        }
    }
    void mark_pair(std::size_t first, std::size_t second) {
        const std::size_t key = first << 8 | second;
        pairs_[key >> 6] |= std::uint64_t{1} << (key & 63);
    }

    void add_singles(const unsigned char* b, const std::uint32_t* at, std::size_t count) {
        if (count == 0)
            return;
        if (singles_ == 1) {
            auto& positions = slots_[single_slot_].positions;
            positions.insert(positions.end(), at, at + count);
            return;
        }
        for (std::size_t k = 0; k < count; ++k)
            slots_[single_[b[at[k]]]].positions.push_back(at[k]);
    }

    // Records every pattern that stands at `at`.
    void compare_all(const unsigned char* b, std::size_t n, std::size_t at) {
        if (const std::uint32_t s = single_[b[at]]; s != kNoSingle)
            slots_[s].positions.push_back(at);
        compare_multi(b, n, at);
    }

    // Records every pattern of two bytes or more that stands at `at`.
    void compare_multi(const unsigned char* b, std::size_t n, std::size_t at) {
        const unsigned char first = b[at];
        const std::uint32_t end = first_begin_[first + 1];
        std::uint32_t k = first_begin_[first];
        if (k == end)
            return;
        const std::size_t room = n - at;
        if (room >= 8) {
            std::uint64_t word;
            std::memcpy(&word, b + at, 8);
            for (; k < end; ++k) {
                Slot& slot = slots_[by_first_[k]];
                const std::string_view p = slot.pattern;
                if ((word & slot.head_mask) == slot.head &&
                    (p.size() <= 8 || (p.size() <= room &&
                                       std::memcmp(b + at + 8, p.data() + 8, p.size() - 8) == 0)))
                    slot.positions.push_back(at);
            }
            return;
        }
        for (; k < end; ++k) {
            Slot& slot = slots_[by_first_[k]];
            const std::string_view p = slot.pattern;
            if (p.size() <= room && std::memcmp(b + at, p.data(), p.size()) == 0)
                slot.positions.push_back(at);
        }
    }

    Lists spare_; // lists of an earlier search, handed to the slots as they are made
    std::vector<Slot> slots_;
    std::vector<std::pair<const std::string*, std::size_t>> by_address_;
    search_detail::PrefixFilter filter_;
    bool filter_fits_ = true;
    std::uint32_t single_[256];
    std::size_t singles_ = 0;
    std::size_t single_slot_ = kNoSlot;
    std::uint32_t first_begin_[257] = {};
    std::vector<std::uint32_t> by_first_;
    bool first_byte_[256] = {};
    std::uint64_t pairs_[1024]; // filled by mark_pairs
    const std::string* cursor_pattern_ = nullptr;
    // Where next() stands in the positions of cursor_pattern_ (which no longer change).
    const std::size_t* cursor_ = nullptr;
    const std::size_t* cursor_end_ = nullptr;
    std::size_t cursor_from_ = 0;
};

void search_in_mode(SearchKernel kernel, std::span<const std::uint8_t> bytes,
                    std::uint64_t chunk_offset, const std::vector<std::string>& extensions,
                    FoundOffsets& found, const std::function<void(const ChunkHit&)>& sink,
                    SizeMode mode) {
    const std::string_view chunk = as_text(bytes);
    OccurrenceIndex index(chunk, extensions, kernel);
    accept_hits(
        chunk, chunk_offset, extensions, found, sink, mode,
        [&](const std::string& pattern, std::size_t from) { return index.next(pattern, from); });
}

} // namespace

void search_chunk(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                  const std::vector<std::string>& extensions, FoundOffsets& found,
                  const std::function<void(const ChunkHit&)>& sink) {
    search_in_mode(best_search_kernel(), chunk, chunk_offset, extensions, found, sink,
                   SizeMode::header);
}

void search_chunk_with(SearchKernel kernel, std::span<const std::uint8_t> chunk,
                       std::uint64_t chunk_offset, const std::vector<std::string>& extensions,
                       FoundOffsets& found, const std::function<void(const ChunkHit&)>& sink) {
    search_in_mode(kernel, chunk, chunk_offset, extensions, found, sink, SizeMode::header);
}

void search_chunk_exact(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                        const std::vector<std::string>& extensions, FoundOffsets& found,
                        const std::function<void(const ChunkHit&)>& sink) {
    search_in_mode(best_search_kernel(), chunk, chunk_offset, extensions, found, sink,
                   SizeMode::exact);
}

} // namespace reelsift
