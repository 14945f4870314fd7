/*
 * Covers what passes between a supervising parent and its worker. Messages are encoded to bytes
 * and read back through a MessageReader, which is fed pieces of any size and yields a message once
 * it is complete; a malformed one stops it for good. A job names its tests by index into a table
 * both sides have, and select_job rebuilds the descriptors from the worker's own table after
 * checking that it matches the parent's. The last part checks the text that tells how a worker
 * died, made from its crash record and its process end.
 */
#include "runner/supervise/worker_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runner/execution/failure.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/supervise/supervisor.hpp"

namespace runner {
namespace {

// Feeds the stream one byte at a time: a message is read only once it is whole.
std::vector<Message> read_bytewise(const std::string& stream) {
  MessageReader reader;
  std::vector<Message> messages;
  for (const char c : stream) {
    reader.feed(std::string_view(&c, 1));
    // A loop, not a single call, so that the reader is drained before the next byte goes in.
    while (auto message = reader.next()) {
      messages.push_back(std::move(*message));
    }
  }
  // The stream must end exactly on a message's border: leftover bytes would mean that encoder and
  // reader disagree about a length.
  EXPECT_FALSE(reader.broken());
  EXPECT_FALSE(reader.has_partial());
  return messages;
}

TEST(WorkerProtocol, EveryMessageComesBackAsItWasSent) {
  // Fields are set away from their defaults where possible, since a field the encoder forgot would
  // otherwise come back right by chance.
  Job job;
  job.table_size = 40;
  job.names_hash = 0x0123456789ABCDEF;
  // A test is its id, then its index in the table and the change to make there; empty braces mean
  // no change. The last id is 2^64 - 1, which shows that the full width survives.
  job.tests = {{4, {7, {}}}, {0, {39, {true, true, false}}}, {18446744073709551615u, {0, {}}}};
  job.benchmarks = {{3, {12, {true, false, true}}}};
  job.one_at_a_time = 2;
  job.schedule.thread_count = 7;
  job.schedule.fail_fast = true;
  job.schedule.long_running_interval = std::chrono::milliseconds(1500);
  job.settings.run_tests = false;
  job.settings.run_benchmarks = true;
  job.settings.capture = false;
  job.settings.watch_stacks = true;
  job.settings.leak_check = true;
  TimeThresholds thresholds;
  thresholds.unit_warn = Nanos(1);
  thresholds.unit_critical = Nanos(2);
  thresholds.integration_warn = Nanos(3);
  thresholds.integration_critical = Nanos(4);
  thresholds.doc_warn = Nanos(5);
  thresholds.doc_critical = Nanos::max();
  thresholds.fail_on_excess = true;
  job.settings.time_thresholds = thresholds;
  job.notice_written = true;
  job.passing_output = true;

  FinishedTest finished;
  finished.outcome = TestOutcome::failed_with("note\nwith lines");
  // Set after failed_with, which replaces the whole outcome. The numbers travel even though this
  // outcome is a failure and not a measurement.
  finished.outcome.bench = {1.5, 0.25, 3.0, 42};
  finished.exec_time = Nanos(123456789);
  // The explicit length of 5 keeps the zero byte and the 0xff; without it the string would end
  // after "out".
  finished.output = std::string("out\0\xff", 5);

  // The order here fixes the indices used below: 0 is the job, 4 the result, 8 the block. The
  // false and true given to encode_result come back as notice_written and output_lent, and differ
  // so that a swap would show.
  const std::string stream =
      encode_job(job) + encode_event(MessageKind::start, 9) + encode_output(9, "piece") +
      encode_event(MessageKind::long_running, 9) + encode_result(9, finished, false, true) +
      encode_event(MessageKind::ack) + encode_event(MessageKind::done) +
      encode_event(MessageKind::fatal) + encode_block(9, OutputBlock{4096, 8192});
  const std::vector<Message> messages = read_bytewise(stream);
  ASSERT_EQ(messages.size(), 9u);

  const Job& read = messages[0].job;
  const auto same_tests = [](const std::vector<JobTest>& a, const std::vector<JobTest>& b) {
    // With both ends given, std::equal also fails on lists of different length instead of reading
    // past the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
      return x.id == y.id && x.from.index == y.from.index && x.from.change == y.from.change;
    });
  };
  EXPECT_EQ(messages[0].kind, MessageKind::job);
  EXPECT_EQ(read.table_size, 40u);
  EXPECT_EQ(read.names_hash, 0x0123456789ABCDEFu);
  EXPECT_TRUE(same_tests(read.tests, job.tests));
  EXPECT_TRUE(same_tests(read.benchmarks, job.benchmarks));
  EXPECT_EQ(read.one_at_a_time, 2u);
  EXPECT_EQ(read.schedule.thread_count, 7u);
  EXPECT_TRUE(read.schedule.fail_fast);
  EXPECT_EQ(read.schedule.long_running_interval, job.schedule.long_running_interval);
  EXPECT_FALSE(read.settings.run_tests);
  EXPECT_TRUE(read.settings.run_benchmarks);
  EXPECT_FALSE(read.settings.capture);
  EXPECT_TRUE(read.settings.watch_stacks);
  EXPECT_TRUE(read.settings.leak_check);
  // Has to stop the test when it fails, because the optional is dereferenced next.
  ASSERT_TRUE(read.settings.time_thresholds.has_value());
  const TimeThresholds& got = *read.settings.time_thresholds;
  // Nanos::max() as the last value checks that the largest duration is neither cut nor wrapped on
  // the way.
  EXPECT_EQ(std::vector<Nanos>({got.unit_warn, got.unit_critical, got.integration_warn,
                                got.integration_critical, got.doc_warn, got.doc_critical}),
            std::vector<Nanos>({Nanos(1), Nanos(2), Nanos(3), Nanos(4), Nanos(5), Nanos::max()}));
  EXPECT_TRUE(got.fail_on_excess);
  EXPECT_TRUE(read.notice_written);
  EXPECT_TRUE(read.passing_output);

