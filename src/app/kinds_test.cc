/*
 * Tests Extension and every kind's file-name filter. The filter test runs each name through all
 * kinds in kKinds order and joins the words of the kinds that take it with single spaces, so each
 * expected string also fixes the order of the kinds. The cases show that matching is
 * case-sensitive and needs an exact extension: "JOB1.TP", "a.tp.bak" and "file.tp " are taken only
 * by "all".
 */
#include "app/kinds.h"

#include <gtest/gtest.h>

#include <string>

namespace app {
namespace {

// Finds a kind's filter by its word. An unknown word records a non-fatal failure and returns
// nullptr, so the other checks still run.
Filter FilterOf(std::string_view word) {
  for (const Kind& k : kKinds)
    if (k.word == word) return k.filter;
  ADD_FAILURE() << "no kind " << word;
  return nullptr;
}

TEST(Extension, FromLastDotUnlessASeparatorFollows) {
  struct {
    const char* name;
    const char* ext;
  } cases[] = {
      {"JOB1.tp", ".tp"},     {"a.tp.bak", ".bak"}, {".tp", ".tp"},
      {"name.", "."},         {"noext", ""},        {"dir.d/file", ""},
      {"dir.d\\file", ""},    {"dir/x.tp", ".tp"},  {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Extension(c.name), c.ext) << c.name;
}

// Which kinds take each name, as a string of kind words.
TEST(Filters, WhichKindsTakeEachName) {
  struct {
    const char* name;
    const char* kinds;
  } cases[] = {
      {"JOB1.tp", "all tp app bin"},
      {"JOB1.TP", "all"},
      {"a.tp.bak", "all"},
      {".tp", "all tp app bin"},
      {"name.", "all"},
      {"noext", "all"},
      {"dir.tp/file", "all"},
      {"dir.tp\\file", "all"},
      {"prog.ls", "all ls ascii"},
      {"sysvars.vr", "all vr bin"},
      {"numreg.vr", "all vr app bin"},
      {"posreg.vr", "all vr app bin"},
      {"NUMREG.VR", "all"},
      {"md:numreg.vr", "all vr bin"},
      {"x/posreg.vr", "all vr bin"},
      {"errall.va", "all va ascii"},
      {"sysmast.sv", "all sv bin"},
      {"cam.vd", "all vision"},
      {"cam.vda", "all vision"},
      {"backup.zip", "all vision bin"},
      {"log.dat", "all ascii"},
      {"diag.dg", "all ascii"},
      {"cfg.xml", "all ascii"},
      {"cfg.XML", "all"},
      {"file.tp ", "all"},
  };
  // For "numreg.vr" the kinds taking it are all, vr, app and bin, so got becomes "all vr app bin".
  for (const auto& c : cases) {
    std::string got;
    for (const Kind& k : kKinds) {
      if (!k.filter(c.name)) continue;
      // The space goes in only before the second and later words, so a name taken only by "all"
      // gives "all" with no trailing space.
      if (!got.empty()) got += ' ';
      got += k.word;
    }
    EXPECT_EQ(got, c.kinds) << c.name;
  }
  // The "all" filter takes even an empty name.
  EXPECT_TRUE(FilterOf("all")(""));
}

}  // namespace
}  // namespace app
