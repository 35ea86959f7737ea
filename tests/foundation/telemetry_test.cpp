/*
 * Checks the path of a telemetry event from the helpers that build it, through the sinks, to what
 * is logged or sent. AppEvents turns errors and actions into a name with properties,
 * AppTelemetry::make picks the sink or chains two of them, and RecordingTelemetry keeps what
 * arrives so that it can be compared. The log is shared by the whole process, so tests that read
 * its lines clear it first. Value types and bucket labels are tested by themselves, since the
 * events are built from them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

#include "core/foundation/app_error.h"
#include "core/foundation/app_events.h"
#include "core/foundation/app_telemetry.h"
#include "core/foundation/log.h"
#include "core/foundation/log_telemetry.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/telemetry_bucket.h"
#include "core/foundation/telemetry_guard.h"

namespace tsr {

// The kind is printed with the value, so a failure shows int(1) and string("1") as different
// things. Both printers stand in tsr itself because argument-dependent lookup for these types does
// not search the unnamed namespace.
static void PrintTo(const TelemetryValue& value, std::ostream* os) {
  switch (value.kind()) {
    case TelemetryValue::Kind::string: *os << "string(\"" << value.stringValue() << "\")"; break;
    case TelemetryValue::Kind::int_: *os << "int(" << value.intValue() << ")"; break;
    case TelemetryValue::Kind::bool_: *os << "bool(" << std::boolalpha << value.boolValue() << ")"; break;
  }
}

// Printing the map goes through GoogleTest, which comes back to the printer above for each value.
static void PrintTo(const RecordingTelemetry::Event& event, std::ostream* os) {
  *os << event.name << " " << ::testing::PrintToString(event.properties);
}

namespace {

// The kept log lines without their time stamp ("2024-03-14T09:26:53Z ").
std::vector<std::string> logMessages() {
  // The stamp fills positions 0 to 19 and the space is at 20, so the message begins at 21.
  std::vector<std::string> messages;
  for (const auto& line : Log::lines()) {
    EXPECT_GT(line.size(), 21u);
    EXPECT_EQ(line[20], ' ') << line;
    messages.push_back(line.substr(21));
  }
  return messages;
}

TEST(TelemetryValueTest, LiteralsMakeTheirCaseAndCasesNeverMix) {
  // A literal converts to bool by a standard conversion, which C++ prefers to building a
  // std::string. This fails if the type offers no closer match for text.
  EXPECT_EQ(TelemetryValue("x").kind(), TelemetryValue::Kind::string);
  EXPECT_EQ(TelemetryValue(std::string("x")).kind(), TelemetryValue::Kind::string);
  EXPECT_EQ(TelemetryValue(5).kind(), TelemetryValue::Kind::int_);
  EXPECT_EQ(TelemetryValue(int64_t{-5}).intValue(), -5);
  EXPECT_EQ(TelemetryValue(true).kind(), TelemetryValue::Kind::bool_);
  EXPECT_EQ(TelemetryValue("1"), TelemetryValue::string("1"));
  // Equality compares the kind before the content, so values that look alike, such as 1 and true
  // or 0 and false, stay different.
  EXPECT_NE(TelemetryValue("1"), TelemetryValue(1));
  EXPECT_NE(TelemetryValue(1), TelemetryValue(true));
  EXPECT_NE(TelemetryValue(0), TelemetryValue(false));
  EXPECT_NE(TelemetryValue("true"), TelemetryValue(true));
  EXPECT_NE(TelemetryValue(1), TelemetryValue(2));
  // These would otherwise turn silently into bool.
  static_assert(!std::is_constructible_v<TelemetryValue, double>);
  // A pointer also converts to bool implicitly, so the type has to refuse it. These checks fail at
  // compile time, not when the test runs.
  static_assert(!std::is_constructible_v<TelemetryValue, const int*>);
  static_assert(!std::is_constructible_v<TelemetryValue, std::nullptr_t>);
}

TEST(TelemetryBucketTest, CountBoundaries) {
  // Both edges of each range are listed, as an off-by-one shows only there: 9 is "1-9" and 10 is
  // already "10-99". Negative counts share the label of zero, and the two extremes of int64_t must
  // not overflow.
  const std::pair<int64_t, const char*> cases[] = {
      {INT64_MIN, "0"},     {-5, "0"},             {0, "0"},
      {1, "1-9"},           {9, "1-9"},            {10, "10-99"},
      {99, "10-99"},        {100, "100-999"},      {999, "100-999"},
      {1'000, "1k-10k"},    {9'999, "1k-10k"},     {10'000, "10k-100k"},
      {99'999, "10k-100k"}, {100'000, "100k-1M"},  {999'999, "100k-1M"},
      {1'000'000, ">1M"},   {INT64_MAX, ">1M"},
  };
  for (const auto& [n, label] : cases) EXPECT_EQ(TelemetryBucket::count(n), label) << n;
}

TEST(TelemetryBucketTest, BytesBoundaries) {
  // Units are decimal: 999,999 bytes is still "<1MB" and 1,000,000 opens the next range, so
  // 1,048,576 is not the limit. Zero and negative sizes take the lowest label.
  const std::pair<int64_t, const char*> cases[] = {
      {INT64_MIN, "<1MB"},           {-1, "<1MB"},
      {0, "<1MB"},                   {999'999, "<1MB"},
      {1'000'000, "1-10MB"},         {9'999'999, "1-10MB"},
      {10'000'000, "10-100MB"},      {99'999'999, "10-100MB"},
      {100'000'000, "100MB-1GB"},    {999'999'999, "100MB-1GB"},
      {1'000'000'000, ">1GB"},       {INT64_MAX, ">1GB"},
  };
  for (const auto& [b, label] : cases) EXPECT_EQ(TelemetryBucket::bytes(b), label) << b;
}

TEST(LogTelemetryTest, LineIsStampTelemetryNameAndSortedCompactJSON) {
  // The first case gives "b" before "a" and expects them sorted. The large negative number is one
  // past 2 to the power 53, which a double cannot hold, so it comes out right only if integers are
  // written without passing through one.
  const std::pair<TelemetryProperties, const char*> cases[] = {
      {{{"b", 1}, {"a", "x"}}, R"(telemetry file_opened {"a":"x","b":1})"},
      {{}, "telemetry file_opened {}"},
      {{{"path_like", "a/b"}}, R"(telemetry file_opened {"path_like":"a/b"})"},
      {{{"ok", true}, {"no", false}, {"n", int64_t{-9007199254740993}}},
       R"(telemetry file_opened {"n":-9007199254740993,"no":false,"ok":true})"},
      {{{"q", "say \"hi\"\n"}}, R"(telemetry file_opened {"q":"say \"hi\"\n"})"},
      {{{"w", "Grüße"}}, R"(telemetry file_opened {"w":"Grüße"})"},
      // Text that is not UTF-8 cannot be encoded, in a value or in a key.
      {{{"a", 1}, {"bad", "x\xFFy"}}, "telemetry file_opened {}"},
      {{{"k\xC3", 1}}, "telemetry file_opened {}"},
  };
  for (const auto& [properties, expected] : cases) {
    // Without this the lines of earlier cases would still be there, and the comparison expects
    // exactly one.
    Log::clear();
    LogTelemetry().track("file_opened", properties);
    // For the text that is not UTF-8, one bad entry costs all the properties, "a" included, but
    // the event's line is still written.
    EXPECT_EQ(logMessages(), std::vector<std::string>{expected});
  }
}

TEST(RecordingTelemetryTest, KeepsEveryEventInCallOrder) {
  RecordingTelemetry recording;
  recording.track("a", {{"n", 1}});
  recording.track("b", {});
  recording.track("a", {{"n", 2}});
  // The two events named "a" stay separate, with "b" between them: nothing is merged or grouped by
  // name.
  std::vector<RecordingTelemetry::Event> expected = {
      {"a", {{"n", 1}}}, {"b", {}}, {"a", {{"n", 2}}}};
  EXPECT_EQ(recording.events(), expected);
}

TEST(RecordingTelemetryTest, ConcurrentTracksLoseNothingAndKeepEachThreadsOrder) {
  RecordingTelemetry recording;
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&recording, t] {
      for (int i = 0; i < kEach; ++i) {
        recording.track("e", {{"thread", t}, {"i", i}});
        // Reads while other threads are writing, at i = 0, 50, 100 and 150 in each thread, so
        // taking a copy of the events has to be as well guarded as adding one.
        if (i % 50 == 0) (void)recording.events();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto events = recording.events();
  // Four threads with 200 events each make 800. The loop below relies on finding all of them.
  ASSERT_EQ(events.size(), size_t{kThreads * kEach});
  // Holds, for each thread, the i expected next. Threads may interleave in any way, but one
  // thread's own events must read 0, 1, 2 and so on.
  std::vector<int64_t> next(kThreads, 0);
  for (const auto& event : events) {
    int64_t t = event.properties.at("thread").intValue();
    EXPECT_EQ(event.properties.at("i").intValue(), next[t]++);
  }
}

// Appends "<tag> <name>" to a shared list, so the order across sinks shows.
struct OrderSink : Telemetry {
  std::string tag;
  // Not owned: the list belongs to the test and must outlive the sink. There is no lock, so tracks
  // must come from one thread at a time.
  std::vector<std::string>* order;
  OrderSink(std::string tag, std::vector<std::string>* order) : tag(std::move(tag)), order(order) {}
  void track(std::string_view name, const TelemetryProperties&) override {
    order->push_back(tag + " " + std::string(name));
  }
};

// Stands for a sink that fails on any event, to see whether the failure spreads.
struct ThrowingSink : Telemetry {
  void track(std::string_view, const TelemetryProperties&) override {
    throw std::runtime_error("sink broke");
  }
};

TEST(AppTelemetryTest, DebugOrBackgroundIsTheLogSinkAlone) {
  // These are the three combinations with at least one flag set. With both false, the server is
  // used too, as the next test shows.
  for (auto [debug, background] : {std::pair{true, false}, {false, true}, {true, true}}) {
    auto log = std::make_shared<RecordingTelemetry>();
    auto server = std::make_shared<RecordingTelemetry>();
    auto sink = AppTelemetry::make(debug, background, log, server);
    // The very same object comes back, not a wrapper around it, so an event has no path to the
    // server.
    EXPECT_EQ(sink.get(), log.get());
    sink->track("new_sheet_created", {{"took_empty_window", true}});
    EXPECT_EQ(log->events().size(), 1u);
    EXPECT_TRUE(server->events().empty());
  }
}

TEST(AppTelemetryTest, OtherwiseLogLineFirstThenServerWithTheSameEvent) {
  // The server sink below notes how many log lines exist, so the count has to start from zero.
  Log::clear();
  std::vector<std::string> order;
  auto server = std::make_shared<RecordingTelemetry>();
  struct LogThenNote : Telemetry {
    LogTelemetry log;
    std::vector<std::string>* order;
    void track(std::string_view name, const TelemetryProperties& p) override {
      // The line is written before the note, so "log" in the order list means that the log already
      // holds the event.
      log.track(name, p);
      order->push_back("log " + std::string(name));
    }
  };
  auto log = std::make_shared<LogThenNote>();
  log->order = &order;
  // Forwards to the recording besides noting the order, so one track call proves both the sequence
  // and the content.
  struct ServerSink : Telemetry {
    std::shared_ptr<RecordingTelemetry> recording;
    std::vector<std::string>* order;
    void track(std::string_view name, const TelemetryProperties& p) override {
      // The log line is already there when the server sees the event.
      order->push_back("server " + std::string(name) + " after " +
                       std::to_string(Log::lines().size()) + " line");
      recording->track(name, p);
    }
  };
  auto serverSink = std::make_shared<ServerSink>();
  serverSink->recording = server;
  serverSink->order = &order;

  auto sink = AppTelemetry::make(false, false, log, serverSink);
  // With two sinks to serve, the result has to be an object of its own.
  EXPECT_NE(sink.get(), log.get());
  // "file_name" is a key the guard refuses. Seeing it arrive below proves that nothing was
  // filtered on the way.
  sink->track("query_run", {{"count_bucket", "1-9"}, {"file_name", "sales.csv"}});

  // The count of 1 shows that the log sink had finished before the server sink was called, not
  // merely that both ran.
  EXPECT_EQ(order, (std::vector<std::string>{"log query_run", "server query_run after 1 line"}));
  EXPECT_EQ(logMessages(), std::vector<std::string>{
                               R"(telemetry query_run {"count_bucket":"1-9","file_name":"sales.csv"})"});
  // Unfiltered: the server sink applies the guard itself.
  EXPECT_EQ(server->events(),
            (std::vector<RecordingTelemetry::Event>{
                {"query_run", {{"count_bucket", "1-9"}, {"file_name", "sales.csv"}}}}));
}

TEST(AppTelemetryTest, AFailingSinkDoesNotStopTheOthers) {
  std::vector<std::string> order;
  auto server = std::make_shared<OrderSink>("server", &order);
  // The failing sink takes the log's place, which is served first, so the server gets the event
  // only if the exception is caught between the two.
  auto sink = AppTelemetry::make(false, false, std::make_shared<ThrowingSink>(), server);
  // The caller must not notice the failure either: telemetry may not break the action it reports.
  EXPECT_NO_THROW(sink->track("update_check", {}));
  EXPECT_EQ(order, std::vector<std::string>{"server update_check"});
}

// What the web-service client does with each event before it may send it.
struct GuardedServer : Telemetry {
  RecordingTelemetry sent;
  void track(std::string_view name, const TelemetryProperties& properties) override {
    // Only the properties are filtered; the event name goes on as it is. An event whose properties
    // are all refused would still be sent, with an empty map.
    sent.track(name, TelemetryGuard::scrub(properties));
  }
};

TEST(AppTelemetryTest, NothingTheGuardRefusesReachesTheServer) {
  Log::clear();
  auto server = std::make_shared<GuardedServer>();
  auto sink = AppTelemetry::make(false, false, std::make_shared<LogTelemetry>(), server);
  // Four of these eight properties must go: "fileName" and "home_city" for their keys, "note" for
  // the path in its text and "where" for its coordinates. The other four arrive unchanged.
  sink->track("file_opened", {{"count_bucket", "1k-10k"},
                              {"via", "dialog"},
                              {"rows", 12},
                              {"ok", true},
                              {"fileName", 3},
                              {"home_city", "Berlin"},
                              {"note", "saved to ~/Documents"},
                              {"where", "52.52, 13.40"}});
  // The message contains a path, but the event is built from the error's code, its cause and the
  // context, so the path never becomes a property.
  AppEvents::errorAlertShown(AppError::io("open /Users/ann/x.csv: denied", "open_EACCES"),
                             ErrorContext::open, *sink);
  AppEvents::newSheetCreated(true, *sink);

  std::vector<RecordingTelemetry::Event> expected = {
      {"file_opened", {{"count_bucket", "1k-10k"}, {"via", "dialog"}, {"rows", 12}, {"ok", true}}},
      // The core's own alert and sheet events pass whole.
      {"error_alert_shown", {{"code", "io"}, {"cause", "open_EACCES"}, {"context", "open"}}},
      {"new_sheet_created", {{"took_empty_window", true}}},
  };
  EXPECT_EQ(server->sent.events(), expected);
  // The local log keeps the event as tracked; the io message goes nowhere.
  auto messages = logMessages();
  // One line for each of the three events. It is an ASSERT because the lines below index into the
  // list.
  ASSERT_EQ(messages.size(), 3u);
  // The home city was dropped for the server but is in the log, so the filter works on the
  // server's side alone.
  EXPECT_NE(messages[0].find(R"("home_city":"Berlin")"), std::string::npos) << messages[0];
  EXPECT_EQ(messages[1].find("/Users"), std::string::npos) << messages[1];
}

TEST(AppEventsTest, ErrorAlertsSendTheErrorsPropertiesAndContext) {
  struct Case {
    const char* label;
    // Each row brings its own call, as the rows differ both in the function, shown or dismissed,
    // and in the type of error passed.
    std::function<void(ErrorContext, Telemetry&)> send;
    ErrorContext context;
    RecordingTelemetry::Event expected;
  };
  // This error has no cause, and its expected event leaves the key out instead of sending an empty
  // one. The rows capture both errors by reference, so they have to be declared before the table
  // and outlive it.
  const AppError notIndexed = AppError::notIndexed();
  const AppError io = AppError::io("write x: No space", "write_ENOSPC");
  const Case cases[] = {
      {"not indexed, shown",
       [&](ErrorContext c, Telemetry& t) { AppEvents::errorAlertShown(notIndexed, c, t); },
       ErrorContext::open,
       {"error_alert_shown", {{"code", "not_indexed"}, {"context", "open"}}}},
      {"io, dismissed",
       [&](ErrorContext c, Telemetry& t) { AppEvents::errorAlertDismissed(io, c, t); },
       ErrorContext::saveAs,
       {"error_alert_dismissed", {{"code", "io"}, {"cause", "write_ENOSPC"}, {"context", "save_as"}}}},
      {"system error",
       [](ErrorContext c, Telemetry& t) {
         // The errno value is sent by its symbolic name, ENOENT, and the text "stat" does not
         // appear in the event.
         AppEvents::errorAlertShown(std::system_error(ENOENT, std::generic_category(), "stat"), c, t);
       },
       ErrorContext::draft,
       {"error_alert_shown", {{"code", "io"}, {"cause", "posix_ENOENT"}, {"context", "draft"}}}},
      {"any other exception",
       [](ErrorContext c, Telemetry& t) {
         // The exception's text is a path, and the expected event holds no part of it: an unknown
         // exception is reduced to a fixed form of cause.
         AppEvents::errorAlertDismissed(std::runtime_error("/Users/ann/secret.csv"), c, t);
       },
       ErrorContext::paste,
       {"error_alert_dismissed", {{"code", "io"}, {"cause", "other_1"}, {"context", "paste"}}}},
      {"platform error",
       [](ErrorContext c, Telemetry& t) {
         // The cause is made from the domain and the code, so 4 gives "cocoa_4". The description
         // is left out.
         PlatformError cocoa{PlatformError::kCocoaDomain, 4, "no such file", nullptr};
         AppEvents::errorAlertShown(cocoa, c, t);
       },
       ErrorContext::replace,
       {"error_alert_shown", {{"code", "io"}, {"cause", "cocoa_4"}, {"context", "replace"}}}},
  };
  for (const auto& c : cases) {
    // A fresh recording for each row, so the comparison also fails if a call sends a second event.
    RecordingTelemetry recording;
    c.send(c.context, recording);
    EXPECT_EQ(recording.events(), std::vector<RecordingTelemetry::Event>{c.expected}) << c.label;
  }
}

TEST(AppEventsTest, NewSheetCreatedSendsTheBoolean) {
  RecordingTelemetry recording;
  AppEvents::newSheetCreated(true, recording);
  AppEvents::newSheetCreated(false, recording);
  // False is sent as a value of its own. Leaving the property out would make it look the same as
  // an event that never had it.
  std::vector<RecordingTelemetry::Event> expected = {
      {"new_sheet_created", {{"took_empty_window", true}}},
      {"new_sheet_created", {{"took_empty_window", false}}},
  };
  EXPECT_EQ(recording.events(), expected);
}

}  // namespace
}  // namespace tsr