  // The defaults come back as they were: no interval, no thresholds.
  const std::vector<Message> plain = read_bytewise(encode_job(Job{}));
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(plain[0].job.schedule.long_running_interval.has_value());
  EXPECT_FALSE(plain[0].job.settings.time_thresholds.has_value());
  EXPECT_TRUE(plain[0].job.settings.run_tests);
  EXPECT_TRUE(plain[0].job.settings.capture);
  EXPECT_TRUE(plain[0].job.tests.empty());
  EXPECT_FALSE(plain[0].job.passing_output);

  EXPECT_EQ(messages[1].kind, MessageKind::start);
  EXPECT_EQ(messages[1].id, 9u);
  EXPECT_EQ(messages[2].kind, MessageKind::output);
  EXPECT_EQ(messages[2].bytes, "piece");
  EXPECT_EQ(messages[3].kind, MessageKind::long_running);

  const Message& result = messages[4];
  EXPECT_EQ(result.kind, MessageKind::result);
  EXPECT_EQ(result.id, 9u);
  EXPECT_EQ(result.outcome.kind, TestOutcome::Kind::failed_with_message);
  EXPECT_EQ(result.outcome.message, "note\nwith lines");
  EXPECT_EQ(result.outcome.bench.median, 1.5);
  EXPECT_EQ(result.outcome.bench.deviation, 0.25);
  EXPECT_EQ(result.outcome.bench.sum, 3.0);
  EXPECT_EQ(result.outcome.bench.mb_per_second, 42u);
  EXPECT_EQ(result.exec_time, Nanos(123456789));
  // Compares the full length, including the zero byte inside.
  EXPECT_EQ(result.bytes, finished.output);
  EXPECT_TRUE(result.output_lent);
  EXPECT_FALSE(result.notice_written);

  EXPECT_EQ(messages[5].kind, MessageKind::ack);
  EXPECT_EQ(messages[6].kind, MessageKind::done);
  EXPECT_EQ(messages[7].kind, MessageKind::fatal);
  EXPECT_EQ(messages[8].kind, MessageKind::block);
  EXPECT_EQ(messages[8].id, 9u);
  EXPECT_EQ((std::pair{messages[8].block.offset, messages[8].block.size}),
            (std::pair<std::uint64_t, std::uint64_t>{4096, 8192}));
}

