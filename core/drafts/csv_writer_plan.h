#pragma once

// The writer's planners and record serializers, shared by the plain planners
// (csv_writer.cpp) and the structural planner (structural_writer.cpp). Planned
// pieces are in the coordinates of the file's text bytes.

#include <cstdint>
#include <span>
#include <vector>

#include "core/csv/csv_table.h"
#include "core/drafts/csv_writer_output.h"
#include "core/csv/dialect.h"
#include "core/drafts/overlay.h"

namespace tsr::CSVWriter::plan {

using Pieces = std::vector<Output::Piece>;

// How far into a file's bytes a reader's detection looks: the UTF-16 head
// (256 KiB after the mark), more than three times the 64 KiB sniffing sample,
// so also the sample of text that shrinks when re-encoded as windows-1252.
constexpr int64_t kReadBackReach = int64_t{1} << 18;

// What every serializer of one call reads.
struct WriteSettings {
  const CSVTable* table = nullptr;
  std::span<const uint8_t> text;
  TextForm textForm;   // what the file's text bytes are
  TextForm pieceForm;  // what new bytes are made in
  uint8_t delimiter = 44;
  uint8_t quote = 34;
  bool quoteAll = false;
  // Values holding any delimiter the sniffer tries are quoted too, so that a
  // reader finds the written delimiter again (see readsBack in csv_writer.cpp).
  bool quoteSniffable = false;

  // Windows-1252 text copied into UTF-8 pieces is transcoded.
  bool transcodes() const {
    return textForm == TextForm::windows1252 && pieceForm != TextForm::windows1252;
  }
  // Appends text bytes [from, to) in the piece form.
  void appendText(int64_t from, int64_t to, std::vector<uint8_t>& into) const;
};

// The dialect's line ending: LF, CR LF or CR.
std::vector<uint8_t> lineEnding(const Dialect& dialect);

// Appends an original piece, joined to the previous one when it ends where
// this one starts; empty ranges are dropped.
void appendJoined(Pieces& pieces, int64_t lo, int64_t hi);

// Title line i: re-serialized with its edits and own line ending (re-encoded
// when the delimiter changes), else copied whole, joined when `join`.
void appendTitleLine(const WriteSettings& s, const Overlay& overlay, int64_t line,
                     bool delimiterChanges, bool join, Pieces& pieces);

// The serializers build the new bytes of one record in the piece form.
// `edits` may be null; `keepEnding` appends the record's own line ending.
std::vector<uint8_t> inPlace(const WriteSettings& s, int64_t record, const CellRow* edits,
                             int64_t minimumFields, bool keepEnding);
std::vector<uint8_t> reencoded(const WriteSettings& s, int64_t record, const CellRow* edits,
                               int64_t minimumFields, bool keepEnding);
// Written column j takes field sources[j] of the record; edits keyed by written column.
std::vector<uint8_t> mapped(const WriteSettings& s, int64_t record, const CellRow* edits,
                            const std::vector<int64_t>& sources, bool delimiterChanges);
std::vector<uint8_t> newRecord(const WriteSettings& s, const CellRow* edits, int64_t fieldCount);

// The records of original pieces within the text a reader sniffs, rewritten
// in place where a field exposes a delimiter the sniffer tries (title lines
// keep their bytes when the delimiter changes); every other piece as it is.
Pieces requoteHead(const WriteSettings& s, Pieces planned, bool delimiterChanges);

// The planner for overlays that change the table's shape.
Pieces structural(const WriteSettings& s, const Overlay& overlay, bool delimiterChanges);

}  // namespace tsr::CSVWriter::plan
