// Message digests of byte streams (SHA-256, SHA-1, MD5), computed as the bytes go by, through
// libgcrypt. The recovery hashes each file while writing it; `verify` hashes a whole image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace reelsift {

enum class DigestAlgorithm { MD5, SHA1, SHA256 };

const char* digest_name(DigestAlgorithm algorithm); // "md5", "sha1", "sha256"

// One running computation of several digests over the same bytes.
class StreamHasher {
public:
    explicit StreamHasher(std::initializer_list<DigestAlgorithm> algorithms);
    ~StreamHasher();
    StreamHasher(const StreamHasher&) = delete;
    StreamHasher& operator=(const StreamHasher&) = delete;

    void update(const void* data, std::size_t size);
    // The digest of every byte given so far, in lower-case hexadecimal. Further updates after
    // the first call are refused (std::logic_error).
    std::string hex(DigestAlgorithm algorithm);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The two digests kept for every recovered file.
struct FileDigests {
    std::string sha256;
    std::string md5;
};

} // namespace reelsift
