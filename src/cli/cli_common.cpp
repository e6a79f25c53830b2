#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "cli.h"
#include "interchange/text.h"

namespace reelsift::cli {

std::vector<std::string> parse_formats(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string key = list.substr(start, comma - start);
        if (!key.empty()) {
            for (char& c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (key[0] != '.')
                key.insert(key.begin(), '.');
            out.push_back(key);
        }
        start = comma + 1;
    }
    if (out.empty())
        throw UsageError{"--formats needs at least one extension"};
    return out;
}

namespace {

std::int64_t parse_id(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError{"not a number: '" + text + "'"};
    std::int64_t value = 0;
    for (const char c : text) {
        const int digit = c - '0';
        if (value > (INT64_MAX - digit) / 10)
            throw UsageError{"number out of range: '" + text + "'"};
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

void IdSet::add(std::int64_t first, std::int64_t last) {
    // The ranges that overlap [first, last] or touch it are joined with it (ids are >= 0, so
    // neither `- 1` below can overflow).
    auto it = std::lower_bound(ranges_.begin(), ranges_.end(), first,
                               [](const Range& r, std::int64_t v) { return r.second < v - 1; });
    auto end = it;
    while (end != ranges_.end() && end->first - 1 <= last) {
        first = std::min(first, end->first);
        last = std::max(last, end->second);
        ++end;
    }
    it = ranges_.erase(it, end);
    ranges_.insert(it, Range{first, last});
}

bool IdSet::contains(std::int64_t id) const {
    const auto it = std::lower_bound(ranges_.begin(), ranges_.end(), id,
                                     [](const Range& r, std::int64_t v) { return r.second < v; });
    return it != ranges_.end() && it->first <= id;
}

IdSet IdSet::without(const std::vector<std::int64_t>& found) const {
    IdSet out;
    auto f = found.begin();
    for (const auto& [range_first, last] : ranges_) {
        std::int64_t first = range_first; // of what is left of the range
        bool left = true;
        for (f = std::lower_bound(f, found.end(), first); f != found.end() && *f <= last; ++f) {
            if (*f > first)
                out.ranges_.emplace_back(first, *f - 1);
            if (*f == last) {
                left = false;
                break;
            }
            first = std::max(first, *f + 1);
        }
        if (left)
            out.ranges_.emplace_back(first, last);
    }
    return out;
}

std::string IdSet::text() const {
    std::string out;
    for (const auto& [first, last] : ranges_) {
        if (!out.empty())
            out += ", ";
        interchange::append_int(out, first);
        if (last != first) {
            out += '-';
            interchange::append_int(out, last);
        }
    }
    return out;
}

IdSet parse_ids(const std::string& list) {
    IdSet out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string part = list.substr(start, comma - start);
        start = comma + 1;
        if (part.empty())
            continue;
        const auto dash = part.find('-');
        if (dash == std::string::npos) {
            const std::int64_t id = parse_id(part);
            out.add(id, id);
            continue;
        }
        const std::int64_t first = parse_id(part.substr(0, dash));
        const std::int64_t last = parse_id(part.substr(dash + 1));
        if (last < first)
            throw UsageError{"bad id range '" + part + "'"};
        out.add(first, last);
    }
    if (out.empty())
        throw UsageError{"--ids needs at least one id"};
    return out;
}

SizeMode parse_size_mode(const std::optional<std::string>& sizes) {
    if (!sizes || *sizes == "header")
        return SizeMode::header;
    if (*sizes == "exact")
        return SizeMode::exact;
    throw UsageError{"--sizes takes header or exact"};
}

SpaceMode parse_space_mode(const std::optional<std::string>& space) {
    if (!space || *space == "all")
        return SpaceMode::all;
    if (*space == "free")
        return SpaceMode::free;
    throw UsageError{"--space takes all or free"};
}

std::uint64_t parse_byte_count(const std::string& text, const char* option) {
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError{std::string(option) + " needs a whole number of bytes"};
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        throw UsageError{std::string(option) + ": number out of range"};
    return value;
}

ScanRegion region_of(const std::optional<std::string>& offset,
                     const std::optional<std::string>& length) {
    ScanRegion region;
    if (offset)
        region.offset = parse_byte_count(*offset, "--offset");
    if (length)
        region.length = parse_byte_count(*length, "--length");
    return region;
}

} // namespace reelsift::cli
