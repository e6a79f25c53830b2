// ASF (WMV) units: every data packet of the Data Object, all of the one size the File Properties
// give, each header parsed (error correction, length types, property flags, padding, send time,
// payloads of streams the header declares, their lengths filling the packet exactly) and each
// stream's media objects going on where they left off; then the index objects after the data,
// up to the file size the header declares.
#include <algorithm>
#include <array>
#include <cstring>

#include "carver/formats/asf_objects.h"
#include "carver/formats/byte_order.h"
#include "carver/formats/unit_chain.h"

namespace reelsift {

using formats::le;

namespace {

using Guid = formats::AsfGuid;
using formats::kAsfDataObject;
using formats::kAsfHeaderObject;
using formats::kAsfIndexObjects;

constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kExtendedStreamProperties = {0xCB, 0xA5, 0xE6, 0x14, 0x72, 0xC6, 0x32, 0x43,
                                            0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A};
constexpr std::uint64_t kObjectHeader = 24; // identifier and 64-bit size
constexpr std::uint64_t kDataHeader = 50;   // and file id, packet count, reserved
constexpr std::uint64_t kSimpleIndexHeader = 56;
constexpr std::uint64_t kMaxHeaderObject = 64ULL << 20;
constexpr std::uint64_t kMaxHeaderChildren = 4096;
constexpr std::uint64_t kMaxPacketSize = 1ULL << 20;
constexpr std::uint64_t kMaxIndexEntriesChecked = 1ULL << 16;
constexpr std::uint64_t kTimeSlack = 1000;      // ms a packet may be sent before the one before it
constexpr std::uint64_t kTimeJump = 10000;      // ms it may be sent after it
constexpr std::uint64_t kResumeLimit = 4194304; // bytes searched for the stream's next packets
constexpr int kStreams = 128;

bool same(const std::uint8_t* b, const Guid& g) {
    return std::memcmp(b, g.data(), g.size()) == 0;
}

// The byte width of a 2-bit length type: none, byte, word, double word.
int width(unsigned type) {
    return type == 3 ? 4 : int(type);
}

// Reads the fields of one packet in order, never past its end; remembers the furthest byte.
class Cursor {
public:
    Cursor(RunView& view, std::uint64_t at, std::uint64_t end) : view_(view), at_(at), end_(end) {}

    bool field(int bytes, std::uint64_t& value) {
        std::uint8_t b[4];
        if (bytes > 4 || end_ - at_ < std::uint64_t(bytes) ||
            !view_.read_all(at_, b, std::size_t(bytes)))
            return false;
        value = le(b, bytes);
        at_ += std::uint64_t(bytes);
        furthest_ = std::max(furthest_, at_);
        return true;
    }
    bool skip(std::uint64_t bytes) {
        if (end_ - at_ < bytes)
            return false;
        at_ += bytes;
        return true;
    }
    std::uint64_t at() const { return at_; }
    void set_end(std::uint64_t end) { end_ = end; }
    std::uint64_t end() const { return end_; }
    // One past the last byte read.
    std::uint64_t furthest() const { return furthest_; }

private:
    RunView& view_;
    std::uint64_t at_;
    std::uint64_t end_;
    std::uint64_t furthest_ = 0;
};

// Where a stream's media object stands: the object being delivered and the offset its next
// payload must start at.
struct StreamState {
    std::int64_t object = -1; // -1: none yet (or after compressed payloads)
    std::uint32_t next = 0;
    std::uint32_t size = 0; // 0: not given
};

struct PacketFacts {
    std::uint64_t send_time = 0;
    std::uint64_t furthest = 0; // one past the last byte the checks read
};

class AsfChain final : public UnitChain {
public:
    struct Layout {
        std::uint64_t packet_size = 0;
        std::uint64_t data_start = 0; // the first packet
        std::uint64_t packets = 0;    // 0: not known
        std::uint64_t file_size = 0;  // 0: not known
        Guid file_id{};
        std::array<bool, kStreams> streams{};
    };