TEST(WorkerProtocol, AMalformedMessageEndsTheStream) {
  const std::string start = encode_event(MessageKind::start, 1);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A message is one byte of kind, four bytes of payload length with the lowest first, then the
  // payload. A start message carries an eight-byte id, so payloads of 4 and 9 bytes are both
  // wrong. In a result the byte at 13 follows the header (5) and the id (8) and holds the kind of
  // outcome.
  const Case cases[] = {
      {"unknown kind", std::string("Z\0\0\0\0", 5)},
      {"payload too short", std::string("S\x04\0\0\0abcd", 9)},
      {"payload too long", std::string("S\x09\0\0\0abcdefghi", 14)},
      {"outcome out of range", encode_result(1, FinishedTest{}).replace(13, 1, "\x09")},
      // A job whose one test has a change this side does not know (the byte before the count of
      // benchmarks), and one that counts more tests than its payload holds.
      {"unknown change",
       [] {
         Job job;
         job.tests = {{1, {2, {}}}};
         std::string bytes = encode_job(job);
         // The last 8 bytes are the count of benchmarks, so size - 9 is the change of the one
         // test. Three flags make the values 0 to 7, and 8 is the first beyond them. replace gives
         // a reference to the local string, but the lambda's deduced return type is a value, so
         // the string is copied out.
         return bytes.replace(bytes.size() - 9, 1, "\x08");
       }()},
      {"too many tests",
       [] {
         std::string bytes = encode_job(Job{});
         // An empty job ends with two counts of 8 bytes, tests and then benchmarks, so size - 16
         // is where the count of tests starts. It becomes 2^64 - 1 with no entry behind it.
         return bytes.replace(bytes.size() - 16, 8, std::string(8, '\xff'));
       }()},
  };
  for (const Case& c : cases) {
    MessageReader reader;
    // Good messages stand on both sides of the bad one. The first must still be delivered; the
    // last must not, because after a bad message the reader does not look for a new beginning.
    reader.feed(start + c.bytes + start);
    EXPECT_TRUE(reader.next().has_value()) << c.what;
    EXPECT_FALSE(reader.next().has_value()) << c.what;
    EXPECT_TRUE(reader.broken()) << c.what;
    EXPECT_FALSE(reader.next().has_value()) << c.what;
  }
}

TEST(WorkerProtocol, ATruncatedMessageWaitsForTheRest) {
  const std::string result = encode_result(3, FinishedTest{});
  MessageReader reader;
  // Everything but the last byte. Being incomplete is not an error: a parent can tell a worker
  // that died while writing (has_partial) from one that wrote nonsense (broken).
  reader.feed(std::string_view(result).substr(0, result.size() - 1));
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_FALSE(reader.broken());
  EXPECT_TRUE(reader.has_partial());
}

TestDescriptor entry(std::string_view name) {
  TestDescriptor desc;
  desc.name = name;
  return desc;
}

// A table of three: a, b (ignored) and the benchmark c; the job runs b, cleared, and a, then
// measures c.
struct JobCase {
  std::vector<TestDescriptor> table = {entry("a"), entry("b"), entry("c")};
  Job job;
  JobCase() {
    table[1].ignore = true;
    table[2].function.kind = TestFunction::Kind::bench;
    job.table_size = 3;
    // Test 0 is table entry 1 with the flag that clears ignore, and test 1 is entry 0 unchanged.
    // Ids follow the order of the job, not of the table.
    job.tests = {{0, {1, {true, false, false}}}, {1, {0, {}}}};
    job.benchmarks = {{2, {2, {false, false, true}}}};
    NamesHash names;
    // Names are added in the job's order, tests before benchmarks: entry 1, entry 0, entry 2. In
    // table order the value would differ and select_job would refuse the job.
    for (const char* name : {"b", "a", "c"}) {
      names.add(name);
    }
    job.names_hash = names.value();
  }
};

