// `merge`: the --json outputs of region scans made into the output of one whole scan.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "carver/platform/files.h"
#include "cli.h"
#include "json_value.h"

namespace reelsift::cli {

namespace {

const std::string kRegionMark = ", región desde el byte ";

struct RegionOutput {
    std::string path;
    std::uint64_t start = 0;
    std::string status_text; // without its region part
    std::vector<CarvedItemRecord> items;
    std::optional<FinishRecord> finished;
    std::optional<std::string> error;
};

RegionOutput read_region(const std::string& path) {
    std::ifstream in(platform::fs_path(path), std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": no se puede leer");
    RegionOutput out;
    out.path = path;
    bool have_status = false;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        try {
            const JsonValue m = parse_json(line);
            const std::string& kind = m.at("kind").string();
            if (out.finished || out.error)
                throw JsonError("mensajes tras el final del escaneo");
            if (kind == "STATUS" && !have_status) {
                std::string text = m.at("text").string();
                if (const auto mark = text.find(kRegionMark); mark != std::string::npos) {
                    const std::size_t digits = mark + kRegionMark.size();
                    const std::size_t stop = text.find_first_not_of("0123456789", digits);
                    out.start = std::stoull(text.substr(digits, stop - digits));
                    text = text.substr(0, mark) + "...";
                }
                out.status_text = text;
                have_status = true;
            } else if (kind == "CARVED_ITEM") {
                out.items.push_back(record_of_json(m.at("record")));
            } else if (kind == "FINISHED") {
                FinishRecord f;
                f.count = m.at("count").integer();
                f.elapsed = m.at("elapsed").number();
                f.scanned_bytes = m.at("scanned_bytes").unsigned_number();
                out.finished = f;
            } else if (kind == "ERROR") {
                out.error = m.at("text").string();
            }
        } catch (const std::exception& e) {
            throw std::runtime_error(path + ", línea " + std::to_string(number) + ": " + e.what());
        }
    }
    if (!have_status)
        throw std::runtime_error(path + ": no es una salida de scan --json (falta STATUS)");
    if (!out.finished && !out.error)
        throw std::runtime_error(path + ": el escaneo de esta región no terminó (falta FINISHED)");
    return out;
}

} // namespace

int run_merge(const std::vector<std::string>& words) {
    const Arguments args = parse_arguments(words, {}, {});
    if (args.positional.empty())
        throw UsageError{"merge needs at least one OUT.jsonl"};
    std::vector<RegionOutput> regions;
    try {
        for (const std::string& path : args.positional)
            regions.push_back(read_region(path));
        std::stable_sort(regions.begin(), regions.end(),
                         [](const auto& a, const auto& b) { return a.start < b.start; });
        // The regions must join: each begins where the one before stopped reading chunks.
        std::uint64_t expected = 0;
        for (const RegionOutput& r : regions) {
            if (r.status_text != regions.front().status_text)
                throw std::runtime_error(r.path + ": es de otro origen (" + r.status_text + ")");
            if (r.error)
                break;
            const bool empty = r.finished->scanned_bytes == r.start && r.items.empty();
            if (r.start != expected && !(empty && r.start > expected))
                throw std::runtime_error(
                    r.path + ": la región empieza en el byte " + std::to_string(r.start) +
                    " y la anterior termina en el " + std::to_string(expected) +
                    "; las regiones deben empezar en múltiplos de 2031616 y cubrir el origen");
            if (!empty)
                expected = r.finished->scanned_bytes;
        }
    } catch (const std::exception& e) {
        std::cerr << "reelsift-cli merge: " << e.what() << '\n';
        return 1;
    }

    std::cout << message_json(WorkerMessage::status(regions.front().status_text)) << '\n';
    std::set<std::uint64_t> found;
    std::int64_t count = 0;
    FinishRecord finish;
    for (const RegionOutput& r : regions) {
        // A hit in the overlap that ends one region is met again at the start of the next.
        for (CarvedItemRecord item : r.items) {
            if (!found.insert(item.offset_dec).second)
                continue;
            item.id = ++count;
            std::cout << message_json(WorkerMessage::carved_item(item)) << '\n';
        }
        if (r.error) {
            std::cout << message_json(WorkerMessage::error(*r.error)) << '\n' << std::flush;
            return 1;
        }
        finish.elapsed = std::max(finish.elapsed, r.finished->elapsed);
        // A region wholly past the end read nothing: the offset reached is the one before it.
        if (r.finished->scanned_bytes != r.start || !r.items.empty() || finish.scanned_bytes == 0)
            finish.scanned_bytes = std::max(finish.scanned_bytes, r.finished->scanned_bytes);
    }
    finish.count = count;
    std::cout << message_json(WorkerMessage::finished(finish)) << '\n' << std::flush;
    return 0;
}

} // namespace reelsift::cli
