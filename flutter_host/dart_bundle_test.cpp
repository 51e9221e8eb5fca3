/*
 * Checks that DartBundle builds its three file paths by plain text appending to the given
 * directory, and that its entrypoint arguments behave as a value: each set replaces the whole
 * list, and a copied bundle keeps its own.
 */
#include "flutter_host/dart_bundle.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using quorva::DartBundle;

namespace {

TEST(DartBundleTest, PathsAreTheDirectoryWithTheFileNamesAppended) {
  struct Case {
    std::wstring directory;
    std::wstring assets, icu, aot;
  };
  const Case cases[] = {
      {L"data", L"data\\flutter_assets", L"data\\icudtl.dat", L"data\\app.so"},
      // Taken as given: nothing is normalised or made absolute.
      {L"C:\\Quorva AI\\.\\data\\", L"C:\\Quorva AI\\.\\data\\\\flutter_assets",
       L"C:\\Quorva AI\\.\\data\\\\icudtl.dat", L"C:\\Quorva AI\\.\\data\\\\app.so"},
  };
  for (const Case& c : cases) {
    DartBundle bundle(c.directory);
    EXPECT_EQ(bundle.asset_directory(), c.assets);
    EXPECT_EQ(bundle.icu_data_file(), c.icu);
    EXPECT_EQ(bundle.aot_library_file(), c.aot);
  }
}

TEST(DartBundleTest, ArgumentListIsReplacedWholeAndCopiesAreIndependent) {
  DartBundle bundle(L"data");
  bundle.SetEntrypointArguments({"a", "", "b c"});
  DartBundle copy = bundle;
  // Set after the copy was made, so a list shared between the two bundles would show up as {"d"}
  // in copy below.
  bundle.SetEntrypointArguments({"d"});
  EXPECT_EQ(bundle.entrypoint_arguments(), std::vector<std::string>{"d"});
  EXPECT_EQ(copy.entrypoint_arguments(), (std::vector<std::string>{"a", "", "b c"}));
  bundle.SetEntrypointArguments({});
  EXPECT_TRUE(bundle.entrypoint_arguments().empty());
}

}  // namespace