    explicit AsfChain(const Layout& layout) : layout_(layout) {
        next_ = layout.data_start;
        checked_ = layout.data_start;
        declared_end_ = layout.file_size;
        data_end_ = layout.packets ? layout.data_start + layout.packets * layout.packet_size : 0;
    }

    Step step(RunView& view) noexcept override {
        if (data_end_ != 0 && next_ >= data_end_)
            return top_level(view);
        if (view.end_within(next_, layout_.packet_size) < next_ + layout_.packet_size)
            return Step::ran_out;
        PacketFacts facts;
        std::array<StreamState, kStreams> streams = streams_;
        const bool parsed = packet(view, next_, &streams, facts);
        if (!parsed || (packets_ > 0 && (facts.send_time + kTimeSlack < last_time_ ||
                                         facts.send_time > last_time_ + kTimeJump))) {
            misfit_ = false;
            // The checks read the packet's fields in order: the break lies at or before the
            // last byte read.
            failed_at_ = std::max(next_, facts.furthest - 1);
            return Step::failed;
        }
        streams_ = streams;
        if (packets_++ > 0)
            ++bound_; // its send time and its streams' objects go on from the packets before
        last_time_ = std::max(last_time_, facts.send_time);
        checked_ = facts.furthest;
        next_ += layout_.packet_size;
        return Step::verified;
    }

    bool fits(RunView& view) noexcept override {
        // Most places are no packet at all: that is told without copying the streams' state.
        PacketFacts facts;
        if ((data_end_ == 0 || next_ < data_end_) && !packet(view, next_, nullptr, facts))
            return false;
        AsfChain trial(*this);
        return trial.step(view) == Step::verified;
    }

    std::unique_ptr<UnitChain> clone() const override { return std::make_unique<AsfChain>(*this); }

    // Without a packet count nor a file size, the stream may stop after any packet.
    bool ends_anywhere() const override { return declared_end_ == 0 && data_end_ == 0; }

    // A packet ends right at `disk`.
    bool continues_into(WalkReader& reader, std::uint64_t disk) override {
        if (disk < layout_.packet_size)
            return false;
        RunView there(reader, disk - layout_.packet_size);
        PacketFacts facts;
        return packet(there, 0, nullptr, facts);
    }

    // Two packets in a row, anywhere, the first sent within a minute after the last.
    bool resumes(WalkReader& reader, std::uint64_t disk_from, std::uint64_t window) override {
        const std::uint64_t limit = std::min(window, kResumeLimit);
        std::uint8_t b[4096 + 8];
        for (std::uint64_t block = disk_from; block < disk_from + limit; block += 4096) {
            const std::size_t got = reader.read(block, b, sizeof b);
            for (std::size_t i = 0; i + 8 <= got && i < 4096; ++i) {
                // The property flags' stream number length type is always a byte.
                const std::uint8_t* p = b + i;
                const bool corrected = p[0] == 0x82;
                if ((!corrected && (p[0] & 0x80)) || (p[corrected ? 4 : 1] >> 6) != 1)
                    continue;
                RunView there(reader, block + i);
                PacketFacts first, second;
                if (packet(there, 0, nullptr, first) && first.send_time >= last_time_ &&
                    first.send_time <= last_time_ + 60000 &&
                    packet(there, layout_.packet_size, nullptr, second))
                    return true;
            }
            if (got < sizeof b)
                break;
        }
        return false;
    }

private:
    // The packet at `at`; with `streams`, its payloads must go on from where each stream was.
    bool packet(RunView& view, std::uint64_t at, std::array<StreamState, kStreams>* streams,
                PacketFacts& facts) const {
        Cursor c(view, at, at + layout_.packet_size);
        const bool ok = parse(c, at, streams, facts);
        facts.furthest = std::max(c.furthest(), at + 1);
        return ok;
    }