TEST(WorkerJob, RebuildsTheParentsDescriptorsFromItsOwnTable) {
  const JobCase c;
  const JobSelection selection = select_job(c.table, c.job);
  ASSERT_EQ(selection.tests.size(), 2u);
  ASSERT_EQ(selection.benchmarks.size(), 1u);
  EXPECT_EQ(selection.tests[0].name, "b");
  EXPECT_FALSE(selection.tests[0].ignore);
  // Equal addresses mean that an unchanged entry is not copied, so the table has to outlive the
  // selection.
  EXPECT_EQ(&selection.tests[1], &c.table[0]);  // left as it is: the table's own entry
  EXPECT_EQ(selection.benchmarks[0].padding, NamePadding::pad_on_right);
  EXPECT_EQ(selection.benchmarks[0].function.kind, TestFunction::Kind::bench);
}

TEST(WorkerJob, ATableThatIsNotTheParentsIsRefused) {
  struct Case {
    const char* what;
    std::function<void(JobCase&)> change;
  };
  // In the first case the names at the job's indices still match, so the size alone gives it away.
  // Index 3 is one past the last of three entries. The swap keeps the same set of names but makes
  // the sequence a, b, c instead of b, a, c, which is caught because the hash depends on order.
  const Case cases[] = {
      {"a table of another size", [](JobCase& c) { c.table.push_back(entry("d")); }},
      {"an index beyond the table", [](JobCase& c) { c.job.benchmarks[0].from.index = 3; }},
      {"other names at the indices", [](JobCase& c) { std::swap(c.table[0], c.table[1]); }},
      {"another name for the benchmark", [](JobCase& c) { c.table[2].name = "c2"; }},
  };
  for (const Case& each : cases) {
    // Built anew for each case, as the change alters it.
    JobCase c;
    each.change(c);
    EXPECT_THROW(select_job(c.table, c.job), Failure) << each.what;
  }
}

TEST(CrashNotice, SaysWhatEndedTheWorker) {
  using platform::CrashRecord;
  using platform::ProcessEnd;
  // Returns an optional so that its result can stand in the same column as std::nullopt, the case
  // of a worker that left no record.
  const auto record = [](CrashRecord::Kind kind, std::uint32_t code, bool overflow) {
    CrashRecord r;
    r.kind = kind;
    r.code = code;
    r.tag = 1;
    r.stack_overflow = overflow;
    return std::optional<CrashRecord>(r);
  };
  struct Case {
    std::optional<CrashRecord> record;
    ProcessEnd end;
    std::string what;
  };
  const std::uint32_t segv = 11;  // SIGSEGV, also for Windows' C library
  // A record wins over the process end: the exception cases end with status 0 and still name the
  // exception. Without a record the end is all there is to tell. Exit status 0 is a crash as well,
  // since the worker ended in the middle of a test. Signal 77 has no known name and is given as a
  // bare number, and the name of an exception is expected just where the platform supplies one.
  const Case cases[] = {
      {record(CrashRecord::Kind::signal, segv, false),
       {ProcessEnd::Kind::signalled, segv},
       "signal 11 (SIGSEGV)"},
      {record(CrashRecord::Kind::signal, segv, true),
       {ProcessEnd::Kind::signalled, segv},
       "stack overflow, signal 11 (SIGSEGV)"},
      {record(CrashRecord::Kind::exit, 0, false),
       {ProcessEnd::Kind::exited, 0},
       "the process exited with status 0"},
      {std::nullopt, {ProcessEnd::Kind::exited, 5}, "the process exited with status 5"},
      {std::nullopt, {ProcessEnd::Kind::signalled, 77}, "signal 77"},
      {record(CrashRecord::Kind::exception, 0xC0000005, false),
       {ProcessEnd::Kind::exited, 0},
       "exception 0xC0000005" +
           std::string(platform::exception_name(0xC0000005) ? " (access violation)" : "")},
      {record(CrashRecord::Kind::exception, 0xC00000FD, true),
       {ProcessEnd::Kind::exited, 0},
       "stack overflow (exception 0xC00000FD)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crash_notice("a::b", c.record, c.end), "\ntest 'a::b' crashed: " + c.what + "\n");
  }
}

}  // namespace
}  // namespace runner
