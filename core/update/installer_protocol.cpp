/*
 * Turns the installer's operations into JSON text and back, for both ends of the socket. The host
 * builds a request with one of the request functions; on the service's side dispatch reads the
 * selector, calls the matching method of the exported object and encodes its answer, which the
 * host then reads with the matching reply function. No state is kept, so the key names and
 * selector constants are all that ties the two ends together. Text that does not fit gives
 * nullopt, never a default value.
 */
#include "core/update/installer_protocol.h"

#include <cstdlib>

#include "core/foundation/json.h"

namespace tsr::TsrInstallerInterface {

namespace {

// A missing key and a value of another type both give nullopt; an empty string passes.
std::optional<std::string> stringField(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json refusalValue(const std::optional<BuildRefusal>& refusal) {
  return refusal ? Json(std::string(rawValue(*refusal))) : Json(nullptr);
}

// Absent is success; a string must be a known code.
std::optional<std::optional<BuildRefusal>> refusalField(const Json& object) {
  auto it = object.find("refusal");
  // Fills the outer optional and leaves the inner one empty: the field was read and there is no
  // refusal. Returning std::nullopt here would mean a malformed field instead.
  if (it == object.end() || it->is_null()) return std::optional<BuildRefusal>();
  if (!it->is_string()) return std::nullopt;
  auto refusal = buildRefusalFromRawValue(it->get<std::string>());
  // An unknown code spoils the whole reply, so it cannot be mistaken for success.
  if (!refusal) return std::nullopt;
  return std::optional<BuildRefusal>(refusal);
}

std::optional<Json> object(const std::string& body) {
  auto parsed = parseJson(body);
  // Callers go on to use find, so valid JSON that is not an object is turned away together with
  // text that does not parse.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

std::optional<std::string> socketPath() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  // An empty value fails here too, since its first character is the terminating NUL.
  if (dir == nullptr || dir[0] != '/') return std::nullopt;
  return std::string(dir) + "/" + serviceName;
}

Interface make() { return Interface{}; }

std::optional<std::string> Interface::dispatch(Frame& request,
                                               TsrInstallerProtocol& exported) const {
  auto body = object(request.body);
  if (!body) return std::nullopt;
  auto selector = stringField(*body, "selector");
  auto runningApp = stringField(*body, "runningApp");
  if (!selector || !runningApp) return std::nullopt;

  if (*selector == TsrInstallerProtocol::kInstall) {
    auto it = body->find("ownBuild");
    auto ownBuild = it == body->end() ? std::nullopt : jsonInt64(*it);
    // Without a usable build number the call ends before the descriptor is taken out of the frame.
    if (!ownBuild) return std::nullopt;
    // Moves the descriptor out of the frame, so install owns it from here on. An invalid one is
    // passed along unchecked.
    InstallOutcome outcome = exported.install(std::move(request.fd), *runningApp, *ownBuild);
    Json reply = {{"staged", outcome.staged ? Json(*outcome.staged) : Json(nullptr)},
                  {"refusal", refusalValue(outcome.refusal)}};
    return dumpJson(reply);
  }
  if (*selector == TsrInstallerProtocol::kSwap) {
    auto staged = stringField(*body, "staged");
    if (!staged) return std::nullopt;
    return dumpJson(Json{{"refusal", refusalValue(exported.swap(*staged, *runningApp))}});
  }
  if (*selector == TsrInstallerProtocol::kCheckWritable) {
    return dumpJson(Json{{"refusal", refusalValue(exported.checkWritable(*runningApp))}});
  }
  if (*selector == TsrInstallerProtocol::kRemoveStaged) {
    return dumpJson(Json{{"removed", exported.removeStaged(*runningApp)}});
  }
  return std::nullopt;
}

std::string installRequest(const std::string& runningApp, int64_t ownBuild) {
  return dumpJson(Json{{"selector", TsrInstallerProtocol::kInstall},
                       {"runningApp", runningApp},
                       {"ownBuild", ownBuild}});
}

std::string swapRequest(const std::string& staged, const std::string& runningApp) {
  return dumpJson(Json{{"selector", TsrInstallerProtocol::kSwap},
                       {"staged", staged},
                       {"runningApp", runningApp}});
}

std::string checkWritableRequest(const std::string& runningApp) {
  return dumpJson(Json{{"selector", TsrInstallerProtocol::kCheckWritable},
                       {"runningApp", runningApp}});
}

std::string removeStagedRequest(const std::string& runningApp) {
  return dumpJson(Json{{"selector", TsrInstallerProtocol::kRemoveStaged},
                       {"runningApp", runningApp}});
}

std::optional<InstallOutcome> installReply(const std::string& body) {
  auto reply = object(body);
  if (!reply) return std::nullopt;
  auto refusal = refusalField(*reply);
  if (!refusal) return std::nullopt;
  // A refusal wins, and "staged" is read only without one. It must then be a string: a reply with
  // null for both keys is malformed, not a success.
  if (*refusal) return InstallOutcome::refused(**refusal);
  auto staged = stringField(*reply, "staged");
  if (!staged) return std::nullopt;
  return InstallOutcome::success(*staged);
}

std::optional<std::optional<BuildRefusal>> refusalReply(const std::string& body) {
  auto reply = object(body);
  if (!reply) return std::nullopt;
  return refusalField(*reply);
}

std::optional<int64_t> removedReply(const std::string& body) {
  auto reply = object(body);
  if (!reply) return std::nullopt;
  auto it = reply->find("removed");
  if (it == reply->end()) return std::nullopt;
  // A count of the wrong kind gives nullopt, which keeps it apart from a genuine 0.
  return jsonInt64(*it);
}

}  // namespace tsr::TsrInstallerInterface
