// Printed names of the token ids, as messages of the engine show them.
#include "script/tokens.h"

namespace {

// Keep in step with the ids 260..294 of tokens.h.
const char* const long_token_names[] = {
    "==", "===", "!=", "!==", "<=", "<<", "<<=", ">=", ">>", ">>", ">>=",
    "+=", "-=", "++", "--", "&=", "&&", "|=", "||", "^=", "if", "else", "do",
    "while", "for", "break", "continue", "function", "return", "var", "true",
    "false", "null", "undefined", "new",
};

}  // namespace

CText token_name(int id) {
  switch (id) {
    case TK_EOF: return CText("EOF");
    case TK_ID: return CText("ID");
    case TK_INT: return CText("INT");
    case TK_FLOAT: return CText("FLOAT");
    case TK_STRING: return CText("STRING");
    default: break;
  }
  if (id >= TK_EQUAL && id <= TK_R_NEW) return CText(long_token_names[id - TK_EQUAL]);
  CText name;
  if (id >= 33 && id <= 127) {
    const char quoted[4] = {'\'', static_cast<char>(id), '\'', '\0'};
    return CText(quoted);
  }
  format(&name, "?[%d]", id);
  return name;
}
