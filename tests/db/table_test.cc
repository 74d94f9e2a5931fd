// Tables: CSV fields and headers, CSV lines and files, and the row
// operations with their filter.
#include "db/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Reads one row across the table, taking the text of each column's value list in column order; the
// row must exist in every list.
std::vector<std::string> fields_of(const CDbTable* t, size_t row) {
  std::vector<std::string> out;
  for (const auto& list : t->data) out.push_back(list->values[row].c_str());
  return out;
}

// Joins each column's name with ":n" for a number column and ":s" for any other, so one comparison
// checks names and types together.
std::vector<std::string> column_names(const CDbTable* t) {
  std::vector<std::string> out;
  for (const auto& c : t->columns)
    out.push_back(std::string(c->column_name.c_str()) + (c->is_number ? ":n" : ":s"));
  return out;
}

TEST(CsvToken, FieldsCommasAndQuotes) {
  struct Case { const char* line; std::vector<std::string> tokens; };
  const Case cases[] = {
      {"a, b ,c", {"a", ",", "b", ",", "c"}},
      {"\"x, y\",'it\\'s'", {"x, y", ",", "it's"}},
      {"a\tb c", {"a\tb", "c"}},
      {"'open", {}},
      {"\"\x82\\\"", {"\x82\\"}},      // a Shift_JIS pair keeps its backslash
      {"'\x82\x20rest", {"\x82", "rest"}},  // a bad second byte ends the field
  };
  for (const Case& c : cases) {
    const char* p = c.line;
    CText token;
    bool too_long = false;
    std::vector<std::string> got;
    while (csv_token(&p, &token, 1023, &too_long) != CSV_END) got.push_back(token.c_str());
    EXPECT_EQ(c.tokens, got) << c.line;
  }
}

TEST(CsvHeader, ColumnsAndTypes) {
  struct Case { const char* header; std::vector<std::string> columns; };
  // Only the exact lowercase type "number" makes a number column, and an empty column name
  // anywhere gives a table with no columns.
  const Case cases[] = {
      {"id:number,name:string,note", {"id:n", "name:s", "note:s"}},
      {"id:Number", {"id:s"}},
      {"a,b,", {}},
      {",a", {}},
      {"a b,c", {"a:s"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    CDbTable* t = table_init_from_header(CText("t"), c.header);
    EXPECT_EQ(c.columns, column_names(t)) << c.header;
    table_destroy(t);
  }
  // A dotted column name puts the part before the dot in table_name.
  CDbTable* t = table_init_from_header(CText("t"), "u.c:number");
  EXPECT_STREQ("u", t->columns[0]->table_name.c_str());
  table_destroy(t);
}

TEST(CsvLine, FieldsMustFitTheColumns) {
  CDbTable* t = table_init_from_header(CText("t"), "a,b,c:number");
  struct Case { const char* line; int32_t rc; };
  // A line with too few or too many fields returns -1 and adds no row; trailing text after the
  // last field is accepted, so four of the six lines become rows.
  const Case cases[] = {{"1,,3", 0}, {"1,2", -1}, {"1,2,3,4", -1},
                        {"1,2,3 junk", 0}, {"x,y,", 0}, {"x,y,'open", 0}};
  for (const Case& c : cases) EXPECT_EQ(c.rc, table_insert_csv_line(t, c.line)) << c.line;
  ASSERT_EQ(4u, t->data[0]->values.size());
  // Numbers are stored as a sign and nine digits, so 3 reads back as "+000000003" and an empty
  // number field as "+000000000".
  EXPECT_EQ((std::vector<std::string>{"1", "", "+000000003"}), fields_of(t, 0));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "+000000003"}), fields_of(t, 1));
  EXPECT_EQ((std::vector<std::string>{"x", "y", "+000000000"}), fields_of(t, 2));
  // A field longer than a stored value may be skips its line.
  EXPECT_EQ(-1, table_insert_csv_line(t, ("1," + std::string(1024, 'x') + ",3").c_str()));
  EXPECT_EQ(0, table_insert_csv_line(t, ("1," + std::string(1023, 'x') + ",3").c_str()));
  table_destroy(t);
}

class CsvImport : public testing::Test {
 protected:
  // Each test runs inside a fresh temporary folder, so the relative file names below resolve there
  // and vanish afterwards.
  void SetUp() override { enter_fresh_temp_dir(); }
  void TearDown() override { leave_and_remove_temp_dir(); }
};

TEST_F(CsvImport, BlankLinesAreSkippedAndLongLinesReadWhole) {
  const std::string long_note(5000, 'n');
  // Of these lines, only 1, 2, 4 and 6 become rows: blank and space-only lines are skipped, "3"
  // has too few fields and the 5000-byte note is too long.
  write_file("f.csv", "id:number,note\r\n1,a\r\n\r\n   \n2,b\n3\n4,'" +
                          std::string(1000, 'q') + "'\n5," + long_note + "\n6,z");
  CDbTable* t = table_import_csv(CText("f"), "f.csv");
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(4u, table_row_count(t));
  EXPECT_EQ((std::vector<std::string>{"+000000001", "a"}), fields_of(t, 0));
  EXPECT_EQ((std::vector<std::string>{"+000000002", "b"}), fields_of(t, 1));
  // Row index 2 is the line for id 4, whose quoted note keeps all 1000 bytes.
  EXPECT_EQ(1000, t->data[1]->values[2].len);
  EXPECT_EQ((std::vector<std::string>{"+000000006", "z"}), fields_of(t, 3));
  table_destroy(t);
  EXPECT_EQ(nullptr, table_import_csv(CText("g"), "missing.csv"));
}

