/*
 * Checks the texts and containers through which found items and worker messages pass: the
 * signature table's key orders, the offset and size strings of an item, and the message queue with
 * its compact item form. Formatting is tested twice, first against literal strings and then
 * against printf-style output over many values. The queue tests number or letter their messages,
 * so a lost, repeated or reordered one shows up as a wrong text. Singles and batches share one
 * queue, and the tests mix the ways of taking them to show that each continues where the last
 * stopped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "carver/formats/registry.h"
#include "carver/messages/messages.h"
#include "carver/model/item_records.h"

using namespace reelsift;

// Sorting compares characters, so ".3gp" comes first (digits precede letters) and ".mp4" precedes
// ".mpg". An unknown extension gives a null pointer from find, which callers must check.
TEST(SignatureTable, KeysInTableOrderAndSortedOrder) {
    EXPECT_EQ(video_signatures().keys(),
              (std::vector<std::string>{".mp4", ".avi", ".mkv", ".mov", ".wmv", ".flv", ".3gp",
                                        ".mpg", ".ts"}));
    EXPECT_EQ(video_signatures().sorted_keys(),
              (std::vector<std::string>{".3gp", ".avi", ".flv", ".mkv", ".mov", ".mp4", ".mpg",
                                        ".ts", ".wmv"}));
    EXPECT_FALSE(video_signatures().contains(".webm"));
    EXPECT_EQ(video_signatures().find(".webm"), nullptr);
}

TEST(CarvedItemRecord, TextsOfOffsetsAndSizes) {
    struct Case {
        std::uint64_t offset;
        std::string offset_hex;
        std::uint64_t size;
        std::string size_str;
    };
    // Ten hex digits are a minimum width, not a limit: 700032 is AAE80 and gets five leading
    // zeros, while 2^40 needs eleven digits and the largest offset sixteen. Sizes are divided by
    // 1,048,576, so 600,032 gives 0.572 and prints as 0.57, and the exact byte count follows
    // because small sizes all show 0.00.
    const Case cases[] = {
        {0, "0x0000000000", 8, "0.00 MB (8 B)"},
        {700032, "0x00000AAE80", 600032, "0.57 MB (600,032 B)"},
        {1099511627776ULL, "0x10000000000", 2147483648ULL, "2048.00 MB (2,147,483,648 B)"},
        {1048576, "0x0000100000", 15728640, "15.00 MB (15,728,640 B)"},
        {0xFFFFFFFFFFFFFFFFULL, "0xFFFFFFFFFFFFFFFF", 999, "0.00 MB (999 B)"},
    };
    for (const Case& c : cases) {
        const CarvedVideoItem item(7, ".mp4", c.offset, c.size, "disk.img");
        EXPECT_EQ(item.offset_hex, c.offset_hex);
        const CarvedItemRecord r = item.to_dict();
        EXPECT_EQ(r.offset_hex, c.offset_hex);
        EXPECT_EQ(r.size_str, c.size_str);
        EXPECT_EQ(r.offset_dec, c.offset);
        EXPECT_EQ(r.size_bytes, c.size);
        EXPECT_EQ(r.id, 7);
        EXPECT_EQ(r.ext, ".mp4");
        // No status was passed to the constructor, so this is the default one.
        EXPECT_EQ(r.status, "Detectado");
        EXPECT_EQ(r.source, "disk.img");
    }
}

TEST(Formatting, ThousandsAndFixed) {
    EXPECT_EQ(format_thousands(0), "0");
    EXPECT_EQ(format_thousands(999), "999");
    EXPECT_EQ(format_thousands(1000), "1,000");
    EXPECT_EQ(format_thousands(18446744073709551615ULL), "18,446,744,073,709,551,615");
    // The double nearest to 0.005 lies slightly above it, so this is not a tie and rounds up to
    // 0.01.
    EXPECT_EQ(format_fixed(0.005, 2), "0.01");
    EXPECT_EQ(format_fixed(100.0, 1), "100.0");
}

// The item texts are made without printf (one of each per found item); they are the printf
// forms "0x%010llX" and "%.2f MB (...)" over random values of every magnitude, and exact
// halves of a hundredth round to even.
TEST(Formatting, ItemTextsAsThePrintfForms) {
    std::mt19937_64 rng(20261221);
    // Up to 2^53 a double holds every integer exactly; the values around that edge and the 64-bit
    // maximum cover sizes where the conversion starts to round.
    std::vector<std::uint64_t> values = {
        0, 1, 8, 1048575, 1048576, 5242880, 600032, (1ULL << 53) - 1, 1ULL << 53, UINT64_MAX};
    // The random shift of 0 to 63 bits spreads the values over all magnitudes; unshifted, half of
    // them would have the top bit set. The modulo also keeps the shift below 64, where it would be
    // undefined.
    for (int i = 0; i < 100000; ++i)
        values.push_back(rng() >> (rng() % 64));
    for (std::uint64_t v : values) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%010llX", static_cast<unsigned long long>(v));
        ASSERT_EQ(format_offset_hex(v), hex);
        ASSERT_EQ(format_size_str(v), format_fixed(static_cast<double>(v) / 1048576.0, 2) +
                                          " MB (" + format_thousands(v) + " B)")
            << v;
    }
    // Dividing by a power of two makes these quotients exact, so they are true ties: 0.125 goes
    // down to 0.12 and 0.375 up to 0.38, where rounding halves up would give 0.13.
    EXPECT_EQ(format_size_str(131072), "0.12 MB (131,072 B)");    // 0.125
    EXPECT_EQ(format_size_str(393216), "0.38 MB (393,216 B)");    // 0.375
    EXPECT_EQ(format_size_str(1179648), "1.12 MB (1,179,648 B)"); // 1.125
}

// Messages put one by one and in batches come out in order however they are taken: one at a
// time, in runs that split a batch, or all at once.
TEST(MessageQueue, BatchesAndSinglesKeepTheirOrderHoweverTheyAreTaken) {
    for (const std::size_t run :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{100}}) {
        MessageQueue q;
        int next = 0;
        // A size of 1 goes through put, the others through put_batch, 15 messages in all; the 0
        // posts an empty batch, which must add nothing and must not disturb its neighbours.
        for (const int batch_size : {1, 4, 0, 3, 1, 6}) {
            if (batch_size == 1) {
                q.put(WorkerMessage::status(std::to_string(next++)));
                continue;
            }
            std::vector<WorkerMessage> batch;
            for (int i = 0; i < batch_size; ++i)
                batch.push_back(WorkerMessage::status(std::to_string(next++)));
            q.put_batch(std::move(batch));
            EXPECT_TRUE(batch.empty());
        }
        ASSERT_EQ(q.size(), static_cast<std::size_t>(next));
        std::vector<std::string> taken;
        std::vector<WorkerMessage> out;
        // Taking "0" singly first makes the bounded drains below start at the batch of four; a run
        // of 3 then has to stop inside it.
        if (auto first = q.get_nowait())
            taken.push_back(first->text());
        while (!q.empty()) {
            out.clear();
            q.drain_up_to(run, out, std::chrono::milliseconds(0));
            // Only the upper bound is required: a drain may return fewer messages than asked for.
            ASSERT_LE(out.size(), run);
            for (const WorkerMessage& m : out)
                taken.push_back(m.text());
        }
        std::vector<std::string> expected;
        for (int i = 0; i < next; ++i)
            expected.push_back(std::to_string(i));
        EXPECT_EQ(taken, expected) << "runs of " << run;
        EXPECT_EQ(q.size(), 0u);
    }
}

// take_batch hands over the posted batches one at a time, in order and whole (the same
// storage), the rest of a batch that was partly taken included, and empties `out` when the
// queue is empty.
TEST(MessageQueue, TakeBatchHandsOverEachPostedBatchWhole) {
    MessageQueue q;
    auto batch_of = [](std::initializer_list<const char*> texts) {
        std::vector<WorkerMessage> batch;
        for (const char* t : texts)
            batch.push_back(WorkerMessage::status(t));
        return batch;
    };
    auto texts_of = [](const std::vector<WorkerMessage>& messages) {
        std::vector<std::string> texts;
        for (const WorkerMessage& m : messages)
            texts.push_back(m.text());
        return texts;
    };
    std::vector<WorkerMessage> first = batch_of({"a", "b", "c"});
    // Noted before the move, since a moved vector keeps its buffer; the same address after
    // take_batch shows that the messages were not copied into new storage.
    const WorkerMessage* first_storage = first.data();
    q.put_batch(std::move(first));
    q.put(WorkerMessage::status("d"));
    q.put_batch(batch_of({"e", "f", "g"}));

    // Starts non-empty to show that take_batch replaces the old contents instead of appending to
    // them.
    std::vector<WorkerMessage> out = batch_of({"left over"});
    ASSERT_TRUE(q.take_batch(out));
    EXPECT_EQ(out.data(), first_storage);
    EXPECT_EQ(texts_of(out), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(q.size(), 4u);
    ASSERT_TRUE(q.take_batch(out));
    EXPECT_EQ(texts_of(out), std::vector<std::string>{"d"});
    // Takes one message out of the last batch, so the next take_batch must return just "f" and
    // "g".
    EXPECT_EQ(q.get_nowait()->text(), "e");
    ASSERT_TRUE(q.take_batch(out));
    EXPECT_EQ(texts_of(out), (std::vector<std::string>{"f", "g"}));
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.take_batch(out));
    EXPECT_TRUE(out.empty());

    // What follows a taken batch is queued and taken as before.
    q.put_batch(batch_of({"h", "i"}));
    q.drain_up_to(1, out);
    EXPECT_EQ(texts_of(out), std::vector<std::string>{"h"});
    ASSERT_TRUE(q.take_batch(out));
    EXPECT_EQ(texts_of(out), std::vector<std::string>{"i"});
    EXPECT_TRUE(q.empty());
}

// A compact item stands for the record CarvedVideoItem gives, with its texts shared: equal
// texts are one object.
TEST(CompactItem, ItsRecordIsTheItemsRecordAndItsTextsAreShared) {
    const std::string& source = intern_text("/ruta/imagen.img");
    EXPECT_EQ(&source, &intern_text(std::string("/ruta/") + "imagen.img"));
    EXPECT_NE(&source, &intern_text("/ruta/otra.img"));
    // The field order differs from the CarvedVideoItem constructor below: here the texts come
    // last, as extension, status, source. They are held as pointers to interned strings, which
    // must outlive the item.
    const CompactItem item{
        42, 0x1234567, 15728640, &intern_text(".mkv"), &intern_text("Completo"), &source};
    const CarvedItemRecord expected =
        CarvedVideoItem(42, ".mkv", 0x1234567, 15728640, "/ruta/imagen.img", "Completo").to_dict();
    EXPECT_EQ(item.record(), expected);
    const WorkerMessage m = WorkerMessage::carved_item(item);
    ASSERT_NE(m.compact_item(), nullptr);
    EXPECT_EQ(*m.compact_item(), item);
    EXPECT_EQ(m.item(), expected);
    const WorkerMessage whole = WorkerMessage::carved_item(expected);
    // A message built from a full record has no compact form, so this pointer must be checked
    // before use; item() works for both kinds.
    EXPECT_EQ(whole.compact_item(), nullptr);
    EXPECT_EQ(whole.item(), expected);
}

TEST(MessageQueue, FirstInFirstOutAndDrain) {
    MessageQueue q;
    EXPECT_FALSE(q.get_nowait());
    q.put(WorkerMessage::status("a"));
    q.put(WorkerMessage::error("b"));
    q.put(WorkerMessage::finished({3, 0.5, 10}));
    EXPECT_EQ(q.get_nowait()->text(), "a");
    const auto rest = q.drain();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].kind, MessageKind::ERROR);
    EXPECT_EQ(rest[1].finish_record().count, 3);
    EXPECT_TRUE(q.empty());
    EXPECT_STREQ(kind_name(MessageKind::CARVED_ITEM), "CARVED_ITEM");
    // An error message carries no item, so asking for one throws instead of returning an empty
    // record; check the kind first.
    EXPECT_THROW(rest[0].item(), std::bad_variant_access);
}
