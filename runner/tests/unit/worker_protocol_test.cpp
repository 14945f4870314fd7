#include "runner/supervise/worker_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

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
    while (auto message = reader.next()) {
      messages.push_back(std::move(*message));
    }
  }
  EXPECT_FALSE(reader.broken());
  EXPECT_FALSE(reader.has_partial());
  return messages;
}

TEST(WorkerProtocol, EveryMessageComesBackAsItWasSent) {
  Job job;
  job.arguments = {"prog", "--exact", std::string("a\0b", 3), ""};
  job.thread_count = 7;
  job.fail_fast = true;
  job.long_running_interval = std::chrono::milliseconds(1500);
  job.one_at_a_time = 2;
  job.ids = {4, 0, 18446744073709551615u};
  job.notice_written = true;
  job.names_hash = 0x0123456789ABCDEF;

  FinishedTest finished;
  finished.outcome = TestOutcome::failed_with("note\nwith lines");
  finished.outcome.bench = {1.5, 0.25, 3.0, 42};
  finished.exec_time = Nanos(123456789);
  finished.output = std::string("out\0\xff", 5);

  const std::string stream = encode_job(job) + encode_event(MessageKind::start, 9) +
                             encode_output(9, "piece") +
                             encode_event(MessageKind::long_running, 9) +
                             encode_result(9, finished) + encode_event(MessageKind::ack) +
                             encode_event(MessageKind::done) + encode_event(MessageKind::fatal);
  const std::vector<Message> messages = read_bytewise(stream);
  ASSERT_EQ(messages.size(), 8u);

  const Job& read = messages[0].job;
  EXPECT_EQ(messages[0].kind, MessageKind::job);
  EXPECT_EQ(read.arguments, job.arguments);
  EXPECT_EQ(read.thread_count, 7u);
  EXPECT_TRUE(read.fail_fast);
  EXPECT_EQ(read.long_running_interval, job.long_running_interval);
  EXPECT_EQ(read.one_at_a_time, 2u);
  EXPECT_EQ(read.ids, job.ids);
  EXPECT_TRUE(read.notice_written);
  EXPECT_EQ(read.names_hash, 0x0123456789ABCDEFu);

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
  EXPECT_EQ(result.bytes, finished.output);

  EXPECT_EQ(messages[5].kind, MessageKind::ack);
  EXPECT_EQ(messages[6].kind, MessageKind::done);
  EXPECT_EQ(messages[7].kind, MessageKind::fatal);
}

TEST(WorkerProtocol, AMalformedMessageEndsTheStream) {
  const std::string start = encode_event(MessageKind::start, 1);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"unknown kind", std::string("Z\0\0\0\0", 5)},
      {"payload too short", std::string("S\x04\0\0\0abcd", 9)},
      {"payload too long", std::string("S\x09\0\0\0abcdefghi", 14)},
      {"outcome out of range", encode_result(1, FinishedTest{}).replace(13, 1, "\x09")},
  };
  for (const Case& c : cases) {
    MessageReader reader;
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
  reader.feed(std::string_view(result).substr(0, result.size() - 1));
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_FALSE(reader.broken());
  EXPECT_TRUE(reader.has_partial());
}

TEST(CrashNotice, SaysWhatEndedTheWorker) {
  using platform::CrashRecord;
  using platform::ProcessEnd;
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
