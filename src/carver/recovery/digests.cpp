/*
 * Hashes a stream of bytes with several digests at once through a single libgcrypt handle. The
 * constructor sets the library up, opens the handle and enables the requested algorithms; update()
 * feeds the same bytes to them all, and hex() ends the computation and reads one digest. Updates
 * must therefore come before the first hex(), which can then be called again for another
 * algorithm.
 */
#include "carver/recovery/digests.h"

#include <gcrypt.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace reelsift {

namespace {

int gcrypt_algorithm(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::MD5:
        return GCRY_MD_MD5;
    case DigestAlgorithm::SHA1:
        return GCRY_MD_SHA1;
    case DigestAlgorithm::SHA256:
        return GCRY_MD_SHA256;
    }
    throw std::invalid_argument("unknown digest algorithm");
}

// libgcrypt must be told once, before any other call, that it is used as a plain library
// without secure memory.
void initialise_gcrypt() {
    static std::once_flag once;
    // A throw in here leaves the flag unset, so the next hasher tries the setup again. The version
    // check comes first because it also initialises the library.
    std::call_once(once, [] {
        if (!gcry_check_version(GCRYPT_VERSION))
            throw std::runtime_error("libgcrypt: versión incompatible");
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

std::string error_text(gcry_error_t error) {
    return std::string("libgcrypt: ") + gcry_strsource(error) + ": " + gcry_strerror(error);
}

} // namespace

const char* digest_name(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::MD5:
        return "md5";
    case DigestAlgorithm::SHA1:
        return "sha1";
    case DigestAlgorithm::SHA256:
        return "sha256";
    }
    return "?";
}

struct StreamHasher::Impl {
    gcry_md_hd_t handle = nullptr;
    bool finished = false;
};

StreamHasher::StreamHasher(std::initializer_list<DigestAlgorithm> algorithms)
    : impl_(std::make_unique<Impl>()) {
    initialise_gcrypt();
    if (gcry_error_t e = gcry_md_open(&impl_->handle, 0, 0))
        throw std::runtime_error(error_text(e));
    for (DigestAlgorithm a : algorithms) {
        if (gcry_error_t e = gcry_md_enable(impl_->handle, gcrypt_algorithm(a))) {
            // The destructor does not run when the constructor throws, so the handle is closed
            // here.
            gcry_md_close(impl_->handle);
            throw std::runtime_error(error_text(e));
        }
    }
}

StreamHasher::~StreamHasher() {
    gcry_md_close(impl_->handle);
}

void StreamHasher::update(const void* data, std::size_t size) {
    if (impl_->finished)
        throw std::logic_error("StreamHasher: update after the digest was read");
    gcry_md_write(impl_->handle, data, size);
}

std::string StreamHasher::hex(DigestAlgorithm algorithm) {
    const int algo = gcrypt_algorithm(algorithm);
    // Set before the read, which finalises the handle: even a request for an algorithm that was
    // not enabled ends the updates.
    impl_->finished = true;
    const unsigned char* digest = gcry_md_read(impl_->handle, algo);
    if (!digest)
        throw std::logic_error(std::string("StreamHasher: ") + digest_name(algorithm) +
                               " was not enabled");
    static const char* const kHex = "0123456789abcdef";
    const unsigned length = gcry_md_get_algo_dlen(algo);
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High four bits first: the byte 0xA7 gives 'a', then '7', and the 32 bytes of a SHA-256
        // become 64 characters.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

} // namespace reelsift
