#pragma once

// The sign-in plumbing: the host's provider signs the user in once at
// launch, and the holder lends its identity token to the web-service
// clients. The core never talks to the provider's servers itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/foundation/executor.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"

namespace tsr {

class AuthError {
 public:
  enum class Kind { failed, unavailable };

  static AuthError failed(int64_t code) { return AuthError(Kind::failed, code); }
  static AuthError unavailable() { return AuthError(Kind::unavailable, 0); }

  Kind kind() const { return kind_; }
  // The provider's code; none for unavailable.
  std::optional<int64_t> code() const {
    return kind_ == Kind::failed ? std::optional<int64_t>(code_) : std::nullopt;
  }
  bool operator==(const AuthError&) const = default;

 private:
  AuthError(Kind kind, int64_t code) : kind_(kind), code_(code) {}
  Kind kind_;
  int64_t code_;
};

// A text on success (the provider's own), else why not.
using SignInResult = std::variant<std::string, AuthError>;

// A sign-in provider. Its operations run off the main thread.
class AuthProvider {
 public:
  virtual ~AuthProvider() = default;
  // The current identity token, none when there is none.
  virtual Task<std::optional<std::string>> idToken() = 0;
  // Unless the provider says otherwise: unavailable, doing nothing.
  virtual Task<SignInResult> ensureSignedIn();
};

// No account at all: debug and background runs.
class NoAuth final : public AuthProvider {
 public:
  Task<std::optional<std::string>> idToken() override;
};

// Lends the current provider's token. Any thread; the lock is held only
// while the provider is copied in or out, never while a token is awaited.
class AuthHolder final {
 public:
  AuthHolder() = default;
  void set(std::shared_ptr<AuthProvider> provider);
  // None while no provider is set.
  Task<std::optional<std::string>> idToken();

 private:
  std::mutex lock_;
  std::shared_ptr<AuthProvider> current_;
};

// How the provider came to its signed-in user; for its log lines.
struct AuthPath {
  enum Case { existingUser, syncedSession, newAnonymousUser };
  Case value;

  // existingUser when lastUid is the current one; syncedSession otherwise
  // (never newAnonymousUser, which only the provider knows).
  static AuthPath of(std::string_view currentUid, const std::optional<std::string>& lastUid);
  // "auth: existing user 1a2b3c", the id cut by AccountId::prefix.
  std::string logLine(std::string_view uid) const;

  bool operator==(const AuthPath&) const = default;
};

// Account ids appear in logs only shortened.
namespace AccountId {
inline constexpr size_t prefixLength = 6;
// The first prefixLength characters (whole characters), or the whole text.
std::string prefix(std::string_view id);
}  // namespace AccountId

// The maker's sign-in request.
class SignInService {
 public:
  virtual ~SignInService() = default;
  virtual Task<void> signIn() = 0;
};

using AuthProviderFactory = std::function<std::shared_ptr<AuthProvider>()>;

namespace AppAuth {
// NoAuth when debug or background (the factory is not called), else the
// factory's provider.
std::shared_ptr<AuthProvider> make(bool debug, bool background, const AuthProviderFactory& firebase);
}  // namespace AppAuth

namespace AppSignIn {
using Sleep = std::function<Task<void>(double seconds)>;

// The launch sign-in, on the main actor: nothing when debug or background;
// else sleep 0.4 s, make the provider, set it in the holder, then run the
// sign-in as a task of its own on `lane` and wait for it.
Task<void> start(bool debug, bool background, AuthHolder& holder,
                 std::shared_ptr<SignInService> service, Sleep sleep,
                 AuthProviderFactory firebase, Executor& lane = ThreadPool::shared());

// ensureSignedIn, then on success the service's signIn.
Task<void> run(std::shared_ptr<AuthProvider> auth, std::shared_ptr<SignInService> service);
}  // namespace AppSignIn

}  // namespace tsr
