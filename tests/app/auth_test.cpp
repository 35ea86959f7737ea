/*
 * Runs the app's launch sign-in and its token holder against fakes, with no network and no real
 * delay. The fake provider and the fake service write into one shared Trace, so a test compares a
 * single ordered list of calls instead of separate counters. The service gets its token through
 * the holder, as a real caller would, which ties the order of the calls to the state of the
 * holder. Further tests cover the holder alone, the values for missing auth, and the log lines.
 */
#include "core/app/auth.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/foundation/main_actor.h"

namespace tsr {
namespace {

// Every call in order, with what the holder lends at each.
struct Trace {
  // Guards calls, so add() and copy() may run on different threads.
  std::mutex lock;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard guard(lock);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> copy() {
    std::lock_guard guard(lock);
    return calls;
  }
};

// idToken() gives "tok" whatever succeeds_ says. In the failing launch it is therefore the missing
// "idToken" entry that shows the sequence stopped after ensureSignedIn().
class FakeProvider final : public AuthProvider {
 public:
  FakeProvider(Trace& trace, bool succeeds) : trace_(trace), succeeds_(succeeds) {}
  Task<std::optional<std::string>> idToken() override {
    trace_.add("idToken");
    co_return std::string("tok");
  }
  Task<SignInResult> ensureSignedIn() override {
    trace_.add("ensureSignedIn");
    if (succeeds_) co_return std::string("uid-1");
    co_return AuthError::failed(17);
  }

 private:
  Trace& trace_;
  bool succeeds_;
};

class FakeService final : public SignInService {
 public:
  FakeService(Trace& trace, AuthHolder& holder) : trace_(trace), holder_(holder) {}
  Task<void> signIn() override {
    // Asks the holder, not the provider: "signIn with tok" can appear only if the provider was set
    // in the holder before the service ran.
    Task<std::optional<std::string>> token = holder_.idToken();
    std::optional<std::string> lent = co_await token;
    trace_.add("signIn with " + lent.value_or("none"));
  }

 private:
  Trace& trace_;
  AuthHolder& holder_;
};

// The service keeps references to trace and holder, so both must stay declared before it.
struct Launch {
  Trace trace;
  AuthHolder holder;
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>(trace, holder);

