// No automation servers exist here: every ProgID is unknown and every creation fails with
// "class not registered".
#include "platform/automation.h"

namespace plat {
namespace {

class NoAutomation : public Automation {
 public:
  bool ClassIdFromProgId(const std::string&, ClassId&) override { return false; }
  CreateResult Create(const ClassId&, uint32_t) override {
    CreateResult r;
    r.code = static_cast<int32_t>(0x80040154);  // REGDB_E_CLASSNOTREG
    return r;
  }
  std::string ResultText(int32_t) override { return {}; }
};

}  // namespace

void EnterAutomationApartment() {}

Automation& SystemAutomation() {
  static NoAutomation automation;
  return automation;
}

}  // namespace plat
