#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "carver/formats/registry.h"
#include "carver/io/evidence/image_formats.h"
#include "carver/platform/files.h"
#include "carver/platform/process.h"
#include "carver/recovery/digests.h"
#include "carver/recovery/recovery_copy.h"
#include "carver/scan/engine.h"
#include "cli.h"
#include "demo_generator.h"
#include "interchange/dfxml.h"
#include "reports.h"

namespace reelsift::cli {

namespace {

// Standard output is written at least this often (bytes), and at the end of every batch.
constexpr std::size_t kOutputBuffer = 1 << 20;
// At most this many messages are taken from the queue at a time.
constexpr std::size_t kBatchMessages = 16384;

// Runs one scan exactly as the window starts it and hands its messages to `on_batch`, in
// queue order, a batch at a time (what the queue holds when the front end looks), until the
// scan's FINISHED or ERROR, which ends the last batch. Returns that last message. `on_batch`
// may move the messages out of the batch. A SIGINT or SIGTERM stops the scan through the
// engine, as the window's stop button does, so its last messages still arrive.
WorkerMessage run_engine_batches(const std::string& source, const std::vector<std::string>& formats,
                                 ScanOptions options,
                                 const std::function<void(std::vector<WorkerMessage>&)>& on_batch) {
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    engine.start_scan(source, formats, options);
    std::vector<WorkerMessage> batch;
    bool stop_asked = false;
    for (;;) {
        if (!stop_asked && platform::stop_signal() != 0) {
            engine.stop_scan();
            stop_asked = true;
        }
        batch.clear();
        queue->drain_up_to(kBatchMessages, batch, std::chrono::milliseconds(100));
        if (batch.empty())
            continue;
        // Nothing of this scan follows its FINISHED or ERROR.
        const auto last = std::find_if(batch.begin(), batch.end(), [](const WorkerMessage& m) {
            return m.kind == MessageKind::FINISHED || m.kind == MessageKind::ERROR;
        });
        if (last != batch.end()) {
            batch.erase(last + 1, batch.end());
            WorkerMessage end = batch.back();
            on_batch(batch);
            return end;
        }
        on_batch(batch);
    }
}

// The same, one message at a time.
WorkerMessage run_engine(const std::string& source, const std::vector<std::string>& formats,
                         ScanOptions options,
                         const std::function<void(const WorkerMessage&)>& on_message) {
    return run_engine_batches(source, formats, options, [&](std::vector<WorkerMessage>& batch) {
        for (const WorkerMessage& m : batch)
            on_message(m);
    });
}

// The exit status of a command that ran to its end with `status`, unless a signal stopped it.
int unless_stopped(int status) {
    const int signal = platform::stop_signal();
    return signal != 0 ? platform::stop_signal_exit_status(signal) : status;
}

// The output folder of `recover`, checked before the scan, which may take an hour: created
// when missing; refused when it is not a folder or a file cannot be created in it.
void prepare_output_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw std::system_error(ec, platform::utf8_of(dir));
    if (!std::filesystem::is_directory(dir))
        throw std::system_error(ENOTDIR, std::generic_category(), platform::utf8_of(dir));
    // A real file, created and removed again, is the only test of writing that every system
    // and every kind of permission answers truthfully.
    const auto probe = platform::write_private_temp_file(dir, ".probe", "", 0);
    std::filesystem::remove(probe, ec);
}

// The files a command reads, which its report must never be written over: the image at
// `source` (and each of its segments or parts), and the report it recovers from.
std::vector<interchange::KeptFile> files_read(const std::string& source,
                                              const std::optional<std::string>& from_report = {}) {
    std::vector<interchange::KeptFile> out;
    for (const std::string& file : image_files(source))
        out.push_back({file, out.empty() ? std::string("el archivo de origen")
                                         : "parte del origen (" + file + ")"});
    if (from_report)
        out.push_back({*from_report, "el informe del que se recupera"});
    return out;
}

// Why the files of `items` cannot be written into `dir`, before any is: two items that would
// be written under one name (the second would replace the first), or an output that is the
// report being written. Empty when they can.
std::string refused_outputs(const std::vector<CarvedItemRecord>& items,
                            const std::filesystem::path& dir,
                            const interchange::DfxmlReportWriter* report) {
    // Names that differ only in case are one file where the file system ignores case.
    std::set<std::string> names;
    for (const CarvedItemRecord& record : items) {
        const std::string name = recovered_file_name(record);
        std::string folded = name;
        for (char& c : folded)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!names.insert(folded).second)
            return "El elemento " + std::to_string(record.id) + " en " + record.offset_hex +
                   " está repetido: se escribiría dos veces como " + name +
                   "; no se escribió ningún archivo";
        const std::filesystem::path out = dir / platform::fs_path(name);
        if (report)
            for (const auto& target : {out, partial_file_path(out)})
                if (report->is_file(platform::utf8_of(target)))
                    return platform::utf8_of(target) +
                           ": es el informe que se está escribiendo; no se escribió ningún "
                           "archivo";
    }
    return {};
}