TEST_F(CsvImport, AnEmptyFileGivesATableWithoutColumns) {
  write_file("e.csv", "");
  CDbTable* t = table_import_csv(CText("e"), "e.csv");
  ASSERT_NE(nullptr, t);
  EXPECT_TRUE(t->columns.empty());
  table_destroy(t);
}

// a, b, c number columns with rows (r, r*10, r%2) for r = 0..4.
CDbTable* numbers() {
  // Builds rows (0,0,0), (1,10,1), (2,20,0), (3,30,1) and (4,40,0).
  CDbTable* t = table_init_from_header(CText("t"), "a:number,b:number,c:number");
  for (int r = 0; r < 5; r++) {
    std::string line = std::to_string(r) + "," + std::to_string(r * 10) + "," +
                       std::to_string(r % 2);
    table_insert_csv_line(t, line.c_str());
  }
  return t;
}

// Appends the four tokens of one condition, in order: connective, left operand, operator, right
// operand.
void add_condition(CDbQuery* q, const char* conn, int32_t conn_code, const char* l,
                   int32_t lc, const char* op, const char* r, int32_t rc) {
  query_add_token(q, CText(conn), conn_code);
  query_add_token(q, CText(l), lc);
  query_add_token(q, CText(op), SQL_OPERATOR);
  query_add_token(q, CText(r), rc);
}

TEST(TableFilter, ConditionsApplyLeftToRightAndLeaveTheUnknown) {
  CDbTable* t = numbers();
  CDbQuery q;
  add_condition(&q, "AND", SQL_AND, "a", 99, "=", "1", 98);
  add_condition(&q, "or", SQL_OR, "b", 99, "=", "20", 98);
  add_condition(&q, "and", SQL_AND, "c", 99, "=", "0", 98);
  add_condition(&q, "and", SQL_AND, "u.x", 99, "=", "0", 98);
  CDbBitmap bits;
  // Left to right: a=1 selects row 1, OR b=20 adds row 2, and AND c=0 drops row 1, leaving only
  // row 2.
  EXPECT_EQ(0, table_filter(t, &q, &bits));
  EXPECT_EQ((CDbBitmap{0, 0, 1, 0, 0}), bits);
  // The tokens of the condition on the unknown column "u.x" stay in the query, while the other
  // conditions are removed.
  ASSERT_EQ(4u, q.where_tokens.size());
  EXPECT_STREQ("u.x", q.where_tokens[1].c_str());
  CDbQuery bad;
  add_condition(&bad, "xor", 99, "a", 99, "=", "1", 98);
  // An unknown connective fails the filter and leaves every token in place.
  EXPECT_EQ(-1, table_filter(t, &bad, &bits));
  EXPECT_EQ(4u, bad.where_tokens.size());
  table_destroy(t);
}

TEST(TableRows, DeleteMovesLaterRowsDownAndUpdateChangesSelectedOnes) {
  CDbTable* t = numbers();
  // Clearing the flags first shows that the delete itself sets them.
  for (auto& l : t->data) l->changed = 0;
  CDbQuery q;
  add_condition(&q, "AND", SQL_AND, "a", 99, "=", "0", 98);
  add_condition(&q, "or", SQL_OR, "a", 99, "=", "2", 98);
  // After removing a=0 and a=2, the rows with a=1, 3 and 4 move down to indices 0, 1 and 2.
  EXPECT_EQ(0, table_delete(t, &q));
  ASSERT_EQ(3u, table_row_count(t));
  EXPECT_STREQ("+000000001", t->data[0]->values[0].c_str());
  EXPECT_STREQ("+000000004", t->data[0]->values[2].c_str());
  for (auto& l : t->data) EXPECT_EQ(1, l->changed);

  CDbQuery where;
  add_condition(&where, "AND", SQL_AND, "c", 99, "=", "1", 98);
  // c=1 selects a=1 and a=3; the names are given out of column order, so row 0 becomes (8,7,1),
  // and row 2 (a=4) is untouched.
  EXPECT_EQ(0, table_update(t, {CText("b"), CText("a")}, {CText("7"), CText("8")}, &where));
  EXPECT_EQ((std::vector<std::string>{"+000000008", "+000000007", "+000000001"}),
            fields_of(t, 0));
  EXPECT_EQ((std::vector<std::string>{"+000000004", "+000000040", "+000000000"}),
            fields_of(t, 2));
  CDbQuery unknown;
  add_condition(&unknown, "AND", SQL_AND, "nosuch", 99, "=", "1", 98);
  EXPECT_EQ(-1, table_update(t, {CText("a")}, {CText("9")}, &unknown));
  CDbQuery unknown2 = unknown;
  EXPECT_EQ(-1, table_delete(t, &unknown2));
  EXPECT_EQ(3u, table_row_count(t));
  // A row that names only one of the three columns is refused.
  EXPECT_EQ(-1, table_insert_row(t, {CText("a")}, {CText("1")}));
  table_destroy(t);
}

}  // namespace
