// Arbitrary bytes as the content of a table node, loaded into a request's list (texts in the
// request's arena) and into a structure of its own, and into a list once more behind a leading
// item in the long form (which sends the whole content to the general reader rather than reading
// its usual items straight from the bytes). All must read the same: the same error, or the same
// name, key column, fields and links. The structure of its own then reads the
// content again, replacing its text block. The connection node 7 qualifies the name (Oracle,
// with a scheme and a link).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "sqlgen/metadata.h"

namespace {

void Put(std::vector<uint8_t>& out, uint8_t tag, const void* data, uint8_t size) {
  out.push_back(tag);
  out.push_back(size);
  out.insert(out.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

class Metadata final : public sqlgen::MetadataSource {
 public:
  Metadata(const uint8_t* data, size_t size) : content_(data, data + size) {}
  int32_t NodePlacement(double id) override { return id == 7 || id == 10 ? 0 : -1; }
  void NodeContent(double id, adt::ByteBuffer& out) override {
    if (id == 7) {
      std::vector<uint8_t> c;
      const int32_t kind = 6;
      Put(c, 1, &kind, 4);
      Put(c, 7, "app", 3);
      Put(c, 8, "remote", 6);
      out.Assign(c.data(), c.size());
      return;
    }
    out.Assign(content_.data(), content_.size());
  }
  adt::String NodeName(double) override { return adt::String("N"); }

 private:
  std::vector<uint8_t> content_;
};

std::string Bytes(const sqlgen::FieldText& text) { return std::string(text.Text(), size_t(text.Length())); }

// What a load gives: its error, or the texts and numbers read.
std::string Describe(sqlgen::TableNodeInterpretator* t, const std::string& error) {
  if (!t) return "error: " + error;
  std::string d = Bytes(t->sqlName) + "|" + Bytes(t->keyColumn) + "|" + std::to_string(t->keyFieldCount) + "|" +
                  std::to_string(t->textKey) + "|" + t->scheme.Text() + "|" + t->dbLink.Text();
  for (const sqlgen::TableField& f : t->fields)
    d += "|" + std::to_string(f.id) + ":" + Bytes(f.name) + ":" + Bytes(f.altName) + ":" + Bytes(f.text13) + ":" +
         std::to_string(f.dataType) + ":" + std::to_string(f.refNodeId) + ":" + std::to_string(f.linkedTableNodeId) + ":" +
         std::to_string(f.linkedFieldId) + ":" + std::to_string(f.hasLink) + std::to_string(f.marked) +
         std::to_string(f.isKey) + ":" + std::to_string(f.role);
  try {
    for (const sqlgen::TableLink& l : t->ParseLinks()) {
      d += "|link " + std::to_string(l.id) + ":" + l.name.Text() + ":" + l.linkedSqlName.Text();
      for (const sqlgen::TableLinkItem& i : l.items) d += ":" + std::string(i.name.Text()) + "=" + i.textValue.Text();
    }
  } catch (const adt::Exception& e) {
    d += "|links: " + std::string(e.what());
  }
  return d;
}

// The content loaded into a request's list, described.
std::string LoadInList(sqlgen::MetadataSource& metadata) {
  sqlgen::TableNodeInterpretatorList list(metadata);
  sqlgen::TableNodeInterpretator* t = nullptr;
  std::string error;
  try {
    t = list.FindOrLoad(10);
  } catch (const adt::Exception& e) {
    error = e.what();
  }
  return Describe(t, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Metadata metadata(data, size);
  const std::string inList = LoadInList(metadata);
  std::vector<uint8_t> general = {0xFF, 99, 0, 0, 0, 0};
  general.insert(general.end(), data, data + size);
  Metadata generalMetadata(general.data(), general.size());
  if (LoadInList(generalMetadata) != inList) std::abort();
  std::string ofItsOwn;
  sqlgen::TableNodeInterpretator t(metadata);
  std::string error;
  bool loaded = false;
  try {
    t.Load(10);
    loaded = true;
  } catch (const adt::Exception& e) {
    error = e.what();
  }
  ofItsOwn = Describe(loaded ? &t : nullptr, error);
  if (inList != ofItsOwn) std::abort();
  // Read again: the texts of the first read that stay (a name or key column the content does
  // not give again) outlive the text block that goes.
  try {
    t.Load(10);
  } catch (const adt::Exception&) {
  }
  Describe(&t, "");
  return 0;
}
