/*
 * Keeps saved views as JSON files and turns their steps back into view steps. Saving encodes a
 * view and writes it atomically, under its id in the store's folder or under a fixed name in a
 * draft folder. Loading lists the store's folder, decodes the files that pass the name checks,
 * then matches them to the asked file by path and after that by bookmark; it does not look into
 * draft folders. Decoding checks the shape of the values only, and viewStep decides afterwards
 * whether a step has a meaning.
 */
#include "core/view/view_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "core/drafts/draft_store.h"
#include "core/foundation/json.h"
#include "core/foundation/platform_error.h"
#include "core/platform/base64.h"
#include "core/platform/bookmark.h"
#include "core/platform/file_error.h"
#include "core/platform/file_io.h"
#include "core/platform/file_manager.h"
#include "core/platform/folder_listing.h"
#include "core/platform/system_calls.h"
#include "core/platform/unique_fd.h"
#include "core/platform/uuid.h"
#include "core/platform/whole_file.h"

namespace tsr {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".json";
constexpr const char* kUntitledName = "view.json";

// Each reader answers false when the value is there with the wrong type.
bool readText(const Json& object, const char* key, std::optional<std::string>& out) {
  // A missing member leaves out as it was and still counts as success, so a caller that requires
  // the key also tests out itself, as decode does for id and originalPath.
  const Json* value = jsonMember(object, key);
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool readInteger(const Json& object, const char* key, std::optional<int64_t>& out) {
  const Json* value = jsonMember(object, key);
  if (value == nullptr) return true;
  // Once the key is present, an empty out means a value that is no 64-bit integer, which is why
  // the emptiness itself is the failure.
  out = jsonInt64(*value);
  return out.has_value();
}

bool readFlag(const Json& object, const char* key, std::optional<bool>& out) {
  const Json* value = jsonMember(object, key);
  if (value == nullptr) return true;
  if (!value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

bool readTexts(const Json& object, const char* key, std::optional<std::vector<std::string>>& out) {
  const Json* value = jsonMember(object, key);
  if (value == nullptr) return true;
  if (!value->is_array()) return false;
  // Collected aside, so a list with one element of the wrong type leaves out unchanged.
  std::vector<std::string> texts;
  for (const Json& text : *value) {
    if (!text.is_string()) return false;
    texts.push_back(text.get<std::string>());
  }
  out = std::move(texts);
  return true;
}

bool readSettings(const Json& object, const char* key, std::optional<SavedView::Settings>& out) {
  const Json* value = jsonMember(object, key);
  if (value == nullptr) return true;
  if (!value->is_object()) return false;
  SavedView::Settings settings;
  for (auto it = value->begin(); it != value->end(); ++it) {
    if (!it.value().is_string()) return false;
    settings[it.key()] = it.value().get<std::string>();
  }
  out = std::move(settings);
  return true;
}

// Only op and column are required; the other fields stay absent when the file lacks them. The text
// of op is not checked, so a step with an unknown op still decodes and viewStep answers none for
// it.
std::optional<SavedStep> decodeStep(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  SavedStep step;
  std::optional<std::string> op;
  std::optional<int64_t> column;
  if (!readText(json, "op", op) || !op) return std::nullopt;
  if (!readInteger(json, "column", column) || !column) return std::nullopt;
  step.op = std::move(*op);
  step.column = *column;
  if (!readFlag(json, "ascending", step.ascending) || !readText(json, "cmp", step.cmp) ||
      !readText(json, "value", step.value) || !readText(json, "second", step.second) ||
      !readTexts(json, "values", step.values)) {
    return std::nullopt;
  }
  return step;
}

OrderedJson encodeStep(const SavedStep& step) {
  OrderedJson json = OrderedJson::object();
  json["op"] = step.op;
  json["column"] = step.column;
  // Presence is tested, not content: ascending = false is written as false and an empty values
  // list as [], so both read back as present.
  if (step.ascending) json["ascending"] = *step.ascending;
  if (step.cmp) json["cmp"] = *step.cmp;
  if (step.value) json["value"] = *step.value;
  if (step.second) json["second"] = *step.second;
  if (step.values) json["values"] = *step.values;
  return json;
}

OrderedJson encodeSettings(const SavedView::Settings& settings) {
  OrderedJson json = OrderedJson::object();
  // The map yields its keys in text order, so column "10" is written before column "2".
  for (const auto& [key, value] : settings) json[key] = value;
  return json;
}

// Reads a regular file of the open folder without following a link (a link
// fails with ELOOP) and without blocking (O_NONBLOCK keeps a FIFO from
// hanging the open); nothing for anything else.
std::optional<std::string> readEntry(int folderFd, const std::string& name) {
  SystemCalls& calls = systemCalls();
  int raw;
  // A signal can interrupt the open before it completes. Only that error is retried; any other
  // leaves raw negative for the check below.
  do {
    raw = calls.openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  UniqueFd fd(raw);
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  // The type is asked of the open descriptor, not of the name, so the file checked is the file
  // read even if the name is given to another one in between.
  if (calls.fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  if (readWhole(fd.get(), bytes) != 0) return std::nullopt;
  return bytes;
}

}  // namespace

namespace ViewsLocation {

fs::path root(const fs::path& applicationSupport, bool background,
              const std::optional<std::string>& named) {
  return supportFolder(applicationSupport, "Views", background, named);
}

}  // namespace ViewsLocation

std::string SavedView::encode() const {
  OrderedJson json = OrderedJson::object();
  json["version"] = version;
  json["id"] = id;
  json["originalPath"] = originalPath;
  if (bookmark) json["bookmark"] = base64Encode(*bookmark);
  OrderedJson savedSteps = OrderedJson::array();
  for (const SavedStep& step : steps) savedSteps.push_back(encodeStep(step));
  json["steps"] = std::move(savedSteps);
  json["dateOrders"] = encodeSettings(dateOrders);
  // After a save and a load an empty map has become an absent one, which the defaulted comparison
  // of SavedView tells apart. The same holds for the two settings below.
  if (columnTypes && !columnTypes->empty()) json["columnTypes"] = encodeSettings(*columnTypes);
  if (columnAligns && !columnAligns->empty()) json["columnAligns"] = encodeSettings(*columnAligns);
  if (numberKinds && !numberKinds->empty()) json["numberKinds"] = encodeSettings(*numberKinds);
  if (headerRow) json["headerRow"] = *headerRow;
  return dumpJson(json);
}

std::optional<SavedView> SavedView::decode(std::string_view text) {
  std::optional<Json> parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& json = *parsed;
  SavedView view;

  std::optional<int64_t> version;
  std::optional<std::string> id;
  std::optional<std::string> path;
  if (!readInteger(json, "version", version) || !version) return std::nullopt;
  if (!readText(json, "id", id) || !id) return std::nullopt;
  if (!readText(json, "originalPath", path) || !path) return std::nullopt;
  view.version = *version;
  view.id = std::move(*id);
  view.originalPath = std::move(*path);

  std::optional<std::string> bookmark;
  if (!readText(json, "bookmark", bookmark)) return std::nullopt;
  if (bookmark) {
    view.bookmark = base64Decode(*bookmark);
    if (!view.bookmark) return std::nullopt;
  }

  const Json* steps = jsonMember(json, "steps");
  if (steps == nullptr || !steps->is_array()) return std::nullopt;
  // One step that does not decode fails the view, so a caller gets all of the saved steps in their
  // saved order or no view.
  for (const Json& saved : *steps) {
    std::optional<SavedStep> step = decodeStep(saved);
    if (!step) return std::nullopt;
    view.steps.push_back(std::move(*step));
  }

  std::optional<Settings> dateOrders;
  if (!readSettings(json, "dateOrders", dateOrders) || !dateOrders) return std::nullopt;
  view.dateOrders = std::move(*dateOrders);
  if (!readSettings(json, "columnTypes", view.columnTypes) ||
      !readSettings(json, "columnAligns", view.columnAligns) ||
      !readSettings(json, "numberKinds", view.numberKinds) ||
      !readInteger(json, "headerRow", view.headerRow)) {
    return std::nullopt;
  }
  return view;
}

std::optional<ViewStep> viewStep(const SavedStep& saved) {
  // A sort saved without a direction is ascending.
  if (saved.op == "sort") return ViewStep::sort(saved.column, saved.ascending.value_or(true));
  if (saved.op == "hide") return ViewStep::hide(saved.column);
  if (saved.op != "filter") return std::nullopt;
  // A values list wins over a comparison when a step has both. The set drops repeats, so a, b, a
  // filters on a and b.
  if (saved.values) {
    return ViewStep::filter(Filter::values(
        saved.column, std::set<std::string>(saved.values->begin(), saved.values->end())));
  }
  if (!saved.cmp) return std::nullopt;
  std::optional<Comparison> comparison = comparisonFromRawValue(*saved.cmp);
  if (!comparison) return std::nullopt;
  // A missing value becomes the empty text, so a comparison that needs no operand can be saved
  // without one; second is passed on even when absent.
  return ViewStep::filter(
      Filter::condition(saved.column, *comparison, saved.value.value_or(""), saved.second));
}

void ViewStore::save(const SavedView& view, const std::optional<fs::path>& folder) const {
  fs::path target;
  if (folder) {
    // The sheet's draft may be gone; then there is nothing to keep a view for.
    if (!itemExists(*folder)) return;
    target = *folder / kUntitledName;
  } else {
    // The id names the file: anything but a UUID could lead out of the folder.
    if (!isUpperCaseUUIDString(view.id)) {
      throw loggedIOError("ViewStore: refused a view id that is not a UUID",
                          PlatformError::posix(EINVAL));
    }
    // Comes after the id check, so a refused id leaves no new folder behind. A draft folder, in
    // contrast, is never created here.
    if (int error = createFolders(root_)) {
      throw loggedIOError("ViewStore: the views folder could not be made",
                          fileManagerError(error, false));
    }
    target = root_ / (view.id + std::string(kSuffix));
  }
  const std::string bytes = view.encode();
  FileIO::atomicWrite(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      target);
}

void ViewStore::remove(std::string_view id, const std::optional<fs::path>& folder) const {
  fs::path target;
  if (folder) {
    target = *folder / kUntitledName;
  } else {
    // The rule save applies to ids: a name save would not have written is left alone, and the id
    // cannot lead the removal out of the folder.
    if (!isUpperCaseUUIDString(id)) return;
    target = root_ / (std::string(id) + std::string(kSuffix));
  }
  (void)removeItem(target);
}

std::optional<SavedView> ViewStore::load(const fs::path& file) const {
  // The entries below are opened relative to this descriptor, so they come from the folder that
  // was listed even if its path changes meanwhile.
  UniqueFd folder(systemCalls().open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::nullopt;
  std::vector<std::string> names;
  if (listFolderAt(folder.get(), names) != 0) return std::nullopt;

  // All usable views are gathered before any is matched, because a path match anywhere in the
  // listing takes precedence over a bookmark match earlier in it.
  std::vector<SavedView> views;
  for (const std::string& name : names) {
    // The length test rejects a bare ".json", which has the suffix but no id in front of it.
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    if (!isUpperCaseUUIDString(std::string_view(name).substr(0, name.size() - kSuffix.size()))) {
      continue;
    }
    std::optional<std::string> bytes = readEntry(folder.get(), name);
    if (!bytes) continue;
    std::optional<SavedView> view = SavedView::decode(*bytes);
    // A copy under another name is never used.
    if (!view || view->id + std::string(kSuffix) != name) continue;
    views.push_back(std::move(*view));
  }

  // Compared as text with the stored path, so a view is found here only if its originalPath was
  // saved in the same standardized form.
  const std::string path = standardizedPath(file).string();
  for (const SavedView& view : views) {
    if (view.originalPath == path) return view;
  }
  // Reached when no stored path matched, as after a move the bookmark can follow. Both sides are
  // reduced to real paths, so a link on the way to the file makes no difference.
  const fs::path target = realPath(file);
  for (const SavedView& view : views) {
    if (!view.bookmark) continue;
    // Bookmarks here carry no security scope, so the resolution without it
    // that would follow a failure answers the same: one try is enough.
    std::optional<fs::path> resolved = resolveBookmark(*view.bookmark);
    if (resolved && realPath(*resolved) == target) return view;
  }
  return std::nullopt;
}

}  // namespace tsr
