// tsrtool maker track | signin: the maker's web service against a server.

#include <unicode/timezone.h>

#include <deque>
#include <memory>

#include "core/app/brackwell_service.h"
#include "core/foundation/log.h"
#include "core/foundation/thread_pool.h"
#include "tools/tsrtool/command.h"
#include "tools/tsrtool/maker_votes.h"

namespace tsr::tool {
namespace {

// The --token values, one per ask; none once they are used up.
class TokenList {
 public:
  explicit TokenList(std::vector<std::string> tokens) : tokens_(tokens.begin(), tokens.end()) {}
  // The closure holds this, so the TokenList must outlive each source made from it and whatever
  // keeps that source.
  IdTokenSource source() {
    return [this]() -> Task<std::optional<std::string>> {
      std::optional<std::string> next;
      {
        // The lock covers the check and the removal together, so two asks at once cannot get the
        // same token. It is released before co_return, so it is not held when the coroutine
        // finishes.
        std::lock_guard guard(lock_);
        if (!tokens_.empty()) {
          next = tokens_.front();
          tokens_.pop_front();
        }
      }
      co_return next;
    };
  }

 private:
  std::mutex lock_;
  std::deque<std::string> tokens_;
};

// Without --props the set is empty. A value that is neither a string nor a boolean, and that
// jsonInt64 does not read, is refused with its key named.
TelemetryProperties propsOption(const ParsedArgs& options) {
  TelemetryProperties properties;
  auto text = options.value("props");
  if (!text) return properties;
  auto json = parseJson(*text);
  if (!json || !json->is_object()) throw UsageError{"--props must be a JSON object"};
  for (const auto& [key, value] : json->items()) {
    if (value.is_string()) properties.insert_or_assign(key, TelemetryValue(value.get<std::string>()));
    else if (value.is_boolean()) properties.insert_or_assign(key, TelemetryValue(value.get<bool>()));
    else if (auto i = jsonInt64(value)) properties.insert_or_assign(key, TelemetryValue(*i));
    else throw UsageError{"--props values are strings, whole numbers or booleans: " + key};
  }
  return properties;
}

std::string zoneOfTheHost() {
  // ICU gives the caller ownership of the detected zone, so the unique_ptr has to free it.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  zone->getID(id);
  std::string text;
  id.toUTF8String(text);
  return text;
}

// Lines logged since `seen`, as {"log": ...}.
void printNewLog(size_t seen) {
  std::vector<std::string> lines = Log::lines();
  for (size_t i = seen; i < lines.size(); ++i) printLine(OrderedJson{{"log", lines[i]}});
}

const Registrar kMaker(
    "maker",
    "maker track EVENT [--props JSON] [--defaults FILE] [--app-version V] [--now S] [--token T] "
    "[--api-url URL] [--ca FILE] | maker signin [--token T]... [--api-url URL] [--ca FILE] "
    "[--locale L] | maker votes [--toggle ID]... | maker review --rating N --answer1 T "
    "--answer2 T --name T [--consent] (both [--api-url URL] [--ca FILE] [--token T])",
    [](const Args& args) {
      const auto [verb, rest] = takeVerb(args, "maker");
      // These verbs take options of their own, so they are handed on before the option list for
      // track and signin is built.
      if (isMakerVotesVerb(verb)) return runMakerVotes(verb, rest);
      const bool track = verb == "track";
      if (!track && verb != "signin") throw UsageError{"say track, signin, votes or review"};
      OptionSpec accepted{.values = {"api-url", "ca"}};
      if (track) {
        accepted.values.insert(accepted.values.end(),
                               {"props", "defaults", "app-version", "now", "token"});
      } else {
        accepted.values.push_back("locale");
        // signin may ask for a token more than once and so accepts several; for track the option
        // is in values, where parseArgs refuses a second one.
        accepted.repeated = {"token"};
      }
      const ParsedArgs options = parseArgs(rest, accepted);
      if (options.positional.size() != (track ? 1u : 0u)) {
        throw UsageError{track ? "maker track takes one EVENT" : "maker signin takes no arguments"};
      }
      MakerAddresses addresses = MakerAddresses::build();
      if (auto url = options.value("api-url")) addresses.apiURL = *url;
      auto transport = std::make_shared<CurlTransport>(caOption(options));
      std::vector<std::string> tokens;
      // Walks through all values because value() would give only the first token. The order on the
      // command line is the order in which the asks are served.
      for (const auto& [name, value] : options.values) {
        if (name == "token") tokens.push_back(value);
      }
      TokenList tokenList(tokens);
      // Without --defaults the settings live in memory and end with the run; with it they are
      // backed by the given file. The object is declared before the service, which is given a
      // reference to it, and so is destroyed after it.
      std::unique_ptr<UserDefaults> defaults;
      if (auto path = options.value("defaults")) defaults = std::make_unique<FileUserDefaults>(*path);
      else defaults = std::make_unique<MemoryUserDefaults>();
      Date now = Date::now();
      if (auto seconds = options.value("now")) now = Date::fromUnix(static_cast<double>(parseInt(*seconds, "--now")));
      BrackwellService::Device device{DeviceFacts::current(), localeOption(options), zoneOfTheHost()};
      BrackwellService service(*defaults, transport, options.value("app-version").value_or(TSR_VERSION),
                               now, tokenList.source(), device, addresses);
      // Counted after the service is built, so lines logged by its constructor are left out and
      // only those of the send or the sign-in are printed.
      const size_t logged = Log::lines().size();
      if (track) {
        // Printed before the send, so the line shows the service's state as it was before the
        // event.
        printLine(OrderedJson{{"attrId", service.attrId()},
                              {"supportId", service.supportId()},
                              {"telemetryOn", service.telemetryOn()}});
        auto upload = service.send(options.positional[0], propsOption(options));
        // An empty result means that nothing was sent, and the status is then null. Otherwise the
        // upload is waited for before its status is read.
        if (upload) {
          upload->wait();
          const long status = upload->result();
          printLine(OrderedJson{{"sent", true}, {"status", status}});
        } else {
          printLine(OrderedJson{{"sent", false}, {"status", nullptr}});
        }
      } else {
        Task<void> signIn = service.signIn();
        // Waited for because the service and the token list are locals of this function. The
        // outcome is not printed as a result; what the sign-in logged is the only output.
        signIn.wait();
      }
      printNewLog(logged);
      return 0;
    });

}  // namespace
}  // namespace tsr::tool
