/*
 * Makes and checks UUID text with libuuid, whose text form takes 36 characters and a terminating
 * NUL.
 */
#include "core/platform/uuid.h"

#include <uuid/uuid.h>

namespace tsr {

std::string newUUIDString() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

bool isUUIDString(std::string_view text) {
  if (text.size() != 36) return false;
  // uuid_parse needs a terminated string, which a string_view does not promise.
  char copy[37];
  text.copy(copy, 36);
  copy[36] = '\0';
  uuid_t id;
  return uuid_parse(copy, id) == 0;
}

bool isUpperCaseUUIDString(std::string_view text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') return false;
  }
  return isUUIDString(text);
}

}  // namespace tsr
