#include "rename/texts.h"

#include <gtest/gtest.h>

#include "rename/name_rules.h"

#include <string_view>

namespace qm {
namespace {

bool IsUtf8(std::string_view text) {
  for (size_t i = 0, n; i < text.size(); i += n) {
    if ((n = Utf8Sequence(text, i)) == 0) return false;
  }
  return true;
}

// The texts the Linux window and its messages show are UTF-8 and one line each, so that a message box, a label
// or a screen reader shows them whole (the Windows build checks their GBK bytes in its own tests). Only the
// suffix label and the usage text hold line breaks, as CR LF in the label.
TEST(Texts, AreWellFormedUtf8OnOneLine) {
  for (const std::string_view text : {texts::kWindowTitle,texts::kExportButton,texts::kRunButton,texts::kBrowse,texts::kReadButton,texts::kTargetLabel,texts::kTargetHint,texts::kNewNamesLabel,texts::kOldNamesLabel,texts::kFolderLabel,texts::kSourceBoxName,texts::kSuffixBoxName,texts::kOldNamesBoxName,texts::kNewNamesBoxName,texts::kTargetBoxName,texts::kSuffixBoxHint,texts::kTargetBoxWarning,texts::kSourceBrowseName,texts::kSourceBrowseHint,texts::kTargetBrowseName,texts::kTargetBrowseHint,texts::kSourceTargetPrompt,texts::kExportPrompt,texts::kFolderDialogTitle,texts::kHomeFolder,texts::kOk,texts::kDefaultCaption,texts::kNoticeCaption,texts::kCountMismatch,texts::kBatchDone,texts::kFailedCountBefore,texts::kFailedCountAfter,texts::kPairArrow,texts::kReasonColon,texts::kMoreFailures,texts::kNameCut,texts::kNulInName,texts::kEmptyOldName,texts::kTargetIsASource,texts::kNotFlushed,texts::kCancelledDone,texts::kCancelledFailed,texts::kCancelledLeft,texts::kCancelledEnd,texts::kProgressTitle,texts::kProgressDone,texts::kProgressOf,texts::kCancelButton,texts::kCancelling,texts::kOldNameIsFolder,texts::kOldName,texts::kNewName,texts::kClimbsOut,texts::kAbsolutePath,texts::kChooseFolderFirst,texts::kListingFailed,texts::kLeftOutBefore,texts::kLeftOutAfter,texts::kOutOfMemory,texts::kActionFailed,texts::kExportBaseName,texts::kExportExtension,texts::kExportDone,texts::kExportFailed,texts::kYear,texts::kMonth,texts::kDay,texts::kHour,texts::kMinute,texts::kSecond,texts::kProgramName,texts::kUnknownOption,texts::kTooManyFolders,texts::kSeeHelp,texts::kNoDisplay}) {
    EXPECT_TRUE(IsUtf8(text)) << text;
    EXPECT_EQ(text.find_first_of(std::string_view("\0\r\n", 3)), std::string_view::npos) << text;
  }
  EXPECT_TRUE(IsUtf8(texts::kSuffixLabel));
  EXPECT_EQ(texts::kSuffixLabel.find('\n'), texts::kSuffixLabel.find('\r') + 1);
  EXPECT_TRUE(IsUtf8(texts::kUsage));
  EXPECT_FALSE(IsUtf8("\xC0\xAF"));  // an overlong "/" is no UTF-8
  EXPECT_FALSE(IsUtf8("\xED\xA0\x80"));  // nor is a surrogate
}

}  // namespace
}  // namespace qm
