#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/json.h"
#include "support/tool_session.h"

namespace tsr::testing {

struct SessionReply {
  Json reply;
  std::vector<Json> between;  // event, status and state lines before it
};

// `tsrtool session` driven request by request: each request gets the next id
// and its reply is the first line that names an op.
class SessionDriver {
 public:
  SessionDriver(const std::filesystem::path& file, const std::filesystem::path& drafts,
                const std::vector<std::string>& more = {})
      : session_(arguments(file, drafts, more)) {}

  bool send(Json request) {
    request["id"] = ++id_;
    return session_.send(dumpJson(request));
  }
  // Lines up to the reply to the last request; none when the tool ended.
  std::optional<SessionReply> reply() {
    SessionReply got;
    while (std::optional<std::string> line = session_.readLine()) {
      std::optional<Json> json = parseJson(*line);
      EXPECT_TRUE(json && json->is_object()) << *line;
      if (!json || !json->is_object()) return std::nullopt;
      if (json->contains("op")) {
        EXPECT_EQ((*json)["id"], id_) << *line;
        got.reply = *json;
        return got;
      }
      got.between.push_back(*json);
    }
    return std::nullopt;
  }
  std::optional<SessionReply> call(const Json& request) {
    if (!send(request)) return std::nullopt;
    return reply();
  }
  // The reply alone; null when the tool ended.
  Json ask(const Json& request) {
    std::optional<SessionReply> got = call(request);
    return got ? got->reply : Json();
  }
  // Reads on until a state line says so (or the time is up).
  bool waitForState(const char* key, double seconds) {
    while (std::optional<std::string> line = session_.readLine(seconds)) {
      std::optional<Json> json = parseJson(*line);
      if (json && json->contains("state") && (*json)["state"][key] == true) return true;
    }
    return false;
  }
  void kill() { session_.kill(); }
  int finish() { return session_.finish(); }

 private:
  static std::vector<std::string> arguments(const std::filesystem::path& file,
                                            const std::filesystem::path& drafts,
                                            const std::vector<std::string>& more) {
    std::vector<std::string> all{"session", file.string(), "--drafts", drafts.string()};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  ToolSession session_;
  int64_t id_ = 0;
};

}  // namespace tsr::testing
