#include "scheduling/child_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../execution/outcome_printing.hpp"

namespace kalu_test::child_record {
namespace {

TestCompletion completion(std::uint32_t run_index, TestOutcome outcome,
                          std::optional<std::chrono::nanoseconds> duration, std::string output) {
  return TestCompletion{run_index, TestDescriptor{}, std::move(outcome), duration,
                        std::move(output)};
}

void expect_finished(const Record& record, const TestCompletion& sent) {
  const auto* finished = std::get_if<Finished>(&record);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->run_index, sent.run_index);
  EXPECT_EQ(finished->outcome, sent.outcome);
  EXPECT_EQ(finished->duration, sent.duration);
  EXPECT_EQ(finished->output, sent.output);
}

// Every outcome, with and without a duration, and output that holds every
// byte value, survives the trip.
TEST(ChildRecords, EveryOutcomeRoundTrips) {
  std::string bytes_of_every_value;
  for (int b = 0; b < 256; ++b) bytes_of_every_value += static_cast<char>(b);
  const std::vector<TestCompletion> sent = {
      completion(0, outcome::Passed{}, std::nullopt, ""),
      completion(1, outcome::Failed{}, std::chrono::nanoseconds(1'234'567'890), "out\n"),
      completion(2, outcome::FailedWithMessage{"panicked after reporting success"}, std::nullopt,
                 bytes_of_every_value),
      completion(3, outcome::Ignored{}, std::nullopt, ""),
      completion(6, outcome::Ignored{"no database here"}, std::nullopt, "skipping\n"),
      completion(7, outcome::Ignored{""}, std::nullopt, ""),
      completion(4, outcome::Benchmarked{BenchSamples{12.5, 0.25, 1e9, 77}}, std::nullopt, "b"),
      completion(4'000'000'000u, outcome::TimeLimitExceeded{}, std::chrono::nanoseconds(0), ""),
      completion(5, outcome::FailedWithMessage{""}, std::nullopt, std::string(200'000, 'x')),
  };
  std::string stream;
  for (const TestCompletion& c : sent) append_finished(stream, c);
  Decoder decoder;
  decoder.feed(stream);
  for (const TestCompletion& c : sent) {
    const std::optional<Record> record = decoder.next();
    ASSERT_TRUE(record.has_value());
    expect_finished(*record, c);
  }
  EXPECT_FALSE(decoder.next().has_value());
  EXPECT_FALSE(decoder.has_partial());
  EXPECT_FALSE(decoder.broken());
}

// Bytes arrive as the pipe delivers them: a record is handed out only once
// it is whole, whatever the cut.
TEST(ChildRecords, RecordsCutAnywhereComeOutWhole) {
  std::string stream;
  append_started(stream, 7);
  append_slow(stream, 7);
  append_finished(stream, completion(7, outcome::Passed{}, std::nullopt, "hello\n"));
  append_sync(stream);
  append_ended(stream, 2);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    Decoder decoder;
    std::vector<Record> records;
    decoder.feed(std::string_view(stream).substr(0, cut));
    while (auto r = decoder.next()) records.push_back(std::move(*r));
    decoder.feed(std::string_view(stream).substr(cut));
    while (auto r = decoder.next()) records.push_back(std::move(*r));
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(std::get<Started>(records[0]).run_index, 7u);
    EXPECT_EQ(std::get<Slow>(records[1]).run_index, 7u);
    EXPECT_EQ(std::get<Finished>(records[2]).output, "hello\n");
    EXPECT_TRUE(std::holds_alternative<Sync>(records[3]));
    EXPECT_EQ(std::get<Ended>(records[4]).late_failures, 2u);
  }
}

// A large output (a test that printed megabytes) arrives whole, with the
// records around it, however the pipe cuts it; every outcome that carries
// something before the output keeps it.
TEST(ChildRecords, LargeOutputsArriveWhole) {
  std::string big(3 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i % 251);
  const std::vector<TestCompletion> sent = {
      completion(1, outcome::Failed{}, std::chrono::nanoseconds(5), big),
      completion(2, outcome::FailedWithMessage{"did not panic"}, std::nullopt, big + "!"),
      completion(3, outcome::Ignored{"skipped"}, std::nullopt, big),
      completion(4, outcome::Benchmarked{BenchSamples{1, 2, 3, 4}}, std::nullopt, big),
  };
  std::string stream;
  append_started(stream, 9);
  for (const TestCompletion& c : sent) {
    append_finished_head(stream, c);
    stream += c.output;
  }
  append_ended(stream, 0);
  for (const std::size_t piece : {std::size_t{65536}, std::size_t{1} << 20, stream.size()}) {
    SCOPED_TRACE(piece);
    Decoder decoder;
    std::vector<Record> records;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      decoder.feed(std::string_view(stream).substr(at, piece));
      while (auto r = decoder.next()) records.push_back(std::move(*r));
    }
    ASSERT_EQ(records.size(), sent.size() + 2);
    EXPECT_EQ(std::get<Started>(records.front()).run_index, 9u);
    for (std::size_t i = 0; i < sent.size(); ++i) expect_finished(records[i + 1], sent[i]);
    EXPECT_TRUE(std::holds_alternative<Ended>(records.back()));
    EXPECT_FALSE(decoder.broken());
  }
}

// A child that died in the middle of a record leaves a partial one, never a
// record made of half of it.
TEST(ChildRecords, ATruncatedRecordStaysPartial) {
  std::string stream;
  append_finished(stream, completion(1, outcome::Failed{}, std::nullopt, "what it printed"));
  Decoder decoder;
  decoder.feed(std::string_view(stream).substr(0, stream.size() - 1));
  EXPECT_FALSE(decoder.next().has_value());
  EXPECT_TRUE(decoder.has_partial());
  EXPECT_FALSE(decoder.broken());
}

// Garbage (a test that wrote into the pipe) stops the decoding instead of
// being read as records.
TEST(ChildRecords, MalformedRecordsBreakTheDecoder) {
  const std::vector<std::string> bad = {
      std::string("\0\0\0\0", 4),                 // no kind byte
      std::string("\x01\0\0\0\x09", 5),           // unknown kind
      std::string("\x02\0\0\0\x01\x01", 6),       // a started record one byte short
      std::string("\x06\0\0\0\x04\0\0\0\0\x01", 10),  // ended, too short a count
  };
  for (const std::string& bytes : bad) {
    Decoder decoder;
    decoder.feed(bytes);
    EXPECT_FALSE(decoder.next().has_value());
    EXPECT_TRUE(decoder.broken());
  }
}

}  // namespace
}  // namespace kalu_test::child_record