    bool parse(Cursor& c, std::uint64_t at, std::array<StreamState, kStreams>* streams,
               PacketFacts& facts) const {
        std::uint64_t first = 0;
        if (!c.field(1, first))
            return false;
        std::uint64_t length_flags = first;
        if (first & 0x80) {
            // Error correction data: two bytes, their length given in the flags, no opaque data.
            if (first != 0x82 || !c.skip(2) || !c.field(1, length_flags))
                return false;
        }
        std::uint64_t properties = 0;
        if ((length_flags & 0x80) || !c.field(1, properties) || (properties >> 6) != 1)
            return false;
        std::uint64_t packet_length = layout_.packet_size;
        std::uint64_t sequence = 0, padding = 0, duration = 0;
        if (((length_flags >> 5) & 3) != 0 &&
            !c.field(width((length_flags >> 5) & 3), packet_length))
            return false;
        if (!c.field(width((length_flags >> 1) & 3), sequence) ||
            !c.field(width((length_flags >> 3) & 3), padding) || !c.field(4, facts.send_time) ||
            !c.field(2, duration))
            return false;
        // A packet shorter than the fixed size is padded up to it.
        if (packet_length > layout_.packet_size || packet_length < c.at() - at ||
            padding > packet_length - (c.at() - at))
            return false;
        c.set_end(at + packet_length - padding);
        const int object_width = width((properties >> 4) & 3);
        const int offset_width = width((properties >> 2) & 3);
        const int replicated_width = width(properties & 3);
        if (!(length_flags & 1))
            return payload(c, object_width, offset_width, replicated_width, -1, streams);
        std::uint64_t payload_flags = 0;
        if (!c.field(1, payload_flags) || (payload_flags & 0x3F) == 0 || (payload_flags >> 6) == 0)
            return false;
        for (std::uint64_t i = 0; i < (payload_flags & 0x3F); ++i)
            if (!payload(c, object_width, offset_width, replicated_width,
                         width(unsigned(payload_flags >> 6)), streams))
                return false;
        return c.at() == c.end(); // the payloads fill the packet up to its padding
    }

    // One payload; `length_width` -1: the single payload, filling the packet.
    bool payload(Cursor& c, int object_width, int offset_width, int replicated_width,
                 int length_width, std::array<StreamState, kStreams>* streams) const {
        std::uint64_t stream = 0, object = 0, offset = 0, replicated = 0, object_size = 0;
        if (!c.field(1, stream) || !layout_.streams[stream & 0x7F] ||
            !c.field(object_width, object) || !c.field(offset_width, offset) ||
            !c.field(replicated_width, replicated))
            return false;
        const bool compressed = replicated == 1;
        if (replicated >= 8) {
            // The media object's size and presentation time, then any extension data.
            std::uint64_t time = 0;
            if (!c.field(4, object_size) || !c.field(4, time) || !c.skip(replicated - 8) ||
                object_size == 0)
                return false;
        } else if (compressed) {
            std::uint64_t delta = 0;
            if (!c.field(1, delta))
                return false;
        } else if (replicated != 0) {
            return false;
        }
        std::uint64_t length = c.end() - c.at();
        if (length_width > 0 && (!c.field(length_width, length) || length > c.end() - c.at()))
            return false;
        const std::uint64_t data_end = c.at() + length;
        if (compressed) {
            // Sub-payloads, each a length byte and its data, filling the payload exactly.
            while (c.at() < data_end) {
                std::uint64_t sub = 0;
                if (!c.field(1, sub) || sub == 0 || sub > data_end - c.at() || !c.skip(sub))
                    return false;
            }
        } else if (!c.skip(length)) {
            return false;
        }
        if (!streams)
            return true;
        StreamState& s = (*streams)[stream & 0x7F];
        if (compressed) {
            s = StreamState{};
            return true;
        }
        if (std::int64_t(object) == s.object) {
            if (offset != s.next) // a media object goes on where its last payload ended
                return false;
        } else if (offset != 0 || (s.object >= 0 &&
                                   ((s.size != 0 && s.next != s.size) ||
                                    (object_width > 0 && object != ((std::uint64_t(s.object) + 1) &
                                                                    (~std::uint64_t(0) >>
                                                                     (64 - 8 * object_width))))))) {
            // The next one, numbered one more, starts at its beginning once the last is whole.
            return false;
        }
        if ((object_size != 0 && offset + length > object_size) || offset + length > 0xFFFFFFFFull)
            return false;
        s.object = std::int64_t(object);
        s.next = std::uint32_t(offset + length);
        s.size = std::uint32_t(object_size);
        return true;
    }

