/*
 * Pins the registration table to seven classes in a fixed order with 36 methods in total, so
 * adding, removing or reordering natives means updating this test.
 */
#include "natives/natives.h"

#include <gtest/gtest.h>

#include <string>

TEST(NativeRegistration, SevenClassesInRegistrationOrder) {
  size_t classes = 0;
  const host::NativeClassTable* tables = natives::RegistrationTables(&classes);
  // Fatal on purpose: with more classes the loop would read past the end of order.
  ASSERT_EQ(classes, 7u);
  const char* const order[] = {"norvel/agent/Core",
                               "norvel/agent/db/SqlGenerator",
                               "norvel/agent/ActiveDirectory$Windows",
                               "norvel/agent/files/FileHardLink",
                               "norvel/agent/rv/AgentConsole",
                               "norvel/agent/spell/SpellChecker",
                               "norvel/agent/EdDsa"};
  int rows = 0;
  for (size_t i = 0; i < classes; ++i) {
    EXPECT_EQ(std::string(tables[i].className), order[i]);
    rows += tables[i].count;
  }
  EXPECT_EQ(rows, 36);
}
