// The Matroska element identifiers that both the structure walk and the unit chain know, and
// which of them may stand at the Segment's top level or inside a Cluster.
#pragma once

#include <cstdint>

namespace reelsift::formats::matroska {

inline constexpr std::uint32_t kEbml = 0x1A45DFA3;
inline constexpr std::uint32_t kSegment = 0x18538067;
inline constexpr std::uint32_t kCluster = 0x1F43B675;
inline constexpr std::uint32_t kTracks = 0x1654AE6B;
inline constexpr std::uint32_t kCues = 0x1C53BB6B;
inline constexpr std::uint32_t kTimestamp = 0xE7;
inline constexpr std::uint32_t kPosition = 0xA7;
inline constexpr std::uint32_t kPrevSize = 0xAB;
inline constexpr std::uint32_t kSimpleBlock = 0xA3;
inline constexpr std::uint32_t kBlockGroup = 0xA0;
inline constexpr std::uint32_t kEncryptedBlock = 0xAF;
inline constexpr std::uint32_t kSilentTracks = 0x5854;
inline constexpr std::uint32_t kVoid = 0xEC;
inline constexpr std::uint32_t kCrc32 = 0xBF;

// An element of the Segment's top level.
inline bool level_one(std::uint32_t id) {
    switch (id) {
    case 0x114D9B74: // SeekHead
    case 0x1549A966: // Info
    case kTracks:
    case kCues:
    case 0x1043A770: // Chapters
    case kCluster:
    case 0x1254C367: // Tags
    case 0x1941A469: // Attachments
    case kVoid:
    case kCrc32:
        return true;
    default:
        return false;
    }
}

// An element that a Cluster holds.
inline bool cluster_child(std::uint32_t id) {
    switch (id) {
    case kTimestamp:
    case kPosition:
    case kPrevSize:
    case kSimpleBlock:
    case kBlockGroup:
    case kEncryptedBlock:
    case kSilentTracks:
    case kVoid:
    case kCrc32:
        return true;
    default:
        return false;
    }
}

} // namespace reelsift::formats::matroska
