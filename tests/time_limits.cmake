# Longer time limits (seconds) for the GoogleTest cases that need them; the
# others keep their executable's limit (tests/CMakeLists.txt). These cases
# take minutes while the machine is busy, under Wine or with much memory in
# use. Read in tests/ and tests/e2e/; a name a folder does not hold is
# ignored there.
set_tests_properties(
  TextByteAt.OutOfRangeGivesFFAndAMessage
  Tokenizer.ReadsNumbersAsWritten
  EngineTextLimit.ATextThatCannotGrowEndsThePage
  PROPERTIES TIMEOUT 900)
set_tests_properties(
  TextSizeLimit.AGrowingTextEndsItsPageAndTheServerGoesOn
  PROPERTIES TIMEOUT 600)
