// The pieces the two readers of a table structure's content share: the room the texts read
// are kept in, and the general reading of nested lists and of the items the in-place reader
// leaves to it.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/tagged.h"
#include "sqlgen/metadata.h"

namespace sqlgen {

// The free part of the room for the texts of a content: a block of the request's arena (a new
// one is taken when a text does not fit), or the structure's own block, as large as the content
// and so large enough for all its texts (each text item has a header of 2 bytes or more and
// takes its length + 1).
struct FreeText {
  char* at;
  char* end;
  RequestArena* arena;        // null: the structure's own block
  const uint8_t* contentEnd;  // the texts still to come lie before it
  uint64_t contentSize;
  bool held = false;          // a text was read into a string of its own
};

// The next n + 1 bytes of the room (n below its size), the last one 0.
inline char* ClaimRoom(FreeText& room, uint32_t n) noexcept {
  char* p = room.at;
  p[n] = 0;
  room.at = p + n + 1;
  return p;
}

// A text read into the room when it does not fit or was not at hand whole (a long header, or a
// value beyond the data). value/n: the value when it was at hand whole (then consumed), else
// null and r the reader at its item. A value that is longer than the content can be is read as
// a string of its own, with the reader's errors.
void ReadTextSlow(adt::TaggedReader* r, FreeText& room, FieldText& out, const uint8_t* value, uint32_t n);

// A text whose n bytes are at hand at value, kept in the room.
__attribute__((always_inline)) inline void KeepText(FreeText& room, FieldText& out, const uint8_t* value, uint32_t n) {
  if (n != 0 && n < uint64_t(room.end - room.at)) [[likely]] {
    char* p = ClaimRoom(room, n);
    std::memcpy(p, value, n);
    out = FieldText(p, int32_t(n));
    return;
  }
  ReadTextSlow(nullptr, room, out, value, n);
}

// The f64 of the item 151 that must follow a marker whose value was skipped.
double ReadFollowingNodeId(adt::TaggedReader& r);

// The readers below read a nested list: the value of a tag-202 item, whole.
void ReadPeriods(adt::TaggedReader& list, std::vector<ValidityPeriod>& periods);
// Sub-items before the first group have no group to go to and are read past.
void ReadFieldGroups(adt::TaggedReader& r, std::vector<FieldGroup>& groups);
void ReadFieldLink(adt::TaggedReader& r, TableField& f);
void ReadNestedBytes(adt::TaggedReader& outer, std::vector<uint8_t>& bytes);

// Reads the items from at to end with the general reader, field the record read last: what the
// content holds in other forms than the usual ones, with the reader's errors.
void ReadGeneralItems(TableNodeInterpretator& t, const uint8_t* at, const uint8_t* end, FreeText& room,
                      TableField* field);

}  // namespace sqlgen
