#include "sqlgen/rendered_fragments.h"

#include <iterator>

namespace sqlgen {

namespace {

// A mark is the byte 0x01, the piece's number and the byte 0x02. Marks appear only in the text
// a form writes around the stand-ins, which holds neither byte.
constexpr char kMarkOpen = '\x01';
constexpr char kMarkClose = '\x02';

}  // namespace

void RenderedFragments::MakeMarks(adt::StringBuilder& store, std::vector<SqlPiece>& marks) const {
  for (size_t k = 0; k < texts_.size(); ++k) store.AppendChar(kMarkOpen).AppendUInt(uint32_t(k)).AppendChar(kMarkClose);
  marks.reserve(texts_.size());
  const char* p = store.Data();
  for (size_t k = 0; k < texts_.size(); ++k) {
    const char* end = p;
    while (*end != kMarkClose) ++end;
    marks.emplace_back(p, uint64_t(end + 1 - p));
    p = end + 1;
  }
}

void RenderedFragments::Substitute(const adt::StringBuilder& pattern, adt::StringBuilder& out) {
  // The pieces' values are taken back and bound again where their marks stand.
  std::vector<SqlValue> values(std::make_move_iterator(binds_.begin() + ptrdiff_t(base_)),
                               std::make_move_iterator(binds_.end()));
  binds_.resize(base_);
  const char* p = pattern.Data();
  const size_t n = size_t(pattern.Length());
  size_t from = 0;
  for (size_t k = 0; k < n; ++k) {
    if (p[k] != kMarkOpen) continue;
    size_t j = k + 1, index = 0;
    while (j < n && j - k <= 9 && p[j] >= '0' && p[j] <= '9') index = index * 10 + size_t(p[j++] - '0');
    if (j == k + 1 || j >= n || p[j] != kMarkClose || index >= texts_.size()) continue;
    out.Append(p + from, int64_t(k - from)).AppendView(texts_[index]);
    const size_t first = (index == 0 ? base_ : ends_[index - 1]) - base_;
    const size_t last = ends_[index] - base_;
    binds_.insert(binds_.end(), values.begin() + ptrdiff_t(first), values.begin() + ptrdiff_t(last));
    from = j + 1;
    k = j;
  }
  out.Append(p + from, int64_t(n - from));
}

}  // namespace sqlgen
