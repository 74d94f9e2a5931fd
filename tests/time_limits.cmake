# Longer time limits (seconds) for the GoogleTest cases that need them; the
# others keep their executable's limit (tests/CMakeLists.txt). Under Wine
# these cases take minutes while the machine is busy. A name the build does
# not hold is ignored.
set_tests_properties(
  TextByteAt.OutOfRangeGivesFFAndAMessage
  Tokenizer.ReadsNumbersAsWritten
  EngineTextLimit.ATextThatCannotGrowEndsThePage
  PROPERTIES TIMEOUT 900)
