/*
 * Loads a bundle's JSON dictionary and looks up strings in it. A failed load ends as an empty
 * object, so a later lookup simply finds nothing.
 */
#include "core/platform/info_dictionary.h"

#include "core/platform/whole_file.h"

namespace tsr {

Json readInfoDictionary(const std::filesystem::path& bundle) {
  std::string text;
  if (readWhole(bundle / "Contents" / "Info.json", text) != 0) return Json::object();
  std::optional<Json> parsed = parseJson(text);
  // Valid JSON of another kind, such as an array, is dropped too.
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
