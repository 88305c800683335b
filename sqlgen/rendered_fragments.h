// Pieces of rendered SQL written again by a form that may repeat, drop or reorder them, with the
// values their "?" bind following their text.
//
//   RenderedFragments pieces(search.bindValues);
//   StringBuilder a;
//   RenderArgument(a);  // binds its values to search.bindValues
//   pieces.Add(a);
//   pieces.Write(out, [&](StringBuilder& to, const SqlPiece* p) { dialect.truncDate(to, p[0], unit); });
#pragma once
#include <cstddef>
#include <vector>

#include "base/strings.h"
#include "sqlgen/dialect.h"
#include "sqlgen/values.h"

namespace sqlgen {

// Pieces rendered one after another, each binding its values as it was rendered. A form of
// constant text (a dialect function or a builder's own template) then writes them: every piece
// it writes brings its values in the order of the text, one it writes twice binds them twice,
// one it leaves out binds nothing. The pieces' texts are never read for anything but copying,
// so no text inside them is ever taken for a piece.
class RenderedFragments {
 public:
  // The values bound to binds from now on belong to the pieces added.
  explicit RenderedFragments(std::vector<SqlValue>& binds) noexcept : binds_(binds), base_(binds.size()) {}
  RenderedFragments(const RenderedFragments&) = delete;
  RenderedFragments& operator=(const RenderedFragments&) = delete;

  // The next piece: its text, which must stay as it is until Write, and the values bound since
  // the previous piece.
  void Add(SqlPiece text) {
    texts_.push_back(text);
    ends_.push_back(binds_.size());
  }
  size_t Size() const noexcept { return texts_.size(); }

  // Calls write(to, pieces) once, pieces[k] standing for piece k, and writes the result to out.
  // write must append nothing but constant text and the stand-ins. When no piece binds a value
  // the stand-ins are the pieces themselves, written straight to out; otherwise they are marks,
  // each replaced by its piece while its values are bound again.
  template <class Form>
  void Write(adt::StringBuilder& out, Form&& write) {
    if (binds_.size() == base_) {
      write(out, static_cast<const SqlPiece*>(texts_.data()));
      return;
    }
    std::vector<SqlPiece> marks;
    adt::StringBuilder store, pattern;
    MakeMarks(store, marks);
    write(pattern, static_cast<const SqlPiece*>(marks.data()));
    Substitute(pattern, out);
  }

 private:
  void MakeMarks(adt::StringBuilder& store, std::vector<SqlPiece>& marks) const;
  void Substitute(const adt::StringBuilder& pattern, adt::StringBuilder& out);

  std::vector<SqlValue>& binds_;
  const size_t base_;
  std::vector<SqlPiece> texts_;
  std::vector<size_t> ends_;
};

}  // namespace sqlgen