std::vector<std::string> formats_of(const ScanArguments& args) {
    if (args.formats)
        return parse_formats(*args.formats);
    return video_signatures().sorted_keys();
}

interchange::ReportSource report_source_of(const std::string& source) {
    interchange::ReportSource out;
    out.image_filename = source;
    // The scan names a missing or damaged segment in its ERROR; the report then records no size.
    try {
        out.image_size = source_media_size(source);
        const ImageDigests stored = stored_image_digests(source);
        out.md5 = stored.md5;
        out.sha1 = stored.sha1;
    } catch (const std::exception&) {
    }
    return out;
}

std::vector<std::string> command_line_of(const char* command,
                                         const std::vector<std::string>& words) {
    std::vector<std::string> out{"reelsift-cli", command};
    out.insert(out.end(), words.begin(), words.end());
    return out;
}

// The report's closing state for a scan that ended with FINISHED: a signal stopped it, or not.
const char* finished_state() {
    return platform::stop_signal() != 0 ? "interrupted" : "finished";
}

// Keeps the report's closing element up to date with the scan's messages.
void report_scan_message(interchange::DfxmlReportWriter* report, const WorkerMessage& m) {
    if (!report)
        return;
    if (m.kind == MessageKind::PROGRESS)
        report->progress(m.progress_record().current_offset);
}

ScanOptions options_of(const ScanArguments& args) {
    ScanOptions options;
    options.region = region_of(args.offset, args.length);
    options.sizes = parse_size_mode(args.sizes);
    options.space = parse_space_mode(args.space);
    return options;
}

