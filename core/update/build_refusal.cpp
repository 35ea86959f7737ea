/*
 * Maps each refusal to its fixed text and back through one table, so both directions stay in step.
 */
#include "core/update/build_refusal.h"

#include "core/foundation/raw_value_table.h"

namespace tsr {

namespace {

// A new refusal needs a row here and a larger size, besides its entry in kAllBuildRefusals. The
// texts are stored and sent elsewhere, so existing ones must stay as they are.
constexpr RawValueTable<BuildRefusal, 12> kRefusalNames{{
    {BuildRefusal::network, "network"},
    {BuildRefusal::httpStatus, "http_status"},
    {BuildRefusal::badHash, "bad_hash"},
    {BuildRefusal::badDMG, "bad_dmg"},
    {BuildRefusal::noApp, "no_app"},
    {BuildRefusal::wrongApp, "wrong_app"},
    {BuildRefusal::badSignature, "bad_signature"},
    {BuildRefusal::notNotarized, "not_notarized"},
    {BuildRefusal::notNewer, "not_newer"},
    {BuildRefusal::notWritable, "not_writable"},
    {BuildRefusal::installFailed, "install_failed"},
    {BuildRefusal::helperUnavailable, "helper_unavailable"},
}};

}  // namespace

std::string_view rawValue(BuildRefusal refusal) {
  return rawValueIn(kRefusalNames, refusal, "install_failed");
}

std::optional<BuildRefusal> buildRefusalFromRawValue(std::string_view raw) {
  return valueIn(kRefusalNames, raw);
}

}  // namespace tsr