  void run(bool debug, bool background, bool succeeds) {
    MainActor main;
    main.bindToCurrentThread();
    // Completes at once and records the delay's first three characters: 0.4 becomes "0.400000",
    // then "0.4".
    AppSignIn::Sleep sleep = [this](double seconds) -> Task<void> {
      trace.add("sleep " + std::to_string(seconds).substr(0, 3));
      co_return;
    };
    AuthProviderFactory factory = [this, succeeds] {
      trace.add("factory");
      return std::make_shared<FakeProvider>(trace, succeeds);
    };
    Task<void> started = AppSignIn::start(debug, background, holder, service, sleep, factory);
    // On a timeout ASSERT_TRUE leaves run() alone, "returned" is never added, and the caller's
    // comparison fails too.
    ASSERT_TRUE(main.runUntil([&] { return started.isReady(); }, 10));
    trace.add("returned");
  }
};

// Either debug or background alone suppresses the whole sequence, even the sleep. A failed
// ensureSignedIn() ends it before a token is asked for, yet start() still completes.
TEST(AppSignInTest, TheLaunchSequence) {
  struct Case {
    bool debug;
    bool background;
    bool succeeds;
    std::vector<std::string> calls;
  };
  const std::array<Case, 4> cases{{
      {true, false, true, {"returned"}},
      {false, true, true, {"returned"}},
      {false, false, true,
       {"sleep 0.4", "factory", "ensureSignedIn", "idToken", "signIn with tok", "returned"}},
      {false, false, false, {"sleep 0.4", "factory", "ensureSignedIn", "returned"}},
  }};
  for (const Case& c : cases) {
    Launch launch;
    launch.run(c.debug, c.background, c.succeeds);
    EXPECT_EQ(launch.trace.copy(), c.calls) << c.debug << c.background << c.succeeds;
  }
}

// An empty holder and one holding NoAuth look the same to a caller; a later set() replaces the
// provider for the next idToken().
TEST(AuthHolderTest, LendsTheCurrentProvidersTokenAndNoneWithout) {
  AuthHolder holder;
  Task<std::optional<std::string>> none = holder.idToken();
  EXPECT_EQ(none.result(), std::nullopt);
  holder.set(std::make_shared<NoAuth>());
  Task<std::optional<std::string>> noAuth = holder.idToken();
  EXPECT_EQ(noAuth.result(), std::nullopt);
  Trace trace;
  holder.set(std::make_shared<FakeProvider>(trace, true));
  Task<std::optional<std::string>> lent = holder.idToken();
  EXPECT_EQ(lent.result(), "tok");
}

// A provider still fetching its token does not keep set() or other callers out.
TEST(AuthHolderTest, ASlowTokenBlocksNobody) {
  struct Slow final : AuthProvider {
    std::shared_ptr<Task<std::optional<std::string>>> gate;
    Task<std::optional<std::string>> idToken() override {
      auto wait = *gate;
      co_return co_await wait;
    }
  };
  AuthHolder holder;
  auto slow = std::make_shared<Slow>();
  // Work given to this pool waits for runAll(), which keeps the first token pending for as long as
  // the test needs.
  ManualPool pool;
  slow->gate = std::make_shared<Task<std::optional<std::string>>>(
      detached([]() -> std::optional<std::string> { return "late"; }, pool));
  holder.set(slow);
  Task<std::optional<std::string>> pending = holder.idToken();
  EXPECT_FALSE(pending.isReady());
  holder.set(std::make_shared<NoAuth>());  // would deadlock if the lock were held
  Task<std::optional<std::string>> now = holder.idToken();
  EXPECT_EQ(now.result(), std::nullopt);
  // The first call still ends with its own provider's "late", although the holder has moved on to
  // NoAuth.
  pool.runAll();
  pending.wait();
  EXPECT_EQ(pending.result(), "late");
}

TEST(AuthProviderTest, NoAuthAndTheDefaultAreUnavailable) {
  NoAuth none;
  Task<SignInResult> result = none.ensureSignedIn();
  EXPECT_EQ(std::get<AuthError>(result.result()), AuthError::unavailable());
  EXPECT_NE(AuthError::failed(1), AuthError::failed(2));
  EXPECT_EQ(AuthError::failed(3).code(), 3);
  EXPECT_EQ(AuthError::unavailable().code(), std::nullopt);
  Trace trace;
  // The factory's provider would answer "tok", so a missing token shows that make() did not use it
  // for these flags.
  EXPECT_EQ(AppAuth::make(true, false, [&] { return std::make_shared<FakeProvider>(trace, true); })->idToken().result(),
            std::nullopt);
}

// Equal ids mean an existing user; a different or absent second id means a synced session. Log
// lines keep six characters at most: "abcdefghij" becomes "abcdef" and "abc" stays. In the last
// check five two-byte letters and a flag of two code points make six characters, so the "x" is
// cut.
TEST(AuthPathTest, PathsAndTheirLogLines) {
  EXPECT_EQ(AuthPath::of("u1", std::string("u1")), AuthPath{AuthPath::existingUser});
  EXPECT_EQ(AuthPath::of("u1", std::string("u2")), AuthPath{AuthPath::syncedSession});
  EXPECT_EQ(AuthPath::of("u1", std::nullopt), AuthPath{AuthPath::syncedSession});
  EXPECT_EQ(AuthPath{AuthPath::newAnonymousUser}.logLine("abcdefghij"), "auth: new anonymous user abcdef");
  EXPECT_EQ(AuthPath{AuthPath::existingUser}.logLine("abc"), "auth: existing user abc");
  EXPECT_EQ(AuthPath{AuthPath::syncedSession}.logLine(""), "auth: synced session ");
  // Whole characters, never bytes: six accented letters and a flag stay whole.
  EXPECT_EQ(AccountId::prefix("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "x"),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
}

}  // namespace
}  // namespace tsr