    // The objects after the data, the indexes and any other, whose sizes chain up to the file's
    // size; where the header gives none, the indexes that follow.
    Step top_level(RunView& view) {
        if (next_ == declared_end_)
            return Step::end;
        std::uint8_t h[kSimpleIndexHeader];
        const std::size_t got = view.read(next_, h, kObjectHeader);
        if (got < kObjectHeader) {
            if (declared_end_ == 0)
                return Step::end;
            return view.end_within(next_, kObjectHeader) < next_ + kObjectHeader ? Step::ran_out
                                                                                 : fail();
        }
        const bool simple = same(h, kAsfIndexObjects[0]);
        bool index = false;
        for (const Guid& g : kAsfIndexObjects)
            index = index || same(h, g);
        if (!index && declared_end_ == 0)
            return Step::end;
        const std::uint64_t size = le(h + 16, 8);
        const std::uint64_t room =
            declared_end_ ? declared_end_ - next_ : ~std::uint64_t(0) - next_;
        if (size < kObjectHeader || size > room)
            return index ? misfit() : fail();
        if (view.end_within(next_, size) < next_ + size)
            return Step::ran_out;
        std::uint64_t checked = next_ + kObjectHeader;
        if (simple) {
            if (size < kSimpleIndexHeader || !view.read_all(next_, h, kSimpleIndexHeader) ||
                !same(h + kObjectHeader, layout_.file_id) ||
                kSimpleIndexHeader + 6 * le(h + 52, 4) != size || !index_entries(view, size))
                return misfit();
            checked = next_ + size;
        }
        if (simple || (index && declared_end_ != 0))
            ++bound_; // it names this file and its packets, or it is an index within the file
        checked_ = checked;
        next_ += size;
        return Step::verified;
    }

    // The simple index's entries name packets of the data, in order.
    bool index_entries(RunView& view, std::uint64_t size) {
        const std::uint64_t entries =
            std::min((size - kSimpleIndexHeader) / 6, kMaxIndexEntriesChecked);
        std::uint8_t b[6 * 512];
        std::uint64_t last = 0;
        for (std::uint64_t i = 0; i < entries; i += 512) {
            const std::uint64_t n = std::min<std::uint64_t>(512, entries - i);
            if (!view.read_all(next_ + kSimpleIndexHeader + 6 * i, b, std::size_t(6 * n)))
                return false;
            for (std::uint64_t k = 0; k < n; ++k) {
                const std::uint64_t number = le(b + 6 * k, 4);
                if (number < last || (layout_.packets && number >= layout_.packets))
                    return false;
                last = number;
            }
        }
        return true;
    }

    Step fail() {
        failed_at_ = next_;
        misfit_ = false;
        return Step::failed;
    }
    Step misfit() {
        failed_at_ = next_;
        misfit_ = true;
        return Step::failed;
    }

