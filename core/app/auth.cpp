/*
 * Signs the user in at launch and lends identity tokens to whoever asks. AppSignIn::start sets the
 * new provider in the AuthHolder before the sign-in runs on the lane, so a token request made
 * meanwhile already reaches that provider. Holder and sign-in share the provider through
 * shared_ptr, and either may outlive the other's use of it.
 */
#include "core/app/auth.h"

#include "core/foundation/character_counter.h"

namespace tsr {

Task<SignInResult> AuthProvider::ensureSignedIn() { co_return AuthError::unavailable(); }

Task<std::optional<std::string>> NoAuth::idToken() { co_return std::nullopt; }

void AuthHolder::set(std::shared_ptr<AuthProvider> provider) {
  std::shared_ptr<AuthProvider> earlier;
  {
    std::lock_guard guard(lock_);
    // Were the old provider destroyed under the lock, a destructor that came back to this holder
    // would deadlock, since std::mutex is not recursive.
    earlier = std::exchange(current_, std::move(provider));
  }
  // The earlier provider is released outside the lock.
}

Task<std::optional<std::string>> AuthHolder::idToken() {
  std::shared_ptr<AuthProvider> provider;
  {
    std::lock_guard guard(lock_);
    // The copy keeps the provider alive across the await below, even if set() replaces it
    // meanwhile.
    provider = current_;
  }
  if (!provider) co_return std::nullopt;
  Task<std::optional<std::string>> token = provider->idToken();
  co_return co_await token;
}

AuthPath AuthPath::of(std::string_view currentUid, const std::optional<std::string>& lastUid) {
  return {lastUid && *lastUid == currentUid ? existingUser : syncedSession};
}

std::string AuthPath::logLine(std::string_view uid) const {
  // Indexed by Case, so the words must keep the enum's order: value 1 gives "synced session".
  static constexpr const char* kWords[] = {"existing user", "synced session", "new anonymous user"};
  return std::string("auth: ") + kWords[value] + " " + AccountId::prefix(uid);
}

std::string AccountId::prefix(std::string_view id) { return characterPrefix(id, prefixLength); }

std::shared_ptr<AuthProvider> AppAuth::make(bool debug, bool background,
                                            const AuthProviderFactory& firebase) {
  if (debug || background) return std::make_shared<NoAuth>();
  return firebase();
}

Task<void> AppSignIn::start(bool debug, bool background, AuthHolder& holder,
                            std::shared_ptr<SignInService> service, Sleep sleep,
                            AuthProviderFactory firebase, Executor& lane) {
  if (debug || background) co_return;
  Task<void> pause = sleep(0.4);
  co_await pause;
  std::shared_ptr<AuthProvider> provider = AppAuth::make(debug, background, firebase);
  holder.set(provider);
  // The lambda captures both pointers by value and run takes them by value, so the task owns what
  // it uses.
  Task<void> signIn = detached([provider, service] { return run(provider, service); }, lane);
  co_await signIn;
}

Task<void> AppSignIn::run(std::shared_ptr<AuthProvider> auth, std::shared_ptr<SignInService> service) {
  Task<SignInResult> signedIn = auth->ensureSignedIn();
  SignInResult result = co_await signedIn;
  // An AuthError of either kind ends here without a request to the service.
  if (!std::holds_alternative<std::string>(result)) co_return;
  Task<void> registered = service->signIn();
  co_await registered;
}

}  // namespace tsr
