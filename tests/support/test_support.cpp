/*
 * Builds the byte images, files and scans that the tests feed to the carver. Images are put
 * together in memory from small byte strings, written to files and scanned by a real engine, whose
 * worker posts its messages to a shared queue that is read until one message ends the scan. The
 * waits poll against a deadline and report a test failure when it passes, so a hang shows up as a
 * failed test.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "carver/formats/registry.h"
#include "carver/scan/engine.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif
#include "carver/platform/files.h"

namespace reelsift::test {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    for (;;) {
        // create_directory returns false for a folder that exists already, so a name that is taken
        // leads to a new draw; other failures throw.
        path_ = platform::temp_directory() /
                ("reelsift_test_" + std::to_string(rd()) + "_" + std::to_string(counter++));
        if (std::filesystem::create_directory(path_))
            break;
    }
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

Bytes filled(std::size_t size, std::uint8_t value) {
    return Bytes(size, value);
}

void put(Bytes& image, std::size_t at, const Bytes& bytes) {
    // Grows the image with zeros when needed and never shrinks it: 4 bytes put at 10 into an empty
    // image make it 14 long.
    if (image.size() < at + bytes.size())
        image.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

void put(Bytes& image, std::size_t at, const std::string& text) {
    put(image, at, ascii(text));
}

Bytes ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
Bytes le32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
Bytes be64(std::uint64_t v) {
    return cat({be32(std::uint32_t(v >> 32)), be32(std::uint32_t(v))});
}
Bytes le64(std::uint64_t v) {
    return cat({le32(std::uint32_t(v)), le32(std::uint32_t(v >> 32))});
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes pattern_bytes(std::size_t n) {
    Bytes b(n);
    // Bytes 0, 1 and 2 are 0, 131 and 6 (262 modulo 256); the shifted term adds one more every 512
    // bytes, so byte 512 is 1.
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    return b;
}

CarvedItemRecord record_at(const std::string& source, std::int64_t id, std::uint64_t offset,
                           std::uint64_t size, const std::string& ext) {
    return CarvedVideoItem(id, ext, offset, size, source).to_dict();
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed assertion returns from this function only; the caller goes on.
    ASSERT_TRUE(out.good()) << path;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    // The file was opened at its end, so tellg is its size; gcount later trims the buffer if fewer
    // bytes came.
    Bytes out(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

std::vector<CarvedItemRecord> ScanLog::items() const {
    std::vector<CarvedItemRecord> out;
    for (const auto& m : messages)
        if (m.kind == MessageKind::CARVED_ITEM)
            out.push_back(m.item());
    return out;
}

std::vector<MessageKind> ScanLog::kinds() const {
    std::vector<MessageKind> out;
    for (const auto& m : messages)
        out.push_back(m.kind);
    return out;
}

ScanLog collect_scan(MessageQueue& queue, std::chrono::seconds timeout) {
    ScanLog log;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The short wait lets the deadline be checked while no message comes.
        auto m = queue.get(std::chrono::milliseconds(100));
        if (!m)
            continue;
        log.messages.push_back(*m);
        if (m->kind == MessageKind::FINISHED || m->kind == MessageKind::ERROR)
            return log;
    }
    ADD_FAILURE() << "scan did not end within the timeout";
    return log;
}

ScanLog scan(const std::string& source, const std::vector<std::string>& extensions,
             ScanOptions options) {
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    engine.start_scan(source, extensions, options);
    ScanLog log = collect_scan(*queue);
    // The worker clears its flags right after its last message.
    for (int i = 0; i < 500 && engine.is_scanning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return log;
}

void wait_for_workers(const std::shared_ptr<MessageQueue>& queue, long owners,
                      std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The queue is passed by reference, so this call adds no owner to the count.
    while (queue.use_count() > owners) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "workers still running after " << timeout.count() << " s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::string> sorted_keys() {
    return video_signatures().sorted_keys();
}

#ifndef _WIN32
FileSizeLimit::FileSizeLimit(std::uint64_t limit) {
    // Ignored before the limit drops, and restored only after the limit is raised again, so no
    // write meets the signal in between.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit current{};
    getrlimit(RLIMIT_FSIZE, &current);
    previous_soft_ = current.rlim_cur;
    // Only the soft limit changes: a process may raise it again up to the hard one.
    current.rlim_cur = static_cast<rlim_t>(limit);
    setrlimit(RLIMIT_FSIZE, &current);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit current{};
    getrlimit(RLIMIT_FSIZE, &current);
    current.rlim_cur = static_cast<rlim_t>(previous_soft_);
    setrlimit(RLIMIT_FSIZE, &current);
    std::signal(SIGXFSZ, previous_handler_);
}
#endif

} // namespace reelsift::test
