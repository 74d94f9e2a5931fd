// Token ids of the script language and their printed names, shared by the
// tokenizer, the operators and the messages of the engine.
#ifndef SCRIPT_TOKENS_H
#define SCRIPT_TOKENS_H

#include "text/text.h"

// A one-byte token's id is the byte as a signed number; these follow 255.
// Keep in step with the names in tokens.cc.
enum : int {
  TK_EOF = 0,
  TK_ID = 256,
  TK_INT = 257,
  TK_FLOAT = 258,
  TK_STRING = 259,
  TK_EQUAL = 260,         // ==
  TK_TYPEEQUAL = 261,     // ===
  TK_NEQUAL = 262,        // !=
  TK_NTYPEEQUAL = 263,    // !==
  TK_LEQUAL = 264,        // <=
  TK_LSHIFT = 265,        // <<
  TK_LSHIFTEQUAL = 266,   // <<=
  TK_GEQUAL = 267,        // >=
  TK_RSHIFT = 268,        // >>
  TK_RSHIFTUNSIGNED = 269,  // >>>
  TK_RSHIFTEQUAL = 270,   // >>=
  TK_PLUSEQUAL = 271,     // +=
  TK_MINUSEQUAL = 272,    // -=
  TK_PLUSPLUS = 273,      // ++
  TK_MINUSMINUS = 274,    // --
  TK_ANDEQUAL = 275,      // &=
  TK_ANDAND = 276,        // &&
  TK_OREQUAL = 277,       // |=
  TK_OROR = 278,          // ||
  TK_XOREQUAL = 279,      // ^=
  TK_R_IF = 280,
  TK_R_ELSE = 281,
  TK_R_DO = 282,
  TK_R_WHILE = 283,
  TK_R_FOR = 284,
  TK_R_BREAK = 285,
  TK_R_CONTINUE = 286,
  TK_R_FUNCTION = 287,
  TK_R_RETURN = 288,
  TK_R_VAR = 289,
  TK_R_TRUE = 290,
  TK_R_FALSE = 291,
  TK_R_NULL = 292,
  TK_R_UNDEFINED = 293,
  TK_R_NEW = 294,
};

// Token classes of the grammar, shared by the walker and the compiler.
inline bool is_logical(int t) {
  return t == '&' || t == '|' || t == '^' || t == TK_ANDAND || t == TK_OROR;
}

inline bool is_comparison(int t) {
  return t == TK_EQUAL || t == TK_NEQUAL || t == TK_TYPEEQUAL ||
         t == TK_NTYPEEQUAL || t == '<' || t == TK_LEQUAL || t == '>' ||
         t == TK_GEQUAL;
}

inline bool is_assign(int t) {
  return t == '=' || t == TK_PLUSEQUAL || t == TK_MINUSEQUAL;
}

// Tokens that end an expression at every level.
inline bool ends_expression(int t) {
  return t == ';' || t == ')' || t == ',' || t == ']' || t == ':' ||
         t == '}' || t == TK_EOF;
}

// The printed name of a token id: "EOF", "ID", "==", "if", 'c' for the
// bytes 33..127, "?[id]" for every other id.
CText token_name(int id);

#endif
