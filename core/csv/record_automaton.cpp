#include "core/csv/record_automaton.h"

namespace tsr {

const TransitionTable& recordTransitions() {
  // Columns: other, quote, delimiter, CR, LF, then three unused.
  static const TransitionTable table = {
      0x01, 0x02, 0x10, 0x04, 0x20, 0x00, 0x00, 0x00,  // fieldStart
      0x01, 0x01, 0x10, 0x04, 0x20, 0x00, 0x00, 0x00,  // unquoted
      0x02, 0x03, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00,  // quoted
      0x01, 0x02, 0x10, 0x04, 0x20, 0x00, 0x00, 0x00,  // quoteInQuoted
      0x09, 0x0A, 0x18, 0x0C, 0x20, 0x00, 0x00, 0x00,  // afterCR
  };
  return table;
}

ByteClasses byteClasses(uint8_t delimiter, uint8_t quote) {
  ByteClasses classes{};
  classes[13] = ByteClass::cr;
  classes[10] = ByteClass::lf;
  classes[delimiter] = ByteClass::delimiter;
  classes[quote] = ByteClass::quote;
  return classes;
}

}  // namespace tsr
