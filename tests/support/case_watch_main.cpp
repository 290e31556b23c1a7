// The main of a test program that runs all its cases in one process, each watched by CaseWatch.
#include "support/case_watch.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qm::testing::CaseWatch::Install(std::chrono::seconds(600));  // a hang, not a busy machine
  return RUN_ALL_TESTS();
}