    Layout layout_;
    std::uint64_t data_end_ = 0; // 0: the packets go on until one fails
    std::uint64_t packets_ = 0;  // verified so far
    std::uint64_t last_time_ = 0;
    std::array<StreamState, kStreams> streams_{};
};

// The header's stream numbers, in its Stream Properties and Extended Stream Properties.
void stream_number(RunView& view, std::uint64_t object, std::uint64_t size,
                   AsfChain::Layout& layout) {
    std::uint8_t b[2];
    if (size >= 74 && view.read_all(object + 72, b, 2) && (b[0] & 0x7F) != 0)
        layout.streams[b[0] & 0x7F] = true;
}

// The objects of [at, end): their identifiers and sizes, what the chain needs from them.
bool header_objects(RunView& view, std::uint64_t at, std::uint64_t end, bool& properties,
                    std::uint64_t& min_size, std::uint64_t& max_size, std::uint64_t& flags,
                    AsfChain::Layout& layout, int depth) {
    for (std::uint64_t n = 0; at < end; ++n) {
        std::uint8_t h[kObjectHeader];
        if (n >= kMaxHeaderChildren || end - at < kObjectHeader ||
            !view.read_all(at, h, kObjectHeader))
            return false;
        const std::uint64_t size = le(h + 16, 8);
        if (size < kObjectHeader || size > end - at)
            return false;
        if (same(h, kFileProperties)) {
            std::uint8_t f[80];
            if (size < 104 || !view.read_all(at + kObjectHeader, f, sizeof f))
                return false;
            std::memcpy(layout.file_id.data(), f, 16);
            layout.file_size = le(f + 16, 8);
            flags = le(f + 64, 4);
            min_size = le(f + 68, 4);
            max_size = le(f + 72, 4);
            properties = true;
        } else if (same(h, kStreamProperties) || same(h, kExtendedStreamProperties)) {
            stream_number(view, at, size, layout);
        } else if (same(h, kHeaderExtension) && depth == 0 && size >= 46) {
            std::uint8_t d[4];
            if (!view.read_all(at + 42, d, 4) || le(d, 4) > size - 46 ||
                !header_objects(view, at + 46, at + 46 + le(d, 4), properties, min_size, max_size,
                                flags, layout, 1))
                return false;
        }
        at += size;
    }
    return true;
}

} // namespace

std::unique_ptr<UnitChain> asf_chain(RunView& view, const WalkResult&) {
    std::uint8_t h[30];
    if (!view.read_all(0, h, sizeof h) || !same(h, kAsfHeaderObject) || h[28] != 0x01 ||
        h[29] != 0x02)
        return nullptr;
    const std::uint64_t header_size = le(h + 16, 8);
    if (header_size < sizeof h || header_size > kMaxHeaderObject)
        return nullptr;
    AsfChain::Layout layout;
    bool properties = false;
    std::uint64_t min_size = 0, max_size = 0, flags = 0;
    if (!header_objects(view, sizeof h, header_size, properties, min_size, max_size, flags, layout,
                        0) ||
        !properties || min_size != max_size || min_size == 0 || min_size > kMaxPacketSize ||
        std::find(layout.streams.begin(), layout.streams.end(), true) == layout.streams.end())
        return nullptr;
    std::uint8_t d[kDataHeader];
    if (!view.read_all(header_size, d, sizeof d) || !same(d, kAsfDataObject))
        return nullptr;
    layout.packet_size = min_size;
    layout.data_start = header_size + kDataHeader;
    // A broadcast file gives neither its size nor its packet count; else the Data Object's
    // size and packet count agree, or its size tells.
    const bool broadcast = flags & 1;
    const std::uint64_t data_size = le(d + 16, 8);
    const std::uint64_t data_packets = le(d + 40, 8);
    const bool sized = data_size >= kDataHeader && (data_size - kDataHeader) % min_size == 0 &&
                       data_size < ~std::uint64_t(0) - header_size;
    if (sized && (broadcast || data_packets * min_size + kDataHeader != data_size))
        layout.packets = (data_size - kDataHeader) / min_size;
    else if (!broadcast && data_packets > 0 && data_packets < (~std::uint64_t(0) >> 21))
        layout.packets = data_packets;
    const std::uint64_t data_end = layout.data_start + layout.packets * min_size;
    if (broadcast || layout.packets == 0 || layout.file_size < data_end)
        layout.file_size = 0;
    return std::make_unique<AsfChain>(layout);
}

} // namespace reelsift
