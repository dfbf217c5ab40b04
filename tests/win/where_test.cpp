// setupwork/Where: the place a run names when it stops.
#include "setupwork/Where.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using setupwork::Where;

TEST(Where, AStepNamesItsPlaceAndTheOneBeforeItIsBackAfterIt) {
  Where where("C:\\app\\");
  {
    const Where::At record(where, "C:\\app\\UnInstall.ini");
    EXPECT_EQ(where.Place(), "C:\\app\\UnInstall.ini");
    {
      const Where::At inner(where, "HKEY_LOCAL_MACHINE\\Software\\Maker");
      EXPECT_EQ(where.Place(), "HKEY_LOCAL_MACHINE\\Software\\Maker");
    }
    EXPECT_EQ(where.Place(), "C:\\app\\UnInstall.ini");
    // A place the step moves on to holds only until the step ends.
    where.MoveTo("C:\\app\\one.txt");
    EXPECT_EQ(where.Place(), "C:\\app\\one.txt");
  }
  EXPECT_EQ(where.Place(), "C:\\app\\");
}

// The error's line says where it was raised, however many steps it leaves.
TEST(Where, AnErrorLeavingStepsKeepsThePlaceItWasRaisedAt) {
  Where where("C:\\app\\");
  try {
    const Where::At outer(where, "C:\\setup\\one.pak");
    const Where::At inner(where, "C:\\app\\UnInstall.ini");
    throw std::runtime_error("the record cannot be written");
  } catch (const std::runtime_error&) {
    EXPECT_EQ(where.Place(), "C:\\app\\UnInstall.ini");
    // A step taken while the error is handled (the records flushed after
    // it) ends as any other.
    {
      const Where::At flush(where, "C:\\app\\UnInstall.ini (flush)");
    }
    EXPECT_EQ(where.Place(), "C:\\app\\UnInstall.ini");
  }
}

// A step that ends while an earlier error is already leaving (in a
// destructor that runs during the unwinding) still gives its place back;
// the error's own steps keep theirs.
TEST(Where, AStepInsideTheUnwindingOfAnEarlierErrorGivesItsPlaceBack) {
  Where where("C:\\app\\");
  struct Cleanup {
    Where& where;
    ~Cleanup() {
      const Where::At at(where, "C:\\app\\staging");
    }
  };
  try {
    const Where::At step(where, "C:\\app\\big.dat");
    const Cleanup cleanup{where};
    throw std::runtime_error("the entry cannot be written");
  } catch (const std::runtime_error&) {
    EXPECT_EQ(where.Place(), "C:\\app\\big.dat");
  }
}

}  // namespace
