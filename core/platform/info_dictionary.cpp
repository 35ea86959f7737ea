#include "core/platform/info_dictionary.h"

#include <fstream>
#include <sstream>

namespace tsr {

Json readInfoDictionary(const std::filesystem::path& bundle) {
  std::ifstream in(bundle / "Contents" / "Info.json", std::ios::binary);
  if (!in) return Json::object();
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return Json::object();
  std::optional<Json> parsed = parseJson(text.str());
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

std::optional<std::string> infoString(const Json& infoDictionary, std::string_view key) {
  if (!infoDictionary.is_object()) return std::nullopt;
  auto it = infoDictionary.find(key);
  if (it == infoDictionary.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace tsr