class ProgressLine {
public:
    ProgressLine()
        : live_(platform::stderr_is_terminal()), shared_(live_ && platform::stdout_is_terminal()) {}
    void show(const ProgressRecord& p) {
        if (!live_)
            return;
        std::fprintf(stderr, "\r%s%%  %s MB/s  %lld item(s)  offset %s   ",
                     format_fixed(p.percentage, 1).c_str(), format_fixed(p.speed_mbps, 2).c_str(),
                     static_cast<long long>(p.count), format_offset_hex(p.current_offset).c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    // Before a table row: only needed when the row goes to the same terminal.
    void make_room() {
        if (shared_)
            clear();
    }
    void clear() {
        if (live_ && shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
        }
        shown_ = false;
    }

private:
    bool live_;
    bool shared_;
    bool shown_ = false;
};

} // namespace

int run_scan(const ScanCommand& command, const std::vector<std::string>& words) {
    const ScanArguments& args = command.scan;
    const bool json = command.json;
    const auto formats = formats_of(args);
    const ScanOptions options = options_of(args);
    const std::string& source = args.source;
    std::optional<interchange::DfxmlReportWriter> report;
    if (const auto& path = args.report) {
        try {
            report.emplace(*path, report_source_of(source), command_line_of("scan", words),
                           files_read(source));
        } catch (const std::exception& e) {
            std::cerr << "No se pudo crear el informe: " << e.what() << '\n';
            return 1;
        }
    }
    ProgressLine progress;
    ScanTable output;
    std::string out;   // standard output not yet written
    bool rows = false; // out holds table rows
    auto write_out = [&] {
        if (out.empty())
            return;
        if (rows)
            progress.make_room();
        std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
        std::cout.flush();
        out.clear();
        rows = false;
    };

    auto add_to_report = [&](const WorkerMessage& m) {
        report_scan_message(&*report, m);
        if (m.kind == MessageKind::CARVED_ITEM) {
            const CarvedItemRecord& r = m.item();
            report->add({r, recovered_file_name(r), r.size_bytes, std::nullopt});
        } else if (m.kind == MessageKind::FINISHED) {
            report->finish(finished_state(), m.finish_record().scanned_bytes);
        }
    };

    if (json) {
        // The lines of a batch are made on other threads while the scan goes on; this thread
        // keeps what goes in order (the report, the signals, the end of the scan). Each piece
        // of lines is flushed once written, so a reader of a pipe sees the lines as they come.
        ParallelJsonOutput lines(ParallelJsonOutput::default_threads(), [](std::string_view text) {
            std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
            std::cout.flush();
        });
        const WorkerMessage last =
            run_engine_batches(source, formats, options, [&](std::vector<WorkerMessage>& batch) {
                if (report)
                    for (const WorkerMessage& m : batch)
                        add_to_report(m);
                lines.submit(std::move(batch));
            });
        lines.finish();
        if (report && last.kind == MessageKind::ERROR)
            report->finish("error", 0, last.text());
        return unless_stopped(last.kind == MessageKind::FINISHED ? 0 : 1);
    }

    const WorkerMessage last =
        run_engine_batches(source, formats, options, [&](std::vector<WorkerMessage>& batch) {
            for (const WorkerMessage& m : batch) {
                if (report)
                    add_to_report(m);
                if (out.size() >= kOutputBuffer)
                    write_out();
                switch (m.kind) {
                case MessageKind::STATUS:
                    out += m.text();
                    out += '\n';
                    break;
                case MessageKind::CARVED_ITEM:
                    output.append_row(out, m);
                    if (options.sizes == SizeMode::exact || options.space == SpaceMode::free) {
                        // The status of an exact size, then the original name when known.
                        const CarvedItemRecord r = m.item();
                        out.pop_back(); // the row's line end
                        if (options.sizes == SizeMode::exact)
                            out += "  " + r.status;
                        if (!r.name.empty())
                            out += "  " + r.name;
                        out += '\n';
                    }
                    rows = true;
                    break;
                case MessageKind::PROGRESS:
                    write_out();
                    progress.show(m.progress_record());
                    break;
                case MessageKind::FINISHED: {
                    write_out();
                    progress.clear();
                    const FinishRecord& f = m.finish_record();
                    out += "Escaneo finalizado: " + std::to_string(f.count) + " elemento(s), " +
                           format_thousands(f.scanned_bytes) + " B analizados en " +
                           format_fixed(f.elapsed, 2) + " s";
                    if (f.unreadable_bytes > 0)
                        out += ", " + format_thousands(f.unreadable_bytes) + " B ilegibles";
                    out += "\n";
                    break;
                }
                case MessageKind::ERROR:
                    write_out();
                    progress.clear();
                    std::cerr << m.text() << '\n';
                    break;
                case MessageKind::PREVIEW_READY:
                    break;
                }
            }
            write_out();
        });
    if (report && last.kind == MessageKind::ERROR)
        report->finish("error", 0, last.text());
    std::cout.flush();
    return unless_stopped(last.kind == MessageKind::FINISHED ? 0 : 1);
}

int run_recover(const RecoverCommand& command, const std::vector<std::string>& words) {
    const ScanArguments& args = command.scan;
    const std::optional<std::string> out_dir = command.out;
    if (out_dir->empty())
        throw UsageError{"recover needs --out DIR"};
    std::optional<IdSet> ids;
    if (command.ids)
        ids = parse_ids(*command.ids);
    const auto formats = formats_of(args);
    const ScanOptions options = options_of(args);
    const auto& from_report = command.from_report;
    if (from_report && !options.region.whole())
        throw UsageError{"--from-report takes no --offset or --length"};
    const std::string& source = args.source;

    const std::filesystem::path dir = platform::fs_path(*out_dir);
    try {
        prepare_output_folder(dir);
    } catch (const std::exception& e) {
        std::cerr << "No se puede escribir en la carpeta de destino: " << e.what() << '\n';
        return 1;
    }
    std::optional<interchange::DfxmlReportWriter> report;
    if (const auto& path = args.report) {
        try {
            report.emplace(*path, report_source_of(source), command_line_of("recover", words),
                           files_read(source, from_report));
        } catch (const std::exception& e) {
            std::cerr << "No se pudo crear el informe: " << e.what() << '\n';
            return 1;
        }
    }
    auto fail = [&](const std::string& state, std::uint64_t scanned, const std::string& text) {
        if (report)
            report->finish(state, scanned, text);
        return unless_stopped(1);
    };

    std::vector<CarvedItemRecord> items;
    std::vector<std::int64_t> taken_ids; // of the ids asked for
    auto take = [&](const CarvedItemRecord& r) {
        if (!ids || ids->contains(r.id)) {
            items.push_back(r);
            taken_ids.push_back(r.id);
        }
    };
    std::uint64_t scanned_bytes = 0;
    if (from_report) {
        try {
            const ReportContents contents = read_report(*from_report);
            check_report_matches_source(contents, source);
            const bool all_formats = !args.formats;
            for (CarvedItemRecord r : contents.items) {
                r.source = source; // the image as given now, wherever it lies
                if (all_formats ||
                    std::find(formats.begin(), formats.end(), r.ext) != formats.end())
                    take(r);
            }
            scanned_bytes = contents.scanned_bytes.value_or(0);
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n';
            return fail("error", 0, e.what());
        }
    } else {
        const WorkerMessage last =
            run_engine(source, formats, options, [&](const WorkerMessage& m) {
                report_scan_message(report ? &*report : nullptr, m);
                if (m.kind == MessageKind::CARVED_ITEM)
                    take(m.item());
            });
        if (last.kind == MessageKind::ERROR) {
            std::cerr << last.text() << '\n';
            return fail("error", 0, last.text());
        }
        scanned_bytes = last.finish_record().scanned_bytes;
        if (report)
            report->progress(scanned_bytes);
    }
    if (platform::stop_signal() != 0) {
        std::cerr << "Recuperación interrumpida antes de copiar: no se escribió ningún archivo\n";
        return fail("interrupted", scanned_bytes, "");
    }

    if (const std::string refused = refused_outputs(items, dir, report ? &*report : nullptr);
        !refused.empty()) {
        std::cerr << refused << '\n';
        return fail("error", scanned_bytes, refused);
    }

    std::uint64_t files = 0;
    std::uint64_t total = 0;
    std::uint64_t incomplete = 0;
    for (const CarvedItemRecord& record : items) {
        const std::string name = recovered_file_name(record);
        const std::filesystem::path out = dir / platform::fs_path(name);
        try {
            FileDigests digests;
            std::uint64_t unreadable = 0;
            const std::uint64_t written = copy_item_to_file(
                record, out, {}, [] { return platform::stop_signal() != 0; }, &digests,
                &unreadable);
            total += written;
            ++files;
            std::cout << platform::utf8_of(out) << "  " << format_size_str(written) << "  SHA-256 "
                      << digests.sha256 << "  MD5 " << digests.md5;
            if (unreadable > 0) {
                std::cout << "  incompleto: " << format_thousands(unreadable)
                          << " B ilegibles, escritos como ceros";
                ++incomplete;
            }
            std::cout << '\n';
            if (report)
                report->add({record, name, written, digests});
        } catch (const std::exception& e) {
            // As in the window: the files written so far stay, the rest is not attempted.
            std::cout.flush();
            const auto* partial = dynamic_cast<const PartialCopyError*>(&e);
            const bool stopped = partial && partial->stopped();
            const std::string text = stopped ? std::string("Recuperación interrumpida")
                                             : std::string("Ocurrió una falla al escribir en "
                                                           "disco: ") +
                                                   e.what();
            std::cerr << text << '\n';
            if (partial)
                std::cerr << "El archivo incompleto se conservó como: "
                          << platform::utf8_of(partial->partial_path()) << '\n';
            return fail(stopped ? "interrupted" : "error", scanned_bytes, stopped ? "" : text);
        }
    }
    if (report)
        report->finish("finished", scanned_bytes);
    std::cout << "Se guardaron correctamente " << files << " archivo(s) ("
              << format_fixed(static_cast<double>(total) / 1048576.0, 2)
              << " MB) en: " << platform::utf8_of(dir) << '\n';
    if (incomplete > 0)
        std::cout << incomplete << " archivo(s) incompleto(s) por sectores ilegibles\n";
    std::sort(taken_ids.begin(), taken_ids.end());
    if (const IdSet missing = ids ? ids->without(taken_ids) : IdSet(); !missing.empty()) {
        std::cerr << "Elementos no encontrados en el escaneo: " << missing.text() << '\n';
        return 1;
    }
    return 0;
}

int run_verify(const std::string& source) {
    std::string md5;
    std::string sha1;
    ImageDigests stored;
    std::uint64_t total = 0;
    try {
        stored = stored_image_digests(source);
        SectorAlignedReader reader(source);
        StreamHasher hasher{DigestAlgorithm::MD5, DigestAlgorithm::SHA1};
        Bytes block(4 * 1048576);
        for (;;) {
            const std::size_t got = reader.read_into(block.data(), block.size());
            if (got == 0)
                break;
            hasher.update(block.data(), got);
            total += got;
        }
        md5 = hasher.hex(DigestAlgorithm::MD5);
        sha1 = hasher.hex(DigestAlgorithm::SHA1);
    } catch (const std::exception& e) {
        std::cerr << "No se pudo verificar " << source << ": " << e.what() << '\n';
        return 1;
    }
    auto show = [](const char* name, const std::optional<std::string>& kept,
                   const std::string& computed) {
        std::cout << name << " almacenado: " << (kept ? *kept : "(ninguno)") << '\n'
                  << name << " calculado:  " << computed << '\n';
    };
    std::cout << format_thousands(total) << " B leídos de " << source << '\n';
    show("MD5  ", stored.md5, md5);
    show("SHA-1", stored.sha1, sha1);
    if (!stored.md5 && !stored.sha1) {
        std::cout << "La imagen no guarda ningún hash con el que comparar.\n";
        return 1;
    }
    const bool match =
        (!stored.md5 || *stored.md5 == md5) && (!stored.sha1 || *stored.sha1 == sha1);
    std::cout << (match ? "Verificación correcta: los hashes coinciden.\n"
                        : "Verificación fallida: los hashes no coinciden.\n");
    return match ? 0 : 1;
}

int run_demo(const DemoCommand& command) {
    int size_mb = 15;
    if (const auto& text = command.size_mb) {
        if (text->empty() || text->find_first_not_of("0123456789") != std::string::npos ||
            text->size() > 6)
            throw UsageError{"--size-mb needs a whole number"};
        size_mb = std::stoi(*text);
    }
    const std::string path =
        !command.path ? platform::utf8_of(std::filesystem::current_path() / "demo_disk_test.img")
                      : *command.path;
    try {
        DemoDiskGenerator::create_sample_disk_image(path, size_mb);
    } catch (const std::exception& e) {
        std::cerr << "No se pudo crear el disco demo: " << e.what() << '\n';
        return 1;
    }
    std::cout << path << '\n';
    return 0;
}

} // namespace reelsift::cli
